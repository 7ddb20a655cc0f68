/*
 * Brings a store file up to a wanted model one version at a time. Each step writes a new file
 * beside the store and then renames it over the store, and progressivelyMigrateURL reads the
 * metadata afresh and repeats until the final model fits. The first replacement leaves a backup
 * that later steps keep until removeBackupOfStoreAtURL is called. recoverStoreAtURL puts things in
 * order after an interrupted run, so it belongs before a new migration.
 */
#include "QVDataMigrationManager.h"

#include "MigrationManager.h"
#include "PersistentStore.h"
#include "QVDataMigrationManagerDelegate.h"
#include "QVDebug.h"
#include "StoreFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The journal files SQLite keeps beside a store file.
QStringList journalPaths(const QString& storePath) {
    // completeBaseName drops only the last suffix: a.b.storedata gives a.b.storedata-wal and
    // a.b.storedata-shm.
    const QFileInfo info(storePath);
    const QString base = QDir(info.path()).filePath(info.completeBaseName());
    return {base + QStringLiteral(".storedata-wal"), base + QStringLiteral(".storedata-shm")};
}

void removeStoreFiles(const QString& storePath) {
    QFile::remove(storePath);
    for (const QString& journal : journalPaths(storePath))
        QFile::remove(journal);
    // For a store with another suffix than storedata, the journals are named after the full path,
    // which the list above does not yield.
    QFile::remove(storePath + QStringLiteral("-wal"));
    QFile::remove(storePath + QStringLiteral("-shm"));
}

} // namespace

QVDataMigrationManager::QVDataMigrationManager()
    : m_versions(QVModelVersions::versions()), m_move(&QVDataMigrationManager::performFileStep) {}

bool QVDataMigrationManager::performFileStep(FileStep step, const QString& from, const QString& to,
                                             Error* error) {
    switch (step) {
    // Both removals look only at `from`; their callers pass an empty `to`.
    case FileStep::RemoveJournal:
    case FileStep::RemoveBackup:
        return storefiles::removeFile(from, error);
    case FileStep::Backup:
        return storefiles::linkOrCopy(from, to, error);
    case FileStep::Replace:
    case FileStep::Restore:
        return storefiles::moveFile(from, to, error);
    }
    return false;
}

QString QVDataMigrationManager::backupURLForStoreURL(const QString& storeURL) {
    return storeURL + QStringLiteral("-backup");
}

