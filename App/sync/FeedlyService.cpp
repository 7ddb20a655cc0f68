/*
 * Sends changes of subscriptions and folders to Feedly and lets the store follow from the reply
 * handlers; a new subscription alone waits for a sync. Each operation first obtains a client, and
 * without one it completes with an error and sends nothing. makeApiClient builds that client from
 * the two stored tokens and gives it the Delegate, through which a renewed access token comes back
 * to feedlyTokenRefreshed and on to the queue of the account's context. Operations on an existing
 * feed use the service of the feed's own account, which need not be this object.
 */
#include "FeedlyService.h"

#include "Account.h"
#include "Dispatch.h"
#include "Feed.h"
#include "ManagedObjectContext.h"
#include "QVFeedlyClient.h"

// The client's delegate: it holds the client weakly, so the service hands it a small object of its
// own, cut off when the service goes.
class FeedlyService::Delegate : public QVFeedlyClientProtocol {
public:
    explicit Delegate(FeedlyService* service) : m_service(service) {}
    // Takes the same lock as the callback, so it waits for a renewal in progress; once it returns,
    // no later one reaches the service.
    void detach() {
        std::lock_guard lock(m_mutex);
        m_service = nullptr;
    }
    void feedlyTokenRefreshed(const QString& accessToken, const QDateTime& expire) override {
        std::lock_guard lock(m_mutex);
        if (m_service)
            m_service->feedlyTokenRefreshed(accessToken, expire);
    }

private:
    // Held through the whole forwarded call, not just the pointer test, or the service could be
    // destroyed between the two. It is not recursive: the forwarded call must not come back into
    // this object on the same thread.
    std::mutex m_mutex;
    FeedlyService* m_service;
};

FeedlyService::FeedlyService(Account* account)
    : FeedService(account), m_delegate(std::make_shared<Delegate>(this)) {}

FeedlyService::~FeedlyService() {
    m_delegate->detach();
}

// Both tokens are needed: if either cannot be read, the result is null. As the client's hold on
// the delegate is weak, m_delegate keeps it alive.
std::shared_ptr<AFHTTPClient> FeedlyService::makeApiClient(Error* error) {
    const std::optional<QString> accessToken = storedSecret(false, error);
    if (!accessToken)
        return nullptr;
    const std::optional<QString> refreshToken = storedSecret(true, error);
    if (!refreshToken)
        return nullptr;
    auto client = std::make_shared<QVFeedlyClient>(QVFeedlyClient::defaultClientSecret(), *accessToken,
                                                   *refreshToken, account()->token_expire());
    client->setDelegate(m_delegate);
    return client;
}

void FeedlyService::feedlyTokenRefreshed(const QString& accessToken, const QDateTime& expire) {
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return;
    // Captures copies and a life token, because perform() may run this after the service has gone;
    // the token is tested before any member is touched.
    auto store = [this, alive = lifeToken(), accessToken, expire] {
        if (alive.expired())
            return;
        Error error;
        if (!account()->setTokenSecret(accessToken, &error))
            qWarning("Feedly: cannot keep the renewed access token: %s",
                     qPrintable(error.debugDescription()));
        account()->setToken_expire(expire);
    };
    // Writes renew on the client's own queue; the account is touched only on its context's queue.
    if (context->queue().isCurrent())
        store();
    else
        context->perform(std::move(store));
}

void FeedlyService::addFeedWithUrl(const QString& url, Folder* folder, Completion onCompleted) {
    Error error;
    const auto client = typedApiClient<QVFeedlyClient>(&error);
    if (!client)
        return failOnMain(onCompleted, error);
    // The subscription reaches the store with the next sync.
    client->addFeedWithUrl(url, folder ? folder->ext_id() : QString(), folder ? folder->title() : QString(),
                           holding(client, [onCompleted](const QVariant&, const Error& e) {
                               onCompleted(e ? feedNotFoundError() : Error());
                           }));
}

// A feed without an account, or whose account has another kind of service, gives null and an error
// under the caller's title.
std::shared_ptr<QVFeedlyClient> FeedlyService::clientOfAccountOf(Feed* feed, const QString& title,
                                                                 Error* error) {
    Account* owner = feed->account();
    auto* service = owner ? dynamic_cast<FeedlyService*>(owner->serviceObject()) : nullptr;
    if (!service) {
        *error = Error::make(ErrorDomain, 0, title, QStringLiteral("The feed belongs to no Feedly account."));
        return nullptr;
    }
    return service->typedApiClient<QVFeedlyClient>(error);
}

void FeedlyService::deleteFeed(Feed* feed, Completion handler) {
    Error error;
    const auto client = clientOfAccountOf(feed, QStringLiteral("Failed to delete feed"), &error);
    if (!client)
        return failOnMain(handler, error);
    client->deleteFeed(feed->folder_id(), holding(client, deletingLocally(feed, handler)));
}

void FeedlyService::moveFeed(Feed* feed, Folder* folder, Completion onComplete) {
    Error error;
    const auto client = clientOfAccountOf(feed, QStringLiteral("Failed to move feed"), &error);
    if (!client)
        return failOnMain(onComplete, error);
    client->moveFeed(feed->folder_id(), feed->title(), folder ? folder->ext_id() : QString(),
                     folder ? folder->title() : QString(),
                     holding(client, movingLocally(feed, folder, onComplete)));
}

void FeedlyService::addOrRenameFolder(const QString& title, FeedFolder* originalFolder,
                                      FolderCompletion onCompleted) {
    Error error;
    const auto client = originalFolder ? typedApiClient<QVFeedlyClient>(&error) : nullptr;
    // Two cases meet here: without an original folder no client is asked for and the error is set
    // below; otherwise typedApiClient filled it.
    if (!client) {
        // Feedly makes categories only by filing a feed under one.
        if (!originalFolder)
            error = unsupportedError(QStringLiteral("Failed to add folder"));
        completeOnMain([onCompleted, error] { onCompleted(nullptr, error); });
        return;
    }
    client->renameFolder(originalFolder->ext_id(), title,
                         holding(client, [this, alive = lifeToken(), id = originalFolder->objectID(), title,
                                          onCompleted](const QVariant&, const Error& e) {
                             // The folder is looked up again by id, since it may have been deleted
                             // while the request ran; completion then gets null with an empty
                             // error. The life token is tested first, so existing() is not called
                             // on a destroyed service.
                             FeedFolder* still = e || alive.expired() ? nullptr : existing<FeedFolder>(id);
                             onCompleted(still ? createOrRenameLocalFolder(still, title) : nullptr, e);
                         }));
}
