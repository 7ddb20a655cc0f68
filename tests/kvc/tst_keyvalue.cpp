/*
 * Checks key-value lookup by path and the announcing of changes, using a small tree of Node
 * objects. The lookup tests walk the tree, and plain maps and lists, through kvc::valueForKeyPath.
 * The observer tests each make their own registry and announce changes by hand; the nodes' values
 * are not altered, so the tests can share one tree. Callbacks note what they hear, and the tests
 * compare it right after the announcement.
 */
#include "KeyValueCoding.h"
#include "KeyValueObserving.h"

#include <QtTest>

namespace {

// A small object graph: a feed with stories, each story with a title, a read flag and a date.
class Node : public KeyValueCoding {
public:
    QVariantMap values;
    QList<Node*> children;
    Node* parent = nullptr;

    // The three structural keys are answered before the stored values, so an entry of the same
    // name in values would be hidden. An unknown key gives an invalid QVariant.
    QVariant valueForKey(const QString& key) const override {
        if (key == QLatin1String("children")) {
            QVariantList list;
            for (Node* c : children)
                list.append(kvc::wrap(c));
            return list;
        }
        // The root has no parent, and wrapping null gives an invalid QVariant, so a path going up
        // from it ends in nothing.
        if (key == QLatin1String("parent"))
            return kvc::wrap(parent);
        if (key == QLatin1String("unreadCount")) {
            qint64 n = 0;
            // A child without a "read" value counts as unread, since an invalid QVariant converts
            // to false.
            for (Node* c : children)
                n += c->values.value(QStringLiteral("read")).toBool() ? 0 : 1;
            return n;
        }
        return values.value(key);
    }
    bool hasKey(const QString& key) const override {
        return values.contains(key) || key == QLatin1String("children") || key == QLatin1String("parent") ||
               key == QLatin1String("unreadCount");
    }
    // Tells the registry that announcing "children" must also announce "unreadCount". A change to
    // a child's "read" flag is not covered by this.
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override {
        if (key == QLatin1String("unreadCount"))
            return {QStringLiteral("children")};
        return {};
    }
};

} // namespace

class TestKeyValue : public QObject {
    Q_OBJECT
    Node feed;
    // The nodes are members of the test object and link to each other by plain pointers; no node
    // owns another.
    Node a, b, c;

private Q_SLOTS:
    void initTestCase() {
        feed.values = {{QStringLiteral("title"), QStringLiteral("Feed")}};
        a.values = {{QStringLiteral("title"), QStringLiteral("a")},
                    {QStringLiteral("read"), true},
                    {QStringLiteral("score"), 3},
                    {QStringLiteral("date"), QDateTime(QDate(2020, 1, 2), QTime(0, 0), Qt::UTC)}};
        b.values = {{QStringLiteral("title"), QStringLiteral("b")},
                    {QStringLiteral("read"), false},
                    {QStringLiteral("score"), 5},
                    {QStringLiteral("date"), QDateTime(QDate(2021, 5, 1), QTime(0, 0), Qt::UTC)}};
        // Has no date on purpose: the "max date skips nil" row needs an element without one.
        c.values = {{QStringLiteral("title"), QStringLiteral("c")},
                    {QStringLiteral("read"), false},
                    {QStringLiteral("score"), 1}};
        feed.children = {&a, &b, &c};
        for (Node* n : feed.children)
            n->parent = &feed;
    }

