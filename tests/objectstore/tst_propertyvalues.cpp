#include "Bookmark.h"
#include "PropertyValues.h"
#include "StoreFixture.h"

#include <QDateTime>
#include <QtTest>

namespace {

const QString Url = QStringLiteral("https://example.org/story-1");

// A value of each kind the rows hold.
QVariant sample(const QString& kind) {
    if (kind == QLatin1String("nil"))
        return QVariant();
    if (kind == QLatin1String("true"))
        return true;
    if (kind == QLatin1String("false"))
        return false;
    if (kind == QLatin1String("text"))
        return QStringLiteral("caf\u00e9");
    if (kind == QLatin1String("empty text"))
        return QString(QLatin1String(""));
    if (kind == QLatin1String("integer"))
        return qint64(-42);
    if (kind == QLatin1String("date"))
        return QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC);
    return 0.5;
}

} // namespace

class TestPropertyValues : public QObject {
    Q_OBJECT
private slots:
    // Every index answers the last value set there, whatever kind it held before and whatever its
    // neighbours hold; copies keep what they had.
    void valuesByIndex_data() {
        QTest::addColumn<QStringList>("kinds"); // one per step, set at the step's index
        QTest::addColumn<QList<int>>("indexes");
        QTest::newRow("each kind once")
            << QStringList{"text", "true", "nil", "integer", "false", "date", "real"}
            << QList<int>{0, 1, 2, 3, 4, 5, 6};
        QTest::newRow("out of order")
            << QStringList{"date", "text", "true", "integer"} << QList<int>{9, 2, 5, 0};
        QTest::newRow("boolean becomes text and back")
            << QStringList{"true", "text", "integer", "false", "text"} << QList<int>{3, 4, 3, 3, 3};
        QTest::newRow("text becomes nil between others")
            << QStringList{"text", "integer", "date", "nil", "true"} << QList<int>{1, 2, 3, 2, 0};
        QTest::newRow("true becomes false becomes nil")
            << QStringList{"true", "false", "nil", "true"} << QList<int>{63, 63, 63, 0};
        QTest::newRow("empty text is not nil") << QStringList{"empty text", "nil"} << QList<int>{7, 8};
    }
    void valuesByIndex() {
        QFETCH(QStringList, kinds);
        QFETCH(QList<int>, indexes);
        PropertyValues values(64);
        QList<QVariant> expected(64);
        for (int step = 0; step < kinds.size(); ++step) {
            const PropertyValues before = values;
            const QList<QVariant> expectedBefore = expected;
            values.set(indexes.at(step), sample(kinds.at(step)));
            expected[indexes.at(step)] = sample(kinds.at(step));
            for (int i = 0; i < 64; ++i) {
                const QVariant& v = values.at(i);
                QCOMPARE(v.isValid(), expected.at(i).isValid());
                QCOMPARE(v.typeId(), expected.at(i).typeId());
                QCOMPARE(v, expected.at(i));
                QCOMPARE(before.at(i), expectedBefore.at(i));
            }
            QCOMPARE(values == before, expected == expectedBefore);
        }
        QCOMPARE(values.size(), 64);
        QVERIFY(!values.at(64).isValid());
        QVERIFY(!values.at(-1).isValid());
        // Read a row at a time: the indexes asked for, in order, with the values at() answers, until the
        // reader says stop.
        quint64 set = 0;
        for (int i : indexes)
            set |= quint64(1) << i;
        for (const quint64 mask : {~quint64(0), quint64(0x5555555555555555), set, ~set, quint64(0)}) {
            for (const int stopAfter : {64, 1}) {
                QList<int> visited, wanted;
                QList<QVariant> read, expectedRead;
                values.forEach(mask, [&](int i, const QVariant& v) {
                    visited.append(i);
                    read.append(v);
                    return visited.size() < stopAfter;
                });
                for (int i = 0; i < 64 && wanted.size() < stopAfter; ++i)
                    if (mask & (quint64(1) << i)) {
                        wanted.append(i);
                        expectedRead.append(expected.at(i));
                    }
                QCOMPARE(visited, wanted);
                QCOMPARE(read, expectedRead);
                for (int k = 0; k < read.size(); ++k)
                    QCOMPARE(read.at(k).typeId(), expectedRead.at(k).typeId());
            }
        }
        // Built in one go from the same values: equal.
        QCOMPARE(PropertyValues(expected.constData(), 64), values);
        // Set into room made first, then given back (alone, and while a copy shares it): the same.
        PropertyValues roomy(64);
        roomy.reserve(int(kinds.size()));
        for (int step = 0; step < kinds.size(); ++step)
            roomy.set(indexes.at(step), sample(kinds.at(step)));
        PropertyValues copy = roomy;
        roomy.squeeze();
        QCOMPARE(roomy, values);
        QCOMPARE(copy, values);
        copy = PropertyValues();
        roomy.squeeze();
        roomy.set(indexes.last(), sample("text"));
        roomy.set(indexes.last(), sample(kinds.last()));
        QCOMPARE(roomy, values);
    }

