/*
 * Fills a Pinboard account's share of the common service interface: its starting folders, its API
 * client, and adding a link. An add is two requests in a row, first the post itself, then a query
 * by its url, because the bookmark is stored from the service's own copy with its hash.
 * createBookmarkFromJSONObject turns that copy into a stored object without saving; the reply
 * handler saves once after the last post.
 */
#include "PinboardService.h"

#include "Account.h"
#include "Bookmark.h"
#include "DefaultFolders.h"
#include "ManagedObjectContext.h"
#include "QVPinboardClient.h"
#include "StringHelpers.h"

void PinboardService::createDefaultFolders() {
    addDefaultFolders(account(), {{"Unread", "unread", 0},
                                  {"Archives", "archive", 1},
                                  {"Private", "private", 2},
                                  {"Shared", "shared", 3}});
}

std::shared_ptr<AFHTTPClient> PinboardService::makeApiClient(Error* error) {
    const std::optional<QString> apiToken = storedSecret(false, error);
    if (!apiToken)
        return nullptr;
    return QVPinboardClient::initWithUsernameApiToken(QVPinboardClient::baseURLSetting(),
                                                      account()->username(), *apiToken);
}

// The lambdas are written in reverse: `added` runs on the first reply and sends the query that
// `stored` handles. A missing client ends the add before anything is sent.
void PinboardService::addBookmarkWithUrl(const QString& url, const QString& title, const QString& description,
                                         Completion onCompleted) {
    Error error;
    const auto client = typedApiClient<QVPinboardClient>(&error);
    if (!client)
        return failOnMain(onCompleted, error);
    // A null description becomes an empty, non-null string.
    const QString preview = description.isEmpty() ? QString(QLatin1String("")) : description;
    const ClientCompletion stored = [this, alive = lifeToken(), preview, onCompleted](const QVariant& reply,
                                                                                      const Error& e) {
        // The life token is tested before `this` is used, as the service object may be gone when
        // the reply comes; the caller still gets its completion.
        if (e || alive.expired())
            return onCompleted(e);
        bool made = false;
        for (const QVariant& post : reply.toMap().value(QStringLiteral("posts")).toList()) {
            if (Bookmark* bookmark = createBookmarkFromJSONObject(post)) {
                bookmark->setPreview_text(preview);
                made = true;
            }
        }
        Error saveError;
        // A failed save is logged and the completion still reports success, since the service has
        // taken the post by then.
        if (made && !managedObjectContext()->save(&saveError))
            qWarning("Error when saving bookmark after added to %s: %s", qPrintable(descriptionName()),
                     qPrintable(saveError.debugDescription()));
        onCompleted(Error());
    };
    const ClientCompletion added = [client, url, alive = lifeToken(), stored, onCompleted](const QVariant&,
                                                                                           const Error& e) {
        if (e || alive.expired())
            return onCompleted(e);
        client->getBookmarksWithParams({{QStringLiteral("url"), url}}, holding(client, stored));
    };
    // An empty title is replaced by the url, so the post has a title either way.
    client->addBookmarkWithUrl(url, title.isEmpty() ? url : title, preview, QString(), false, false,
                               holding(client, added));
}

Bookmark* PinboardService::createBookmarkFromJSONObject(const QVariant& post) {
    const QString hash = strings::safeStringValue(post.toMap().value(QStringLiteral("hash")));
    if (hash.isEmpty())
        return nullptr;
    Account* a = account();
    Bookmark* bookmark = a->findBookmarkWithId(hash);
    // An invalid post never changes or creates anything: the result is the bookmark already stored
    // under that hash, or none.
    if (!Bookmark::isValidForPinboardMapping(post))
        return bookmark;
    if (!bookmark) {
        bookmark = managedObjectContext()->insertNewObject<Bookmark>(Bookmark::EntityName);
        bookmark->setToOne(QStringLiteral("account"), a);
    }
    bookmark->mapFromPinboardDictionary(post.toMap());
    return bookmark;
}
