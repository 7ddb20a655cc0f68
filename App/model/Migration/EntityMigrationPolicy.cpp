/*
 * Copies one source object into a new destination object, attribute by attribute, and offers
 * derived policies the tests they need to do more than copy. Relationships are left out on
 * purpose: the default path registers the pair with the manager, which links them from that
 * register later.
 */
#include "EntityMigrationPolicy.h"

#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "MigrationManager.h"

#include <QLocale>

EntityMigrationPolicy::~EntityMigrationPolicy() = default;

bool EntityMigrationPolicy::createDestinationInstancesForSourceInstance(ManagedObject* source,
                                                                        const EntityMapping& mapping,
                                                                        MigrationManager& manager, Error*) {
    manager.associateSourceInstance(source, insertCopy(source, mapping, manager), mapping);
    return true;
}

bool EntityMigrationPolicy::isModelVersion(const EntityMapping& mapping, double version) {
    // A missing or unreadable entry leaves ok false, so it matches no version, not even 0. The
    // exact comparison holds because the text "2.41" and the literal 2.41 give the same double.
    bool ok = false;
    // The C locale reads "." as the decimal and "," as the grouping separator.
    const double value =
        QLocale::c().toDouble(mapping.userInfo.value(QStringLiteral("modelVersion")).toString(), &ok);
    return ok && value == version;
}

bool EntityMigrationPolicy::hasValue(const ManagedObject* source, const QString& key) {
    const EntityDescription::Property* p = source->entity()->property(key);
    if (!p || p->isRelationship)
        return false;
    const QVariant value = source->valueForKey(key);
    return value.isValid() && !value.isNull();
}

ManagedObject* EntityMigrationPolicy::insertCopy(ManagedObject* source, const EntityMapping& mapping,
                                                 MigrationManager& manager) {
    ManagedObject* destination =
        manager.destinationContext()->insertNewObjectForEntityForName(mapping.destinationEntityName);
    // The destination entity drives the loop, so an attribute it dropped is passed over and one it
    // gained keeps what the insert gave it.
    for (const EntityDescription::Property& p : destination->entity()->properties())
        if (!p.isRelationship && hasValue(source, p.name))
            destination->setValueForKey(source->valueForKey(p.name), p.name);
    return destination;
}