    // An article as a start reads it (a fault filled from its row), changed and read again: values,
    // committed values and changes agree with what was stored, for booleans and for the address
    // that the article's id repeats.
    void valuesAcrossFaults() {
        StoreFixture f(false);
        ManagedObject* b = f.main->insertNewObjectForEntityForName(Bookmark::EntityName);
        const QVariantMap stored{{QStringLiteral("bookmark_id"), Url},
                                 {QStringLiteral("url"), Url},
                                 {QStringLiteral("title"), QStringLiteral("One")},
                                 {QStringLiteral("is_archived"), true},
                                 {QStringLiteral("is_favorited"), false}};
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            b->ManagedObject::setValueForKey(it.value(), it.key());
        const ManagedObjectID id = b->objectID();
        QVERIFY(f.main->save());
        f.open();

        auto* read = f.main->objectWithID(id);
        f.main->refreshObject(read, false);
        QVERIFY(read->isFault());
        QCOMPARE(read->valueForKey(QStringLiteral("url")).toString(), Url);
        QCOMPARE(read->valueForKey(QStringLiteral("bookmark_id")).toString(), Url);
        QCOMPARE(read->valueForKey(QStringLiteral("is_archived")), QVariant(true));
        QCOMPARE(read->valueForKey(QStringLiteral("is_favorited")), QVariant(false));
        QVERIFY(!read->valueForKey(QStringLiteral("tags")).isValid());
        QVERIFY(!read->hasChanges());

        // Changing one of two equal texts leaves the other alone.
        read->ManagedObject::setValueForKey(QStringLiteral("https://example.org/moved"),
                                            QStringLiteral("url"));
        read->ManagedObject::setValueForKey(false, QStringLiteral("is_archived"));
        read->ManagedObject::setValueForKey(QStringLiteral("a, b"), QStringLiteral("tags"));
        QCOMPARE(read->valueForKey(QStringLiteral("bookmark_id")).toString(), Url);
        const QVariantMap committed = read->committedValuesForKeys(
            {QStringLiteral("url"), QStringLiteral("is_archived"), QStringLiteral("tags")});
        QCOMPARE(committed.value(QStringLiteral("url")).toString(), Url);
        QCOMPARE(committed.value(QStringLiteral("is_archived")), QVariant(true));
        QVERIFY(!committed.value(QStringLiteral("tags")).isValid());
        QCOMPARE(read->changedValues().keys(),
                 (QStringList{QStringLiteral("is_archived"), QStringLiteral("tags"), QStringLiteral("url")}));

        // A merging refresh keeps the changes over the stored row.
        f.main->refreshObject(read, true);
        QCOMPARE(read->valueForKey(QStringLiteral("is_archived")), QVariant(false));
        QCOMPARE(read->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("One"));
        QVERIFY(f.main->save());

        // Turned into a fault, it reads what was saved.
        f.main->refreshObject(read, false);
        QVERIFY(read->isFault());
        QCOMPARE(read->valueForKey(QStringLiteral("url")).toString(),
                 QStringLiteral("https://example.org/moved"));
        QCOMPARE(read->valueForKey(QStringLiteral("bookmark_id")).toString(), Url);
        QCOMPARE(read->valueForKey(QStringLiteral("is_archived")), QVariant(false));
        QCOMPARE(read->valueForKey(QStringLiteral("tags")).toString(), QStringLiteral("a, b"));
        QVERIFY(!read->hasChanges());

        // A child's change of a boolean to nil reaches the parent as nil.
        auto child = f.child();
        bool saved = false;
        onWorker(child.get(), [&] {
            ManagedObject* mine = child->objectWithID(id);
            mine->ManagedObject::setValueForKey(QVariant(), QStringLiteral("is_archived"));
            saved = child->save();
        });
        QVERIFY(saved);
        QVERIFY(!read->valueForKey(QStringLiteral("is_archived")).isValid());
        QVERIFY(f.main->save());
        child.reset();
        f.open();
        QVERIFY(!f.main->objectWithID(id)->valueForKey(QStringLiteral("is_archived")).isValid());
    }

