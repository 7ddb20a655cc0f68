/*
 * Shared plumbing for the service objects: a lazily made web-service client, a cached icon,
 * keyring reads that tell failure from absence, and helpers that deliver completions on the main
 * thread.
 */
#include "ServiceBase.h"

#include "AFHTTPClient.h"
#include "Account.h"
#include "AppImages.h"
#include "Dispatch.h"

ServiceBase::~ServiceBase() = default;

ManagedObjectContext* ServiceBase::managedObjectContext() const {
    return m_account ? m_account->managedObjectContext() : nullptr;
}

QImage ServiceBase::serviceIcon() const {
    // A flag rather than a null test on the image, so a missing icon is looked up just once.
    if (!m_iconLoaded) {
        m_serviceIcon = AppImages::image(serviceIconName());
        m_iconLoaded = true;
    }
    return m_serviceIcon;
}

// The pointer is borrowed: the service keeps ownership, and resetApiClient may end the client's
// life.
AFHTTPClient* ServiceBase::apiClient() {
    Error error;
    const std::shared_ptr<AFHTTPClient> client = ensureApiClient(&error);
    if (!client && error)
        qWarning("%s: no web-service client: %s", qPrintable(descriptionName()),
                 qPrintable(error.debugDescription()));
    return client.get();
}

// The queue width is applied only when a client is made, so a changed width needs a reset first.
std::shared_ptr<AFHTTPClient> ServiceBase::ensureApiClient(Error* error) {
    if (!m_apiClient) {
        m_apiClient = makeApiClient(error);
        if (m_apiClient)
            m_apiClient->operationQueue().setMaxConcurrentOperationCount(apiClientQueueWidth());
    }
    return m_apiClient;
}

void ServiceBase::resetApiClient() {
    m_apiClient.reset();
}

std::optional<QString> ServiceBase::storedSecret(bool token, Error* error) const {
    if (!m_account)
        return QString();
    Error failure;
    const QString secret = token ? m_account->token(&failure) : m_account->tokenSecret(&failure);
    if (failure) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    return secret;
}

void ServiceBase::completeOnMain(std::function<void()> block) const {
    DispatchQueue::main().async(std::move(block));
}

void ServiceBase::failOnMain(const Completion& completion, const Error& error) {
    DispatchQueue::main().async([completion, error] { completion(error); });
}

ServiceBase::ClientCompletion ServiceBase::holding(std::shared_ptr<AFHTTPClient> client,
                                                   ClientCompletion completion) {
    // The extra pointer level gives all copies of the returned function one shared slot, so a
    // single reset releases the client for every copy.
    auto kept = std::make_shared<std::shared_ptr<AFHTTPClient>>(std::move(client));
    return [kept, completion](const QVariant& reply, const Error& error) {
        completion(reply, error);
        // Not from inside the client's own hand-over.
        DispatchQueue::main().async([kept] { kept->reset(); });
    };
}

ServiceBase::ClientCompletion ServiceBase::handingOnError(Completion completion) {
    return [completion](const QVariant&, const Error& error) { completion(error); };
}
