#pragma once

#include "AFHTTPClient.h"
#include "Service.h"

#include <QImage>
#include <memory>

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

    // Made on first use from the stored credentials, its queue width set; none until the service
    // has a client.
    AFHTTPClient* apiClient() override;
    void resetApiClient() override;

protected:
    virtual std::unique_ptr<AFHTTPClient> makeApiClient() { return nullptr; }
    // How many requests the client runs at once.
    virtual int apiClientQueueWidth() const { return 1; }
    // Completes an operation the service cannot perform yet, on the main queue.
    Error notSupportedYet(const QString& title) const;
    void completeOnMain(std::function<void()> block) const;
    // The read-later and bookmark services' add operation, until their clients exist.
    void addBookmarkNotSupportedYet(Completion onCompleted) const;

private:
    Account* m_account;
    mutable QImage m_serviceIcon;
    mutable bool m_iconLoaded = false;
    std::unique_ptr<AFHTTPClient> m_apiClient;
};