void QVDataMigrationManager::recoverStoreAtURL(const QString& storeURL) {
    const QString backup = backupURLForStoreURL(storeURL);
    Error error;
    // The backup is moved back only when the store itself is gone. If both exist the store is kept
    // as it is, and a failed restore is logged and the cleaning goes on.
    if (!QFileInfo::exists(storeURL) && QFileInfo::exists(backup) &&
        !m_move(FileStep::Restore, backup, storeURL, &error))
        qWarning().noquote()
            << QStringLiteral("Could not restore the store's backup: %1").arg(error.debugDescription());
    // Uses the same naming as migrateStep, so a half-written file for any known version is found.
    for (const QVModelVersion& v : std::as_const(m_versions))
        removeStoreFiles(destinationStoreURLWithSourceStoreURL(storeURL, v.name));
    const QFileInfo info(backup);
    for (const QString& part :
         QDir(info.path())
             .entryList({info.fileName() + QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden))
        QFile::remove(QDir(info.path()).filePath(part));
}

bool QVDataMigrationManager::removeBackupOfStoreAtURL(const QString& storeURL, Error* error) {
    const QString backup = backupURLForStoreURL(storeURL);
    // No backup counts as success, so calling this twice does no harm.
    return !QFileInfo::exists(backup) || m_move(FileStep::RemoveBackup, backup, QString(), error);
}

QStringList QVDataMigrationManager::modelPaths() const {
    QStringList names;
    for (const QVModelVersion& v : m_versions)
        names.append(v.name);
    return names;
}

std::shared_ptr<const ManagedObjectModel>
QVDataMigrationManager::sourceModelForSourceMetadata(const QVariantMap& sourceMetadata) const {
    // An exact hash is tried against all versions first; the looser test below is reached only
    // when none matches.
    const QString hash = sourceMetadata.value(PersistentStore::ModelVersionHashKey).toString();
    for (const QVModelVersion& v : m_versions)
        if (v.model->versionHash() == hash)
            return v.model;
    // A store that opens under a known version by adding columns counts as that version; the
    // newest such one is the closest.
    for (auto it = m_versions.crbegin(); it != m_versions.crend(); ++it)
        if (PersistentStore::isModelCompatibleWithMetadata(*it->model, sourceMetadata))
            return it->model;
    return nullptr;
}

bool QVDataMigrationManager::getDestinationModel(std::shared_ptr<const ManagedObjectModel>* destinationModel,
                                                 MappingModel* mappingModel, QString* modelName,
                                                 const ManagedObjectModel* sourceModel, Error* error) const {
    if (m_versions.isEmpty()) {
        setError(error, Error::make(ModelsErrorDomain, NoModelErrorCode, QStringLiteral("No models found!")));
        return false;
    }
    // The list is read as a chain from old to new: a source at index 2 gets the model at index 3
    // and the mapping from 2. The newest version has no successor and ends in the error below. So
    // does a null source model, which is why migrateStep can dereference its source model after
    // this succeeds.
    for (int i = 1; sourceModel && i < m_versions.size(); ++i) {
        if (m_versions.at(i - 1).model->versionHash() != sourceModel->versionHash())
            continue;
        *destinationModel = m_versions.at(i).model;
        *mappingModel = QVModelVersions::mappingFrom(m_versions, i - 1);
        *modelName = m_versions.at(i).name;
        return true;
    }
    setError(error,
             Error::make(ErrorDomain, NoModelErrorCode, QStringLiteral("No mapping model found in bundle")));
    return false;
}

QString QVDataMigrationManager::destinationStoreURLWithSourceStoreURL(const QString& sourceStoreURL,
                                                                      const QString& modelName) const {
    // For articles.storedata and a model named M this gives articles.M.storedata. Staying in the
    // store's own folder lets the finished file take the store's place by a rename.
    const QFileInfo info(sourceStoreURL);
    return QDir(info.path())
        .filePath(QStringLiteral("%1.%2.%3").arg(info.completeBaseName(), modelName, info.suffix()));
}

bool QVDataMigrationManager::backupSourceStoreAtURL(const QString& sourceStoreURL,
                                                    const QString& destinationStoreURL, Error* error) {
    // The journal's committed rows go into the file first, so the file alone holds the store.
    if (!PersistentStore::checkpointStoreAtPath(sourceStoreURL, error))
        return false;
    // Emptied by the checkpoint; an old journal must never be read against the new file.
    for (const QString& journal : journalPaths(sourceStoreURL))
        if (QFileInfo::exists(journal) && !m_move(FileStep::RemoveJournal, journal, QString(), error))
            return false;
    // One backup per migration: a later step's source is a file of our own making.
    const QString backup = backupURLForStoreURL(sourceStoreURL);
    // Over three steps, the first makes the backup and the other two find it, so it holds the
    // store as it was before the first. A backup left from an earlier migration would be kept in
    // the same way, so it has to be removed once a migration is done.
    const bool madeBackup = !QFileInfo::exists(backup);
    if (madeBackup && !m_move(FileStep::Backup, sourceStoreURL, backup, error))
        return false;
    // The one step that changes what the store is: a rename, whole or not at all.
    if (!m_move(FileStep::Replace, destinationStoreURL, sourceStoreURL, error)) {
        // The store was not replaced, so a backup made just now holds nothing the store lacks. One
        // from an earlier step is kept, as it alone still holds the original.
        if (madeBackup)
            storefiles::removeFile(backup, nullptr);
        return false;
    }
    return true;
}

bool QVDataMigrationManager::progressivelyMigrateURL(const QString& sourceStoreURL, const QString& type,
                                                     const ManagedObjectModel& finalModel, Error* error) {
    Error metadataError;
    const QVariantMap metadata =
        PersistentStore::metadataForPersistentStoreAtPath(sourceStoreURL, &metadataError);
    // Without metadata the store's version cannot be told, so nothing is attempted and the read
    // error is passed on.
    if (metadata.isEmpty()) {
        setError(error, metadataError);
        return false;
    }
    // This test ends the recursion. It is about compatibility, not equal hashes, so a store the
    // final model can open as it is gets no step.
    if (PersistentStore::isModelCompatibleWithMetadata(finalModel, metadata)) {
        setError(error, Error());
        return true;
    }
    // Each round moves the store one version on. The first failure stops the chain and leaves the
    // store at the last version reached, and running out of versions is such a failure.
    return migrateStep(sourceStoreURL, type, finalModel, error) &&
           progressivelyMigrateURL(sourceStoreURL, type, finalModel, error);
}

bool QVDataMigrationManager::migrateStep(const QString& sourceStoreURL, const QString& type,
                                         const ManagedObjectModel& finalModel, Error* error) {
    Q_UNUSED(finalModel);
    Error metadataError;
    const auto sourceModel = sourceModelForSourceMetadata(
        PersistentStore::metadataForPersistentStoreAtPath(sourceStoreURL, &metadataError));
    std::shared_ptr<const ManagedObjectModel> destinationModel;
    MappingModel found;
    QString modelName;
    if (!getDestinationModel(&destinationModel, &found, &modelName, sourceModel.get(), error))
        return false;
    // The delegate can put several mappings in place of the one found, for instance to split a
    // step into parts.
    QList<MappingModel> mappings{found};
    if (m_delegate) {
        const QList<MappingModel> own =
            m_delegate->migrationManagerMappingModelsForSourceModel(this, *sourceModel);
        if (!own.isEmpty())
            mappings = own;
    }
    const QString destination = destinationStoreURLWithSourceStoreURL(sourceStoreURL, modelName);
    // What an interrupted earlier attempt left is not part of this step's result.
    removeStoreFiles(destination);
    MigrationManager manager(sourceModel, destinationModel);
    // The observer captures this, which is fine because the manager is a local and ends with the
    // step.
    manager.setProgressObserver([this](float progress) {
        QVDebug::logDebugMessage(QStringLiteral("progress: %1").arg(progress, 0, 'f', 6));
        if (m_delegate)
            m_delegate->migrationManagerMigrationProgress(this, progress);
    });
    // Every mapping model must succeed, not only the last one.
    for (const MappingModel& mapping : std::as_const(mappings)) {
        // Every pass reads the same source and adds to the same destination file, and the progress
        // runs from 0 to 1 again for each. One failure discards what the earlier passes wrote.
        if (!manager.migrateStore(sourceStoreURL, type, mapping, destination, type, error)) {
            removeStoreFiles(destination);
            return false;
        }
    }
    // Up to here the migration has written only to the new file. The store is replaced inside this
    // call, and if that fails the new file is dropped.
    if (!backupSourceStoreAtURL(sourceStoreURL, destination, error)) {
        removeStoreFiles(destination);
        return false;
    }
    return true;
}
