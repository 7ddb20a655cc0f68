/*
 * Opens the single store file on first use and hands out the coordinator and main context built on
 * it, each made lazily and then kept. The path to an open store is folder check, recovery of an
 * interrupted migration, write check, migration if the model does not fit, opening, and last the
 * removal of the migration's backup. A start-up caller may run isMigrationNeeded() and migrate()
 * ahead of that path; m_checkedCompatible and m_recovered carry over what they already did.
 * close() takes everything down in the reverse order, context before coordinator.
 */
#include "QVDataManager.h"

#include "Account.h"
#include "ManagedObjectContext.h"
#include "NotificationCenter.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "QVDataMigrationManager.h"
#include "QVDebug.h"
#include "SkimlarkModel.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdlib>

namespace {

// GenericDataLocation carries no application name, so the program's own folder is appended, for
// example ~/.local/share/Skimlark on Linux.
QString defaultApplicationFilesDirectory() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Skimlark"));
}

} // namespace

// The instance is never deleted, so the destructor and the save in it do not run for it; close()
// is what ends its store.
QVDataManager& QVDataManager::sharedInstance() {
    static QVDataManager* instance = new QVDataManager;
    return *instance;
}

QVDataManager::QVDataManager(const QString& applicationFilesDirectory)
    : m_applicationFilesDirectory(applicationFilesDirectory.isEmpty() ? defaultApplicationFilesDirectory()
                                                                      : applicationFilesDirectory) {}

// Checked first because save() goes through managedObjectContext(), which would open the store, or
// even create the folder, just to find nothing to save.
QVDataManager::~QVDataManager() {
    if (m_context)
        save();
    m_context.reset();
}

// A plain file path despite the name. lockDataFolder() appends ".lock" to it, so the lock file
// sits beside the store.
QString QVDataManager::storeURL() const {
    return QDir(m_applicationFilesDirectory).filePath(QStringLiteral("Skimlark.storedata"));
}

// `whyNot` is written without a null check when the lock is refused, so callers must pass a
// string. Calling again while the lock is held changes nothing.
bool QVDataManager::lockDataFolder(QString* whyNot) {
    if (m_folderLock && m_folderLock->isLocked())
        return true;
    // True here means only that nobody refused the folder: no lock is held, and
    // persistentStoreCoordinator() meets the same failure and ends the process with it.
    if (!QDir().mkpath(m_applicationFilesDirectory))
        return true;
    auto lock = std::make_unique<ProcessLock>(storeURL() + QStringLiteral(".lock"));
    if (lock->tryLock()) {
        m_folderLock = std::move(lock);
        return true;
    }
    qint64 pid = 0;
    QString host, application;
    // The holder is named only if the lock is held elsewhere and its details can be read; any
    // other failure gets the general message.
    if (lock->error() == ProcessLock::Error::Held && lock->getLockInfo(&pid, &host, &application))
        *whyNot = QStringLiteral("the data folder %1 is in use by process %2 (%3 on %4)")
                      .arg(QDir::toNativeSeparators(m_applicationFilesDirectory))
                      .arg(pid)
                      .arg(application, host);
    else
        *whyNot = QStringLiteral("the data folder %1 cannot be locked")
                      .arg(QDir::toNativeSeparators(m_applicationFilesDirectory));
    return false;
}

std::shared_ptr<const ManagedObjectModel> QVDataManager::managedObjectModel() {
    if (!m_model)
        m_model = SkimlarkModel::sharedModel();
    return m_model;
}

// Logs before presenting, so the error is on record even if the presenter fails. std::exit does
// not unwind the stack, so locals of the caller, such as a half-built coordinator, are not
// destroyed.
void QVDataManager::fatal(const Error& error) {
    qCritical().noquote()
        << QStringLiteral("Fatal error while creating persistent store: %1").arg(error.debugDescription());
    if (m_presentFailure)
        m_presentFailure(error);
    std::exit(1);
}

