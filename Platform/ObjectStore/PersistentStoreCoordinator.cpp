/*
 * Owns the one store of a model and passes what a batch changed to the contexts working over it.
 * Contexts are recorded as plain pointers, each beside a weak flag that says whether it is still
 * alive. A merge copies that list under m_contextsMutex and then goes down the tree of contexts
 * level by level, each context on its own queue.
 */
#include "PersistentStoreCoordinator.h"

#include "BatchRequest.h"
#include "Dispatch.h"
#include "ManagedObjectContext.h"

#include <QRegularExpression>

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : m_model(std::move(model)) {}

// The wait stands in the body because members are destroyed after it, the store before the model
// it points to.
PersistentStoreCoordinator::~PersistentStoreCoordinator() {
    m_endingContexts.waitServingMainQueue();
}

PersistentStore* PersistentStoreCoordinator::addPersistentStoreWithType(const QString& type,
                                                                        const QString& path, Error* error) {
    if (!m_stores.empty()) {
        setError(error, Error::make(Error::CocoaErrorDomain, 134080,
                                    QStringLiteral("This coordinator already has a store.")));
        return nullptr;
    }
    auto store = std::make_unique<PersistentStore>(m_model.get(), type, path);
    // Kept only once open: a failed open leaves the list empty, so a later call can try again.
    if (!store->open(error))
        return nullptr;
    m_stores.push_back(std::move(store));
    return m_stores.back().get();
}

QList<PersistentStore*> PersistentStoreCoordinator::persistentStores() const {
    QList<PersistentStore*> out;
    for (const auto& s : m_stores)
        out.append(s.get());
    return out;
}

ManagedObjectID PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QString& uri) const {
    // At most 18 digits, which a qint64 holds, so the conversion cannot overflow. Row numbers
    // start at 1 without leading zeros: p42 gives row 42, p0 and p042 give a null id.
    static const QRegularExpression form(QStringLiteral("^x-skimlark://([A-Za-z]+)/p([1-9][0-9]{0,17})$"));
    const QRegularExpressionMatch match = form.match(uri);
    const EntityDescription* entity = match.hasMatch() ? m_model->entity(match.captured(1)) : nullptr;
    return entity ? ManagedObjectID(entity, match.captured(2).toLongLong()) : ManagedObjectID();
}

namespace {
bool isLive(const std::weak_ptr<std::atomic<bool>>& alive) {
    const auto flag = alive.lock();
    return flag && flag->load();
}
} // namespace

void PersistentStoreCoordinator::registerContext(ManagedObjectContext* context, ManagedObjectContext* parent,
                                                 DispatchQueue* queue, std::weak_ptr<std::atomic<bool>> alive) {
    QMutexLocker lock(&m_contextsMutex);
    // A context at the address of one that ended replaces it.
    m_contexts.removeIf([context](const ContextEntry& e) { return e.context == context || !isLive(e.alive); });
    m_contexts.append({context, parent, queue, std::move(alive)});
}

void PersistentStoreCoordinator::mergeBatchResult(const BatchResult& result) {
    auto entries = std::make_shared<ContextEntries>();
    {
        // The lock covers just the sweep and the copy. The queued blocks work on the copy, so a
        // context registered later is not reached by this merge.
        QMutexLocker lock(&m_contextsMutex);
        m_contexts.removeIf([](const ContextEntry& e) { return !isLive(e.alive); });
        *entries = m_contexts;
    }
    mergeInto(entries, std::make_shared<const BatchResult>(result), nullptr);
}

// Queues the contexts directly under parent, null for those at the top. With M on top and C its
// child, the first pass queues M alone; M's merge is given the callback that starts the pass for
// C.
void PersistentStoreCoordinator::mergeInto(const std::shared_ptr<const ContextEntries>& entries,
                                           const std::shared_ptr<const BatchResult>& result,
                                           ManagedObjectContext* parent) {
    for (const ContextEntry& e : *entries) {
        if (e.parent != parent)
            continue;
        // The block checks on the context's queue that the context is still there: it ends on
        // that queue, so it cannot go while the block runs.
        e.queue->async([entries, result, context = e.context, alive = e.alive] {
            if (!isLive(alive))
                return;
            context->mergeBatchResult(result, [entries, result, context] { mergeInto(entries, result, context); });
        });
    }
}
