/*
 * Keeps observers in a mutex-guarded table by object address and calls them when a key is about to
 * change or has changed. The will-change and did-change methods build a KeyValueChange for
 * announce(), which works on a copy of the object's entries and runs callbacks without the lock,
 * so a callback may add or remove observers. A separate atomic count of observed objects lets
 * hasObservers() answer no without locking.
 */
#include "KeyValueObserving.h"

int KeyValueObserverRegistry::addObserver(KeyValueCoding* object, const QString& key, Callback callback,
                                          bool wantsPrior) {
    QMutexLocker lock(&m_mutex);
    const int token = m_nextToken++;
    m_entries[object].append(Entry{token, object, key, std::move(callback), wantsPrior});
    noteObserved();
    return token;
}

void KeyValueObserverRegistry::removeObserver(int token) {
    QMutexLocker lock(&m_mutex);
    // A token does not tell its object, so the lists are searched until it turns up.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        auto& list = it.value();
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).token == token) {
                list.removeAt(i);
                // An empty list must go, since hasObservers(object) and the observed count go by
                // the presence of an entry.
                if (list.isEmpty())
                    m_entries.erase(it);
                noteObserved();
                // The erase may have ended the iterator's life, so the loop must not go on.
                return;
            }
        }
    }
}

void KeyValueObserverRegistry::removeObservers(KeyValueCoding* object) {
    QMutexLocker lock(&m_mutex);
    // Looks up by address alone and does not touch the object.
    m_entries.remove(object);
    noteObserved();
}

bool KeyValueObserverRegistry::hasObservers(const KeyValueCoding* object, const QString& key) const {
    // Pairs with the release store in noteObserved().
    if (m_observed.load(std::memory_order_acquire) == 0)
        return false;
    QMutexLocker lock(&m_mutex);
    for (const Entry& e : m_entries.value(object))
        if (e.key == key)
            return true;
    return false;
}

bool KeyValueObserverRegistry::hasObservers(const KeyValueCoding* object) const {
    if (m_observed.load(std::memory_order_acquire) == 0)
        return false;
    QMutexLocker lock(&m_mutex);
    return m_entries.contains(object);
}

QList<KeyValueObserverRegistry::Entry>
KeyValueObserverRegistry::observersOf(const KeyValueCoding* object) const {
    QMutexLocker lock(&m_mutex);
    return m_entries.value(object);
}

bool KeyValueObserverRegistry::hasToken(const KeyValueCoding* object, int token) const {
    QMutexLocker lock(&m_mutex);
    for (const Entry& e : m_entries.value(object))
        if (e.token == token)
            return true;
    return false;
}

void KeyValueObserverRegistry::announce(const KeyValueChange& change) {
    const QList<Entry> entries = observersOf(change.object);
    if (entries.isEmpty())
        return;
    // Observed keys derived from the changed key hear of it as a plain change of their own.
    QStringList derived;
    // Dependencies are read one level deep and compared as whole strings: if "badge" lists
    // "unread", a change of "unread" puts "badge" here, but a key that lists just "badge" is not
    // added.
    for (const Entry& e : entries)
        if (e.key != change.key && !derived.contains(e.key) &&
            change.object->keyPathsForValuesAffectingValueForKey(e.key).contains(change.key))
            derived.append(e.key);
    for (const Entry& e : entries) {
        if (change.prior && !e.wantsPrior)
            continue;
        // Skip observers removed by an earlier callback of this announcement.
        if (!hasToken(e.object, e.token))
            continue;
        if (e.key == change.key) {
            e.callback(change);
        } else if (derived.contains(e.key)) {
            // The objects given belong to the changed key's set and would mean nothing for this
            // one, so they are not passed on.
            KeyValueChange d;
            d.object = change.object;
            d.key = e.key;
            d.prior = change.prior;
            e.callback(d);
        }
    }
}

// Call this before the value is written and the did-change after it, so that a prior observer can
// still read the old value.
void KeyValueObserverRegistry::willChangeValueForKey(KeyValueCoding* object, const QString& key) {
    announce(KeyValueChange{object, key, true, SetMutation::Set, {}});
}

void KeyValueObserverRegistry::didChangeValueForKey(KeyValueCoding* object, const QString& key) {
    announce(KeyValueChange{object, key, false, SetMutation::Set, {}});
}

void KeyValueObserverRegistry::willChangeValueForKey(KeyValueCoding* object, const QString& key,
                                                     SetMutation mutation, const QVariantList& objects) {
    announce(KeyValueChange{object, key, true, mutation, objects});
}

void KeyValueObserverRegistry::didChangeValueForKey(KeyValueCoding* object, const QString& key,
                                                    SetMutation mutation, const QVariantList& objects) {
    announce(KeyValueChange{object, key, false, mutation, objects});
}
