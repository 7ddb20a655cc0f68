#include "QVAccountPreferences.h"
#include "QVServicesTreeNode.h"
#include "SourceListFixture.h"
#include "TitleCollation.h"

#include <QtTest>

namespace {

QStringList titles(const QList<QVServicesTreeNode::Ptr>& nodes) {
    QStringList out;
    for (const auto& n : nodes)
        out.append(n->representedObject()->valueForKey(QStringLiteral("title")).toString());
    return out;
}

// One source of the sort table: "entity:title:pos[:folder_id]".
void addSource(SourceListFixture& f, Account* account, const QString& description) {
    const QStringList parts = description.split(QLatin1Char(':'));
    const QString entity = parts.value(0);
    const QString title = parts.value(1);
    const qint64 pos = parts.value(2).toLongLong();
    const QString folderId = parts.value(3, QStringLiteral("x"));
    if (entity == QLatin1String("Feed"))
        f.feed(account, title, pos);
    else if (entity == QLatin1String("SmartFolder"))
        f.smartFolder(account, title, pos);
    else if (entity == QLatin1String("FeedFolder"))
        account->addFeedFolderWithTitle(title, pos, folderId);
    else
        account->addFolderWithTitle(title, pos, folderId);
}

} // namespace

class TestServicesTreeNode : public QObject {
    Q_OBJECT
private slots:
    void sortTable_data();
    void sortTable();
    void fullTiesKeepOneOrderWithinARun();
    void feedsOfAFolderByPosThenTitle();
    void sparksFolder_data();
    void sparksFolder();
    void tagsInsteadOfFolders();
    void accountsSortedByPos();
    void unreadTest_data();
    void unreadTest();
    void unreadCacheHoldsUntilReload();
    void indexOperations();
};

void TestServicesTreeNode::sortTable_data() {
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("pos first") << QStringList{"Folder:A:2", "Folder:B:1"} << QStringList{"B", "A"};
    QTest::newRow("plain folders, smart streams, feed folders, feeds at one pos")
        << QStringList{"Feed:A:0", "FeedFolder:B:0", "FeedFolder:C:0:smart-stream", "Folder:D:0"}
        << QStringList{"D", "C", "B", "A"};
    QTest::newRow("smart folders rank with plain folders")
        << QStringList{"FeedFolder:A:0", "SmartFolder:C:0", "Folder:B:0"} << QStringList{"B", "C", "A"};
    QTest::newRow("titles case-insensitive")
        << QStringList{"Folder:b:0", "Folder:C:0", "Folder:a:0"} << QStringList{"a", "b", "C"};
    QTest::newRow("pos beats kind") << QStringList{"Folder:A:5", "Feed:B:1"} << QStringList{"B", "A"};
    QTest::newRow("negative pos first") << QStringList{"Folder:A:0", "Feed:N:-1"} << QStringList{"N", "A"};
}

void TestServicesTreeNode::sortTable() {
    QFETCH(QStringList, sources);
    QFETCH(QStringList, order);
    SourceListFixture f;
    Account* a = f.feedAccount();
    for (const QString& s : sources)
        addSource(f, a, s);
    auto root = QVServicesTreeNode::initWithAccounts({a}, false);
    QCOMPARE(root->childNodes().size(), 1);
    QCOMPARE(titles(root->childNodes().first()->childNodes()), order);
}

