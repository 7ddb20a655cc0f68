#include "SmartFolder.h"

#include "Account.h"
#include "BatchRequest.h"
#include "Bookmark.h"
#include "Clock.h"
#include "ContextNotification.h"
#include "DateUtilities.h"
#include "Feed.h"
#include "FeedStory.h"
#include "HTMLText.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"

#include <QMutex>
#include <algorithm>

namespace {

const QString PredicateKey = QStringLiteral("predicate");
const QString BookmarksKey = QStringLiteral("bookmarks");
const QString BookmarkCountKey = QStringLiteral("bookmarkCount");
constexpr int SmartFoldersServiceType = 0;
// Feed Wrangler's smart streams rebuild their fetch predicate on every use.
constexpr int FeedWranglerServiceType = 9;

QMutex& collectorMutex() {
    static QMutex mutex;
    return mutex;
}

SmartFolder::NotificationCollector& collector() {
    static SmartFolder::NotificationCollector shared;
    return shared;
}

bool isCompound(const Predicate& p) {
    return p.type() == Predicate::Type::And || p.type() == Predicate::Type::Or ||
           p.type() == Predicate::Type::Not;
}

// Relative dates become fixed ones counted back from now, at any depth.
PredicatePtr convertedForFetch(const PredicatePtr& p) {
    if (isCompound(*p)) {
        QList<PredicatePtr> parts;
        for (const PredicatePtr& sub : p->subpredicates())
            parts.append(convertedForFetch(sub));
        return Predicate::compound(p->type(), parts);
    }
    const DateIntervalPredicate& dates = SmartFolder::dateIntervalRowTemplate();
    if (p->type() == Predicate::Type::Comparison && dates.matchForPredicate(*p) != 0)
        if (PredicatePtr fixed = dates.fetchPredicateFromPredicate(*p, Clock::now()))
            return fixed;
    return p;
}

bool containsRelativeDate(const Predicate& p) {
    if (p.type() == Predicate::Type::Comparison)
        return SmartFolder::dateIntervalRowTemplate().matchForPredicate(p) != 0;
    for (const PredicatePtr& sub : p.subpredicates())
        if (containsRelativeDate(*sub))
            return true;
    return false;
}

// Decoding before the tags go would turn an escaped "<b>" into a tag and lose it.
QString plainText(const QString& html) {
    return html::stringByConvertingHTMLToPlainText(html);
}

SmartFolder::NotificationCollector currentCollector() {
    QMutexLocker lock(&collectorMutex());
    return collector();
}

bool isFeedStory(const ManagedObjectID& id) {
    for (const EntityDescription* e = id.entity(); e; e = e->superentity())
        if (e->name() == FeedStory::EntityName)
            return true;
    return false;
}

// Tells of a new item unless its account is in its first sync, titled by a feed story's feed, else
// by the item's account.
void tell(const SmartFolder::NotificationCollector& add, bool feedStory, const Feed* feed, const Account* account,
          const QString& itemTitle) {
    if (account && account->isInitialSync())
        return;
    const QString title = feedStory ? plainText(feed ? feed->title() : QString()) : account ? account->title() : QString();
    add(title, QString(), plainText(itemTitle));
}

QVariantList wrapAll(const QSet<ManagedObject*>& objects) {
    QVariantList out;
    for (ManagedObject* o : objects)
        out.append(kvc::wrap(o));
    return out;
}

} // namespace

void SmartFolder::setNotificationCollector(NotificationCollector c) {
    QMutexLocker lock(&collectorMutex());
    collector() = std::move(c);
}

const DateIntervalPredicate& SmartFolder::dateIntervalRowTemplate() {
    static const DateIntervalPredicate row({Expression::keyPath(QStringLiteral("date_added"))});
    return row;
}

PredicatePtr SmartFolder::predicate() const {
    const QString text = valueForKey(PredicateKey).toString();
    if (m_predicate && text == m_predicateText)
        return m_predicate;
    PredicatePtr parsed;
    if (!text.isEmpty()) {
        Error error;
        parsed = Predicate::fromArchive(text, &error);
        if (!parsed)
            qWarning("Smart folder \"%s\": unreadable predicate: %s", qPrintable(title()),
                     qPrintable(error.debugDescription()));
    }
    m_predicateText = text;
    m_predicate = parsed ? parsed : Predicate::truePredicate();
    return m_predicate;
}

