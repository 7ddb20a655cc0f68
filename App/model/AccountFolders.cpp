/*
 * Answers what an account shows in the source list: its folders, feeds and tags, their order, and
 * which folder carries a given id. Folder lists start from the "folders" relationship, while feeds
 * and tags are fetched with a predicate on the account. The sorted folders, the tags and the
 * unread tokens are kept after the first reading, so later changes in the data do not show there
 * until the flag beside the list is cleared. New folders go through one insert helper and are
 * found again by their folder_id.
 */
#include "Account.h"

#include "Feed.h"
#include "FeedFolder.h"
#include "Folder.h"
#include "ManagedObjectContext.h"
#include "TitleCollation.h"
#include "Token.h"

// Source list.

QList<ManagedObject*> Account::allFolders() const {
    const QList<ManagedObject*> folders = toMany(QStringLiteral("folders"));
    // The filter below applies to feed services; other accounts get the relationship unchanged.
    if (!isFeedService())
        return folders;
    // The loop asks each feed for its feedFolders count, so the counts are requested together
    // first instead of one at a time.
    if (ManagedObjectContext* context = managedObjectContext())
        context->prefetchToManyCounts(folders, QStringLiteral("feedFolders"));
    QList<ManagedObject*> out;
    for (ManagedObject* o : folders) {
        // A feed is listed here only when no feedFolder holds it: a count of 0 keeps it, a count
        // of 2 leaves it out. Objects of entities not named in this test are dropped.
        if (o->isEntity(QStringLiteral("FeedFolder")) || o->isEntity(QStringLiteral("Folder")) ||
            o->isEntity(QStringLiteral("SmartFolder")) ||
            (o->isEntity(QStringLiteral("Feed")) && o->toManyCount(QStringLiteral("feedFolders")) == 0))
            out.append(o);
    }
    return out;
}

void Account::prefetchFolders() const {
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return;
    // By id: objects made from ids alone would each read their row to learn their kind.
    const QSet<ManagedObjectID> ids = toManyIDs(QStringLiteral("folders"));
    // One unregistered or faulted object is enough to fetch the whole set. For an account without
    // folders the set is empty, all_of is true, and no fetch is made.
    if (std::all_of(ids.begin(), ids.end(), [context](const ManagedObjectID& id) {
            const ManagedObject* o = context->objectRegisteredForID(id);
            return o && !o->isFault();
        }))
        return;
    FetchRequest request(Folder::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(this)}));
    request.setRelationshipKeyPathsForPrefetching({QStringLiteral("feeds"), QStringLiteral("feedFolders")});
    // The result is dropped because the fetch is made for its effect on the context, which then
    // holds the rows and the two prefetched relationships.
    context->executeFetchRequest(request);
}

// Orders by pos, then entityPos, then title. The sort is stable, so objects equal in all three
// keep the order allFolders gave them.
QList<ManagedObject*> Account::sortedFolders() const {
    if (!m_sortedFoldersCached) {
        m_sortedFolders = allFolders();
        const TitleCollation collation;
        std::stable_sort(m_sortedFolders.begin(), m_sortedFolders.end(),
                         [&](const ManagedObject* a, const ManagedObject* b) {
                             const qint64 pa = a->valueForKey(QStringLiteral("pos")).toLongLong();
                             const qint64 pb = b->valueForKey(QStringLiteral("pos")).toLongLong();
                             // A lower pos comes first, so -9 sorts ahead of 0; the later keys are
                             // read only on a tie.
                             if (pa != pb)
                                 return pa < pb;
                             const qint64 ea = a->valueForKey(QStringLiteral("entityPos")).toLongLong();
                             const qint64 eb = b->valueForKey(QStringLiteral("entityPos")).toLongLong();
                             if (ea != eb)
                                 return ea < eb;
                             return collation.compare(a->valueForKey(QStringLiteral("title")).toString(),
                                                      b->valueForKey(QStringLiteral("title")).toString()) < 0;
                         });
        m_sortedFoldersCached = true;
    }
    return m_sortedFolders;
}

// Must be called after a change to folders, positions or titles that the sorted list should
// reflect; the next sortedFolders call builds it anew.
void Account::resetSortedFoldersCache() {
    m_sortedFoldersCached = false;
    m_sortedFolders.clear();
}

// Includes feeds that sit inside folders, unlike allFolders. Nothing is cached, so each call runs
// a fetch.
QList<ManagedObject*> Account::feeds() const {
    if (!isFeedService() || !managedObjectContext())
        return {};
    FetchRequest request(QStringLiteral("Feed"));
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(this)}));
    return managedObjectContext()->executeFetchRequest(request);
}

QList<Token*> Account::tags() const {
    if (!isTagAccount() || !managedObjectContext())
        return {};
    if (!m_tagsCached) {
        // The method is const but filling the cache is announced to observers of "tags", and the
        // notification calls need a non-const object.
        auto* self = const_cast<Account*>(this);
        self->willChangeValueForKey(QStringLiteral("tags"));
        FetchRequest request(QStringLiteral("Token"));
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(this)}));
        request.setRelationshipKeyPathsForPrefetching({QStringLiteral("bookmarks")});
        m_tags = castAll<Token>(managedObjectContext()->executeFetchRequest(request));
        // Set before didChangeValueForKey, so an observer that reads tags() in response gets the
        // cached list instead of starting a second fetch.
        m_tagsCached = true;
        self->didChangeValueForKey(QStringLiteral("tags"));
    }
    return m_tags;
}

