/*
 * Brings a Pinboard account's stored bookmarks in line with the service's full list. syncMain
 * replays offline changes, downloads the list, and compares it by hash with plain rows read from
 * the store, which splits the work into changed, new and obsolete bookmarks. These are written in
 * that order, in groups of SaveEvery: changes and deletions through objects, new bookmarks as
 * batch rows. Article texts are then downloaded for the new ones. Helpers report trouble through
 * their result, the operation's error or the cancel state, so syncMain checks these between steps
 * and stops before the next one.
 */
#include "PinboardSyncOperation.h"

#include "Account.h"
#include "BatchRequest.h"
#include "Bookmark.h"
#include "Clock.h"
#include "Content.h"
#include "Dispatch.h"
#include "Folder.h"
#include "ManagedObjectContext.h"
#include "QVDebug.h"
#include "QVPinboardClient.h"
#include "StringHelpers.h"
#include "SyncReplies.h"
#include "Token.h"

#include <QSet>

namespace {

const QString ListTitle = QStringLiteral("Pinboard: Failed to get bookmarks");

// For failures noticed on this side rather than reported by the client; they share one domain,
// code and title and differ in the reason.
Error listError(const QString& reason) {
    return Error::make(QVPinboardClient::ErrorDomain, 100, ListTitle, reason);
}

// A missing folder gives a null id, which addRows tests for before relating a bookmark to it.
ManagedObjectID idOf(const ManagedObject* object) {
    return object ? object->objectID() : ManagedObjectID();
}

// A bookmark's tags as its tokens carry them (Bookmark::tagsArray).
QStringList tagTitles(const QVariant& tags) {
    // Lowercased first, so tags differing in case fall together: "News,news,,Qt" gives "news" and
    // "qt". Spaces around a part are kept.
    QStringList titles;
    for (const QString& part : tags.toString().toLower().split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!titles.contains(part))
            titles.append(part);
    return titles;
}

} // namespace

// Once startServiceSync has succeeded, every way out must call completeOperation. The last sync
// date is set at the very end, so a run that stops early leaves the earlier date standing.
void PinboardSyncOperation::syncMain() {
    // The offline changes go before the list: a bookmark deleted or marked read offline must not come
    // back from a list fetched before the service heard of it.
    if (!startServiceSync(QVPinboardClient::baseURLSetting()))
        return;
    saveContext();
    if (checkIsCancelled()) {
        completeOperation();
        return;
    }
    QVariantList posts;
    bool whole = true;
    if (!downloadPosts(&posts, &whole)) {
        completeOperation();
        return;
    }
    QList<QVariantMap> stored;
    if (!readStored(Bookmark::EntityName, {QStringLiteral("bookmark_id"), QStringLiteral("bookmark_hash")},
                    &stored)) {
        completeOperation();
        return;
    }

    QVDebug::logDebugMessage(QStringLiteral("Pinboard: processing existing bookmarks..."));
    // `byHash` is looked up and emptied during the comparison, while `order` remembers the list's
    // sequence, which the hash table does not keep. For hashes a, b, a the order is a, b, and a
    // holds the post that came last.
    QHash<QString, QVariantMap> byHash;
    QStringList order;
    for (const QVariant& post : std::as_const(posts)) {
        if (!Bookmark::isValidForPinboardMapping(post))
            continue;
        const QVariantMap map = post.toMap();
        const QString hash = strings::safeStringValue(map.value(QStringLiteral("hash")));
        if (!byHash.contains(hash))
            order.append(hash);
        byHash.insert(hash, map);
    }
    posts.clear();
    QList<Changed> changed;
    QList<ManagedObjectID> obsolete;
    bool cancelled = false;
    for (const QVariantMap& row : std::as_const(stored)) {
        const ManagedObjectID id = row.value(QStringLiteral("objectID")).value<ManagedObjectID>();
        // The stored names mislead here: `bookmark_id` holds the post's hash, and `bookmark_hash`
        // holds its `meta` change marker.
        const auto found = byHash.find(row.value(QStringLiteral("bookmark_id")).toString());
        if (found == byHash.end()) {
            obsolete.append(id);
        } else {
            // The change marker says whether the post changed since it was stored.
            const QString meta = strings::safeStringValue(found->value(QStringLiteral("meta")));
            const QString storedMeta = row.value(QStringLiteral("bookmark_hash")).toString();
            // A row without a stored marker counts as changed, so it is filled from the post
            // again.
            if (storedMeta.isEmpty() || storedMeta != meta)
                changed.append({id, *found});
            // What is left after the loop is new. A second stored row with the same id no longer
            // finds its post and so lands among the obsolete ones.
            byHash.erase(found);
        }
        if (checkIsCancelled()) {
            cancelled = true;
            break;
        }
    }
    // A comparison cut short must not be used: posts of rows not yet visited are still in `byHash`
    // and would be inserted a second time as new.
    if (cancelled || checkIsCancelled()) {
        completeOperation();
        return;
    }
    stored = {};
    applyChanges(changed);
    // The posts are written: they need not last through the text downloads.
    changed = {};
    // applyChanges returns nothing, so a failure in it can be seen here through the operation's
    // error alone.
    if (hasError()) {
        completeOperation();
        return;
    }

    QList<QVariantMap> added;
    // Going by `order` inserts new bookmarks in the list's sequence; hashes erased above are
    // stepped over.
    for (const QString& hash : std::as_const(order))
        if (const auto found = byHash.constFind(hash); found != byHash.cend())
            added.append(*found);
    byHash = {};
    order = {};
    QList<ManagedObjectID> inserted;
    const bool insertedAll = insertPosts(added, &inserted);
    added = {};
    // The list is written: its memory is for the texts now.
    returnFreedMemory();
    if (!insertedAll || hasError()) {
        completeOperation();
        return;
    }
    // Bookmarks among the posts skipped may be missing from the list: none is deleted on its word.
    if (!whole)
        obsolete.clear();
    // Deleting comes after the inserts have succeeded, so a run that fails to store the new posts
    // removes nothing.
    if (!deleteObsolete(obsolete) || hasError()) {
        completeOperation();
        return;
    }
    downloadTexts(inserted);
    if (checkIsCancelled() || hasError()) {
        completeOperation();
        return;
    }
    moc()->performAndWait([&] { account()->setLast_sync(Clock::now()); });
    saveContext();
    completeOperation();
}

