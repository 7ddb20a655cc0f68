#pragma once

#include <QString>

// What deleting the source does to the objects at the other end.
enum class DeleteRule { Nullify, Cascade };

struct RelationshipDescription {
    QString name;
    QString destination; // entity name
    QString inverse;     // relationship name on the destination
    bool toMany = false;
    DeleteRule deleteRule = DeleteRule::Nullify;
};
