#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

// One item of the user's keyring, named by a service and an account, and the one call made on it.
// Items live in the Secret Service through the keychain thread; calls block the calling thread until
// the keyring answers (at most KeychainThread::answerTimeout()).
class KSKeychainQuery {
public:
    static inline const QString ErrorDomain = QStringLiteral("com.trelvane.kskeychain");
    // Status codes of the errors, in the keychain's own numbering.
    enum : int {
        BadArguments = -1001,
        ItemNotFound = -25300,
        InteractionNotAllowed = -25308, // the keyring is locked
        NotAvailable = -25291,          // no keyring can be reached, or it did not answer in time
        AuthFailed = -25293,            // the keyring refused the change
        InternalComponent = -2070,      // any other failure of the keyring
    };

    const QString& service() const { return m_service; }
    void setService(const QString& service) { m_service = service; }
    const QString& account() const { return m_account; }
    void setAccount(const QString& account) { m_account = account; }
    // Kept for callers that set it; the Secret Service items carry no label of ours.
    const QString& label() const { return m_label; }
    void setLabel(const QString& label) { m_label = label; }
    // The Secret Service does not synchronise items; the flag is kept and changes nothing.
    bool isSynchronizable() const { return m_synchronizable; }
    void setSynchronizable(bool synchronizable) { m_synchronizable = synchronizable; }
    const QByteArray& passwordData() const { return m_passwordData; }
    void setPasswordData(const QByteArray& data) {
        m_passwordData = data;
        m_hasPasswordData = !data.isNull();
    }
    // UTF-8 view of passwordData; a null string when the data is empty.
    QString password() const;
    void setPassword(const QString& password);

    // Stores passwordData under service and account, replacing an item in place (a failed write
    // keeps the old secret). Needs all three.
    bool save(Error* error = nullptr);
    // Removes the item; false with ItemNotFound when there is none.
    bool deleteItem(Error* error = nullptr);
    // Reads the item into passwordData; on failure passwordData is unchanged.
    bool fetch(Error* error = nullptr);

    // The error of a status code, none for 0. `detail` is what the keyring said, shown as the
    // recovery suggestion.
    static Error errorWithCode(int code, const QString& detail = QString());

private:
    bool hasItemName(Error* error) const;

    QString m_service;
    QString m_account;
    QString m_label;
    bool m_synchronizable = false;
    QByteArray m_passwordData;
    bool m_hasPasswordData = false;
};
