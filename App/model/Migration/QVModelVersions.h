#pragma once

#include "MappingModel.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

// One version of the store's entity model: its name (part of a migration step's file name), its
// identifier, its schema, and how a store of it becomes one of the next version (none: a plain
// copy).
struct QVModelVersion {
    using MappingFactory =
        std::function<MappingModel(const ManagedObjectModel& source, const ManagedObjectModel& destination)>;
    QString name;
    QString versionIdentifier;
    std::shared_ptr<const ManagedObjectModel> model;
    MappingFactory mappingToNext;
};

// Every model version the store has had, oldest first, the current one last: the one place the
// migration driver and the store manager find them and the mapping between each pair.
class QVModelVersions {
public:
    static inline const QString MappingModelVersionKey = QStringLiteral("modelVersion");

    static QList<QVModelVersion> versions();
    // The mapping from version `index` into version `index + 1`.
    static MappingModel mappingFrom(const QList<QVModelVersion>& versions, int index);

    // Tests add older versions of their own in front, and take them out again.
    static void insertVersion(int index, const QVModelVersion& version);
    static void removeVersion(const QString& name);

    // Model version 2.40: the article body and its preview kept in Bookmark.
    static std::shared_ptr<ManagedObjectModel> makeModel240();
    // Into 2.41: bodies to Content, smart-folder queries onto the preview, tokens to the keyring.
    static MappingModel mappingInto241(const ManagedObjectModel& source,
                                       const ManagedObjectModel& destination);
    // Moves each stored Account.token of the store file into the account's "#token" keyring item
    // and empties the column; false when the keyring refuses one.
    static bool moveAccountTokensToKeychain(const QString& storePath, Error* error);
};
