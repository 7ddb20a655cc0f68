#pragma once

#include "AddAccountFlowsDelegate.h"
#include "Error.h"
#include "ManagedObjectID.h"

#include <QDateTime>
#include <QString>
#include <memory>

class AFHTTPClient;
class Account;
class ManagedObjectContext;

// The login of each web service from the add-account sheet, and the enabling of the built-in feed
// account. A login that succeeds becomes a new Account in the pane's context (or refreshes the
// credentials of the account being logged in again); its secrets go to the keyring first, so an
// account whose secret cannot be kept is never added. Every service refuses a second account with
// the same user name: two such accounts would share one keyring item. Main thread only; the sheet
// stays open while a login runs and the flow reports through the delegate.
class AddAccountFlows {
public:
    static inline const QString DuplicateAccountMessage =
        QStringLiteral("This account has been already added to Skimlark.");
    static inline const QString FailedLoginMessage =
        QStringLiteral("Failed! Please check your username and password.");
    static inline const QString InvalidURLMessage = QStringLiteral("Invalid URL specified");
    static inline const QString UnreachableServerMessage =
        QStringLiteral("The server could not be reached: %1");

    // The delegate must outlive the flows (the pane owns them).
    AddAccountFlows(ManagedObjectContext* context, AddAccountFlowsDelegate* delegate);
    ~AddAccountFlows();
    AddAccountFlows(const AddAccountFlows&) = delete;
    AddAccountFlows& operator=(const AddAccountFlows&) = delete;

    // The sheet's Login (or Enable) once the account's running sync has ended: starts the flow of
    // the service type (1 Instapaper, 2 Pocket, 4 Pinboard, 6 NewsBlur, 7 built-in feeds, 8 Fever,
    // 9 Feed Wrangler, 10 Feedbin, 11 Feedly). With `accountToRelogin` the login refreshes that
    // account instead of adding one; its type must be the one given. Other types do nothing.
    void saveAccount(int serviceType, const Credentials& credentials, Account* accountToRelogin = nullptr);

    void addInstapaperAccount(const Credentials& credentials);
    void addPocketAccount();
    void addPinboardAccount(const Credentials& credentials);
    void addFeedlyAccount();
    void addNewsBlurAccount(const Credentials& credentials);
    void addFeverAccount(const Credentials& credentials);
    void addFeedWranglerAccount(const Credentials& credentials);
    void addFeedbinAccount(const Credentials& credentials);
    void enableLocalRSSAccount();

    // The clients of the pending browser logins, kept until a later attempt replaces them.
    std::shared_ptr<QVPocketClient> pocketClient() const { return m_pocketClient; }
    std::shared_ptr<QVFeedlyClient> feedlyClient() const { return m_feedlyClient; }

    // The Fever server address as stored: trimmed, "http://" put in front unless it begins with
    // "http://", "https://" or "ftp://" (case-sensitive). Null when no URL with a host can be made.
    static QString feverEndpointFromDomain(const QString& domain);
    // An error as one line of the sheet: its description, then its recovery suggestion.
    static QString messageOfError(const Error& error);
    // For a login whose request never reached the service (no such host, refused, timed out, no
    // network): the sheet's line saying so. Empty for any other error.
    static QString unreachableServerMessageOfError(const Error& error);

private:
    // What a successful login hands to the common ending.
    struct Login {
        int serviceType = 0;
        QString username;
        QString tokenSecret;
        QString token; // null: the service keeps no second secret
        QDateTime tokenExpire;
        QString apiEndpoint;
    };
    // One run of a flow: the account it logs in again (null when adding) and whether it runs the
    // sheet's spinner.
    struct Attempt {
        ManagedObjectID relogin;
        bool spinner = true;
    };

    Attempt beginAttempt(bool spinner) const;
    // The common ending on the main thread: duplicate check, secrets, account, save, sync.
    void finishLogin(const Attempt& attempt, const Login& login);
    // The text in the sheet's error field, the spinner stopped.
    void showFailure(const QString& text);
    // Says that the server could not be reached when that is why the login failed; false otherwise.
    bool showIfServerUnreachable(const Error& error);
    // A failed login: that the server could not be reached, or else `otherwise`.
    void showLoginFailure(const Error& error, const QString& otherwise);
    Account* reloginAccount(const Attempt& attempt) const;
    bool storeSecrets(Account* account, const Login& login, Error* error);
    void deleteStaleObjects(Account* account);

    ManagedObjectContext* m_context;
    AddAccountFlowsDelegate* m_delegate;
    Account* m_accountToRelogin = nullptr; // only while saveAccount dispatches
    std::shared_ptr<QVPocketClient> m_pocketClient;
    std::shared_ptr<QVFeedlyClient> m_feedlyClient;
    std::shared_ptr<char> m_life = std::make_shared<char>();
};
