/*
 * Runs each call through a fresh KSKeychainQuery, so nothing is kept between calls and failures
 * come from the query's own checks or the keyring.
 */
#include "KSKeychain.h"

#include "KSKeychainQuery.h"

QString KSKeychain::passwordForService(const QString& service, const QString& account, Error* error) {
    KSKeychainQuery query;
    query.setService(service);
    query.setAccount(account);
    if (!query.fetch(error))
        return QString();
    // A stored empty password also comes back as a null string, so null alone does not prove
    // failure.
    return query.password();
}

bool KSKeychain::setPassword(const QString& password, const QString& service, const QString& account,
                             Error* error) {
    KSKeychainQuery query;
    query.setService(service);
    query.setAccount(account);
    query.setPassword(password);
    return query.save(error);
}

bool KSKeychain::deletePasswordForService(const QString& service, const QString& account, Error* error) {
    KSKeychainQuery query;
    query.setService(service);
    query.setAccount(account);
    return query.deleteItem(error);
}