bool SmartFolder::setPredicate(const PredicatePtr& newPredicate, Error* error) {
    const PredicatePtr p = newPredicate ? newPredicate : Predicate::truePredicate();
    if (*p == *predicate())
        return true;
    const QString text = p->archive(error);
    if (text.isEmpty())
        return false;
    setValueForKey(text, PredicateKey);
    return true;
}

FetchRequest SmartFolder::fetchRequest() const {
    if (m_fetchRequest)
        return *m_fetchRequest;
    const Account* a = account();
    FetchRequest request(a && a->serviceType() == SmartFoldersServiceType ? Bookmark::EntityName
                                                                          : FeedStory::EntityName);
    request.setIncludesSubentities(true);
    request.setReturnsObjectsAsFaults(true);
    request.setIncludesPropertyValues(false);
    // A folder not yet given its account is asked again once it has one.
    if (a)
        m_fetchRequest = request;
    return request;
}

PredicatePtr SmartFolder::fetchPredicate() const {
    const PredicatePtr stored = predicate();
    if (m_fetchPredicate && m_fetchPredicateSource == stored) {
        const Account* a = account();
        if (!a || a->serviceType() != FeedWranglerServiceType || m_fetchPredicate == stored)
            return m_fetchPredicate;
    }
    m_fetchPredicateSource = stored;
    m_fetchPredicate = isCompound(*stored) ? convertedForFetch(stored) : stored;
    return m_fetchPredicate;
}

bool SmartFolder::hasRelativeDateCondition() const {
    // A lone comparison counts too: otherwise a folder saved as just "added in the last 7 days"
    // would never be rebuilt and keep its old items for good.
    return containsRelativeDate(*predicate());
}

void SmartFolder::dropFetchCaches() {
    m_fetchRequest.reset();
    m_fetchPredicate.reset();
    m_fetchPredicateSource.reset();
}

void SmartFolder::keepMembersInStore() {
    ManagedObjectContext* context = managedObjectContext();
    PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    PersistentStore* store = coordinator ? coordinator->firstStore() : nullptr;
    m_membersKeptInStore = false;
    m_keptCount.reset();
    if (!store || context->parentContext() || isInserted() || isDeleted() || isFault() || !account())
        return;
    m_membersKeptInStore =
        store->setMembershipRule(objectID(), BookmarksKey, fetchRequest().entityName(), fetchPredicate());
}

