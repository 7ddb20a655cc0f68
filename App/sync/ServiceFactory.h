#pragma once

#include <memory>

class Account;
class Service;

// Makes each account's service object from its service type.
class ServiceFactory {
public:
    // None for the retired types (3, 5, 999) and numbers outside the table; an unknown service
    // name (-1) is logged and gives none, so the account stays inert instead of ending the program.
    static std::unique_ptr<Service> createServiceForAccount(Account* account);
    // Hands the factory to Account; called once at start-up (and by tests).
    static void registerWithAccounts();
};