    // Every property of every entity is found by its name, however the name's text is held, at the
    // index the row keeps it; a name the entity lacks (another entity's, one letter off, longer,
    // shorter, empty) is found nowhere. "crowded" names all share their length and their first,
    // middle and last letters, up to the 64 properties an entity may have, parent's and its own.
    void propertiesAreFoundByName_data() {
        QTest::addColumn<std::shared_ptr<ManagedObjectModel>>("model");
        QTest::newRow("program's model") << SkimlarkModel::makeModel();
        auto crowded = std::make_shared<ManagedObjectModel>();
        auto names = [](QChar family, int count) {
            QList<AttributeDescription> out;
            for (int i = 0; i < count; ++i)
                out.append({QStringLiteral("k%1%2m%3z").arg(family).arg(i / 10).arg(i % 10),
                            AttributeType::String, {}});
            return out;
        };
        crowded->addEntity(QStringLiteral("Crowded"), {}, names(u'a', 40), {});
        crowded->addEntity(QStringLiteral("MoreCrowded"), QStringLiteral("Crowded"), names(u'b', 24), {});
        crowded->addEntity(QStringLiteral("Alone"), {},
                           {{QStringLiteral("kc0m0z"), AttributeType::String, {}}}, {});
        crowded->finish();
        QTest::newRow("crowded names") << crowded;
    }
    void propertiesAreFoundByName() {
        QFETCH(std::shared_ptr<ManagedObjectModel>, model);
        QSet<QString> everyName;
        for (const EntityDescription* e : model->entities())
            for (const auto& p : e->properties())
                everyName.insert(p.name);
        for (const EntityDescription* e : model->entities()) {
            const auto& props = e->properties();
            QSet<QString> own;
            for (int i = 0; i < props.size(); ++i) {
                const QString& name = props.at(i).name;
                own.insert(name);
                const QString copy(name.constData(), name.size());
                const QString inside = QLatin1String("<<") + name + QLatin1String(">>");
                QCOMPARE(e->indexOfProperty(name), i);
                QCOMPARE(e->indexOfProperty(copy), i);
                QCOMPARE(e->indexOfProperty(QStringView(inside).mid(2, name.size())), i);
                QCOMPARE(e->property(copy), &props.at(i));
            }
            QStringList absent = {QString(), QStringLiteral("ka9m9z"), QStringLiteral("kb0m0Z")};
            for (const QString& name : std::as_const(own)) {
                absent << name + QLatin1Char('s') << name.chopped(1) << name.mid(1);
                QString changed = name;
                changed[changed.size() / 2] = QLatin1Char('#');
                absent << changed;
            }
            for (const QString& name : std::as_const(everyName))
                absent << name;
            for (const QString& name : std::as_const(absent))
                if (!own.contains(name))
                    QVERIFY2(e->indexOfProperty(name) == -1 && !e->property(name),
                             qPrintable(e->name() + QLatin1Char('.') + name));
        }
    }
};

QTEST_GUILESS_MAIN(TestPropertyValues)
#include "tst_propertyvalues.moc"
