// The predicate case table run against the program's own store: in memory, through SQL in the
// main context, and through a child context; all must select the table's rows.
#include "Dispatch.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "PredicateCases.h"
#include "SkimlarkModel.h"
#include "StoreSqlSchema.h"

#include <QTest>

namespace {

// Keys the store does not keep, answered from a map the test fills.
class TransientObject : public ManagedObject {
public:
    // Looked up before the stored attributes, so a key present here hides a stored one of the same
    // name.
    QVariantMap transients;
    QVariant valueForKey(const QString& key) const override {
        return transients.contains(key) ? transients.value(key) : ManagedObject::valueForKey(key);
    }
    bool hasKey(const QString& key) const override {
        return transients.contains(key) || ManagedObject::hasKey(key);
    }
};

// Rows named "bookmark" are inserted as FeedStory. A name missing from the map would give an empty
// entity name.
const QHash<QString, QString>& entityOf() {
    static const QHash<QString, QString> map{
        {"account", "Account"}, {"feed", "Feed"}, {"folder", "Folder"}, {"bookmark", "FeedStory"}};
    return map;
}

} // namespace

class TestStorePredicates : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cases_data();
    void cases();

private:
    QVariant resolve(const QVariant& value) const;
    QList<qint64> fixtureIds(const QList<ManagedObject*>& objects) const;

    // Members are destroyed in reverse order, so the child goes before its parent and both
    // contexts before the coordinator. They are handed to one another as raw pointers, so this
    // order must stay.
    std::shared_ptr<ManagedObjectModel> m_model;
    std::unique_ptr<PersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<ManagedObjectContext> m_main;
    std::unique_ptr<ManagedObjectContext> m_child;
    QHash<QString, ManagedObject*> m_byRef;
    QHash<ManagedObjectID, qint64> m_fixtureId;
};

// Replaces a map such as {"@ref": "account/1"} with the wrapped object inserted for that row.
// Lists are walked recursively, so references inside predicate arguments are replaced too; other
// values pass through unchanged.
QVariant TestStorePredicates::resolve(const QVariant& value) const {
    if (value.typeId() == QMetaType::QVariantMap && value.toMap().contains("@ref"))
        return kvc::wrap(m_byRef.value(value.toMap().value("@ref").toString()));
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant& v : value.toList())
            list.append(resolve(v));
        return list;
    }
    return value;
}

// Sorted so that the order in which objects are registered or fetched does not matter. An object
// unknown to m_fixtureId appears as 0 and is not dropped.
QList<qint64> TestStorePredicates::fixtureIds(const QList<ManagedObject*>& objects) const {
    QList<qint64> ids;
    for (ManagedObject* o : objects)
        ids.append(m_fixtureId.value(o->objectID()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

void TestStorePredicates::initTestCase() {
    m_model = SkimlarkModel::makeModel();
    // The factory must be set before the first insert. The cast to TransientObject below is valid
    // for these two entities only, so rows of the others may hold no transient keys.
    for (const char* e : {"Account", "FeedStory"})
        const_cast<EntityDescription*>(m_model->entity(e))->setFactory([] { return new TransientObject; });
    m_coordinator = std::make_unique<PersistentStoreCoordinator>(m_model);
    QVERIFY(m_coordinator->addPersistentStoreWithType(PersistentStore::InMemoryStoreType, {}, nullptr));
    m_main = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
    m_main->setPersistentStoreCoordinator(m_coordinator.get());
    const auto rows = predicatecases::fixture();
    for (const auto& row : rows) {
        ManagedObject* o = m_main->insertNewObjectForEntityForName(entityOf().value(row.entity));
        m_byRef.insert(QStringLiteral("%1/%2").arg(row.entity).arg(row.id), o);
        m_fixtureId.insert(o->objectID(), row.id);
    }
    const QStringList transient = predicatecases::transientKeys();
    // Values are set in a second pass, once each row has its object, so a reference may point to a
    // row later in the table.
    for (const auto& row : rows) {
        ManagedObject* o = m_byRef.value(QStringLiteral("%1/%2").arg(row.entity).arg(row.id));
        for (auto it = row.values.cbegin(); it != row.values.cend(); ++it) {
            const QString& key = it.key();
            if (transient.contains(key))
                static_cast<TransientObject*>(o)->transients.insert(key, it.value());
            else
                QVERIFY2(o->setValueForKey(resolve(it.value()), key), qPrintable(key));
        }
    }
    // Saved before the cases run, so that fetches find the rows in the store and not just as
    // pending inserts.
    QVERIFY(m_main->save());
    m_child = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    m_child->setParentContext(m_main.get());
}

void TestStorePredicates::cases_data() {
    QTest::addColumn<int>("index");
    const auto all = predicatecases::cases();
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(all.at(i).name) << i;
}

void TestStorePredicates::cases() {
    QFETCH(int, index);
    const predicatecases::Case c = predicatecases::cases().at(index);
    Error error;
    const PredicatePtr predicate = Predicate::parse(c.format, resolve(c.arguments).toList(), &error);
    QVERIFY2(predicate, qPrintable(error.debugDescription()));
    // Bookmarks were inserted as FeedStory but are queried as Bookmark, so isKindOfEntity and the
    // fetches both have to accept the more specific entity.
    const QString entity = c.entity == "bookmark" ? QStringLiteral("Bookmark") : QStringLiteral("Account");
    QList<qint64> expected = c.expected;
    std::sort(expected.begin(), expected.end());

    QList<ManagedObject*> inMemory;
    for (ManagedObject* o : m_main->registeredObjects())
        if (o->isKindOfEntity(entity) && predicate->evaluate(static_cast<const KeyValueCoding*>(o)))
            inMemory.append(o);
    QCOMPARE(fixtureIds(inMemory), expected);

    StoreSqlSchema schema(m_model.get());
    schema.setAlias("t0", m_model->entity(entity));
    SqlFragment fragment;
    // The case's stored flag is the expected answer to whether the predicate translates to SQL.
    // The fetch and the count below must select the same rows either way.
    QCOMPARE(predicateToSql(*predicate, schema, "t0", &fragment), c.stored);

    FetchRequest request(entity);
    request.setPredicate(predicate);
    QCOMPARE(fixtureIds(m_main->executeFetchRequest(request)), expected);
    QCOMPARE(m_main->countForFetchRequest(request), expected.size());

    QList<qint64> throughChild;
    bool done = false;
    // The child has a private queue, so its fetch runs inside perform(). The ids are copied into a
    // block sent to the main queue, which alone writes the test's locals; QTRY_VERIFY keeps the
    // event loop turning until that block has run.
    m_child->perform([&] {
        QList<qint64> ids;
        for (ManagedObject* o : m_child->executeFetchRequest(request))
            ids.append(m_fixtureId.value(o->objectID()));
        std::sort(ids.begin(), ids.end());
        DispatchQueue::main().async([&, ids] {
            throughChild = ids;
            done = true;
        });
    });
    QTRY_VERIFY(done);
    QCOMPARE(throughChild, expected);
}

QTEST_MAIN(TestStorePredicates)
#include "tst_storepredicates.moc"
