/*
 * Brings the stored bookmarks of a Pocket account in line with the service. syncMain chooses
 * between one incremental request and two full passes, unread and then archive. For each reply
 * getPocketPage has mergeItems delete, skip or map the items, then downloads the wanted texts and
 * saves. The passes share one parameter map, whose offset is moved on in place, and the account's
 * sync time advances only when the run had no error and was not cancelled.
 */
#include "PocketSyncOperation.h"

#include "Account.h"
#include "BatchRequest.h"
#include "Bookmark.h"
#include "Content.h"
#include "ManagedObjectContext.h"
#include "QVDebug.h"
#include "QVPocketClient.h"
#include "StringHelpers.h"
#include "SyncReplies.h"

#include <QHash>
#include <QJsonDocument>

namespace {

const QString Since = QStringLiteral("since");
const QString Count = QStringLiteral("count");
const QString Offset = QStringLiteral("offset");
const QString State = QStringLiteral("state");

// The reply's own clock, in whole seconds since 1970.
std::optional<QDateTime> replyTime(const QVariantMap& reply) {
    bool ok = false;
    // A missing or non-numeric value clears ok, and the empty result then leaves the account's
    // sync time as it was.
    const double seconds = reply.value(Since).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
}

// Empty text gives an invalid date, while text that is not a number becomes 0 in toLongLong and so
// gives the start of 1970.
QDateTime secondsSince1970(const QVariant& value) {
    const QString text = strings::safeStringValue(value);
    return text.isEmpty() ? QDateTime() : QDateTime::fromSecsSinceEpoch(text.toLongLong(), Qt::UTC);
}

} // namespace

// Turns milliseconds into seconds, adds one and lets the format round: 1000400 ms becomes 1000.4 +
// 1 = 1001.4 and is sent as "1001", 1000600 ms becomes 1001.6 and is sent as "1002". The caller
// must pass a valid date.
QString PocketSyncOperation::sinceParameter(const QDateTime& lastSync) {
    // asprintf formats with the C locale's decimal point, whatever the user's locale.
    return QString::asprintf("%.0f", double(lastSync.toMSecsSinceEpoch()) / 1000.0 + 1.0);
}

void PocketSyncOperation::syncMain() {
    if (!startServiceSync(QVPocketClient::baseURLSetting()))
        return;
    QDateTime lastSync;
    Error credentials;
    // The block has finished when performAndWait returns, so the sync time, the client and the
    // credentials error are all set before the checks below read them.
    moc()->performAndWait([&] {
        lastSync = account()->last_sync();
        m_client = dynamic_cast<QVPocketClient*>(account()->apiClient());
        // The secret is asked for only to learn why there is no client. If that read reports no
        // error, the general error below is used instead.
        if (!m_client)
            account()->tokenSecret(&credentials);
    });
    if (!m_client) {
        setError(credentials
                     ? credentials
                     : Error::make(QVPocketClient::ErrorDomain, 100, QStringLiteral("Pocket: Failed to sync"),
                                   QStringLiteral("The account's credentials could not be read.")));
        completeOperation();
        return;
    }

    // No count, offset or state is sent here, and isForced() is false, so getPocketPage ends after
    // a single reply whatever its size.
    if (lastSync.isValid() && !isForced()) {
        QVariantMap parameters{{Since, sinceParameter(lastSync)},
                               {QStringLiteral("detailType"), QStringLiteral("complete")}};
        getPocketPage(parameters);
        saveContext();
        completeOperation();
        return;
    }

    m_fullSync = true;
    // A first sync has to count as forced, because getPocketPage asks for a further page only when
    // isForced() is true. Without this a new account would stop after 50 items of each state.
    if (!lastSync.isValid())
        setIsForced(true);
    QVariantMap parameters{{QStringLiteral("detailType"), QStringLiteral("complete")},
                           {Count, QStringLiteral("50")},
                           {Offset, QStringLiteral("0")},
                           {State, QStringLiteral("unread")}};
    getPocketPage(parameters);
    if (checkIsCancelled()) {
        completeOperation();
        return;
    }
    // The unread pass leaves its last offset in the map. It must go back to 0, or the archive pass
    // would start in the middle of its list.
    parameters.insert(State, QStringLiteral("archive"));
    parameters.insert(Offset, QStringLiteral("0"));
    getPocketPage(parameters);
    // The full passes ask by state only and never see deletions: the time the next incremental
    // sync starts from is the first page's, and only once both passes went through. An account
    // synced before keeps its time, so what was deleted before this run still comes.
    if (!hasError() && !checkIsCancelled() && !lastSync.isValid() && m_firstSince)
        moc()->performAndWait([&] { account()->setLast_sync(*m_firstSince); });
    saveContext();
    completeOperation();
}

