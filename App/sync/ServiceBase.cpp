#include "ServiceBase.h"

#include "AFHTTPClient.h"
#include "Account.h"
#include "Dispatch.h"

ServiceBase::~ServiceBase() = default;

ManagedObjectContext* ServiceBase::managedObjectContext() const {
    return m_account ? m_account->managedObjectContext() : nullptr;
}

QImage ServiceBase::serviceIcon() const {
    if (!m_iconLoaded) {
        m_serviceIcon = QImage(QStringLiteral(":/images/%1.png").arg(serviceIconName()));
        m_iconLoaded = true;
    }
    return m_serviceIcon;
}

AFHTTPClient* ServiceBase::apiClient() {
    if (!m_apiClient) {
        m_apiClient = makeApiClient();
        if (m_apiClient)
            m_apiClient->operationQueue().setMaxConcurrentOperationCount(apiClientQueueWidth());
    }
    return m_apiClient.get();
}

void ServiceBase::resetApiClient() {
    m_apiClient.reset();
}

Error ServiceBase::notSupportedYet(const QString& title) const {
    return Error::make(ErrorDomain, UnsupportedErrorCode, title,
                       QStringLiteral("This is not supported yet for %1 accounts: this version of Skimlark "
                                      "cannot talk to the service.")
                           .arg(descriptionName()));
}

void ServiceBase::completeOnMain(std::function<void()> block) const {
    DispatchQueue::main().async(std::move(block));
}

void ServiceBase::addBookmarkNotSupportedYet(Completion onCompleted) const {
    const Error error = notSupportedYet(QStringLiteral("%1: Failed to add bookmark").arg(descriptionName()));
    completeOnMain([onCompleted, error] { onCompleted(error); });
}
