/*
 * Stands up a coordinator, one store and a main-queue context for a test, with helpers to insert
 * objects, build fetches and make child contexts. The constructor calls open(), which may be
 * called again to open the same path anew; objects and pointers taken from the earlier context
 * must not be used after that. onWorker() lets the main thread run code on a child's private queue
 * and wait for it without blocking the main queue, which the child may need for its reads.
 */
#pragma once

#include "Dispatch.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "SkimlarkModel.h"

#include <QAtomicInt>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A main context over a fresh store of the program's model: in memory, or a file in a scratch folder
// that outlives reopening.
struct StoreFixture {
    explicit StoreFixture(bool inMemory = true,
                          std::shared_ptr<ManagedObjectModel> model = SkimlarkModel::makeModel())
        : model(std::move(model)), inMemory(inMemory) {
        open();
    }

    void open() {
        // The context was given a bare pointer to the coordinator, so it goes before the next line
        // destroys that coordinator.
        main.reset();
        coordinator = std::make_unique<PersistentStoreCoordinator>(model);
        Error error;
        store = coordinator->addPersistentStoreWithType(
            inMemory ? PersistentStore::InMemoryStoreType : PersistentStore::SQLiteStoreType, path(), &error);
        if (!store)
            qFatal("store: %s", qPrintable(error.debugDescription()));
        main = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        main->setPersistentStoreCoordinator(coordinator.get());
        main->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyStoreTrump);
    }

    QString path() const { return QDir(dir.path()).filePath(QStringLiteral("Skimlark.storedata")); }

    std::unique_ptr<ManagedObjectContext> child() const {
        auto c = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
        c->setParentContext(main.get());
        return c;
    }

    ManagedObject* insert(ManagedObjectContext* context, const QString& entity,
                          const QVariantMap& values = {}) {
        ManagedObject* o = context->insertNewObjectForEntityForName(entity);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            o->setValueForKey(it.value(), it.key());
        return o;
    }

    // Declared first and so destroyed last: the context, then the coordinator, are gone before the
    // scratch folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<ManagedObjectModel> model;
    bool inMemory;
    std::unique_ptr<PersistentStoreCoordinator> coordinator;
    PersistentStore* store = nullptr;
    std::unique_ptr<ManagedObjectContext> main;
};

inline FetchRequest fetch(const QString& entity, const QString& format = QString(),
                          const QVariantList& args = {}) {
    FetchRequest r(entity);
    if (!format.isEmpty())
        r.setPredicate(Predicate::parse(format, args));
    return r;
}

// Runs the body on the context's queue while the main thread keeps serving its own queue; returns
// once the main queue has also run what the body queued there.
template <class F> void onWorker(ManagedObjectContext* context, F body) {
    // Shared ownership lets the block queued on the main queue still set the flag if the wait
    // below has already timed out.
    auto done = std::make_shared<QAtomicInt>();
    context->perform([&body, done] {
        body();
        DispatchQueue::main().async([done] { done->storeRelease(1); });
    });
    QTRY_VERIFY_WITH_TIMEOUT(done->loadAcquire(), 20000);
}
