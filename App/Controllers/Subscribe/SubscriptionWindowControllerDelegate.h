#pragma once

class Account;
class SubscriptionWindowController;

// Told once, on the main thread, after the subscribe sheet added a feed to an account.
class SubscriptionWindowControllerDelegate {
public:
    virtual ~SubscriptionWindowControllerDelegate() = default;
    virtual void subscriptionWindow(SubscriptionWindowController* controller, Account* account) = 0;
};