// On true, `posts` holds the readable posts and `whole` says whether none was skipped; on false
// neither is set. A false result carries an error unless the run was cancelled.
bool PinboardSyncOperation::downloadPosts(QVariantList* posts, bool* whole) {
    // The working copy's own client: the account in the main context stays the GUI thread's.
    QVPinboardClient* client = nullptr;
    moc()->performAndWait([&] { client = dynamic_cast<QVPinboardClient*>(account()->apiClient()); });
    if (!client) {
        setError(listError(QStringLiteral("The account's credentials could not be read.")));
        return false;
    }
    Error error;
    // Called outside the context's queue, so the queue is not held up while the request runs.
    const QVariant reply = client->getAllBookmarksWithParams({}, &error);
    if (error) {
        // A cancelled request may also end in an error; that is not shown as a failed sync.
        if (!isCancelled())
            setError(error);
        return false;
    }
    // Anything but a list is no answer: read as an empty list it would delete every bookmark.
    if (reply.typeId() != QMetaType::QVariantList) {
        qWarning("Pinboard: the list of bookmarks is not an array");
        setError(listError(QStringLiteral("The service's answer is not a list of bookmarks.")));
        return false;
    }
    syncreplies::ReadableItems readable =
        syncreplies::readableItems(reply.toList(), &Bookmark::isValidForPinboardMapping);
    if (readable.isUnreadable()) {
        qWarning("Pinboard: the list of bookmarks holds no item that can be read");
        setError(listError(QStringLiteral("The service's list holds bookmarks that cannot be read.")));
        return false;
    }
    // Some skipped posts do not stop the run: the readable ones are still stored, but `whole`
    // turns false and syncMain then drops its list of obsolete bookmarks.
    if (!readable.isWhole())
        qWarning("Pinboard: skipped bookmarks that cannot be read: %lld", qint64(readable.skipped));
    *whole = readable.isWhole();
    *posts = std::move(readable.items);
    return true;
}

// Reads this account's rows of one entity as plain values, without building managed objects for
// them. Callers find the row's id under "objectID", besides the keys they asked for.
bool PinboardSyncOperation::readStored(const QString& entityName, const QStringList& keys,
                                       QList<QVariantMap>* rows) {
    ManagedObjectID accountID;
    moc()->performAndWait([&] { accountID = account()->objectID(); });
    FetchRequest request(entityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {QVariant::fromValue(accountID)}));
    Error error;
    const bool read = moc()->readStoredRows(
        [&](BatchReader& reader) {
            *rows = reader.fetch(request, keys, &error);
            return !error;
        },
        &error);
    if (!read || error) {
        qWarning("Pinboard: the stored %s rows could not be read: %s", qPrintable(entityName),
                 qPrintable(error.debugDescription()));
        if (!isCancelled())
            setError(error);
        return false;
    }
    return true;
}

