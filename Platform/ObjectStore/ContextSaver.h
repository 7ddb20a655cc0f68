#pragma once

#include "Error.h"
#include "ManagedObject.h"

#include <QSet>
#include <vector>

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
    // relationship applies instead (cascade: the referring object goes too). True when that deleted
    // objects.
    bool dropReferencesToMissingRows();
    void pushToParent();
    void finish();
    // The context's inserted and updated objects in row order, which is mostly the order they were
    // made in: the passes of a save over thousands of objects then walk memory (and the store's
    // pages) in sequence rather than in hash order.
    void orderChanges();

    ManagedObjectContext& m_context;
    std::vector<ManagedObject*> m_inserted, m_updated;
    // A save to the store puts them in order before its hooks run: the change count then.
    int m_orderedAt = 0;
};