// Runs at most once per manager, from whichever of isMigrationNeeded(), migrate() or the opening
// comes first. An in-memory manager returns before the exchange, so m_recovered stays false for
// it.
void QVDataManager::recoverInterruptedMigration() {
    if (m_inMemory || std::exchange(m_recovered, true))
        return;
    QVDataMigrationManager migration;
    migration.setFileMover(m_move);
    migration.recoverStoreAtURL(storeURL());
}

PersistentStoreCoordinator* QVDataManager::persistentStoreCoordinator() {
    if (m_coordinator)
        return m_coordinator.get();
    auto model = managedObjectModel();
    if (!model) {
        qCritical().noquote() << QStringLiteral(
            "QVDataManager:persistentStoreCoordinator No model to generate a store from");
        std::exit(1);
    }
    // A dangling symbolic link does not "exist", so isSymLink() is asked too: it then fails
    // isDir() and is reported as not a folder, instead of going to mkpath().
    const QFileInfo folder(m_applicationFilesDirectory);
    if (folder.exists() || folder.isSymLink()) {
        if (!folder.isDir()) {
            Error e =
                Error::make(ErrorDomain, 101,
                            QStringLiteral("Expected a folder to store application data, found a file (%1).")
                                .arg(folder.filePath()));
            fatal(e);
        }
    } else if (!QDir().mkpath(m_applicationFilesDirectory)) {
        Error e =
            Error::make(Error::CocoaErrorDomain, 512,
                        QStringLiteral("The folder \"%1\" could not be created.").arg(folder.filePath()));
        e.userInfo().insert(Error::FilePathKey, folder.filePath());
        fatal(e);
    }
    Error error;
    recoverInterruptedMigration();
    // Recovery had to come first, as it may change what lies at this path. With no file there, the
    // write and model checks are skipped.
    if (!m_inMemory && QFileInfo::exists(storeURL())) {
        if (!isPersistentStoreWritable(storeURL(), &error))
            fatal(error);
        // A store the model cannot open as it is goes through the registered versions first; a
        // failure ends the process as any failure to open does.
        if (!std::exchange(m_checkedCompatible, false)) {
            // Empty metadata starts no migration; the opening below then decides whether the file
            // is usable. migrate() stands last in the condition, so it runs only for metadata that
            // was read and does not fit.
            const QVariantMap metadata = sourceMetadata(nullptr);
            if (!metadata.isEmpty() && !PersistentStore::isModelCompatibleWithMetadata(*model, metadata) &&
                !migrate(&error, nullptr))
                fatal(error);
        }
    }
    // Kept in a local until the store is open, so m_coordinator is set only once there is a store
    // behind it.
    auto coordinator = std::make_unique<PersistentStoreCoordinator>(model);
    m_store = coordinator->addPersistentStoreWithType(m_inMemory ? PersistentStore::InMemoryStoreType
                                                                 : PersistentStore::SQLiteStoreType,
                                                      storeURL(), &error);
    if (!m_store)
        fatal(error);
    m_coordinator = std::move(coordinator);
    if (!m_inMemory) {
        // The migrated store opened: the copy of the one before it has served.
        QVDataMigrationManager migration;
        migration.setFileMover(m_move);
        if (!migration.removeBackupOfStoreAtURL(storeURL(), &error))
            qWarning().noquote()
                << QStringLiteral("Could not remove the store's backup: %1").arg(error.debugDescription());
    }
    return m_coordinator.get();
}

PersistentStore* QVDataManager::store() {
    persistentStoreCoordinator();
    return m_store;
}

// Asking for the context opens the store if need be, which can end the process.
ManagedObjectContext* QVDataManager::managedObjectContext() {
    if (m_context)
        return m_context.get();
    PersistentStoreCoordinator* coordinator = persistentStoreCoordinator();
    m_context = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
    m_context->setName(QStringLiteral("main"));
    m_context->setPersistentStoreCoordinator(coordinator);
    m_context->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyStoreTrump);
    return m_context.get();
}

QVariantMap QVDataManager::sourceMetadata(Error* error) const {
    return PersistentStore::metadataForPersistentStoreAtPath(storeURL(), error);
}

