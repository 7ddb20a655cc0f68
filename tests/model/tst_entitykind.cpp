#include "EntityKind.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "SkimlarkModel.h"

#include <QTest>

class TestEntityKind : public QObject {
    Q_OBJECT
private slots:
    void isKindOf_data();
    void isKindOf();
    void kindsMatchTheModel();
    void objectTests();
};

void TestEntityKind::isKindOf_data() {
    QTest::addColumn<EntityKind>("kind");
    QTest::addColumn<EntityKind>("ancestor");
    QTest::addColumn<bool>("expected");
    using K = EntityKind;
    QTest::newRow("feed is a feed folder") << K::Feed << K::FeedFolder << true;
    QTest::newRow("feed is a folder") << K::Feed << K::Folder << true;
    QTest::newRow("smart folder is a folder") << K::SmartFolder << K::Folder << true;
    QTest::newRow("smart folder is no feed folder") << K::SmartFolder << K::FeedFolder << false;
    QTest::newRow("folder is no feed") << K::Folder << K::Feed << false;
    QTest::newRow("story is a bookmark") << K::FeedStory << K::Bookmark << true;
    QTest::newRow("bookmark is no story") << K::Bookmark << K::FeedStory << false;
    QTest::newRow("itself") << K::Token << K::Token << true;
    QTest::newRow("unrelated") << K::Content << K::Bookmark << false;
}

void TestEntityKind::isKindOf() {
    QFETCH(EntityKind, kind);
    QFETCH(EntityKind, ancestor);
    QFETCH(bool, expected);
    QCOMPARE(entitykind::isKindOf(kind, ancestor), expected);
}

void TestEntityKind::kindsMatchTheModel() {
    auto model = SkimlarkModel::sharedModel();
    QCOMPARE(model->entities().size(), 11);
    for (const EntityDescription* e : model->entities()) {
        EntityKind kind;
        QVERIFY(entitykind::fromName(e->name(), &kind));
        QCOMPARE(int(kind), e->kind());
        for (const EntityDescription* other : model->entities()) {
            EntityKind otherKind;
            QVERIFY(entitykind::fromName(other->name(), &otherKind));
            QCOMPARE(entitykind::isKindOf(kind, otherKind), e->isKindOfEntity(other));
        }
    }
    EntityKind none;
    QVERIFY(!entitykind::fromName("Article", &none));
}

void TestEntityKind::objectTests() {
    PersistentStoreCoordinator coordinator(SkimlarkModel::makeModel());
    QVERIFY(coordinator.addPersistentStoreWithType(PersistentStore::InMemoryStoreType, {}, nullptr));
    ManagedObjectContext context(ManagedObjectContext::ConcurrencyType::MainQueue);
    context.setPersistentStoreCoordinator(&coordinator);
    ManagedObject* story = context.insertNewObjectForEntityForName("FeedStory");
    QVERIFY(entitykind::isKindOf(story, EntityKind::Bookmark));
    QVERIFY(!entitykind::isExactly(story, EntityKind::Bookmark));
    QVERIFY(entitykind::isExactly(story, EntityKind::FeedStory));
    QVERIFY(!entitykind::isKindOf(nullptr, EntityKind::Bookmark));
}

QTEST_MAIN(TestEntityKind)
#include "tst_entitykind.moc"
