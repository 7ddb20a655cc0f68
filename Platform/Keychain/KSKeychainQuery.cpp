/*
 * Checks a query's names and password, runs it through KeychainThread and turns the reply into a
 * bool and an Error. Each operation calls hasItemName() before run(); a status other than Ok
 * passes through codeForStatus() and detailFor() into errorWithCode(). The password is held as
 * UTF-8 bytes, filled by setPassword() before save() or by fetch() before password().
 */
#include "KSKeychainQuery.h"

#include "KeychainThread.h"

namespace {

QString messageForCode(int code) {
    switch (code) {
    case KSKeychainQuery::BadArguments:
        return QStringLiteral("KSKeychainErrorBadArguments");
    case KSKeychainQuery::ItemNotFound:
        return QStringLiteral("The specified item could not be found in the keychain.");
    case KSKeychainQuery::InteractionNotAllowed:
        return QStringLiteral("The keyring is locked.");
    case KSKeychainQuery::NotAvailable:
        return QStringLiteral("No keyring is available.");
    case KSKeychainQuery::AuthFailed:
        return QStringLiteral("The keyring refused access to the item.");
    case KSKeychainQuery::InternalComponent:
        return QStringLiteral("The keyring failed.");
    }
    // A code outside the list gives a null string, and errorWithCode() then leaves the description
    // out.
    return QString();
}

int codeForStatus(KeychainThread::Status status) {
    switch (status) {
    case KeychainThread::Status::Ok:
        return 0;
    case KeychainThread::Status::NotFound:
        return KSKeychainQuery::ItemNotFound;
    case KeychainThread::Status::Locked:
        return KSKeychainQuery::InteractionNotAllowed;
    // A service that is absent and one that did not answer in time look the same to callers.
    case KeychainThread::Status::NoService:
    case KeychainThread::Status::TimedOut:
        return KSKeychainQuery::NotAvailable;
    case KeychainThread::Status::AccessDenied:
        return KSKeychainQuery::AuthFailed;
    case KeychainThread::Status::Failed:
        break;
    }
    return KSKeychainQuery::InternalComponent;
}

// Locked is the one status with fixed advice in place of the reply's message: the error then reads
// "The keyring is locked." with this text as its recovery suggestion.
QString detailFor(const KeychainThread::Reply& reply) {
    if (reply.status == KeychainThread::Status::Locked)
        return QStringLiteral("Unlock your keyring (for example GNOME Keyring or KWallet), then try again.");
    return reply.message;
}

} // namespace

QString KSKeychainQuery::password() const {
    // Empty bytes read as null, so an empty password and none at all look alike here.
    if (m_passwordData.isEmpty())
        return QString();
    return QString::fromUtf8(m_passwordData);
}

void KSKeychainQuery::setPassword(const QString& password) {
    m_passwordData = password.toUtf8();
    // Null and empty differ for saving: an empty password is accepted, a null one makes save()
    // fail with BadArguments.
    m_hasPasswordData = !password.isNull();
}

Error KSKeychainQuery::errorWithCode(int code, const QString& detail) {
    if (code == 0)
        return Error();
    QVariantMap info;
    const QString message = messageForCode(code);
    if (!message.isEmpty())
        info.insert(Error::LocalizedDescriptionKey, message);
    if (!detail.isEmpty())
        info.insert(Error::LocalizedRecoverySuggestionKey, detail);
    return Error(ErrorDomain, code, info);
}

bool KSKeychainQuery::hasItemName(Error* error) const {
    // Only null names are refused; an empty string passes.
    if (m_service.isNull() || m_account.isNull()) {
        setError(error, errorWithCode(BadArguments));
        return false;
    }
    return true;
}

bool KSKeychainQuery::save(Error* error) {
    if (!hasItemName(error))
        return false;
    if (!m_hasPasswordData) {
        setError(error, errorWithCode(BadArguments));
        return false;
    }
    const KeychainThread::Reply reply =
        KeychainThread::instance().run(KeychainThread::Action::Write, m_service, m_account, m_passwordData);
    if (reply.status != KeychainThread::Status::Ok) {
        setError(error, errorWithCode(codeForStatus(reply.status), detailFor(reply)));
        return false;
    }
    return true;
}

bool KSKeychainQuery::deleteItem(Error* error) {
    if (!hasItemName(error))
        return false;
    // The Secret Service answers a delete of a missing item as done: look it up first, so a missing
    // item fails as not found.
    KeychainThread::Reply reply =
        KeychainThread::instance().run(KeychainThread::Action::Read, m_service, m_account);
    // The delete's reply replaces the lookup's, so the check below reports whichever step failed.
    // A lookup answered with Locked is reported as such and no delete is tried.
    if (reply.status == KeychainThread::Status::Ok)
        reply = KeychainThread::instance().run(KeychainThread::Action::Delete, m_service, m_account);
    if (reply.status != KeychainThread::Status::Ok) {
        setError(error, errorWithCode(codeForStatus(reply.status), detailFor(reply)));
        return false;
    }
    return true;
}

bool KSKeychainQuery::fetch(Error* error) {
    if (!hasItemName(error))
        return false;
    const KeychainThread::Reply reply =
        KeychainThread::instance().run(KeychainThread::Action::Read, m_service, m_account);
    if (reply.status != KeychainThread::Status::Ok) {
        setError(error, errorWithCode(codeForStatus(reply.status), detailFor(reply)));
        return false;
    }
    // Reached only on success, so a failed fetch keeps the bytes already held.
    m_passwordData = reply.data;
    return true;
}