// Fetches and merges replies until one is short, repeated, failed or cancelled. The offset in the
// caller's map is changed on the way, so a caller that reuses the map must reset it.
void PocketSyncOperation::getPocketPage(QVariantMap& parameters) {
    syncreplies::PageWalk walk;
    for (;;) {
        if (checkIsCancelled())
            return;
        QVDebug::logDebugMessage(QStringLiteral("Pocket: fetching articles. Offset: %1"),
                                 parameters.value(Offset).toString());
        Error error;
        const QVariantMap reply = m_client->getBookmarksWithParams(parameters, &error).toMap();
        if (error) {
            setError(error);
            return;
        }
        const std::optional<QDateTime> since = replyTime(reply);
        // The earliest readable time is kept for both passes. A later page's time would lie after
        // changes made while the pages were coming in, and the next incremental sync would not ask
        // for those.
        if (m_fullSync && !m_firstSince)
            m_firstSince = since;
        QList<Bookmark*> downloads;
        QList<ManagedObjectID> merged;
        const int items = mergeItems(reply.value(QStringLiteral("list")), &downloads, &merged);
        downloadArticles(downloads);
        // With a count of 50, a page of 50 items moves the offset from 0 to 50 and asks again,
        // while a page of 37 ends the pass. If the total is an exact multiple of 50, one more
        // request returns nothing, and 0 ends it. A failed read in mergeItems also returns 0 and
        // ends the pass here.
        if (items == parameters.value(Count).toString().toInt() && isForced()) {
            // A full page: there may be more, unless the server sent one it sent before.
            if (!walk.takePage(reply.value(QStringLiteral("list")).toMap().keys())) {
                setError(walk.error(QStringLiteral("Pocket: Failed to sync")));
                saveContext();
                forgetSavedBookmarks(merged);
                return;
            }
            parameters.insert(Offset,
                              QString::number(parameters.value(Offset).toString().toLongLong() + items));
            saveContext();
            forgetSavedBookmarks(merged);
            continue;
        }
        // After a failure or a cancel some items or texts may be missing: the start time stays, so
        // the next sync asks for them again.
        if (!m_fullSync && since && !hasError() && !isCancelled())
            moc()->performAndWait([&] {
                // The stored time only moves forward: a reply with an equal or earlier clock
                // leaves it unchanged.
                const QDateTime stored = account()->last_sync();
                if (!stored.isValid() || *since > stored)
                    account()->setLast_sync(*since);
            });
        saveContext();
        forgetSavedBookmarks(merged);
        return;
    }
}