// Folders alike in position, kind, title and id sort by their per-run ids, the same way each time.
void TestServicesTreeNode::fullTiesKeepOneOrderWithinARun() {
    SourceListFixture f;
    Account* a = f.feedAccount();
    for (const char* s : {"Folder:Same:0", "Folder:Same:0", "Folder:Apple:0", "Folder:Same:0", "Folder:Same:0"})
        addSource(f, a, QString::fromLatin1(s));
    auto order = [&] {
        QList<const ManagedObject*> out;
        for (const auto& n :
             QVServicesTreeNode::initWithAccounts({a}, false)->childNodes().first()->childNodes())
            out.append(n->representedObject());
        return out;
    };
    const QList<const ManagedObject*> first = order();
    QCOMPARE(first.size(), 5);
    QCOMPARE(first.first()->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Apple"));
    const TitleCollation collation;
    for (int i = 2; i < first.size(); ++i)
        QVERIFY(collation.compare(first.at(i - 1)->valueForKey(QStringLiteral("uniqueID")).toString(),
                                  first.at(i)->valueForKey(QStringLiteral("uniqueID")).toString()) < 0);
    QCOMPARE(order(), first);
}

void TestServicesTreeNode::feedsOfAFolderByPosThenTitle() {
    SourceListFixture f;
    Account* a = f.feedAccount();
    FeedFolder* folder = a->addFeedFolderWithTitle(QStringLiteral("Tech"), 0, QStringLiteral("feed-folder"));
    f.feed(a, QStringLiteral("beta"), 1, folder);
    f.feed(a, QStringLiteral("Alpha"), 1, folder);
    f.feed(a, QStringLiteral("Zed"), 0, folder);
    f.feed(a, QStringLiteral("Loose"), 0); // in no folder: listed beside the folder
    auto root = QVServicesTreeNode::initWithAccounts({a}, false);
    auto account = root->childNodes().first();
    QCOMPARE(titles(account->childNodes()), (QStringList{"Tech", "Loose"}));
    auto tech = account->childNodes().first();
    QCOMPARE(titles(tech->childNodes()), (QStringList{"Zed", "Alpha", "beta"}));
    for (const auto& feed : tech->childNodes())
        QCOMPARE(feed->parentNode(), tech.get());
}

void TestServicesTreeNode::sparksFolder_data() {
    QTest::addColumn<bool>("syncFeverSparks");
    QTest::newRow("hidden by default") << false;
    QTest::newRow("shown when synced") << true;
}

void TestServicesTreeNode::sparksFolder() {
    QFETCH(bool, syncFeverSparks);
    SourceListFixture f;
    Account* fever = f.account(8, QStringLiteral("sparks-user"));
    fever->addFeedFolderWithTitle(QStringLiteral("News"), 0, QStringLiteral("feed-folder"));
    fever->preferences()->setValueForKey(syncFeverSparks, QStringLiteral("syncFeverSparks"));
    auto root = QVServicesTreeNode::initWithAccounts({fever}, false);
    const QStringList shown = titles(root->childNodes().first()->childNodes());
    QCOMPARE(shown.contains(QStringLiteral("Sparks")), syncFeverSparks);
    QVERIFY(shown.contains(QStringLiteral("News")));
}

void TestServicesTreeNode::tagsInsteadOfFolders() {
    SourceListFixture f;
    Account* pinboard = f.account(4, QStringLiteral("tags-user"));
    f.token(pinboard, QStringLiteral("rust"), 1);
    f.token(pinboard, QStringLiteral("Go"), 1);
    QVERIFY(f.save());
    auto tags = QVServicesTreeNode::initWithAccounts({pinboard}, true);
    QCOMPARE(titles(tags->childNodes().first()->childNodes()), (QStringList{"Go", "rust"}));
    auto folders = QVServicesTreeNode::initWithAccounts({pinboard}, false);
    const QStringList folderTitles = titles(folders->childNodes().first()->childNodes());
    QVERIFY(!folderTitles.isEmpty());
    QVERIFY(!folderTitles.contains(QStringLiteral("Go")));
}

void TestServicesTreeNode::accountsSortedByPos() {
    SourceListFixture f;
    Account* b = f.feedAccount(QStringLiteral("B"));
    Account* a = f.account(0);
    a->setTitle(QStringLiteral("A"));
    b->setPos(1);
    a->setPos(2);
    auto root = QVServicesTreeNode::initWithAccounts({a, b}, false);
    QCOMPARE(titles(root->childNodes()), (QStringList{"B", "A"}));
    QVERIFY(root->isBaseNode());
    QCOMPARE(root->description(), QStringLiteral("ROOT (Child count: 2)"));
}

void TestServicesTreeNode::unreadTest_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("selectSource");
    QTest::addColumn<bool>("selectChild");
    QTest::addColumn<bool>("unread");
    QTest::newRow("feed without unread items") << "feed" << false << false << false;
    QTest::newRow("selected feed without unread items") << "feed" << true << false << true;
    QTest::newRow("feed folder without unread feeds") << "feedFolder" << false << false << false;
    QTest::newRow("feed folder with a selected feed") << "feedFolder" << false << true << true;
    QTest::newRow("smart stream with unread items") << "smartStream" << false << false << true;
    QTest::newRow("smart folder of a feed account, empty") << "feedSmartFolder" << false << false << false;
    QTest::newRow("smart folder of the smart-folders account") << "smartFolder" << false << false << true;
    QTest::newRow("plain folder, empty") << "folder" << false << false << true;
    QTest::newRow("tag with an unread bookmark") << "unreadTag" << false << false << true;
    QTest::newRow("tag with read bookmarks only") << "readTag" << false << false << false;
    QTest::newRow("selected tag with read bookmarks only") << "readTag" << true << false << true;
}

