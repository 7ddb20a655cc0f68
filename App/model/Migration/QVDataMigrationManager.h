#pragma once

#include "Error.h"
#include "QVModelVersions.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

class QVDataMigrationManagerDelegate;

// Steps a store file through the model versions, one version at a time, until it matches the
// final model. Each step writes "<base>.<model name>.<extension>" beside the store and renames it
// over the store in one step, so a crash at any moment leaves a whole store: the old one or the
// migrated one. Before the first step the store gets a second name beside it, the backup (the
// user's alone), which the store's owner removes once the migrated store has opened.
class QVDataMigrationManager {
public:
    static inline const QString ModelsErrorDomain = QStringLiteral("Ostrowe");
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark");
    static constexpr int NoModelErrorCode = 8001;

    QVDataMigrationManager();

    QVDataMigrationManagerDelegate* delegate() const { return m_delegate; }
    void setDelegate(QVDataMigrationManagerDelegate* delegate) { m_delegate = delegate; }

    bool progressivelyMigrateURL(const QString& sourceStoreURL, const QString& type,
                                 const ManagedObjectModel& finalModel, Error* error);

    // The names of the known model versions, oldest first.
    QStringList modelPaths() const;
    // The known model the store's metadata was written with, or none.
    std::shared_ptr<const ManagedObjectModel>
    sourceModelForSourceMetadata(const QVariantMap& sourceMetadata) const;
    bool getDestinationModel(std::shared_ptr<const ManagedObjectModel>* destinationModel,
                             MappingModel* mappingModel, QString* modelName,
                             const ManagedObjectModel* sourceModel, Error* error) const;
    QString destinationStoreURLWithSourceStoreURL(const QString& sourceStoreURL,
                                                  const QString& modelName) const;
    bool backupSourceStoreAtURL(const QString& sourceStoreURL, const QString& destinationStoreURL,
                                Error* error);

    // "<store>-backup", beside the store.
    static QString backupURLForStoreURL(const QString& storeURL);
    // Before the store is opened: puts the backup back should the store be missing, and removes
    // what an interrupted step left beside it (its half-written file, a half-made copy). A step
    // cut short is then run again from the store.
    void recoverStoreAtURL(const QString& storeURL);
    // Once the migrated store has opened, its backup goes.
    bool removeBackupOfStoreAtURL(const QString& storeURL, Error* error);

    // The file steps of a migration, each one call of the file mover.
    enum class FileStep {
        RemoveJournal, // `from`: an old journal file beside the store
        Backup,        // `from`: the store, `to`: its backup
        Replace,       // `from`: a step's migrated file, `to`: the store
        Restore,       // `from`: the backup, `to`: the missing store
        RemoveBackup,  // `from`: the backup
    };
    using FileMover =
        std::function<bool(FileStep step, const QString& from, const QString& to, Error* error)>;
    // What the steps do on disk; each is flushed before it returns.
    static bool performFileStep(FileStep step, const QString& from, const QString& to, Error* error);

    // Test seams: the versions to step through (by default the registered ones) and the file steps.
    void setModelVersions(const QList<QVModelVersion>& versions) { m_versions = versions; }
    void setFileMover(FileMover mover) { m_move = std::move(mover); }

private:
    bool migrateStep(const QString& sourceStoreURL, const QString& type, const ManagedObjectModel& finalModel,
                     Error* error);

    QVDataMigrationManagerDelegate* m_delegate = nullptr;
    QList<QVModelVersion> m_versions;
    FileMover m_move;
};
