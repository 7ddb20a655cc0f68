/*
 * Changes the built-in reader's subscriptions directly in the local store. Only adding a feed goes
 * to the network: the URL is checked, the feed is fetched, and the new row is built in the fetch's
 * callback. Objects cross that wait as ids and are looked up again on the other side. Renaming,
 * moving and deleting call their completion before they return, with an empty error.
 */
#include "LocalRSSService.h"

#include "Account.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "ManagedObjectContext.h"
#include "QVFeedParserClient.h"

Error LocalRSSService::invalidURLError() {
    return Error::make(ErrorDomain, 100, QStringLiteral("Failed to add subscription"),
                       QStringLiteral("Failed to add subscription: invalid url"));
}

void LocalRSSService::addFeedWithUrl(const QString& urlString, Folder* folder, Completion onCompleted) {
    const QUrl url(urlString, QUrl::StrictMode);
    // Only web feeds: a file or any other scheme would have the program read where it should not.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty() || urlString.contains(QLatin1Char(' '))) {
        failOnMain(onCompleted, invalidURLError());
        return;
    }
    // The reply finds the account again by id: it may have been deleted meanwhile.
    ManagedObjectContext* context = managedObjectContext();
    const ManagedObjectID accountID = account()->objectID();
    const ManagedObjectID folderID = folder ? folder->objectID() : ManagedObjectID();
    std::weak_ptr<void> life = lifeToken();
    // The callback holds this shared pointer, so the client outlives this method while the fetch
    // runs.
    auto client = std::make_shared<QVFeedParserClient>(url);
    client->fetchFeed([client, context, accountID, folderID, life, urlString,
                       onCompleted](const std::optional<RSSFeed>& fetched, const Error& error) {
        if (error || !fetched) {
            onCompleted(error ? error : invalidURLError());
            return;
        }
        // The token is tested before the context pointer is used, because the context may be gone
        // along with the service.
        auto* owner =
            life.lock() ? dynamic_cast<Account*>(context->existingObjectWithID(accountID)) : nullptr;
        if (!owner) {
            onCompleted(Error::make(ErrorDomain, 100, QStringLiteral("Failed to add subscription"),
                                    QStringLiteral("The account no longer exists.")));
            return;
        }
        auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
        feed->setToOne(QStringLiteral("account"), owner);
        // A folder that was deleted during the fetch, or one that is no FeedFolder, leaves the
        // feed outside any folder; the subscription is still made.
        if (auto* target = folderID.isNull()
                               ? nullptr
                               : dynamic_cast<FeedFolder*>(context->existingObjectWithID(folderID)))
            feed->setFeedFolder(target);
        feed->setTitle(fetched->title());
        feed->setFeed_link(fetched->url());
        // The URL as entered serves as the feed's id, as there is no service to assign one;
        // feed_link holds the fetched feed's own URL.
        feed->setFolder_id(urlString);
        owner->addToMany(QStringLiteral("folders"), feed);
        feed->parseEntriesFromRSSFeed(*fetched, [onCompleted](const Error& e) { onCompleted(e); });
    });
}

void LocalRSSService::addOrRenameFolder(const QString& title, FeedFolder* originalFolder,
                                        FolderCompletion onCompleted) {
    FeedFolder* folder = createOrRenameLocalFolder(originalFolder, title);
    onCompleted(folder, Error());
}

void LocalRSSService::moveFeed(Feed* feed, Folder* folder, Completion onComplete) {
    moveFeedInLocalStore(feed, folder);
    onComplete(Error());
}

void LocalRSSService::deleteFeed(Feed* feed, Completion handler) {
    deleteFeedFromLocalStore(feed);
    handler(Error());
}