void SmartFolder::followStoredMembers(const ContextNotification& n) {
    const QString entity = fetchRequest().entityName();
    // A batch's ids are mostly of one kind: the last one's answer is kept.
    const EntityDescription* lastKind = nullptr;
    bool lastMatch = false;
    auto isOfEntity = [&](const ManagedObjectID& id) {
        if (id.entity() != lastKind) {
            lastKind = id.entity();
            lastMatch = false;
            for (const EntityDescription* e = lastKind; e && !lastMatch; e = e->superentity())
                lastMatch = e->name() == entity;
        }
        return lastMatch;
    };
    auto ofEntity = [&](const QList<ManagedObjectID>& ids) {
        QList<ManagedObjectID> out;
        for (const ManagedObjectID& id : ids)
            if (isOfEntity(id))
                out.append(id);
        return out;
    };
    // The changed items are looked at one by one only for the items in view: a store-wide mark
    // names a million of them, and the store's check tells how many left. Those whose membership
    // the batch left as it was are no change here.
    const auto check = n.membershipChecks.constFind(objectID());
    QList<ManagedObjectID> changed = m_visible ? ofEntity(n.updatedIDs) : QList<ManagedObjectID>();
    if (check != n.membershipChecks.cend() && !check->unchanged.isEmpty() && !hasRelativeDateCondition())
        changed.removeIf([&](const ManagedObjectID& id) { return check->unchanged.contains(id.rowId()); });
    const bool anyChanged = m_visible ? !changed.isEmpty()
                                      : std::any_of(n.updatedIDs.cbegin(), n.updatedIDs.cend(), isOfEntity);
    const QList<ManagedObjectID> fresh = ofEntity(n.insertedIDs), gone = ofEntity(n.deletedIDs);
    if (!anyChanged && fresh.isEmpty() && gone.isEmpty())
        return;
    // Items of an account in its first sync are never shown in a notification (notifyNewItem): while
    // every account is in its first one no title is read.
    const bool notifies = showNotification() && !fresh.isEmpty() && someAccountPastFirstSync();
    // A folder in view reads the new items with the match, into the objects its article list keeps
    // (their notices share the titles); another reads only the titles, keeping no object.
    const bool readRows = notifies && isSelected();
    // Which rows match is needed for new rows and for the items in view only: a batch that cut a
    // deleted folder's half a million stories from it changed no member here.
    const bool matchNeeded = !fresh.isEmpty() || (m_visible && !changed.isEmpty());
    const QSet<ManagedObjectID> matching = !matchNeeded ? QSet<ManagedObjectID>()
                                           : readRows   ? matchingAmong(changed + fresh, true)
                                                        : matchingInBatch(n, changed + fresh);
    ManagedObjectContext* context = managedObjectContext();
    // Ids only: an object made here for an id of a parent entity would read its row to learn its kind.
    QList<ManagedObjectID> added;
    for (const ManagedObjectID& id : fresh)
        if (matching.contains(id))
            added.append(id);
    // New items join in the store as they match; a changed or deleted one may have been a member.
    // The store tells how the members moved when the batch wrote them only through this folder's
    // rule: counting a large folder again for a few changed items took as long as the whole folder.
    if (!m_keptCount || !gone.isEmpty() || hasRelativeDateCondition())
        m_keptCount.reset();
    else if (check != n.membershipChecks.cend() && check->memberCountChange)
        *m_keptCount += *check->memberCountChange;
    else if (!anyChanged)
        *m_keptCount += added.size();
    else
        m_keptCount.reset();
    willChangeValueForKey(BookmarkCountKey);
    // A membership changed here and not yet saved keeps the ids of rows the batch deleted through
    // the merge: they leave it, held or not.
    if (!gone.isEmpty() && isUpdated()) {
        const QSet<ManagedObjectID> members = toManyIDs(BookmarksKey);
        QList<ManagedObject*> leaving;
        for (const ManagedObjectID& id : gone)
            if (members.contains(id))
                leaving.append(context->objectWithID(id));
        removeMembers(leaving);
    }
    if (m_visible) {
        // A selected item that leaves stays in view while the folder is shown.
        const bool folderSelected = isSelected();
        for (const ManagedObjectID& id : changed) {
            const auto* b = dynamic_cast<const Bookmark*>(context->objectRegisteredForID(id));
            if (matching.contains(id))
                m_visible->insert(id);
            else if (!folderSelected || !b || !b->isSelected())
                m_visible->remove(id);
            else if (m_visible->contains(id))
                m_keptInView.insert(id);
        }
        for (const ManagedObjectID& id : std::as_const(added))
            m_visible->insert(id);
        for (const ManagedObjectID& id : gone)
            m_visible->remove(id);
    }
    for (const ManagedObjectID& id : gone)
        m_keptInView.remove(id);
    didChangeValueForKey(BookmarkCountKey);
    if (!notifies)
        return;
    if (!readRows) {
        notifyNewItems(added);
        return;
    }
    // The match read these rows: the objects are registered with them.
    for (const ManagedObjectID& id : std::as_const(added))
        notifyNewItem(context->objectWithID(id));
}

bool SmartFolder::someAccountPastFirstSync() const {
    const QList<Account*> accounts = Account::services(managedObjectContext());
    return std::any_of(accounts.cbegin(), accounts.cend(),
                       [](const Account* a) { return !a->isInitialSync(); });
}

bool SmartFolder::matches(ManagedObject* bookmark) const {
    return fetchPredicate()->evaluate(bookmark);
}

QSet<ManagedObjectID> SmartFolder::matchingInBatch(const ContextNotification& n,
                                                   const QList<ManagedObjectID>& ids) const {
    // The batch matched its rows against the rule it kept for this folder; a rule made with another
    // day's dates, or rows it did not check, are asked of the store.
    const auto check = n.membershipChecks.constFind(objectID());
    if (check == n.membershipChecks.cend() || hasRelativeDateCondition())
        return matchingAmong(ids);
    QSet<ManagedObjectID> matching;
    for (const ManagedObjectID& id : ids) {
        if (!check->checked.contains(id.rowId()))
            return matchingAmong(ids);
        if (check->matching.contains(id.rowId()))
            matching.insert(id);
    }
    return matching;
}