// Call it on the context's queue, as its callers do through performAndWait. The result follows no
// set order and may be shorter than `ids`, so match bookmarks by object id, never by position.
QList<Bookmark*> PinboardSyncOperation::bookmarksOf(const QList<ManagedObjectID>& ids) {
    // One fetch for the lot: looking each up would ask the main context once per bookmark.
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));
    FetchRequest request(Bookmark::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("SELF IN %@"), {QVariant(list)}));
    QList<Bookmark*> bookmarks;
    for (ManagedObject* object : moc()->executeFetchRequest(request))
        if (auto* bookmark = dynamic_cast<Bookmark*>(object))
            bookmarks.append(bookmark);
    return bookmarks;
}

// Works through the list in groups: if SaveEvery were 100, 250 changes would be saved as 100, 100
// and 50. Each group is saved before its bookmarks are forgotten, which keeps few of them in
// memory at once.
void PinboardSyncOperation::applyChanges(const QList<Changed>& changed) {
    for (qsizetype start = 0; start < changed.size(); start += SaveEvery) {
        QHash<ManagedObjectID, QVariantMap> posts;
        for (qsizetype i = start; i < qMin(changed.size(), start + SaveEvery); ++i)
            posts.insert(changed[i].id, changed[i].post);
        const QList<ManagedObjectID> ids = posts.keys();
        moc()->performAndWait([&] {
            // The fetch does not keep the order of `ids`, so each bookmark looks up its post by
            // its own id.
            for (Bookmark* bookmark : bookmarksOf(ids))
                bookmark->mapFromPinboardDictionary(posts.value(bookmark->objectID()));
        });
        saveContext();
        forgetSavedBookmarks(ids);
    }
}

// True when all posts are stored and the run is not cancelled. After false, `inserted` may hold
// ids whose rows were never written, since addRows appends them before the write; syncMain does
// not use the list then.
bool PinboardSyncOperation::insertPosts(const QList<QVariantMap>& posts, QList<ManagedObjectID>* inserted) {
    if (posts.isEmpty())
        return !checkIsCancelled();
    // Read after the changed posts were saved, which may have made tokens of their own.
    QList<QVariantMap> tokenRows;
    if (!readStored(Token::EntityName, {QStringLiteral("title")}, &tokenRows))
        return false;
    // Existing tokens by title, so that addRows relates new bookmarks to them instead of making a
    // second token for the same tag.
    QHash<QString, ManagedObjectID> tokens;
    for (const QVariantMap& row : std::as_const(tokenRows))
        tokens.insert(row.value(QStringLiteral("title")).toString(),
                      row.value(QStringLiteral("objectID")).value<ManagedObjectID>());
    // The ids are gathered once on the context's queue; the loop below can then build rows without
    // touching the account's objects.
    Targets targets;
    moc()->performAndWait([&] {
        Account* a = account();
        targets = {a->objectID(), idOf(a->unreadFolder()), idOf(a->archiveFolder()), idOf(a->privateFolder()),
                   idOf(a->sharedFolder())};
    });
    BatchRequest batch;
    int counter = 0;
    for (const QVariantMap& post : posts) {
        addRows(batch, post, targets, tokens, inserted);
        if (++counter % SaveEvery != 0)
            continue;
        // A cancel keeps what is written so far, this batch included.
        const bool cancelled = checkIsCancelled();
        if (!writeBatch(batch) || cancelled)
            return false;
        // Starting empty keeps rows already written from being inserted again with the next group.
        batch = BatchRequest();
    }
    // The remainder after the last full group, such as 50 of 250 posts at 100 a group. With an
    // exact multiple the batch is empty and nothing is written.
    if (!batch.isEmpty() && !writeBatch(batch))
        return false;
    return !checkIsCancelled();
}

