#pragma once

class Account;

// What the OPML controller tells the application controller: an import into the account ended, so
// its context can be saved and its sync started. Called on the main thread.
class OPMLAppControllerDelegate {
public:
    virtual ~OPMLAppControllerDelegate() = default;
    virtual void opmlImportDidFinishedToAccount(Account* account) = 0;
};
