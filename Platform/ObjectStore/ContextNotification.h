#pragma once

#include "ManagedObjectID.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

class ManagedObject;
class ManagedObjectContext;

// What a batch found for one membership rule the store keeps: the rows of the rule's hierarchy it
// wrote (by row id) and checked, and which of them match the rule after it; those it wrote whose
// membership it left as it was, unread (a deleted folder's stories for a rule on read marks); and,
// where the batch changed the owner's members only through the rule (it deleted no row of their kind
// and paired none to it), how many the owner gained less how many it lost.
struct MembershipCheck {
    QSet<qint64> checked, matching, unchanged;
    std::optional<qint64> memberCountChange;
};

// What a context announces to the observers registered on it. Objects-did-change comes on the
// context's queue once per pass with everything that changed since the last one (also what a child
// save brought in); did-save after a save with what it wrote.
struct ContextNotification {
    enum class Name { ObjectsDidChange, WillSave, DidSave };
    Name name = Name::ObjectsDidChange;
    ManagedObjectContext* context = nullptr;
    QSet<ManagedObject*> inserted;
    QSet<ManagedObject*> updated;
    QSet<ManagedObject*> deleted;
    QSet<ManagedObject*> refreshed;
    // Objects-did-change of rows a batch wrote straight into the store, not of this context's work:
    // for observers that otherwise count on did-save. The ids are all the batch wrote, held here or
    // not (the objects above are those this context holds; a batch's new rows are only ids).
    bool fromBatch = false;
    QList<ManagedObjectID> insertedIDs, updatedIDs, deletedIDs;
    // False when the batch inserted nothing and the rows it updated only gained or lost pairs of
    // their to-many sets: what observers count by their values stands.
    bool batchWroteValues = true;
    // By the rule's owner, for the membership rules the store kept through the batch.
    QHash<ManagedObjectID, MembershipCheck> membershipChecks;

    // A batch wrote rows of the hierarchy of that root entity, held here or not.
    bool batchWroteRowsOf(const QString& rootEntityName) const {
        for (const QList<ManagedObjectID>* ids : {&insertedIDs, &updatedIDs, &deletedIDs})
            for (const ManagedObjectID& id : *ids)
                if (id.entity()->root()->name() == rootEntityName)
                    return true;
        return false;
    }
};

// The names the program's observers use for these, for logs and the notification centre.
inline constexpr const char* ObjectsDidChangeNotification =
    "NSManagedObjectContextObjectsDidChangeNotification";
inline constexpr const char* ContextWillSaveNotification = "NSManagedObjectContextWillSaveNotification";
inline constexpr const char* ContextDidSaveNotification = "NSManagedObjectContextDidSaveNotification";
