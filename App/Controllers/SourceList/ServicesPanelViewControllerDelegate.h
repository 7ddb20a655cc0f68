#pragma once

class Account;

// Asked by the article list, the article view and the accounts pane after they changed stored data.
class ServicesPanelViewControllerDelegate {
public:
    virtual ~ServicesPanelViewControllerDelegate() = default;
    // Refreshes one account's rows and shows the selected source again.
    virtual void reloadAccount(Account* account) = 0;
    // Refreshes every account's rows and shows the selected source again.
    virtual void reloadAccounts() = 0;
};
