#pragma once

#include "KeyValueCoding.h"

#include <QHash>
#include <QMutex>
#include <QVariantList>
#include <atomic>
#include <functional>

// How a change of a key is announced. Plain values change by Setting; a to-many key changes by
// a set mutation with the objects involved.
enum class SetMutation { Set, Union, Minus, Intersect };

struct KeyValueChange {
    KeyValueCoding* object = nullptr;
    QString key;
    bool prior = false; // true for the will-change announcement
    SetMutation mutation = SetMutation::Set;
    QVariantList objects; // for Union/Minus/Intersect: the set given to the mutation
};

// One registry per context (not a QObject per entity). Announcements go only to observers of that
// object and key; nothing is done for keys nobody observes. Derived keys are announced when one of
// the keys they depend on (keyPathsForValuesAffectingValueForKey) changes. Observers run on the thread
// that announces, which is the thread of the owning context.
class KeyValueObserverRegistry {
public:
    using Callback = std::function<void(const KeyValueChange&)>;

    // wantsPrior: also called for will-change announcements.
    int addObserver(KeyValueCoding* object, const QString& key, Callback callback, bool wantsPrior = false);
    void removeObserver(int token);
    void removeObservers(KeyValueCoding* object);
    bool hasObservers(const KeyValueCoding* object, const QString& key) const;
    bool hasObservers(const KeyValueCoding* object) const;

    void willChangeValueForKey(KeyValueCoding* object, const QString& key);
    void didChangeValueForKey(KeyValueCoding* object, const QString& key);
    void willChangeValueForKey(KeyValueCoding* object, const QString& key, SetMutation mutation,
                               const QVariantList& objects);
    void didChangeValueForKey(KeyValueCoding* object, const QString& key, SetMutation mutation,
                              const QVariantList& objects);

private:
    struct Entry {
        int token;
        KeyValueCoding* object;
        QString key;
        Callback callback;
        bool wantsPrior;
    };
    void announce(const KeyValueChange& change);
    QList<Entry> observersOf(const KeyValueCoding* object) const;
    bool hasToken(const KeyValueCoding* object, int token) const;

    // After each change of the entries: how many objects they observe, so that asking about an object
    // of a registry nobody observes through (as for most objects while a store is filled) takes no lock.
    void noteObserved() { m_observed.store(m_entries.size(), std::memory_order_release); }

    mutable QMutex m_mutex;
    int m_nextToken = 1;
    QHash<const KeyValueCoding*, QList<Entry>> m_entries;
    std::atomic<qsizetype> m_observed = 0;
};
