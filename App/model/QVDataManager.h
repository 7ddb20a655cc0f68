#pragma once

#include "Error.h"
#include "ManagedObjectModel.h"
#include "ProcessLock.h"
#include "QVDataMigrationManager.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class ManagedObjectContext;
class PersistentStore;
class PersistentStoreCoordinator;
class QVDataMigrationManagerDelegate;

// The one owner of the store: the model, the store file "Skimlark.storedata" in the application
// files folder, and the main context through which the interface reads and writes. Failing to
// open or create the store ends the process with status 1, after the failure presenter (when set)
// showed the error. What an interrupted migration left is put right before the store is opened.
class QVDataManager {
public:
    static inline const QString DidSaveNotification = QStringLiteral("QVDataManagerDidSaveNotification");
    static inline const QString DidSaveFailedNotification =
        QStringLiteral("QVDataManagerDidSaveFailedNotification");
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark");

    // The process-wide manager over the user's data folder; made once, never released.
    static QVDataManager& sharedInstance();

    // A manager over a given folder (tests); an empty folder means the user's data folder.
    explicit QVDataManager(const QString& applicationFilesDirectory = QString());
    ~QVDataManager();
    QVDataManager(const QVDataManager&) = delete;
    QVDataManager& operator=(const QVDataManager&) = delete;

    // The data folder plus "Skimlark"; computed once, not created here.
    const QString& applicationFilesDirectory() const { return m_applicationFilesDirectory; }
    QString storeURL() const;
    // Takes the lock beside the store (its name plus ".lock") that keeps every other process off the
    // data folder, held while the manager lives. False, with why, when a live process holds it. A
    // folder that cannot be made is left to the store's opening to report.
    bool lockDataFolder(QString* whyNot);
    std::shared_ptr<const ManagedObjectModel> managedObjectModel();
    // Opens the store on first use; never returns without one.
    PersistentStoreCoordinator* persistentStoreCoordinator();
    PersistentStore* store();
    // The main-queue context, made on first use.
    ManagedObjectContext* managedObjectContext();

    QVariantMap sourceMetadata(Error* error) const;
    bool isPersistentStoreWritable(const QString& path, Error* error) const;
    // Asks only the file's metadata, so it can run before the store is opened.
    bool isMigrationNeeded();
    // Steps the store file through the model versions up to the current one (QVDataMigrationManager).
    bool migrate(Error* error, QVDataMigrationManagerDelegate* migrationDelegate);
    bool save();
    // Ends the store as the program quits: waits (at most `timeoutMs`, the main queue running
    // meanwhile) for the child contexts of work still ending, as they read and save through the
    // main context; then lets go of the main context and closes the store, its journal written
    // back into the file so the file alone is left. Saves nothing. False, with the store left open,
    // when a child context was still there. When the program ends right after (`ProgramEnds`), the
    // main context's objects are not freed one by one: the store is closed all the same.
    enum class Then { ProgramGoesOn, ProgramEnds };
    bool close(int timeoutMs = QuitWaitMs, Then then = Then::ProgramGoesOn);
    static constexpr int QuitWaitMs = 10000;

    // Shows a failure to open the store to the user (with its recovery options) before the
    // process ends; called on the thread that opens the store.
    void setFailurePresenter(std::function<void(const Error& error)> presenter) {
        m_presentFailure = std::move(presenter);
    }

    // Test seams: an in-memory store instead of the file, the "is writable" question (as root
    // every file is writable), and the migration's file steps.
    void setUsesInMemoryStore(bool inMemory) { m_inMemory = inMemory; }
    void setWritabilityCheck(std::function<bool(const QString& path)> check) {
        m_writable = std::move(check);
    }
    void setFileMover(QVDataMigrationManager::FileMover mover) { m_move = std::move(mover); }

private:
    [[noreturn]] void fatal(const Error& error);
    void recoverInterruptedMigration();

    QString m_applicationFilesDirectory;
    std::shared_ptr<const ManagedObjectModel> m_model;
    std::unique_ptr<PersistentStoreCoordinator> m_coordinator;
    PersistentStore* m_store = nullptr;
    std::unique_ptr<ManagedObjectContext> m_context;
    std::unique_ptr<ProcessLock> m_folderLock;
    bool m_inMemory = false;
    std::function<bool(const QString&)> m_writable;
    std::function<void(const Error&)> m_presentFailure;
    QVDataMigrationManager::FileMover m_move = &QVDataMigrationManager::performFileStep;
    bool m_recovered = false;
    // The store file's metadata was read and fits the model: opening it need not read it again.
    bool m_checkedCompatible = false;
};