// Tokens with at least one bookmark that is not archived. A token with three bookmarks, two of
// them archived, counts 1 and is listed; with all three archived it counts 0 and is not. The list
// stands until resetUnreadTokens.
QList<Token*> Account::unreadTokens() const {
    if (!isTagAccount() || !managedObjectContext())
        return {};
    if (!m_unreadTokensCached) {
        FetchRequest request(QStringLiteral("Token"));
        request.setPredicate(Predicate::parse(
            QStringLiteral(
                "account == %@ AND SUBQUERY(bookmarks, $bookmark, $bookmark.is_archived == NO).@count > 0"),
            {kvc::wrap(this)}));
        m_unreadTokens = castAll<Token>(managedObjectContext()->executeFetchRequest(request));
        m_unreadTokensCached = true;
    }
    return m_unreadTokens;
}

void Account::resetUnreadTokens() {
    willChangeValueForKey(QStringLiteral("unreadTokens"));
    m_unreadTokens.clear();
    // The flag is cleared between the two notifications, so an observer that reads unreadTokens()
    // after the change fetches afresh.
    m_unreadTokensCached = false;
    didChangeValueForKey(QStringLiteral("unreadTokens"));
}

// Gives equal positions so that sortedFolders falls through to entityPos and title. The "sparks"
// folder gets -9 and therefore stays ahead of those at 0.
void Account::rearrangeItemsAlphabetically() {
    for (ManagedObject* o : allFolders()) {
        const qint64 pos =
            o->valueForKey(QStringLiteral("folder_id")).toString() == QLatin1String("sparks") ? -9 : 0;
        if (auto* folder = dynamic_cast<Folder*>(o))
            folder->setPos(pos);
        else
            o->setValueForKey(pos, QStringLiteral("pos"));
    }
    // One save after the loop covers all the new positions.
    if (managedObjectContext())
        managedObjectContext()->save();
}

// Creates the object, fills it and links it to the account, but does not save; that is left to the
// caller. The result is null when the new object is not a Folder, even though it has been
// inserted.
Folder* Account::insertFolder(const QString& entity, const QString& title, qint64 pos,
                              const QString& folderId) {
    ManagedObject* o = managedObjectContext()->insertNewObjectForEntityForName(entity);
    o->setValueForKey(title, QStringLiteral("title"));
    o->setValueForKey(pos, QStringLiteral("pos"));
    o->setValueForKey(folderId, QStringLiteral("folder_id"));
    addToMany(QStringLiteral("folders"), o);
    return dynamic_cast<Folder*>(o);
}

Folder* Account::addFolderWithTitle(const QString& title, qint64 pos, const QString& folderId) {
    return insertFolder(QStringLiteral("Folder"), title, pos, folderId);
}

FeedFolder* Account::addFeedFolderWithTitle(const QString& title, qint64 pos, const QString& folderId) {
    return dynamic_cast<FeedFolder*>(insertFolder(QStringLiteral("FeedFolder"), title, pos, folderId));
}

// Searches the whole relationship, including objects that allFolders filters out, and stops at the
// first match. A null id finds nothing: without that test it would equal the missing folder_id of
// an object that has none.
Folder* Account::findFolderWithId(const QString& folderId) const {
    for (ManagedObject* o : toMany(QStringLiteral("folders")))
        if (o->valueForKey(QStringLiteral("folder_id")).toString() == folderId && !folderId.isNull())
            return dynamic_cast<Folder*>(o);
    return nullptr;
}

// This and the lookups below search by a fixed folder_id on each call and return null when the
// account has no such folder.
Folder* Account::unreadFolder() const {
    return findFolderWithId(QStringLiteral("unread"));
}
Folder* Account::favoriteFolder() const {
    return findFolderWithId(QStringLiteral("starred"));
}
Folder* Account::archiveFolder() const {
    return findFolderWithId(QStringLiteral("archive"));
}
Folder* Account::articleFolder() const {
    return findFolderWithId(QStringLiteral("article"));
}
Folder* Account::videoFolder() const {
    return findFolderWithId(QStringLiteral("video"));
}
Folder* Account::imageFolder() const {
    return findFolderWithId(QStringLiteral("image"));
}
Folder* Account::privateFolder() const {
    return findFolderWithId(QStringLiteral("private"));
}
Folder* Account::sharedFolder() const {
    return findFolderWithId(QStringLiteral("shared"));
}

QStringList Account::getLocalFolderIds() const {
    QStringList ids;
    for (ManagedObject* o : toMany(QStringLiteral("folders"))) {
        const QString id = o->valueForKey(QStringLiteral("folder_id")).toString();
        // Ids for which leadingInteger gives 0 are skipped, which leaves out an id of "0" as well.
        if (leadingInteger(id) != 0)
            ids.append(id);
    }
    return ids;
}
