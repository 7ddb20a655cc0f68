#pragma once

#include "EntityDescription.h"
#include "EntityKind.h"
#include "ManagedObjectModel.h"

#include <memory>

// The current entity model of the store, built once. Entity classes with logic register a factory
// per entity at start-up, so fetched and inserted objects are of their class.
class SkimlarkModel {
public:
    static inline const QString VersionIdentifier = QStringLiteral("2.41");

    static std::shared_ptr<const ManagedObjectModel> sharedModel();
    static void registerEntityClass(EntityKind kind, EntityDescription::Factory factory);
    template <class T> static void registerEntityClass(EntityKind kind) {
        registerEntityClass(kind, [] { return new T; });
    }

    // A new model of the current version (tests use their own when they register classes).
    static std::shared_ptr<ManagedObjectModel> makeModel();

    // Gives each entity its class (Account, Folder, Bookmark, ...): on the shared model at start-up,
    // or on a model of a test's own.
    static void registerEntityClasses();
    static void installEntityClasses(ManagedObjectModel& model);
};
