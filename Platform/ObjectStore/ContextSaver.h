#pragma once

#include "Error.h"
#include "ManagedObject.h"

#include <QSet>

class ManagedObjectContext;

// One save of a context: will-save passes until the hooks stop changing things, then one SQLite
// transaction (a context over the store) or a push of the change set into the parent (a child),
// then did-save and the notifications.
class ContextSaver {
public:
    explicit ContextSaver(ManagedObjectContext& context) : m_context(context) {}
    bool save(Error* error);

private:
    void runWillSave();
    bool saveToStore(Error* error);
    // References to objects without a row are not written; the missing object's delete rule for the
    // relationship applies instead (cascade: the referring object goes too).
    void dropReferencesToMissingRows();
    void pushToParent();
    void finish();

    ManagedObjectContext& m_context;
};