QSet<ManagedObjectID> SmartFolder::matchingAmong(const QList<ManagedObjectID>& ids, bool readRows) const {
    ManagedObjectContext* context = managedObjectContext();
    if (ids.isEmpty() || !context)
        return {};
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));
    FetchRequest request = fetchRequest();
    request.setPredicate(Predicate::compound(
        Predicate::Type::And,
        {fetchPredicate(), Predicate::parse(QStringLiteral("SELF IN %@"), {QVariant(list)})}));
    Error error;
    QSet<ManagedObjectID> matching;
    if (readRows) {
        for (ManagedObject* o : context->executeFetchRequest(request, &error))
            matching.insert(o->objectID());
    } else {
        const QList<ManagedObjectID> found = context->executeFetchRequestForObjectIDs(request, &error);
        matching = QSet<ManagedObjectID>(found.cbegin(), found.cend());
    }
    if (error)
        qWarning("%s", qPrintable(error.debugDescription()));
    return matching;
}

QSet<ManagedObjectID> SmartFolder::visibleBookmarkIDs() const {
    if (!m_visible)
        m_visible = toManyIDs(BookmarksKey) | m_keptInView;
    return *m_visible;
}

void SmartFolder::keepInView(const ManagedObjectID& id) {
    m_keptInView.insert(id);
    if (m_visible)
        m_visible->insert(id);
}

QSet<ManagedObject*> SmartFolder::visibleBookmarks() const {
    const QSet<ManagedObjectID> visible = visibleBookmarkIDs();
    QSet<ManagedObject*> out;
    if (ManagedObjectContext* context = managedObjectContext())
        for (const ManagedObjectID& id : visible)
            if (ManagedObject* o = context->objectWithID(id))
                out.insert(o);
    return out;
}

qint64 SmartFolder::bookmarkCount() const {
    // A large folder's badge asks at every paint: the store counts once, then batches add to it.
    // A fault follows no batch (refresh passes it by).
    if (!m_membersKeptInStore || isFault() || isUpdated() || isInserted())
        return Folder::bookmarkCount();
    if (!m_keptCount)
        m_keptCount = Folder::bookmarkCount();
    return *m_keptCount;
}

std::optional<qint64> SmartFolder::keptMemberCount() const {
    if (!m_membersKeptInStore || isFault() || isUpdated() || isInserted())
        return std::nullopt;
    return m_keptCount;
}

void SmartFolder::clearBookmarkCache() {
    m_keptCount.reset();
    m_visible.reset();
    m_keptInView.clear();
}

QSet<ManagedObjectID> SmartFolder::selectedVisible() const {
    QSet<ManagedObjectID> selected;
    for (ManagedObject* o : visibleBookmarks()) {
        const auto* b = dynamic_cast<const Bookmark*>(o);
        if (b && !o->isDeleted() && b->isSelected())
            selected.insert(o->objectID());
    }
    return selected;
}

void SmartFolder::removeMembers(const QList<ManagedObject*>& objects) {
    const QSet<ManagedObjectID> members = toManyIDs(BookmarksKey);
    for (ManagedObject* o : objects)
        if (members.contains(o->objectID()))
            removeFromMany(BookmarksKey, o);
}

void SmartFolder::addMembers(const QList<ManagedObject*>& objects) {
    for (ManagedObject* o : objects)
        addToMany(BookmarksKey, o);
}

void SmartFolder::rearrangeContent() {
    ManagedObjectContext* context = managedObjectContext();
    if (!context || !account())
        return;
    dropFetchCaches();
    if (m_membersKeptInStore)
        keepMembersInStore(); // relative dates counted back from now again (and the count forgotten)
    if (arrangeInStore())
        return;
    FetchRequest request = fetchRequest();
    request.setPredicate(fetchPredicate());
    Error error;
    QList<ManagedObject*> matched = context->executeFetchRequest(request, &error);
    if (error) {
        qWarning("%s", qPrintable(error.debugDescription()));
        matched.clear();
    }
    const QSet<ManagedObjectID> selected = selectedVisible();
    QSet<ManagedObjectID> matchedIds;
    for (ManagedObject* o : matched)
        matchedIds.insert(o->objectID());

    willChangeValueForKey(BookmarkCountKey);
    QList<ManagedObject*> dropped;
    for (ManagedObject* o : toMany(BookmarksKey))
        if (!matchedIds.contains(o->objectID()))
            dropped.append(o);
    removeMembers(dropped);
    m_visible = toManyIDs(BookmarksKey) | selected;
    addMembers(matched);
    m_visible = toManyIDs(BookmarksKey) | selected;
    m_keptInView = selected - matchedIds;
    didChangeValueForKey(BookmarkCountKey);
    m_lastRearrange = Clock::now();
}