void TestServicesTreeNode::unreadTest() {
    QFETCH(QString, source);
    QFETCH(bool, selectSource);
    QFETCH(bool, selectChild);
    QFETCH(bool, unread);
    SourceListFixture f;
    Account* feeds = f.feedAccount();
    Account* smart = f.account(0);
    Account* pinboard = f.account(4, QStringLiteral("unread-user"));
    Account* owner = feeds;
    bool tags = false;
    if (source == QLatin1String("feed")) {
        f.feed(feeds, QStringLiteral("S"));
    } else if (source == QLatin1String("feedFolder")) {
        FeedFolder* folder =
            feeds->addFeedFolderWithTitle(QStringLiteral("S"), 0, QStringLiteral("feed-folder"));
        f.feed(feeds, QStringLiteral("Inner"), 0, folder);
    } else if (source == QLatin1String("smartStream")) {
        FeedFolder* stream =
            feeds->addFeedFolderWithTitle(QStringLiteral("S"), 0, QStringLiteral("smart-stream"));
        f.file(feeds, stream, 2, 1);
    } else if (source == QLatin1String("feedSmartFolder")) {
        f.smartFolder(feeds, QStringLiteral("S"));
    } else if (source == QLatin1String("smartFolder")) {
        owner = smart;
        for (ManagedObject* o : smart->allFolders())
            o->setValueForKey(QStringLiteral("S"), QStringLiteral("title"));
    } else if (source == QLatin1String("folder")) {
        feeds->addFolderWithTitle(QStringLiteral("S"), 0, QStringLiteral("42"));
    } else {
        owner = pinboard;
        tags = true;
        f.token(pinboard, QStringLiteral("S"), source == QLatin1String("unreadTag") ? 1 : 0, 2);
    }
    QVERIFY(f.save());
    auto root = QVServicesTreeNode::initWithAccounts({owner}, tags);
    auto account = root->childNodes().first();
    QVERIFY(account->isUnread());
    const auto children = account->childNodes();
    QVERIFY(!children.isEmpty());
    auto node = children.first();
    QCOMPARE(node->representedObject()->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("S"));
    if (selectSource)
        node->setSelected(true);
    if (selectChild)
        node->childNodes().first()->setSelected(true);
    QCOMPARE(node->isUnread(), unread);
    QCOMPARE(account->unreadChildNodes().contains(node), unread);
    QCOMPARE(account->readIndexes().contains(0), !unread);
}

void TestServicesTreeNode::unreadCacheHoldsUntilReload() {
    SourceListFixture f;
    Account* a = f.feedAccount();
    f.feed(a, QStringLiteral("Quiet"));
    auto root = QVServicesTreeNode::initWithAccounts({a}, false);
    auto account = root->childNodes().first();
    QVERIFY(account->unreadChildNodes().isEmpty());
    auto feed = account->childNodes().first();
    feed->setSelected(true);
    QVERIFY(static_cast<Folder*>(feed->representedObject())->isSelected());
    QVERIFY(account->unreadChildNodes().isEmpty());
    QCOMPARE(account->addedUnreadChildNodes().size(), 1);
    account->reloadUnreadChildNodes();
    QCOMPARE(account->unreadChildNodes().size(), 1);
    QCOMPARE(account->unreadIndexes(), (QVServicesTreeNode::IndexSet{0}));
    feed->setSelected(false);
    QCOMPARE(account->removedUnreadChildNodes().size(), 1);
}

void TestServicesTreeNode::indexOperations() {
    SourceListFixture f;
    Account* a = f.feedAccount();
    a->addFolderWithTitle(QStringLiteral("A"), 0, QStringLiteral("1"));
    a->addFolderWithTitle(QStringLiteral("C"), 0, QStringLiteral("3"));
    Folder* stranger =
        f.feedAccount(QStringLiteral("Other"))->addFolderWithTitle(QStringLiteral("B"), 0, "2");
    auto root = QVServicesTreeNode::initWithAccounts({a}, false);
    auto account = root->childNodes().first();
    QVERIFY(account->indexesOfNodeObjects({stranger}).isEmpty());

    account->insertChildNodesWithObjects({stranger});
    QCOMPARE(titles(account->childNodes()), (QStringList{"A", "B", "C"}));
    QCOMPARE(account->indexesOfNodeObjects({stranger}), (QVServicesTreeNode::IndexSet{1}));
    QCOMPARE(account->nodeSet().size(), 3);

    account->moveChildNodeAtIndex(2, 0);
    QCOMPARE(titles(account->childNodes()), (QStringList{"C", "A", "B"}));
    account->removeChildNodesAtIndexes({0, 2});
    QCOMPARE(titles(account->childNodes()), (QStringList{"A"}));
    QCOMPARE(account->nodeSet().size(), 1);

    auto b = QVServicesTreeNode::initWithObject(stranger, account.get());
    auto c = QVServicesTreeNode::initWithRepresentedObject(stranger);
    QVERIFY(c->isBaseNode());
    account->insertChildNodes({c, b}, {0, 2});
    QCOMPARE(account->childNodes().size(), 3);
    QCOMPARE(account->childNodes().at(0), c);
    QCOMPARE(account->childNodes().at(2), b);
}

QTEST_GUILESS_MAIN(TestServicesTreeNode)
#include "tst_servicestreenode.moc"
