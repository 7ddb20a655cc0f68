#include "PersistentStoreCoordinator.h"

#include <QRegularExpression>

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : m_model(std::move(model)) {}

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
    static const QRegularExpression form(QStringLiteral("^x-skimlark://([A-Za-z]+)/p([1-9][0-9]{0,17})$"));
    const QRegularExpressionMatch match = form.match(uri);
    const EntityDescription* entity = match.hasMatch() ? m_model->entity(match.captured(1)) : nullptr;
    return entity ? ManagedObjectID(entity, match.captured(2).toLongLong()) : ManagedObjectID();
}