bool SmartFolder::arrangeInStore() {
    // Only a saved folder's, while this context changed none of its items: the members it would find
    // here are then the ones the store finds.
    ManagedObjectContext* context = managedObjectContext();
    if (!m_membersKeptInStore || hasChanges() || !context || context->hasChangesOfEntity(fetchRequest().entityName()))
        return false;
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
    PersistentStore* store = coordinator ? coordinator->firstStore() : nullptr;
    if (!store || !store->canArrangeMembers(objectID()))
        return false;
    // The matches become members in the store, never objects here: a new folder of a million stories
    // made each an object and related it, minutes of the window's thread and gigabytes kept. Every
    // context hears which joined or left, as after a batch; a selected item that left stays in view.
    // The selected items in view, found among the few objects held as selected.
    QList<ManagedObjectID> selected;
    const QList<ManagedObject*> held = context->registeredObjects();
    for (ManagedObject* o : held) {
        const auto* b = dynamic_cast<const Bookmark*>(o);
        if (!b || o->isFault() || o->isDeleted() || !b->isSelected())
            continue;
        const ManagedObjectID id = o->objectID();
        if (m_visible ? m_visible->contains(id)
                      : m_keptInView.contains(id) || o->toManyIDs(QStringLiteral("folders")).contains(objectID()))
            selected.append(id);
    }
    BatchRequest batch;
    batch.arrangeMembers(objectID());
    Error error;
    willChangeValueForKey(BookmarkCountKey);
    const bool arranged = context->executeBatchRequest(batch, nullptr, &error);
    m_keptCount.reset();
    if (arranged) {
        // The batch reaches this context's objects a turn later; the members are read from the store
        // now, as callers of a rebuild see them at once.
        context->forgetStoredToMany(this, BookmarksKey);
        const QSet<ManagedObjectID> kept(selected.cbegin(), selected.cend());
        m_keptInView = kept - matchingAmong(selected);
        m_visible = toManyIDs(BookmarksKey) | kept;
        m_lastRearrange = Clock::now();
    }
    didChangeValueForKey(BookmarkCountKey);
    if (!arranged)
        qWarning("Smart folder \"%s\" not arranged in the store: %s", qPrintable(title()),
                 qPrintable(error.debugDescription()));
    return arranged;
}

void SmartFolder::rearrangeIfHasDatePredicate() {
    if (!hasRelativeDateCondition())
        return;
    if (m_lastRearrange.isValid() && dates::isEqualToDateIgnoringTime(m_lastRearrange, Clock::now()))
        return;
    rearrangeContent();
}

void SmartFolder::refresh() {
    m_keptCount.reset();
    willChangeValueForKey(BookmarksKey);
    willChangeValueForKey(BookmarkCountKey);
    didChangeValueForKey(BookmarkCountKey);
    didChangeValueForKey(BookmarksKey);
}

void SmartFolder::notifyNewItem(ManagedObject* item) const {
    const auto* bookmark = dynamic_cast<const Bookmark*>(item);
    const NotificationCollector add = currentCollector();
    if (!bookmark || !showNotification() || !add)
        return;
    const auto* story = dynamic_cast<const FeedStory*>(item);
    tell(add, story, story ? story->feed() : nullptr, bookmark->account(), bookmark->title());
}