// A missing file is reported before the replaceable check is asked. The recovery options travel in
// the error's userInfo, where a failure presenter can find them.
bool QVDataManager::isPersistentStoreWritable(const QString& path, Error* error) const {
    const QFileInfo info(path);
    if (!info.exists()) {
        setError(error, Error::make(Error::CocoaErrorDomain, 260,
                                    QStringLiteral(
                                        "The file \"%1\" couldn't be opened because there is no such file.")
                                        .arg(info.fileName())));
        return false;
    }
    if (m_writable ? m_writable(path) : info.isWritable())
        return true;
    Error e = Error::make(
        Error::CocoaErrorDomain, 513,
        QStringLiteral("You don't have permission to save the file \"%1\".").arg(info.fileName()));
    e.userInfo().insert(Error::FilePathKey, path);
    e.userInfo().insert(Error::LocalizedRecoveryOptionsKey,
                        QStringList{QStringLiteral("Show in File Manager"), QStringLiteral("Close")});
    setError(error, e);
    return false;
}

// Unreadable metadata answers false but leaves m_checkedCompatible false as well, so the opening
// reads it again. Only metadata that was read and fits sets the flag, which the next opening uses
// up.
bool QVDataManager::isMigrationNeeded() {
    recoverInterruptedMigration();
    Error error;
    const QVariantMap metadata = sourceMetadata(&error);
    const bool needed = !metadata.isEmpty() &&
                        !PersistentStore::isModelCompatibleWithMetadata(*managedObjectModel(), metadata);
    m_checkedCompatible = !metadata.isEmpty() && !needed;
    QVDebug::logDebugMessage(QStringLiteral("isMigrationNeeded: %1"), needed ? 1 : 0);
    return needed;
}

bool QVDataManager::migrate(Error* error, QVDataMigrationManagerDelegate* migrationDelegate) {
    // The file is about to change, so an earlier finding that it fits no longer counts.
    m_checkedCompatible = false;
    recoverInterruptedMigration();
    QVDataMigrationManager manager;
    manager.setDelegate(migrationDelegate);
    manager.setFileMover(m_move);
    if (!manager.progressivelyMigrateURL(storeURL(), PersistentStore::SQLiteStoreType, *managedObjectModel(),
                                         error))
        return false;
    QVDebug::logDebugMessage(QStringLiteral("migration complete"));
    return true;
}

// With no changes it returns true and posts nothing; otherwise exactly one of the two
// notifications goes out, the failure one carrying the error.
bool QVDataManager::save() {
    ManagedObjectContext* context = managedObjectContext();
    if (!context->hasChanges())
        return true;
    Error error;
    if (context->save(&error)) {
        NotificationCenter::defaultCenter().postNotificationName(DidSaveNotification, nullptr);
        return true;
    }
    QString info;
    QDebug(&info).noquote().nospace() << error.userInfo();
    qWarning().noquote()
        << QStringLiteral("Error while saving: %1\n%2").arg(error.localizedDescription(), info);
    NotificationCenter::defaultCenter().postNotificationName(DidSaveFailedNotification,
                                                             QVariant::fromValue(error));
    return false;
}

bool QVDataManager::close(int timeoutMs, Then then) {
    // Waiting comes before anything is released, so on a timeout the context and store are still
    // whole and usable.
    if (!ManagedObjectContext::waitForChildContexts(timeoutMs)) {
        qWarning("Quitting with work still using the store: it stays open.");
        return false;
    }
    // The badges' counts for the next start, which need not count them again if nothing is
    // written before it.
    Account::keepBadgeCounts(m_context.get());
    if (m_context && then == Then::ProgramEnds)
        m_context->leaveObjectsToProgramEnd();
    // Unsaved changes go with the context. After this the manager can be used again: the next
    // request opens the store afresh, while the folder lock stays held throughout.
    m_context.reset();
    m_store = nullptr;
    // The coordinator waits for contexts still ending, then closes the store.
    m_coordinator.reset();
    return true;
}
