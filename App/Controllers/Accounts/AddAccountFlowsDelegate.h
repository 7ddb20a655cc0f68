#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

class Account;
class QVFeedlyClient;
class QVPocketClient;

// What the user typed into the add-account sheet: the user name (an e-mail address for some
// services), the password, and for Fever the address of the server.
struct Credentials {
    QString username;
    QString password;
    QString domain;
};

// What the add-account flows ask of the accounts pane that hosts the sheet and, through it, of the
// application controller. Called on the main thread only.
class AddAccountFlowsDelegate {
public:
    virtual ~AddAccountFlowsDelegate() = default;

    // The sheet: the spinner runs while `isVisible`; a null text hides the error field, any other
    // text is shown in it.
    virtual void updateLoginProgressWithErrorText(const QString& text, bool isVisible) = 0;
    // The position of the last listed account (the smart-folder account left out), 0 when none.
    virtual qint64 getLastAccountPos() = 0;
    // Ends the sheet after a login or an enabling that succeeded.
    virtual void closeAddAccount() = 0;

    // The application controller: append the new account to its list and show it in the source list.
    virtual void addAccount(Account* account) = 0;
    // Sync this account alone.
    virtual void startSync(Account* account) = 0;
    // The client waiting for its browser login; the URL handler passes a "skimlark" redirect to it.
    // Keep it weakly: the flows own it until the next attempt of the same service replaces it.
    virtual void setSharedPocketClient(std::weak_ptr<QVPocketClient> client) = 0;
    virtual void setSharedFeedlyClient(std::weak_ptr<QVFeedlyClient> client) = 0;
};