// Works in three steps: collect the item ids, read what the store has for them, then apply each
// item on the context's queue. The result counts the items received, including deleted, skipped
// and invalid ones, because the caller compares it with the page size and adds it to the offset.
int PocketSyncOperation::mergeItems(const QVariant& list, QList<Bookmark*>* downloads,
                                    QList<ManagedObjectID>* merged) {
    // The service sends [] when nothing matched.
    if (list.typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariantMap items = list.toMap();
    QVariantList ids;
    for (const QVariant& item : items)
        if (const QString id = strings::safeStringValue(item.toMap().value(QStringLiteral("item_id")));
            !id.isEmpty())
            ids.append(id);

    // One look at the store: which items are stored, when they last changed, which have a text.
    struct Stored {
        ManagedObjectID objectID;
        QDateTime updated;
        bool hasText = false;
    };
    QHash<QString, Stored> stored;
    ManagedObjectID accountID;
    moc()->performAndWait([&] { accountID = account()->objectID(); });
    Error error;
    const bool read = moc()->readStoredRows(
        [&](BatchReader& reader) {
            FetchRequest bookmarks(Bookmark::EntityName);
            bookmarks.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND bookmark_id IN %@"),
                                                    {QVariant::fromValue(accountID), QVariant(ids)}));
            // Text rows name their bookmark by object id, while the stored map is keyed by the
            // service's item id. This map leads from one to the other.
            QHash<ManagedObjectID, QString> idOfRow;
            for (const QVariantMap& row : reader.fetch(
                     bookmarks, {QStringLiteral("bookmark_id"), QStringLiteral("date_updated")}, &error)) {
                const QString id = row.value(QStringLiteral("bookmark_id")).toString();
                const auto objectID = row.value(QStringLiteral("objectID")).value<ManagedObjectID>();
                stored.insert(id, {objectID, row.value(QStringLiteral("date_updated")).toDateTime(), false});
                idOfRow.insert(objectID, id);
            }
            // With no stored bookmark there are no texts to look up, and that counts as a
            // successful read. Only an error makes the block answer false.
            if (error || idOfRow.isEmpty())
                return !error;
            FetchRequest texts(Content::EntityName);
            texts.setPredicate(Predicate::parse(QStringLiteral("bookmark IN %@ AND html != nil"),
                                                {idListArgument(idOfRow.keys())}));
            // The predicate returns only rows whose html is set, so the presence of a row is
            // enough to mark the text as stored.
            for (const QVariantMap& row : reader.fetch(texts, {QStringLiteral("bookmark")}, &error))
                stored[idOfRow.value(row.value(QStringLiteral("bookmark")).value<ManagedObjectID>())]
                    .hasText = true;
            return !error;
        },
        &error);
    if (!read || error) {
        // Without the stored ids every item would be stored again.
        qWarning("Pocket: the stored articles could not be read: %s", qPrintable(error.debugDescription()));
        // An error already set stays the one reported, and a cancelled run gets no error from
        // here. In both cases the caller does not advance the sync time, so the same items are
        // asked for again.
        if (!isCancelled() && !hasError())
            setError(error);
        return 0;
    }

    moc()->performAndWait([&] {
        for (auto it = items.cbegin(); it != items.cend(); ++it) {
            const QVariantMap item = it.value().toMap();
            const QString id = strings::safeStringValue(item.value(QStringLiteral("item_id")));
            const auto found = stored.constFind(id);
            Bookmark* bookmark = nullptr;
            // The row was read in an earlier step, so the object is looked up again here. If no
            // bookmark comes back, the pointer stays null and a valid item that is not skipped
            // below is stored as a new one.
            if (found != stored.cend())
                bookmark = dynamic_cast<Bookmark*>(moc()->existingObjectWithID(found->objectID));
            // Deletions come before the validation, so an item does not have to pass the mapping
            // check to remove its bookmark. A deleted item that was never stored is passed over.
            if (strings::safeStringValue(item.value(QStringLiteral("status"))) == u"2") {
                if (bookmark) {
                    QVDebug::logDebugMessage(QStringLiteral("Pocket: deleting article: %1"),
                                             bookmark->title());
                    moc()->deleteObject(bookmark);
                }
                continue;
            }
            if (!Bookmark::isValidForPocketMapping(it.value())) {
                QVDebug::logDebugMessage(
                    QStringLiteral("Pocket: validation failed for article: %1"),
                    QString::fromUtf8(QJsonDocument::fromVariant(it.value()).toJson(QJsonDocument::Compact)));
                continue;
            }
            // Stored as the service has it, text and all: nothing to do, and no object made for it.
            if (found != stored.cend() && !isForced() && found->hasText &&
                found->updated == secondsSince1970(item.value(QStringLiteral("time_updated"))))
                continue;
            if (!bookmark) {
                bookmark = moc()->insertNewObject<Bookmark>(Bookmark::EntityName);
                bookmark->setToOne(QStringLiteral("account"), account());
            }
            bookmark->mapFromPocketDictionary(item);
            merged->append(bookmark->objectID());
            // found still describes the store before this page. A new item, one stored without
            // text and every item of a forced sync get a download; a changed item that already has
            // its text is only mapped again.
            if (found == stored.cend() || !found->hasText || isForced())
                downloads->append(bookmark);
            QVDebug::logDebugMessage(QStringLiteral("Pocket: adding article: %1"), bookmark->title());
        }
    });
    return int(items.size());
}
