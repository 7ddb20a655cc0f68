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
// final model. Each step writes "<base>.<model name>.<extension>" beside the store, moves the
// store to the temporary folder as a backup and the new file into its place.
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

    // Test seams: the versions to step through (by default the registered ones), the folder the
    // backups go to, and the file move.
    void setModelVersions(const QList<QVModelVersion>& versions) { m_versions = versions; }
    void setTemporaryDirectory(const QString& folder) { m_temporaryDirectory = folder; }
    using FileMover = std::function<bool(const QString& from, const QString& to, Error* error)>;
    void setFileMover(FileMover mover) { m_move = std::move(mover); }
    // Where the last step's backup went.
    const QString& lastBackupPath() const { return m_lastBackupPath; }

private:
    bool migrateStep(const QString& sourceStoreURL, const QString& type, const ManagedObjectModel& finalModel,
                     Error* error);

    QVDataMigrationManagerDelegate* m_delegate = nullptr;
    QList<QVModelVersion> m_versions;
    QString m_temporaryDirectory;
    FileMover m_move;
    QString m_lastBackupPath;
};
