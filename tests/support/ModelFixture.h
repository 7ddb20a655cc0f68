#pragma once

#include "Account.h"
#include "Dispatch.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "QVAccountPreferences.h"
#include "ServiceFactory.h"
#include "SettingsFolder.h"
#include "SkimlarkModel.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <atomic>
#include <memory>

// A main context over a fresh in-memory store whose entities have their classes, accounts their
// service objects, and a settings file of its own (so "Accounts" starts empty).
struct ModelFixture {
    ModelFixture() : model(SkimlarkModel::makeModel()) {
        SkimlarkModel::installEntityClasses(*model);
        ServiceFactory::registerWithAccounts();
        UserDefaults::setStandardUserDefaultsFile(settingsPath());
        QVAccountPreferences::resetAccounts();
        coordinator = std::make_unique<PersistentStoreCoordinator>(model);
        Error error;
        if (!coordinator->addPersistentStoreWithType(PersistentStore::InMemoryStoreType, {}, &error))
            qFatal("store: %s", qPrintable(error.debugDescription()));
        main = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        main->setPersistentStoreCoordinator(coordinator.get());
        main->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyStoreTrump);
    }
    ~ModelFixture() {
        // A sync's child context may still be ending on its worker (its operation let go there): it
        // reads through the main context, which must outlive it.
        if (!ManagedObjectContext::waitForChildContexts(60000))
            qFatal("a child context of the test's store did not end");
        main.reset();
        QVAccountPreferences::resetAccounts();
    }

    QString settingsPath() const { return QDir(dir.path()).filePath(QStringLiteral("Skimlark.ini")); }

    std::unique_ptr<ManagedObjectContext> child() const {
        auto c = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
        c->setParentContext(main.get());
        return c;
    }

    // Runs a block in a child context the way a sync does: on a worker, while the main thread keeps
    // turning (a child's reads hop onto it). False when the block did not end.
    static bool inChild(ManagedObjectContext* child, const std::function<void()>& block) {
        DispatchQueue worker(QStringLiteral("test-sync-worker"));
        auto done = std::make_shared<std::atomic<bool>>(false);
        worker.async([child, block, done] {
            child->performAndWait(block);
            *done = true;
        });
        return QTest::qWaitFor([&] { return done->load(); }, 60000);
    }

    // A new account as the add-account flows make it: type first, then the user name.
    Account* account(int type, const QString& username = QString(), ManagedObjectContext* context = nullptr) {
        auto* a = (context ? context : main.get())->insertNewObject<Account>(Account::EntityName);
        a->setTitle(QStringLiteral("Account %1").arg(type));
        a->setServiceType(type);
        if (!username.isNull())
            a->setUsername(username);
        return a;
    }

    // The "Accounts" setting as the file holds it now.
    QVariantMap storedAccounts() const {
        UserDefaults file(settingsPath());
        return file.dictionaryForKey(QVAccountPreferences::AccountsKey);
    }

    SettingsFolder dir;
    std::shared_ptr<ManagedObjectModel> model;
    std::unique_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> main;
};

// A user name no other test run uses, so keyring items never collide.
inline QString uniqueUser(const char* tag) {
    static int counter = 0;
    return QStringLiteral("%1-%2-%3")
        .arg(QLatin1String(tag))
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}