    void keyPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("attribute") << "title" << QVariant(QStringLiteral("Feed"));
        QTest::newRow("count") << "children.@count" << QVariant(qint64(3));
        // The scores are 3, 5 and 1. The sum is expected as a floating-point number.
        QTest::newRow("sum") << "children.@sum.score" << QVariant(9.0);
        QTest::newRow("max number") << "children.@max.score" << QVariant(5);
        QTest::newRow("min number") << "children.@min.score" << QVariant(1);
        // Only a and b have dates, and the later one, from b, must win although c gives nothing to
        // compare.
        QTest::newRow("max date skips nil")
            << "children.@max.date" << QVariant(QDateTime(QDate(2021, 5, 1), QTime(0, 0), Qt::UTC));
        // Of the three children only a is read, which leaves 2.
        QTest::newRow("computed") << "unreadCount" << QVariant(qint64(2));
        QTest::newRow("unknown key") << "nothing" << QVariant();
        // The first step finds nothing, and the rest of the path must then give nothing too
        // instead of failing.
        QTest::newRow("nil in the middle") << "nothing.title" << QVariant();
    }
    void keyPaths() {
        QFETCH(QString, path);
        QFETCH(QVariant, expected);
        QCOMPARE(kvc::valueForKeyPath(&feed, path), expected);
    }

    void toManyPathMapsOverElements() {
        // A key applied to a list is looked up on each element, and the results keep the order of
        // the children.
        const QVariantList titles = kvc::valueForKeyPath(&feed, QStringLiteral("children.title")).toList();
        QCOMPARE(titles, (QVariantList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // Back up through a to-one and down again.
        QCOMPARE(kvc::valueForKeyPath(&a, QStringLiteral("parent.children.@count")), QVariant(qint64(3)));
    }

    void mapsAndListsWalkLikeObjects() {
        const QVariantMap prefs{
            {QStringLiteral("preferences"), QVariantMap{{QStringLiteral("showOnDock"), true}}}};
        QCOMPARE(kvc::valueForKeyPath(QVariant(prefs), QStringLiteral("preferences.showOnDock")),
                 QVariant(true));
        // The path starts with the operator because the root is itself the list: (2 + 4) / 2 is 3.
        const QVariantList rows{QVariantMap{{QStringLiteral("n"), 2}}, QVariantMap{{QStringLiteral("n"), 4}}};
        QCOMPARE(kvc::valueForKeyPath(QVariant(rows), QStringLiteral("@avg.n")), QVariant(3.0));
    }

    void objectReferencesRoundTrip() {
        const QVariant ref = kvc::wrap(&a);
        // The reference must lead back to the very same object, not to a copy.
        QCOMPARE(kvc::object(ref), static_cast<KeyValueCoding*>(&a));
        QVERIFY(!kvc::isObject(QVariant(QStringLiteral("a"))));
        QVERIFY(!kvc::wrap(nullptr).isValid());
        // Two references are equal when they stand for the same object, so separately made ones
        // can be compared.
        QCOMPARE(ref, kvc::wrap(&a));
        QVERIFY(ref != kvc::wrap(&b));
    }

    void announcementsReachOnlyObserversOfTheKey() {
        KeyValueObserverRegistry registry;
        QStringList heard;
        // The last argument asks for a call before the change as well. Without it, only
        // "did:title" would be heard.
        registry.addObserver(
            &feed, QStringLiteral("title"),
            [&](const KeyValueChange& ch) { heard << (ch.prior ? "will:" : "did:") + ch.key; }, true);
        const int other =
            registry.addObserver(&a, QStringLiteral("title"), [&](const KeyValueChange&) { heard << "a"; });
        registry.willChangeValueForKey(&feed, QStringLiteral("title"));
        registry.didChangeValueForKey(&feed, QStringLiteral("title"));
        // Nobody observes this key, so the list must stay as it is.
        registry.didChangeValueForKey(&feed, QStringLiteral("other"));
        QCOMPARE(heard, (QStringList{"will:title", "did:title"}));
        registry.removeObserver(other);
        // The only observer of this node was just removed, so heard keeps its 2 entries and the
        // registry reports no observers for it.
        registry.didChangeValueForKey(&a, QStringLiteral("title"));
        QCOMPARE(heard.size(), 2);
        QVERIFY(!registry.hasObservers(&a));
    }

    void setMutationsAndDerivedKeys() {
        KeyValueObserverRegistry registry;
        QList<KeyValueChange> changes;
        registry.addObserver(&feed, QStringLiteral("children"),
                             [&](const KeyValueChange& ch) { changes << ch; });
        registry.addObserver(&feed, QStringLiteral("unreadCount"),
                             [&](const KeyValueChange& ch) { changes << ch; });
        // The child is already in the feed. Only the announcement is tested, so its objects need
        // not be a real change.
        const QVariantList added{kvc::wrap(&c)};
        // One announcement reaches two observers: first the one of "children", with the mutation
        // and its objects, then the one of "unreadCount", which depends on it.
        registry.didChangeValueForKey(&feed, QStringLiteral("children"), SetMutation::Union, added);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes[0].key, QStringLiteral("children"));
        QCOMPARE(changes[0].mutation, SetMutation::Union);
        QCOMPARE(changes[0].objects, added);
        QCOMPARE(changes[1].key, QStringLiteral("unreadCount"));
        // The derived value was not changed by adding objects to it, so its change is a plain Set
        // and not the Union of its source.
        QCOMPARE(changes[1].mutation, SetMutation::Set);
    }

    void observerRemovedDuringAnnouncementIsNotCalled() {
        KeyValueObserverRegistry registry;
        // Captured by reference because the second observer's number is known only after the first
        // callback has been registered.
        int second = 0, calls = 0;
        registry.addObserver(&feed, QStringLiteral("title"), [&](const KeyValueChange&) {
            ++calls;
            registry.removeObserver(second);
        });
        second =
            registry.addObserver(&feed, QStringLiteral("title"), [&](const KeyValueChange&) { ++calls; });
        // The observers are called in the order they were added. The first one removes the second
        // while the announcement is under way, so the count stops at 1.
        registry.didChangeValueForKey(&feed, QStringLiteral("title"));
        QCOMPARE(calls, 1);
    }
};

// These tests need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestKeyValue)
#include "tst_keyvalue.moc"