void SmartFolder::notifyNewItems(const QList<ManagedObjectID>& ids) const {
    ManagedObjectContext* context = managedObjectContext();
    const NotificationCollector add = currentCollector();
    if (ids.isEmpty() || !context || !showNotification() || !add)
        return;
    // The titles as values from the store, no object made: a sync's objects for every new story,
    // read for their notices, stayed in the context to its end.
    struct Item {
        QString title;
        ManagedObjectID feed, account;
    };
    QHash<ManagedObjectID, Item> items;
    FetchRequest request = fetchRequest();
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));
    request.setPredicate(Predicate::parse(QStringLiteral("SELF IN %@"), {QVariant(list)}));
    Error error;
    context->readStoredRows(
        [&](BatchReader& reader) {
            return reader.fetchEach(
                request, {QStringLiteral("title"), QStringLiteral("feed"), QStringLiteral("account")},
                [&](const ManagedObjectID& id, const QVariantList& values) {
                    items.insert(id, {values.at(0).toString(), values.at(1).value<ManagedObjectID>(),
                                      values.at(2).value<ManagedObjectID>()});
                    return true;
                },
                &error);
        },
        &error);
    if (error)
        qWarning("%s", qPrintable(error.debugDescription()));
    for (const ManagedObjectID& id : ids) {
        const auto item = items.constFind(id);
        if (item == items.cend())
            continue;
        const auto* account = dynamic_cast<const Account*>(
            item->account.isNull() ? nullptr : context->objectWithID(item->account));
        const auto* feed =
            dynamic_cast<const Feed*>(item->feed.isNull() ? nullptr : context->objectWithID(item->feed));
        tell(add, isFeedStory(id), feed, account, item->title);
    }
}

void SmartFolder::refresh(const ContextNotification& n) {
    if (isDeleted() || isFault() || !managedObjectContext())
        return;
    if (n.fromBatch && m_membersKeptInStore) {
        followStoredMembers(n);
        return;
    }
    // Live matching stays within what the fetch would find.
    const QString entity = fetchRequest().entityName();
    auto isItem = [&entity](ManagedObject* o) {
        return o && o->isKindOfEntity(entity) && dynamic_cast<Bookmark*>(o);
    };
    // The members are read only when the change holds items: a change of the account alone must
    // not load a large folder's whole membership.
    std::optional<QSet<ManagedObjectID>> loadedMembers;
    const auto members = [&]() -> const QSet<ManagedObjectID>& {
        if (!loadedMembers)
            loadedMembers = toManyIDs(BookmarksKey);
        return *loadedMembers;
    };
    QList<ManagedObject*> toRemove;
    QList<ManagedObject*> toAdd;
    bool countMayHaveChanged = false;

    QList<ManagedObject*> added;
    if (n.fromBatch) {
        // Items a batch wrote that this context does not hold (its new ones never are): the store
        // tells which match in one query, and only items that join or leave become objects here.
        QSet<ManagedObjectID> held;
        for (const QSet<ManagedObject*>* objects : {&n.updated, &n.inserted})
            for (ManagedObject* o : *objects)
                held.insert(o->objectID());
        auto unheld = [&](const QList<ManagedObjectID>& ids) {
            QList<ManagedObjectID> out;
            for (const ManagedObjectID& id : ids) {
                bool ofEntity = false;
                for (const EntityDescription* e = id.entity(); e && !ofEntity; e = e->superentity())
                    ofEntity = e->name() == entity;
                if (ofEntity && !held.contains(id))
                    out.append(id);
            }
            return out;
        };
        const QList<ManagedObjectID> changed = unheld(n.updatedIDs), fresh = unheld(n.insertedIDs);
        const QSet<ManagedObjectID> matching = matchingAmong(changed + fresh);
        ManagedObjectContext* context = managedObjectContext();
        for (const ManagedObjectID& id : changed) {
            const bool member = members().contains(id);
            const bool match = matching.contains(id);
            if (member && !match)
                toRemove.append(context->objectWithID(id));
            else if (match && (!member || (m_visible && !m_visible->contains(id))))
                toAdd.append(context->objectWithID(id));
            else if (match)
                countMayHaveChanged = true;
        }
        for (const ManagedObjectID& id : fresh)
            if (matching.contains(id))
                added.append(context->objectWithID(id));
        // Rows the batch deleted leave, whether this context held them or not: a membership changed
        // here and not yet saved keeps their ids through the merge. The held ones come below.
        QSet<ManagedObjectID> heldGone;
        for (ManagedObject* o : n.deleted)
            heldGone.insert(o->objectID());
        for (const ManagedObjectID& id : n.deletedIDs) {
            if (m_visible)
                m_visible->remove(id);
            m_keptInView.remove(id);
            if (members().contains(id) && !heldGone.contains(id))
                toRemove.append(context->objectWithID(id));
        }
    }
    for (ManagedObject* o : n.updated) {
        if (!isItem(o) || o->isDeleted())
            continue;
        const bool member = members().contains(o->objectID());
        const bool match = matches(o);
        if (member && !match)
            toRemove.append(o);
        else if (match && (!member || (m_visible && !m_visible->contains(o->objectID()))))
            toAdd.append(o);
        else if (match)
            countMayHaveChanged = true;
    }
    for (ManagedObject* o : n.inserted)
        if (isItem(o) && !o->isDeleted() && matches(o))
            added.append(o);
    for (ManagedObject* o : std::as_const(added)) {
        toAdd.append(o);
        notifyNewItem(o);
    }
    for (ManagedObject* o : n.deleted) {
        if (isItem(o))
            toRemove.append(o);
        m_keptInView.remove(o->objectID());
    }

    if (countMayHaveChanged && toRemove.isEmpty() && toAdd.isEmpty()) {
        willChangeValueForKey(BookmarkCountKey);
        didChangeValueForKey(BookmarkCountKey);
    }
    // The store's count stays good while no item joins or leaves: a change of an item's other
    // values (its selection among them) had a large folder counted again at the next paint.
    if (!toRemove.isEmpty() || !toAdd.isEmpty())
        m_keptCount.reset();
    if (!toRemove.isEmpty()) {
        willChangeValueForKey(BookmarkCountKey);
        removeMembers(toRemove);
        if (m_visible) {
            const bool folderSelected = isSelected();
            for (ManagedObject* o : toRemove) {
                const auto* b = dynamic_cast<const Bookmark*>(o);
                const bool keep = folderSelected && !o->isDeleted() && b && b->isSelected();
                if (!keep)
                    m_visible->remove(o->objectID());
                else if (m_visible->contains(o->objectID()))
                    m_keptInView.insert(o->objectID());
            }
        }
        didChangeValueForKey(BookmarkCountKey);
    }
    if (!toAdd.isEmpty()) {
        willChangeValueForKey(BookmarkCountKey);
        addMembers(toAdd);
        if (m_visible)
            for (ManagedObject* o : toAdd)
                m_visible->insert(o->objectID());
        didChangeValueForKey(BookmarkCountKey);
    }
}