// Adds one post's rows to the batch: its content, any tokens not known yet, the bookmark and its
// relations. The ids are made up front, so content and bookmark can name each other before either
// is stored. Nothing reaches the store until writeBatch.
void PinboardSyncOperation::addRows(BatchRequest& batch, const QVariantMap& post, const Targets& targets,
                                    QHash<QString, ManagedObjectID>& tokens,
                                    QList<ManagedObjectID>* inserted) {
    QVariantMap values = Bookmark::valuesFromPinboardDictionary(post);
    QVDebug::logDebugMessage(QStringLiteral("Pinboard: add bookmark: %1"),
                             values.value(QStringLiteral("title")).toString());
    const ManagedObjectID bookmarkID = BatchRequest::newObjectID(moc(), Bookmark::EntityName);
    const ManagedObjectID contentID = BatchRequest::newObjectID(moc(), Content::EntityName);
    // `take` also removes the preview text from `values`, as it belongs to the content row and
    // must not be inserted with the bookmark.
    batch.insert(contentID, {{QStringLiteral("preview_text"), values.take(QStringLiteral("preview_text"))},
                             {QStringLiteral("bookmark"), QVariant::fromValue(bookmarkID)}});
    const bool archived = values.value(QStringLiteral("is_archived")).toBool();
    // As Bookmark::setIs_shared: no sharing without both folders.
    const bool sharing = !targets.privateFolder.isNull() && !targets.sharedFolder.isNull();
    // A post marked shared is stored as not shared when either folder is missing, so the flag
    // agrees with the folders chosen below.
    const bool shared = sharing && values.value(QStringLiteral("is_shared")).toBool();
    values.insert(QStringLiteral("is_shared"), shared);
    values.insert(QStringLiteral("is_favorited"), false);
    values.insert(QStringLiteral("account"), QVariant::fromValue(targets.account));
    values.insert(QStringLiteral("content"), QVariant::fromValue(contentID));
    for (const QString& title : tagTitles(values.value(QStringLiteral("tags")))) {
        // An unknown title gets a null entry, which the reference then fills in the map itself.
        // Later posts with this tag, in later batches too, find that id and the token is inserted
        // once.
        ManagedObjectID& token = tokens[title];
        if (token.isNull()) {
            token = BatchRequest::newObjectID(moc(), Token::EntityName);
            batch.insert(token, {{QStringLiteral("title"), title},
                                 {QStringLiteral("account"), QVariant::fromValue(targets.account)}});
        }
        batch.relate(bookmarkID, QStringLiteral("tokens"), token);
    }
    batch.insert(bookmarkID, values);
    // One folder for the reading state and one for sharing: an archived, shared post goes to the
    // archive and shared folders. An unread post in an account lacking the private folder goes to
    // the unread folder alone.
    for (const ManagedObjectID& folder :
         {archived ? targets.archive : targets.unread,
          sharing ? (shared ? targets.sharedFolder : targets.privateFolder) : ManagedObjectID()})
        if (!folder.isNull())
            batch.relate(bookmarkID, QStringLiteral("folders"), folder);
    inserted->append(bookmarkID);
}

bool PinboardSyncOperation::writeBatch(const BatchRequest& batch) {
    Error error;
    if (!moc()->executeBatchRequest(batch, nullptr, &error)) {
        qWarning("Pinboard: failed to store new bookmarks:\n%s", qPrintable(error.debugDescription()));
        // An error already set is kept, so the first cause is the one reported; a cancelled run
        // reports none.
        if (!isCancelled() && !hasError())
            setError(error ? error : listError(QStringLiteral("The new bookmarks could not be stored.")));
        return false;
    }
    // The tag list counts what the account's tokens hold.
    moc()->performAndWait([&] { account()->resetUnreadTokens(); });
    Account* shown = originalAccount();
    // The working copy and the account on show each reset their own counts. The worker waits here
    // for the main thread, so the update is announced after both are done; never call this from
    // the main thread.
    DispatchQueue::main().sync([shown] { shown->resetUnreadTokens(); });
    announceAccountUpdated();
    return true;
}

// True when all groups are deleted and the run is not cancelled; an empty list just gives the
// cancel state.
bool PinboardSyncOperation::deleteObsolete(const QList<ManagedObjectID>& obsolete) {
    QVDebug::logDebugMessage(QStringLiteral("Pinboard: deleting obsolete bookmarks..."));
    // Through the objects: a deleted article's cached images go with its saved deletion.
    for (qsizetype start = 0; start < obsolete.size(); start += SaveEvery) {
        const QList<ManagedObjectID> ids = obsolete.mid(start, SaveEvery);
        moc()->performAndWait([&] {
            for (Bookmark* bookmark : bookmarksOf(ids)) {
                bookmark->removeFromAllFolder();
                moc()->deleteObject(bookmark);
            }
        });
        // After a full group a cancel returns before this loop saves that group's deletions. A
        // shorter last group is saved first and the cancel is seen by the final check.
        if (ids.size() == SaveEvery && checkIsCancelled())
            return false;
        saveContext();
    }
    return !checkIsCancelled();
}

// Covers the bookmarks inserted in this run; changed ones get no new text here. Saving after each
// group means a cancel loses none of the groups already finished.
void PinboardSyncOperation::downloadTexts(const QList<ManagedObjectID>& ids) {
    for (qsizetype start = 0; start < ids.size(); start += SaveEvery) {
        const QList<ManagedObjectID> chunk = ids.mid(start, SaveEvery);
        QList<Bookmark*> bookmarks;
        // The objects are fetched on the context's queue, but the downloads start outside it, so
        // the queue is not blocked by this call for their whole length.
        moc()->performAndWait([&] { bookmarks = bookmarksOf(chunk); });
        downloadArticles(bookmarks);
        saveContext();
        forgetSavedBookmarks(chunk);
        if (checkIsCancelled())
            return;
    }
}
