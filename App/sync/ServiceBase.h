#pragma once

#include "AFHTTPClient.h"
#include "Service.h"

#include <QImage>
#include <memory>
#include <optional>

class ManagedObjectContext;

// The base of every service object: the owning account (the account owns the service, never the
// reverse), the icon, and the web-service client made on first use.
class ServiceBase : public Service {
public:
    explicit ServiceBase(Account* account) : m_account(account) {}
    ~ServiceBase() override;

    Account* account() const override { return m_account; }
    // The context the account lives in.
    ManagedObjectContext* managedObjectContext() const;
    // The template image, loaded once.
    QImage serviceIcon() const;

    // Made on first use from the stored credentials, its queue width set, and kept until reset;
    // none for services without a client, or (logged) while the keyring cannot be read.
    AFHTTPClient* apiClient() override;
    void resetApiClient() override;

protected:
    // The kept client, made when there is none; none with the error when the credentials could
    // not be read (nothing is kept then, so the next call tries again).
    std::shared_ptr<AFHTTPClient> ensureApiClient(Error* error);
    template <class C> std::shared_ptr<C> typedApiClient(Error* error) {
        return std::dynamic_pointer_cast<C>(ensureApiClient(error));
    }
    virtual std::shared_ptr<AFHTTPClient> makeApiClient(Error*) { return nullptr; }
    // How many requests the client runs at once.
    virtual int apiClientQueueWidth() const { return 1; }
    // The account's keyring secret (or, with token, its second item); none with the error when the
    // keyring could not be read. A missing item is an empty secret.
    std::optional<QString> storedSecret(bool token, Error* error) const;

    // Expires with this service object: replies check it before touching the store.
    std::weak_ptr<void> lifeToken() const { return m_life; }
    void completeOnMain(std::function<void()> block) const;
    static void failOnMain(const Completion& completion, const Error& error);
    // A client's completion that hands its error on.
    using ClientCompletion = std::function<void(const QVariant& reply, const Error& error)>;
    static ClientCompletion handingOnError(Completion completion);
    // Keeps the client until the completion ran (for a call that queues its request later).
    static ClientCompletion holding(std::shared_ptr<AFHTTPClient> client, ClientCompletion completion);

private:
    Account* m_account;
    mutable QImage m_serviceIcon;
    mutable bool m_iconLoaded = false;
    std::shared_ptr<AFHTTPClient> m_apiClient;
    std::shared_ptr<char> m_life = std::make_shared<char>();
};