bool SmartFolder::isBadgeVisible() const {
    if (badgeIndex() == 0)
        return Folder::isBadgeVisible();
    return !badgesHidden() && bookmarkCount() != 0;
}

QString SmartFolder::badgeValue() const {
    if (badgeIndex() == 0)
        return Folder::badgeValue();
    return isBadgeVisible() ? QString::number(bookmarkCount()) : QString();
}

QVariant SmartFolder::valueForKey(const QString& key) const {
    if (key == QLatin1String("icon"))
        return iconName();
    if (key == QLatin1String("feedFolders") || key == QLatin1String("feeds"))
        return QVariantList();
    if (key == QLatin1String("visibleBookmarks"))
        return wrapAll(visibleBookmarks());
    return Folder::valueForKey(key);
}

bool SmartFolder::hasKey(const QString& key) const {
    return key == QLatin1String("feedFolders") || key == QLatin1String("feeds") ||
           key == QLatin1String("visibleBookmarks") || Folder::hasKey(key);
}

bool SmartFolder::setValueForKey(const QVariant& value, const QString& key) {
    const bool ok = Folder::setValueForKey(value, key);
    if (ok && key == PredicateKey) {
        dropFetchCaches();
        if (m_membersKeptInStore)
            keepMembersInStore();
    }
    return ok;
}

void SmartFolder::awakeFromInsert() {
    Folder::awakeFromInsert();
    setPrimitiveValue(Predicate::truePredicate()->archive(), PredicateKey);
    m_visible.reset();
}

void SmartFolder::awakeFromFetch() {
    Folder::awakeFromFetch();
    m_visible.reset();
    m_keptInView.clear();
    keepMembersInStore();
}

void SmartFolder::prepareForDeletion() {
    Folder::prepareForDeletion();
    m_visible.reset();
    m_keptInView.clear();
    if (std::exchange(m_membersKeptInStore, false))
        if (PersistentStoreCoordinator* coordinator = managedObjectContext()->persistentStoreCoordinator())
            if (PersistentStore* store = coordinator->firstStore())
                store->removeMembershipRule(objectID());
}

void SmartFolder::didSave() {
    Folder::didSave();
    if (!isDeleted())
        keepMembersInStore();
}

void SmartFolder::didTurnIntoFault() {
    Folder::didTurnIntoFault();
    m_fetchRequest.reset();
    m_keptCount.reset();
}
