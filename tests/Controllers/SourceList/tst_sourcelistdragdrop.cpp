/*
 * Tests the drags and drops of the source list at the level of its model and panel, with no
 * window. A Scene fills a store with accounts, folders, feeds and articles and builds the outline
 * over them. A test then makes a drag payload, hands it to the outline or the panel, and compares
 * what the store, the recording delegates and the loopback service fakes hold afterwards. Moves
 * that go through a service finish in the event loop, so those tests wait for the outcome; marks
 * and reorders are checked directly after the call. Message boxes and service routes outlive a
 * Scene, so cleanup deals with both after each data row.
 */
#include "AppImages.h"
#include "BookmarksPanelViewController.h"
#include "BookmarksPanelViewControllerDelegate.h"
#include "FakeInstapaperServer.h"
#include "FakeNewsBlur.h"
#include "FakePinboardServer.h"
#include "FakePocketServer.h"
#include "FakeHttpServer.h"
#include "FeedStory.h"
#include "QVBookmarkTableView.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "ServicesOutlineViewControllerDelegate.h"
#include "ServicesPanelViewController.h"
#include "SourceListFakes.h"
#include "SourceListFixture.h"
#include "SourceListPasteboard.h"
#include "SyncDelegates.h"

#include <QDataStream>
#include <QMessageBox>
#include <QMimeData>
#include <QTreeView>
#include <QtTest>
#include <optional>

namespace pasteboard = sourcelistpasteboard;

namespace {

// The article list as the drops drive it: its marks, in order.
struct RecordingList : BookmarksPanelViewControllerDelegate {
    void selectFolder(ManagedObject*, bool, const QString&) override {}
    void selectFirstIfNoSelection() override {}
    void prepareTableSections() override {}
    void clearSelectionFlagFromBookmarksNotSelected() override {}
    void tableViewDidDoubleClicked(QObject*) override {}
    // The completion callback is left unnamed and does not run, so whatever a caller hangs on it
    // will not happen in these tests. Only the mark itself is recorded.
    void markItemsIsArchived(const QList<Bookmark*>& items, bool on, std::function<void()>) override {
        record(QStringLiteral("archived"), items, on);
    }
    void markItemsIsFavorited(const QList<Bookmark*>& items, bool on) override {
        record(QStringLiteral("favorited"), items, on);
    }
    void markItemsIsShared(const QList<Bookmark*>& items, bool on) override {
        record(QStringLiteral("shared"), items, on);
    }
    bool hasBookmarkItem() override { return false; }
    // Adds one entry per bookmark, in the order given. The flag goes through arg() as a number, so
    // archiving pocket-1 reads "archived pocket-1 1" and taking it out of the archive reads
    // "archived pocket-1 0". The expected marks in droppedArticles_data are written in this form.
    void record(const QString& what, const QList<Bookmark*>& items, bool on) {
        for (Bookmark* b : items)
            calls.append(QStringLiteral("%1 %2 %3").arg(what, b->title()).arg(on));
    }
    QStringList calls;
};

// Counts starts and stops separately instead of keeping a balance, so a test can tell three
// finished adds from no add at all.
struct RecordingIndicator : MainWindowControllerDelegate {
    void startSyncProgressIndicator() override { ++starts; }
    void stopSyncProgressIndicator() override { ++stops; }
    QList<ManagedObjectID> selectedBookmarks() override { return {}; }
    int starts = 0;
    int stops = 0;
};

// What the outline hands the panel.
struct RecordingOutlineDelegate : ServicesOutlineViewControllerDelegate {
    void shouldSelectFirstBookmarkIfNoSelection(ServicesOutlineViewController*) override {}
    void shouldOpenSmartFolderEditor(ServicesOutlineViewController*) override {}
    void selectionDidChanged(int) override {}
    // Only notes the call, so a drop that reaches this delegate changes nothing in the store. The
    // folder pointer is borrowed from the Scene.
    void addBookmarks(const QStringList& uris, Folder* folder) override { drops.append({uris, folder}); }
    bool hasBookmarkItem() override { return false; }
    QList<QPair<QStringList, Folder*>> drops;
};

// Returns the first visible message box, either a top-level widget itself or a child of one, and
// null when none is showing. Hidden boxes are skipped, because a closed box may exist for a while
// before it is deleted.
QMessageBox* openBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
        for (QMessageBox* box : w->findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
    }
    return nullptr;
}

// Each pass depends on done() hiding the box, since openBox() would otherwise find the same one
// again and the loop would not end.
void closeBoxes() {
    while (QMessageBox* box = openBox())
        box->done(0);
}

// Raw data under one type, as written by anyone.
QMimeData* rawData(const QString& type, const QByteArray& payload, const QByteArray& store) {
    // The caller owns the returned object; the tests put it straight into a unique_ptr.
    auto* data = new QMimeData;
    data->setData(type, payload);
    // Null and empty differ here: a null array leaves the store entry out altogether, which is
    // what the "no store" case needs, while an empty one would still be written as an entry.
    if (!store.isNull())
        data->setData(pasteboard::StoreType, store);
    return data;
}

// Writes a string list as QDataStream lays it out: a 4-byte count, then for each string a 4-byte
// length and its UTF-16 text. Keeping 9 bytes of a one-item list, as the "truncated" case does,
// leaves the count, the length and a single byte of text.
QByteArray streamOf(const QStringList& uris) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The version is pinned before anything is written, so that the bytes do not depend on the
    // default of the Qt in use.
    out.setVersion(QDataStream::Qt_6_0);
    out << uris;
    return bytes;
}

// The store: smart folders, a feed account of a chosen service with folders A and B, feeds Alpha
// (in A), Beta (in B) and Loose (in no folder), a Pocket account with its folders and the article
// "pocket-1" in unread, an Instapaper account with unread, archive and user folder 300 holding
// "paper-1" in unread, and a Pinboard account with private and shared folders.
struct Scene : SourceListFixture {
    // Services made after this use the fakes at `bases`.
    explicit Scene(int feedServiceType = 7, std::optional<FakeBases> bases = std::nullopt) {
        if (bases)
            routeToFakes(*bases);
        smart = account(0);
        smart->setTitle(QStringLiteral("Smart"));
        s1 = smartFolder(smart, QStringLiteral("S1"), 0);
        s2 = smartFolder(smart, QStringLiteral("S2"), 1);
        feeds = feedAccount();
        feeds->setServiceType(feedServiceType);
        a = feeds->addFeedFolderWithTitle(QStringLiteral("A"), 0, QStringLiteral("a"));
        b = feeds->addFeedFolderWithTitle(QStringLiteral("B"), 1, QStringLiteral("b"));
        alpha = feed(feeds, QStringLiteral("Alpha"), 0, a);
        // feedDrops registers Alpha on the NewsBlur fake as feed 11, so this id and the one there
        // have to change together.
        alpha->setFolder_id(QStringLiteral("11"));
        gamma = feed(feeds, QStringLiteral("Gamma"), 1, a);
        beta = feed(feeds, QStringLiteral("Beta"), 0, b);
        loose = feed(feeds, QStringLiteral("Loose"), 2);
        pocket = account(2);
        pocket->setTitle(QStringLiteral("Pocket"));
        pocketUnread = pocket->addFolderWithTitle(QStringLiteral("Unread"), 0, QStringLiteral("unread"));
        pocketArchive = pocket->addFolderWithTitle(QStringLiteral("Archive"), 1, QStringLiteral("archive"));
        pocketStarred = pocket->addFolderWithTitle(QStringLiteral("Starred"), 2, QStringLiteral("starred"));
        pocketOther = pocket->addFolderWithTitle(QStringLiteral("Videos"), 3, QStringLiteral("video"));
        pocket1 = article(pocket, pocketUnread, QStringLiteral("pocket-1"));
        paper = account(1);
        paper->setTitle(QStringLiteral("Paper"));
        paperUnread = paper->addFolderWithTitle(QStringLiteral("Unread"), 0, QStringLiteral("unread"));
        paperArchive = paper->addFolderWithTitle(QStringLiteral("Archive"), 1, QStringLiteral("archive"));
        paperReading = paper->addFolderWithTitle(QStringLiteral("Reading"), 2, QStringLiteral("300"));
        paper1 = article(paper, paperUnread, QStringLiteral("paper-1"));
        pins = account(4);
        pins->setTitle(QStringLiteral("Pins"));
        pinsPrivate = pins->addFolderWithTitle(QStringLiteral("Private"), 0, QStringLiteral("private"));
        pinsShared = pins->addFolderWithTitle(QStringLiteral("Shared"), 1, QStringLiteral("shared"));
        pin1 = article(pins, pinsPrivate, QStringLiteral("pin-1"));
        pin2 = article(pins, pinsShared, QStringLiteral("pin-2"));
        pocket2 = article(pocket, pocketArchive, QStringLiteral("pocket-2"));
        story1 = story(alpha, QStringLiteral("story-1"));
        story2 = story(alpha, QStringLiteral("story-2"));
        story3 = story(alpha, QStringLiteral("story-3"));
        // Saving here means that a later hasChanges() check speaks for the drop under test and not
        // for the seeding. A constructor cannot report a failed check to its caller, hence qFatal.
        if (!save())
            qFatal("save");
        // The null first argument is the tree view: this outline works as a bare model. Its
        // top-level rows follow the order of the account list.
        outline = std::make_unique<ServicesOutlineViewController>(
            nullptr, false, false, QList<Account*>{smart, feeds, pocket, paper, pins});
        outline->setDelegate(&delegate);
    }

    // The title doubles as the service's id and as the end of the URL, so one name identifies an
    // article everywhere. Nothing is saved here; the caller does that. instapaperMove replaces the
    // id with the one its fake hands out.
    Bookmark* article(Account* account, Folder* folder, const QString& title) {
        auto* b = main->insertNewObject<Bookmark>(Bookmark::EntityName);
        b->setToOne(QStringLiteral("account"), account);
        b->setTitle(title);
        b->setBookmark_id(title);
        b->setUrl(QStringLiteral("https://example.org/") + title);
        folder->addToMany(QStringLiteral("bookmarks"), b);
        return b;
    }
    // A story hangs on its feed and is put in no folder. Its account is read from the feed, so the
    // feed has to belong to an account before a story is made for it.
    FeedStory* story(Feed* feed, const QString& title) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(feed);
        s->setToOne(QStringLiteral("account"), feed->account());
        s->setTitle(title);
        s->setBookmark_id(title);
        s->setUrl(QStringLiteral("https://example.org/") + title);
        return s;
    }

    // The node of an object anywhere in the tree.
    QVServicesTreeNode* node(ManagedObject* object, QVServicesTreeNode* from = nullptr) {
        // Searches depth first and starts at the root of the Scene's own outline when no node is
        // given; showAllFoldersWhileDragging passes the root of a second outline instead. The
        // result is null for an object that has no row at the moment, and the node stays the
        // property of the tree.
        from = from ? from : outline->rootNode();
        for (const QVServicesTreeNode::Ptr& child : from->childNodes()) {
            if (child->representedObject() == object)
                return child.get();
            if (QVServicesTreeNode* found = node(object, child.get()))
                return found;
        }
        return nullptr;
    }
    QModelIndex index(ManagedObject* object) { return outline->indexForNode(node(object)); }

    // The names are keys for the test tables and not titles: three accounts have a folder titled
    // "Unread" or "Archive" between them, so "Pocket/unread" and "Paper/unread" keep them apart.
    // An unknown name gives null, which dragStart relies on for its tag row.
    ManagedObject* named(const QString& name) {
        const QHash<QString, ManagedObject*> objects{
            {"Smart", smart},
            {"S1", s1},
            {"S2", s2},
            {"Feeds", feeds},
            {"A", a},
            {"B", b},
            {"Alpha", alpha},
            {"Gamma", gamma},
            {"Beta", beta},
            {"Loose", loose},
            {"Pocket", pocket},
            {"Pocket/unread", pocketUnread},
            {"Pocket/archive", pocketArchive},
            {"Pocket/starred", pocketStarred},
            {"Pocket/video", pocketOther},
            {"pocket-1", pocket1},
            {"Paper", paper},
            {"Paper/unread", paperUnread},
            {"Paper/archive", paperArchive},
            {"Paper/300", paperReading},
            {"paper-1", paper1},
            {"Pins", pins},
            {"Pins/private", pinsPrivate},
            {"Pins/shared", pinsShared},
            {"pin-1", pin1},
            {"story-1", story1},
            {"pin-2", pin2},
            {"pocket-2", pocket2},
            {"story-2", story2},
            {"story-3", story3},
        };
        return objects.value(name);
    }

    // "feed:Alpha", "smart:S1", "folder:A" or "articles:pocket-1,paper-1".
    QMimeData* payload(const QString& what) {
        // Splits at the first colon, then at commas: "articles:pocket-1,paper-1" gives the kind
        // "articles" and two names. A kind other than feed, smart or folder ends up as the
        // bookmark type, so a misspelt kind is not reported. The caller owns the returned data.
        const QString kind = what.section(u':', 0, 0);
        QList<ManagedObject*> objects;
        for (const QString& name : what.section(u':', 1).split(u','))
            objects.append(named(name));
        const QString type = kind == u"feed"     ? pasteboard::FeedType
                             : kind == u"smart"  ? pasteboard::SmartFolderType
                             : kind == u"folder" ? pasteboard::FeedFolderType
                                                 : pasteboard::BookmarkType;
        return pasteboard::mimeData(type, objects);
    }

    // The titles of a container's children in `pos` order, with their positions.
    static QString order(const QList<ManagedObject*>& items) {
        // Works on a copy so the caller's list keeps its order. The sort is stable, so two items
        // that wrongly share a position stay in the order given and the clash shows in the text,
        // as in "A=0 B=0". Values are read by key because folders and feeds are mixed in one list.
        QList<ManagedObject*> sorted = items;
        std::stable_sort(sorted.begin(), sorted.end(), [](ManagedObject* x, ManagedObject* y) {
            return x->valueForKey(QStringLiteral("pos")).toLongLong() <
                   y->valueForKey(QStringLiteral("pos")).toLongLong();
        });
        QStringList out;
        for (ManagedObject* o : sorted)
            out.append(QStringLiteral("%1=%2")
                           .arg(o->valueForKey(QStringLiteral("title")).toString())
                           .arg(o->valueForKey(QStringLiteral("pos")).toLongLong()));
        return out.join(u' ');
    }

    int rowsShown(const QModelIndex& parent = {}) {
        int n = outline->rowCount(parent);
        // The number of direct children is copied into rows first, because n grows with each
        // recursion and would carry the loop past the last child. With two children that have one
        // child each, n goes from 2 to 3 to 4 while the loop still runs twice.
        for (int r = 0, rows = n; r < rows; ++r)
            n += rowsShown(outline->index(r, 0, parent));
        return n;
    }

    // None of these pointers has an initial value, and named() reads the whole set on each call,
    // so an object added here must also be assigned in the constructor.
    Account *smart, *feeds, *pocket, *paper, *pins;
    SmartFolder *s1, *s2;
    FeedFolder *a, *b;
    Feed *alpha, *gamma, *beta, *loose;
    Folder *pocketUnread, *pocketArchive, *pocketStarred, *pocketOther;
    Folder *paperUnread, *paperArchive, *paperReading, *pinsPrivate, *pinsShared;
    Bookmark *pocket1, *pocket2, *paper1, *pin1, *pin2;
    FeedStory *story1, *story2, *story3;
    // Declared before the outline, which is given its address: members are destroyed in reverse
    // order, so the delegate is still there while the outline goes.
    RecordingOutlineDelegate delegate;
    std::unique_ptr<ServicesOutlineViewController> outline;
};

} // namespace

class TestSourceListDragDrop : public QObject {
    Q_OBJECT

private slots:
    // Runs after each data row, failed ones included. A box left open would otherwise be found by
    // openBox() in the next row, and nothing in Scene undoes the routing to fakes whose servers
    // end with their test function.
    void cleanup() {
        closeBoxes();
        ServiceFactory::registerWithAccounts();
    }

    // Only one smart folder, feed or feed folder row starts a drag, under its own type.
    void dragStart_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("type"); // "" for no drag
        QTest::newRow("smart folder") << QStringList{"S1"} << pasteboard::SmartFolderType;
        QTest::newRow("feed") << QStringList{"Alpha"} << pasteboard::FeedType;
        QTest::newRow("feed in no folder") << QStringList{"Loose"} << pasteboard::FeedType;
        QTest::newRow("feed folder") << QStringList{"A"} << pasteboard::FeedFolderType;
        QTest::newRow("account") << QStringList{"Feeds"} << QString();
        QTest::newRow("plain folder") << QStringList{"Pocket/archive"} << QString();
        QTest::newRow("tag") << QStringList{"tag"} << QString();
        QTest::newRow("two rows") << QStringList{"Alpha", "Beta"} << QString();
    }

    void dragStart() {
        QFETCH(QStringList, rows);
        QFETCH(QString, type);
        Scene s;
        // The outline was built before this tag existed. After the save the token display is
        // switched on and off again, which leaves the folders showing for the rows that are not
        // tags.
        Token* tag = s.token(s.pocket, QStringLiteral("tag"), 1);
        QVERIFY(s.save());
        s.outline->setDisplayTokens(true);
        s.outline->setDisplayTokens(false);
        QModelIndexList indexes;
        for (const QString& row : rows) {
            ManagedObject* object = row == u"tag" ? nullptr : s.named(row);
            if (!object) {
                // Tags show in the token display only.
                s.outline->setDisplayTokens(true);
                object = tag;
            }
            // The index is looked up after any switch of the display, since the tag has no row to
            // be found before it.
            indexes.append(s.index(object));
            QVERIFY2(indexes.last().isValid(), qPrintable(row));
        }
        std::unique_ptr<QMimeData> data(s.outline->mimeData(indexes));
        QCOMPARE(bool(data), !type.isEmpty());
        // Asked for single rows only. In the "two rows" case Alpha and Beta can each be dragged
        // alone, so their flags say nothing about the pair, which mimeData() refuses as a whole.
        if (rows.size() == 1)
            QCOMPARE(bool(s.outline->flags(indexes.first()) & Qt::ItemIsDragEnabled), !type.isEmpty());
        if (!data)
            return;
        // Reads the payload back through the same functions that serve a drop, so the test proves
        // that the written data names the dragged object and not merely that some data exists.
        const pasteboard::Payload payload = pasteboard::read(data.get(), s.main.get());
        QCOMPARE(payload.type, type);
        QCOMPARE(pasteboard::objects(type, payload.uris, s.main.get()),
                 QList<ManagedObject*>{s.named(rows.first())});
    }

    // Which drops are taken: payload, target, child index (-1 on the row), feed service.
    void dropValidation_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("childIndex");
        // Goes to Scene as the type of its feed account. As the row names tell, 6 is NewsBlur, 7
        // built-in, 8 Fever, 9 Feed Wrangler, 10 Feedbin and 11 Feedly. In the article and smart
        // folder rows it is just the default 7.
        QTest::addColumn<int>("service");
        QTest::addColumn<bool>("accepted");
        // Articles.
        QTest::newRow("own article on archive") << "articles:pocket-1"
                                                << "Pocket/archive" << -1 << 7 << true;
        QTest::newRow("own article on starred") << "articles:pocket-1"
                                                << "Pocket/starred" << -1 << 7 << true;
        // The same article and folder are accepted two rows earlier with index -1. An article can
        // be dropped on a folder's row but not into a gap, as there is no article order in the
        // outline to drop into.
        QTest::newRow("own article between rows") << "articles:pocket-1"
                                                  << "Pocket/archive" << 0 << 7 << false;
        QTest::newRow("own article on another folder") << "articles:pocket-1"
                                                       << "Pocket/video" << -1 << 7 << false;
        QTest::newRow("article already there") << "articles:pocket-1"
                                               << "Pocket/unread" << -1 << 7 << false;
        // Paper/300 is an ordinary user folder. Instapaper takes the article there, while the
        // Pocket folder two rows up, which is neither unread, archive nor starred, refuses one of
        // its own account.
        QTest::newRow("Instapaper article on any folder") << "articles:paper-1"
                                                          << "Paper/300" << -1 << 7 << true;
        QTest::newRow("other account's article on unread") << "articles:paper-1"
                                                           << "Pocket/unread" << -1 << 7 << true;
        QTest::newRow("other account's article on archive") << "articles:paper-1"
                                                            << "Pocket/archive" << -1 << 7 << false;
        // The archive would take pocket-1 alone, but paper-1 belongs to another account and may
        // only go to unread. One unfit article refuses the whole selection.
        QTest::newRow("mixed selection on archive") << "articles:pocket-1,paper-1"
                                                    << "Pocket/archive" << -1 << 7 << false;
        QTest::newRow("articles on an account row") << "articles:pocket-1"
                                                    << "Pocket" << -1 << 7 << false;
        QTest::newRow("feed stories on Pocket unread") << "articles:story-1,story-2"
                                                       << "Pocket/unread" << -1 << 7 << true;
        // Smart folders.
        QTest::newRow("smart folder between its rows") << "smart:S1"
                                                       << "Smart" << 2 << 7 << true;
        // Smart folders need a gap between rows: index 2 is taken and -1 is not. Feed folders
        // differ, since a drop on their account's row is accepted and puts them last.
        QTest::newRow("smart folder on its account row") << "smart:S1"
                                                         << "Smart" << -1 << 7 << false;
        QTest::newRow("smart folder in a feed account") << "smart:S1"
                                                        << "Feeds" << 0 << 7 << false;
        // Feeds.
        QTest::newRow("built-in feed to another folder") << "feed:Alpha"
                                                         << "B" << -1 << 7 << true;
        QTest::newRow("NewsBlur feed to another folder") << "feed:Alpha"
                                                         << "B" << -1 << 6 << true;
        QTest::newRow("Feedbin feed to another folder") << "feed:Alpha"
                                                        << "B" << 0 << 10 << true;
        QTest::newRow("Feedly feed to another folder") << "feed:Alpha"
                                                       << "B" << -1 << 11 << true;
        QTest::newRow("Fever feed to another folder") << "feed:Alpha"
                                                      << "B" << -1 << 8 << false;
        QTest::newRow("Feed Wrangler feed to another folder") << "feed:Alpha"
                                                              << "B" << -1 << 9 << false;
        // Fever refuses to carry a feed to another folder, yet accepts this drop, because within
        // its own folder the feed is only renumbered. The next row shows the same for the folder's
        // row itself.
        QTest::newRow("Fever feed within its folder") << "feed:Alpha"
                                                      << "A" << 2 << 8 << true;
        QTest::newRow("Fever feed on its folder row") << "feed:Alpha"
                                                      << "A" << -1 << 8 << true;
        QTest::newRow("feed to the top level") << "feed:Alpha"
                                               << "Feeds" << -1 << 7 << true;
        QTest::newRow("Fever feed to the top level") << "feed:Alpha"
                                                     << "Feeds" << 0 << 8 << false;
        // Loose already stands at the top level, so this is a reorder and Fever allows it. Alpha
        // in the row before would have to leave folder A for the same target, and is refused.
        QTest::newRow("Fever loose feed among the top level") << "feed:Loose"
                                                              << "Feeds" << 1 << 8 << true;
        QTest::newRow("feed onto another account") << "feed:Alpha"
                                                   << "Pocket" << -1 << 7 << false;
        QTest::newRow("feed onto a plain folder") << "feed:Alpha"
                                                  << "Pocket/unread" << -1 << 7 << false;
        QTest::newRow("feed onto a feed") << "feed:Alpha"
                                          << "Beta" << -1 << 7 << false;
        // Feed folders.
        QTest::newRow("feed folder on its account row") << "folder:A"
                                                        << "Feeds" << -1 << 7 << true;
        QTest::newRow("feed folder between its account's rows") << "folder:A"
                                                                << "Feeds" << 2 << 7 << true;
        QTest::newRow("feed folder in another folder") << "folder:A"
                                                       << "B" << -1 << 7 << false;
        QTest::newRow("feed folder onto another account") << "folder:A"
                                                          << "Smart" << 0 << 7 << false;
    }

    void dropValidation() {
        QFETCH(QString, payload);
        QFETCH(QString, target);
        QFETCH(int, childIndex);
        QFETCH(int, service);
        QFETCH(bool, accepted);
        Scene s(service);
        std::unique_ptr<QMimeData> data(s.payload(payload));
        QVERIFY(data);
        QVServicesTreeNode* node = s.node(s.named(target));
        QVERIFY(node);
        // The same answer is asked for twice, first from the rule itself with a tree node and then
        // through the model call a view makes with an index, so that the translation between the
        // two is tested as well.
        QCOMPARE(s.outline->validateDrop(data.get(), node, childIndex), accepted);
        // Through the model as the view asks, always as a copy.
        const QModelIndex parent = s.outline->indexForNode(node);
        QCOMPARE(s.outline->canDropMimeData(data.get(), Qt::CopyAction, childIndex, 0, parent), accepted);
        // A move is refused even where a copy is accepted. After a drag that ends as a move, a Qt
        // item view removes the dragged rows from its model, and here the drop does the moving
        // itself.
        QVERIFY(!s.outline->canDropMimeData(data.get(), Qt::MoveAction, childIndex, 0, parent));
    }

    // Drops of what another program, store or version wrote, or of ids that name nothing here:
    // refused without a crash; the valid ids of a partly valid drop go on alone.
    void hostilePayloads_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("passedOn"); // URIs handed to the panel; -1: refused
        QTest::newRow("garbage bytes") << "garbage" << -1;
        QTest::newRow("truncated list") << "truncated" << -1;
        QTest::newRow("trailing bytes") << "trailing" << -1;
        QTest::newRow("count past the bytes") << "huge count" << -1;
        QTest::newRow("no store") << "no store" << -1;
        QTest::newRow("another store") << "other store" << -1;
        QTest::newRow("text only") << "text" << -1;
        QTest::newRow("unknown row") << "unknown" << -1;
        QTest::newRow("malformed uri") << "malformed" << -1;
        QTest::newRow("wrong entity") << "wrong entity" << -1;
        QTest::newRow("deleted article") << "deleted" << -1;
        QTest::newRow("empty list") << "empty" << -1;
        QTest::newRow("one valid among junk") << "partly valid" << 1;
        QTest::newRow("same article twice") << "twice" << 1;
    }

    void hostilePayloads() {
        QFETCH(QString, form);
        QFETCH(int, passedOn);
        Scene s;
        // A second store with the same contents. An object's URI holds only an entity and a row
        // number, so it could just as well name a row over there; the store identity sent along is
        // what tells them apart.
        Scene other;
        const QByteArray store = pasteboard::storeIdentity(s.main.get()).toUtf8();
        const QString valid = s.paper1->objectID().uriRepresentation();
        const QString type = pasteboard::BookmarkType;
        // A complete, readable list with four bytes after it: the reader has to notice that the
        // payload does not end where the list does.
        QByteArray trailing = streamOf({valid});
        trailing.append("junk");
        std::unique_ptr<QMimeData> data;
        // The length 12 is passed explicitly because the literal contains a zero byte, at which it
        // would otherwise be cut short: four bytes, the zero and the seven letters.
        if (form == u"garbage")
            data.reset(rawData(type, QByteArray("\xff\xff\xff\x7f\x00garbage", 12), store));
        else if (form == u"truncated")
            data.reset(rawData(type, streamOf({valid}).left(9), store));
        else if (form == u"trailing")
            data.reset(rawData(type, trailing, store));
        else if (form == u"huge count") // a billion strings, and none there
            data.reset(rawData(type, QByteArray("\x3f\xf4\xdb\xff", 4), store));
        else if (form == u"no store")
            data.reset(rawData(type, streamOf({valid}), QByteArray()));
        else if (form == u"other store")
            data.reset(
                rawData(type, streamOf({valid}), pasteboard::storeIdentity(other.main.get()).toUtf8()));
        else if (form == u"text") {
            // Carries the right URI, but only as text and as a URL, with neither the bookmark type
            // nor a store entry. The content alone must not be enough.
            data.reset(new QMimeData);
            data->setText(valid);
            data->setUrls({QUrl(valid)});
        } else if (form == u"unknown")
            data.reset(rawData(type, streamOf({QStringLiteral("x-skimlark://Bookmark/p999999")}), store));
        else if (form == u"malformed")
            data.reset(rawData(type,
                               streamOf({QStringLiteral("x-skimlark://Bookmark/p-1"), QStringLiteral(""),
                                         QStringLiteral("file:///etc/passwd")}),
                               store));
        else if (form == u"wrong entity")
            data.reset(rawData(type, streamOf({s.alpha->objectID().uriRepresentation()}), store));
        else if (form == u"deleted") {
            // The URI was taken before the deletion and remains well formed; only the row it names
            // is gone. s.paper1 must not be used from here on.
            s.main->deleteObject(s.paper1);
            QVERIFY(s.save());
            data.reset(rawData(type, streamOf({valid}), store));
        } else if (form == u"empty")
            data.reset(rawData(type, streamOf({}), store));
        else if (form == u"partly valid")
            data.reset(rawData(type,
                               streamOf({QStringLiteral("x-skimlark://Bookmark/p999999"),
                                         s.alpha->objectID().uriRepresentation(), valid}),
                               store));
        else if (form == u"twice")
            data.reset(rawData(type, streamOf({valid, valid}), store));
        // Pocket's unread folder takes articles from other accounts, as dropValidation shows, so a
        // refusal here comes from the payload and not from the target.
        const QModelIndex target = s.index(s.pocketUnread);
        QCOMPARE(s.outline->canDropMimeData(data.get(), Qt::CopyAction, -1, 0, target), passedOn >= 0);
        QCOMPARE(s.outline->dropMimeData(data.get(), Qt::CopyAction, -1, 0, target), passedOn >= 0);
        if (passedOn < 0) {
            QVERIFY(s.delegate.drops.isEmpty());
            return;
        }
        QCOMPARE(s.delegate.drops.size(), 1);
        // Both accepted forms shrink to this one URI. "partly valid" loses the unknown row and the
        // feed, which is no article, and "twice" loses its repeat, so the panel does not add the
        // article two times.
        QCOMPARE(s.delegate.drops.first().first, QStringList{valid});
        QCOMPARE(s.delegate.drops.first().second, s.pocketUnread);
    }

    // A list count far past the bytes that follow it is refused before room is made for it: the
    // process's peak address space does not grow by the gigabyte the count asks for.
    void hugeCountIsRefusedBeforeReserving() {
        // Reads the process's peak address space from Linux's status file. The number after the 7
        // characters of "VmPeak:" is in kB, hence the factor 1024. The peak does not fall when
        // memory is given back, so a reservation that was made and released again still shows.
        const auto peak = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmPeak:"))
                    return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
            // Reached when the file has no such line. The check on the first reading turns this,
            // or a system without the file, into a failure instead of a comparison of two useless
            // values.
            return qint64(-1);
        };
        QMimeData data;
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        // Announces 50 million strings and supplies one. At 24 bytes for each QString on a 64-bit
        // system, making room for them first would take about 1.2 GB.
        out << quint32(50'000'000) << QStringLiteral("x-skimlark://Bookmark/p1");
        data.setData(pasteboard::BookmarkType, bytes);
        const qint64 before = peak();
        QVERIFY(before > 0);
        QVERIFY(pasteboard::uris(&data, pasteboard::BookmarkType).isEmpty());
        // 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB. That leaves room for ordinary
        // growth during the call and is still far below the 1.2 GB a reservation would add.
        QCOMPARE_LT(peak() - before, qint64(256) << 20);
    }

    // Positions after a reorder: the moved one lands at the position, or last on a row drop (-1)
    // or past the end; a hidden Sparks folder keeps -9.
    void renumbering_data() {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("order");
        QTest::newRow("feed first in its folder") << "Gamma" << qint64(0) << "Gamma=0 Alpha=1";
        QTest::newRow("feed on its folder row goes last") << "Alpha" << qint64(-1) << "Gamma=0 Alpha=1";
        QTest::newRow("feed past the end goes last") << "Alpha" << qint64(7) << "Gamma=0 Alpha=1";
        QTest::newRow("feed into another folder, first") << "Beta" << qint64(0) << "Beta=0 Alpha=1 Gamma=2";
        QTest::newRow("feed into another folder, middle") << "Beta" << qint64(1) << "Alpha=0 Beta=1 Gamma=2";
        QTest::newRow("feed folder last") << "A" << qint64(-1) << "Sparks=-9 B=0 Loose=1 A=2";
        QTest::newRow("feed folder first") << "B" << qint64(0) << "Sparks=-9 B=0 A=1 Loose=2";
        QTest::newRow("loose feed between folders") << "Loose" << qint64(1) << "Sparks=-9 A=0 Loose=1 B=2";
    }

    void renumbering() {
        QFETCH(QString, moved);
        QFETCH(qint64, position);
        QFETCH(QString, order);
        Scene s(8); // Fever, its Sparks folder hidden
        QVERIFY(s.feeds->findFolderWithId(QStringLiteral("sparks")));
        QCOMPARE(s.feeds->findFolderWithId(QStringLiteral("sparks"))->pos(), -9);
        ManagedObject* object = s.named(moved);
        // Three calls are tested. Feeds are numbered within folder A, the loose feed among the
        // rows of its account, and feed folders by a call that takes no container and has to find
        // it from the folder.
        if (moved == u"Beta" || moved == u"Alpha" || moved == u"Gamma") {
            ServicesOutlineViewController::reindexPositionsOfFolder(s.a, static_cast<Feed*>(object),
                                                                    position);
            QList<ManagedObject*> items = s.a->toMany(QStringLiteral("feeds"));
            // Numbering does not file the feed: Beta still belongs to B, so it is added by hand to
            // see it among A's feeds. At position 1 it pushes Gamma back, giving "Alpha=0 Beta=1
            // Gamma=2".
            if (moved == u"Beta")
                items.append(object);
            QCOMPARE(Scene::order(items), order);
        } else if (moved == u"Loose") {
            ServicesOutlineViewController::reindexPositionsOfFolder(s.feeds, static_cast<Feed*>(object),
                                                                    position);
            QCOMPARE(Scene::order(s.feeds->allFolders()), order);
        } else {
            ServicesOutlineViewController::reindexPositionsOfSourceFolder(static_cast<Folder*>(object),
                                                                          position);
            // Sparks comes first in the expected text because -9 sorts lowest, but it uses up no
            // number: the first folder after it gets 0 and not 1.
            QCOMPARE(Scene::order(s.feeds->sortedFolders()), order);
        }
    }

    // Reorders by drops within an account: smart folders between the smart-folder rows, feed
    // folders and loose feeds among their account's rows; saved at once.
    void reorderDrops_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("childIndex");
        QTest::addColumn<QString>("order");
        // The starter smart folders are there too: Read Later, S1, RSS News, S2, RSS Starred.
        QTest::newRow("smart folder first")
            << "smart:S2"
            << "Smart" << 0 << "S2=0 Read Later=1 S1=2 RSS News=3 RSS Starred=4";
        // The child index counts the rows as they stand before the drop. S1 is row 1 of five and
        // is dropped at 5, below the last; once it has left its place the others move up, so it
        // ends at 4.
        QTest::newRow("smart folder last")
            << "smart:S1"
            << "Smart" << 5 << "Read Later=0 RSS News=1 S2=2 RSS Starred=3 S1=4";
        // Index 2 is the gap directly below S1, which is row 1. Taking S1 out first turns 2 into
        // 1, so nothing changes. Without that step, S1 would change places with RSS News.
        QTest::newRow("smart folder onto its own place")
            << "smart:S1"
            << "Smart" << 2 << "Read Later=0 S1=1 RSS News=2 S2=3 RSS Starred=4";
        QTest::newRow("feed folder on its account row") << "folder:A"
                                                        << "Feeds" << -1 << "B=0 Loose=1 A=2";
        QTest::newRow("feed folder first") << "folder:B"
                                           << "Feeds" << 0 << "B=0 A=1 Loose=2";
        QTest::newRow("loose feed between the folders") << "feed:Loose"
                                                        << "Feeds" << 1 << "A=0 Loose=1 B=2";
    }

    void reorderDrops() {
        QFETCH(QString, payload);
        QFETCH(QString, target);
        QFETCH(int, childIndex);
        QFETCH(QString, order);
        Scene s;
        std::unique_ptr<QMimeData> data(s.payload(payload));
        auto* account = static_cast<Account*>(s.named(target));
        QVERIFY(s.outline->dropMimeData(data.get(), Qt::CopyAction, childIndex, 0, s.index(account)));
        // The account keeps its sorted list in a cache. Clearing it makes the comparison read the
        // positions the drop wrote.
        account->resetSortedFoldersCache();
        QCOMPARE(Scene::order(account->sortedFolders()), order);
        // No waiting here: the drop has to have saved by the time it returns.
        QVERIFY(!s.main->hasChanges());
        // The outline shows the new order.
        QStringList rows;
        const QModelIndex parent = s.index(account);
        for (int r = 0; r < s.outline->rowCount(parent); ++r)
            rows.append(s.outline->index(r, 0, parent).data().toString());
        QStringList titles;
        // Takes the titles out of the expected order. The title is matched lazily up to an equals
        // sign with a number behind it, so titles with spaces stay whole: "Read Later=0 S1=1"
        // gives "Read Later" and "S1".
        static const QRegularExpression entry(QStringLiteral("\\s*(.+?)=-?\\d+"));
        for (const QRegularExpressionMatch& m : entry.globalMatch(order))
            titles.append(m.captured(1));
        QCOMPARE(rows, titles);
    }

    // Dropped feeds on the services' fakes: a move asks the service once and files the feed
    // there; a feed already in the target (its row or between its siblings) is only renumbered,
    // with no call.
    void feedDrops_data() {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("childIndex");
        QTest::addColumn<QStringList>("calls"); // paths the fake heard
        QTest::addColumn<QString>("folders");   // Alpha's folders afterwards
        QTest::addColumn<QString>("order");     // the target's feeds
        const QString move = QStringLiteral("/reader/move_feed_to_folder");
        QTest::newRow("built-in, other folder") << 7 << "B" << -1 << QStringList() << "B"
                                                << "Beta=0 Alpha=1";
        // Index 0 puts Alpha ahead of Beta in the new folder, while the built-in row above drops
        // on the folder's row and puts it last. The position has to survive the detour through the
        // service.
        QTest::newRow("NewsBlur, other folder") << 6 << "B" << 0 << QStringList{move} << "B"
                                                << "Alpha=0 Beta=1";
        QTest::newRow("NewsBlur, own folder row") << 6 << "A" << -1 << QStringList() << "A"
                                                  << "Gamma=0 Alpha=1";
        QTest::newRow("Fever, own group row") << 8 << "A" << -1 << QStringList() << "A"
                                              << "Gamma=0 Alpha=1";
        // Folder A holds two feeds, so index 2 is the gap below the last one. With Alpha taken out
        // first, Gamma becomes 0 and Alpha 1, the same result as a drop on the folder's row.
        QTest::newRow("Fever, within its group") << 8 << "A" << 2 << QStringList() << "A"
                                                 << "Gamma=0 Alpha=1";
    }

    void feedDrops() {
        QFETCH(int, service);
        QFETCH(QString, target);
        QFETCH(int, childIndex);
        QFETCH(QStringList, calls);
        QFETCH(QString, folders);
        QFETCH(QString, order);
        FakeNewsBlur newsblur;
        newsblur.addAccount(QStringLiteral("u"), QStringLiteral("p"));
        newsblur.addFeed(11, QStringLiteral("Alpha"), QStringLiteral("A"));
        newsblur.addFolder(QStringLiteral("B"));
        FakeHttpServer fever;
        // The bases go by position: Pocket, Instapaper, NewsBlur, Fever and Pinboard, with an
        // empty entry for a service this test does not serve. The fakes are declared before the
        // Scene, so they run for as long as it lives.
        Scene s(service, FakeBases{{}, {}, newsblur.url(), fever.url(QStringLiteral("/fever/")), {}});
        std::unique_ptr<QMimeData> data(s.payload(QStringLiteral("feed:Alpha")));
        QVERIFY(s.outline->dropMimeData(data.get(), Qt::CopyAction, childIndex, 0, s.index(s.named(target))));
        Folder* into = static_cast<Folder*>(s.named(target));
        // dropMimeData() says only that the drop was taken. The feed is filed once the service has
        // answered, so both its folder and the save are waited for.
        QVERIFY(QTest::qWaitFor(
            [&] { return s.alpha->feedFolders().contains(into) && !s.main->hasChanges(); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return Scene::order(into->toMany(QStringLiteral("feeds"))) == order; },
                                5000));
        QCOMPARE(Scene::order(into->toMany(QStringLiteral("feeds"))), order);
        QStringList titles;
        for (ManagedObject* f : s.alpha->feedFolders())
            titles.append(f->valueForKey(QStringLiteral("title")).toString());
        // The titles are joined so that a feed left behind in its old folder would show up, as
        // "A,B" where "B" is expected.
        QCOMPARE(titles.join(u','), folders);
        QStringList heard;
        // Logins are left out because the expected calls list only what the drop itself asks for.
        // The first word of an action is cut off to leave its path. Comparing whole lists also
        // catches a move that is sent twice.
        for (const QString& action : newsblur.actions())
            if (!action.endsWith(QLatin1String("/api/login")))
                heard.append(action.section(u' ', 1));
        QCOMPARE(heard, calls);
        QCOMPARE(fever.requestCount(), 0);
        QVERIFY(!openBox());
    }

    // Under the unread filter the read rows come in 0.2 s after a feed or feed-folder drag starts
    // and go 0.3 s after it ends; a smart-folder drag, or one that ends first, leaves the filter.
    void showAllFoldersWhileDragging_data() {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<bool>("endsFirst");
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<bool>("shownWhileDragging");
        QTest::newRow("feed") << "Alpha" << false << QList<int>{200, 300} << true;
        QTest::newRow("feed folder") << "A" << false << QList<int>{200, 300} << true;
        QTest::newRow("smart folder") << "S1" << false << QList<int>{} << false;
        // The drag ends before the 200 ms are over. The timer still fires, but its work must find
        // the drag gone and show nothing, and so no 300 ms timer follows.
        QTest::newRow("feed drag over at once") << "Alpha" << true << QList<int>{200} << false;
    }

    void showAllFoldersWhileDragging() {
        QFETCH(QString, dragged);
        QFETCH(bool, endsFirst);
        QFETCH(QList<int>, delays);
        QFETCH(bool, shownWhileDragging);
        Scene s;
        s.smart->setIs_expanded(true);
        s.feeds->setIs_expanded(true);
        s.a->setIs_expanded(true);
        QVERIFY(s.save());
        QTreeView view;
        // A second outline with a real tree view and only two accounts; the one inside the Scene
        // plays no part here. Lookups therefore pass this outline's root to node().
        ServicesOutlineViewController outline(&view, false, false, {s.smart, s.feeds});
        view.expandAll();
        QList<QPair<int, std::function<void()>>> timers;
        // Takes the place of real timers: the work is kept with its delay and run by hand below,
        // so the test needs no waiting and can look at the rows just before and just after each
        // step.
        outline.setDragScheduler([&timers](int ms, std::function<void()> work) {
            timers.append({ms, work});
        });
        auto shown = [&] {
            int n = 0;
            std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
                for (int r = 0; r < outline.rowCount(parent); ++r) {
                    ++n;
                    walk(outline.index(r, 0, parent));
                }
            };
            walk({});
            return n;
        };
        // Counted before the filter goes on, as the number to expect when the read rows come back.
        const int all = shown();
        // The row is taken while shown; its drag starts once the filter hides the read rows.
        const QModelIndex row = outline.indexForNode(s.node(s.named(dragged), outline.rootNode()));
        QVERIFY(row.isValid());
        outline.setDisplayUnreadItemsOnly(true);
        const int filtered = shown();
        QVERIFY(filtered < all);
        std::unique_ptr<QMimeData> data(outline.mimeData({row}));
        QVERIFY(data);
        // Ends the drag while its first timer is still waiting in the list.
        if (endsFirst)
            outline.outlineViewDragDidFinished();
        QList<int> seen;
        // Running a timer may add another, so each is taken out before its work is called. For a
        // feed, 200 brings the hidden rows in and the end of the drag queues 300, with the rows
        // still showing; running 300 hides them again. The delays seen are then 200 and 300.
        while (!timers.isEmpty()) {
            const auto timer = timers.takeFirst();
            seen.append(timer.first);
            // Nothing changes before its time.
            QCOMPARE(shown(), timer.first == 300 ? all : filtered);
            timer.second();
            if (timer.first == 200) {
                QCOMPARE(outline.isShowingAllFoldersTemporarily(), shownWhileDragging);
                QCOMPARE(shown(), shownWhileDragging ? all : filtered);
                outline.outlineViewDragDidFinished();
                QVERIFY(!outline.isShowingAllFoldersTemporarily());
                QCOMPARE(shown(), shownWhileDragging ? all : filtered);
            }
        }
        // One more end with no drag under way: it must queue nothing, or a late second notice
        // could disturb the rows.
        outline.outlineViewDragDidFinished();
        QVERIFY(timers.isEmpty());
        QCOMPARE(seen, delays);
        // Showing the rows for the drag must leave the user's filter setting itself switched on.
        QVERIFY(outline.displayUnreadItemsOnly());
        QCOMPARE(shown(), filtered);
    }

    // The panel's handling of dropped articles of the folder's own account.
    void droppedArticles_data() {
        QTest::addColumn<QString>("article");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("marks");
        QTest::newRow("archive") << "pocket-1"
                                 << "Pocket/archive" << QStringList{"archived pocket-1 1"};
        QTest::newRow("starred") << "pocket-1"
                                 << "Pocket/starred" << QStringList{"favorited pocket-1 1"};
        QTest::newRow("shared") << "pin-1"
                                << "Pins/shared" << QStringList{"shared pin-1 1"};
        // Private has no mark of its own: it is shared turned off, which is why the entry ends in
        // 0. Unread in the next row is likewise archived turned off.
        QTest::newRow("private") << "pin-2"
                                 << "Pins/private" << QStringList{"shared pin-2 0"};
        QTest::newRow("unread") << "pocket-2"
                                << "Pocket/unread" << QStringList{"archived pocket-2 0"};
        QTest::newRow("already there") << "pocket-1"
                                       << "Pocket/unread" << QStringList{};
        // The archive is an Instapaper folder as well, but a drop on it has to go by the archive
        // mark and not by the folder move that instapaperMove tests. The fake must hear nothing.
        QTest::newRow("Instapaper archive marks, no move")
            << "paper-1"
            << "Paper/archive" << QStringList{"archived paper-1 1"};
        QTest::newRow("another folder") << "pocket-1"
                                        << "Pocket/video" << QStringList{};
    }

    void droppedArticles() {
        QFETCH(QString, article);
        QFETCH(QString, folder);
        QFETCH(QStringList, marks);
        FakeInstapaperServer paperFake(FakeInstapaperServer::Start::Empty);
        Scene s(7, FakeBases{{}, paperFake.baseURL(), {}, {}, {}});
        RecordingList list;
        ServicesPanelViewController panel(s.outline.get(), &list, nullptr,
                                          UserDefaults::standardUserDefaults());
        panel.addBookmarks({s.named(article)->objectID().uriRepresentation()},
                           static_cast<Folder*>(s.named(folder)));
        // Compared directly after the call, since the marks are set before addBookmarks() returns.
        QCOMPARE(list.calls, marks);
        // Gives a request that should not have been sent time to reach the fake; without the wait,
        // a count of 0 would prove little.
        QTest::qWait(50);
        QCOMPARE(paperFake.requestCount(), 0);
    }

    // An Instapaper article dropped on another of its folders moves there on the service; a
    // failed move shows "Instapaper: failed to move folder".
    void instapaperMove_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("moved") << false;
        QTest::newRow("move fails") << true;
    }

    void instapaperMove() {
        QFETCH(bool, fails);
        using Fake = FakeInstapaperServer;
        Fake fake(Fake::Start::Empty);
        fake.addFolder({QStringLiteral("300"), QStringLiteral("Reading"), 1});
        Fake::Bookmark remote;
        remote.url = QStringLiteral("https://example.org/paper-1");
        remote.title = QStringLiteral("paper-1");
        const QString id = fake.addBookmark(remote);
        if (fails)
            fake.failRoute("*", QStringLiteral("/api/1/bookmarks/move"), FakeHttpReply::status(500));
        Scene s(7, FakeBases{{}, fake.baseURL(), {}, {}, {}});
        // The fake chose the id when the article was added there. The stored article has to carry
        // the same one, or the move would name an article the service does not have.
        s.paper1->setBookmark_id(id);
        QVERIFY(s.save());
        RecordingList list;
        ServicesPanelViewController panel(s.outline.get(), &list, nullptr,
                                          UserDefaults::standardUserDefaults());
        panel.addBookmarks({s.paper1->objectID().uriRepresentation()}, s.paperReading);
        // The article is in the new folder as soon as the call returns, before the service has
        // answered, and this holds for the failing row too. What the service made of it is checked
        // below.
        QVERIFY(s.paper1->isInFolder(s.paperReading));
        if (fails) {
            QVERIFY(QTest::qWaitFor([] { return openBox() != nullptr; }, 20000));
            QCOMPARE(openBox()->text(), QStringLiteral("Instapaper: failed to move folder"));
            QCOMPARE(fake.bookmark(id)->folder, QStringLiteral("unread"));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return fake.bookmark(id)->folder == u"300"; }, 20000));
            // An error box would come only with the reply, so the check for none waits a moment
            // after the move has shown on the service.
            QTest::qWait(50);
            QVERIFY(!openBox());
        }
        QVERIFY(list.calls.isEmpty());
    }

    // Three feed stories copied into another account: one add each, the indicator runs per add,
    // and one sync of a read-later account follows 2.0 s after the last success; none after a
    // failing last add, none for a bookmark service.
    void copiesIntoOtherAccounts_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("lastFails");
        QTest::addColumn<QStringList>("syncs");
        QTest::newRow("Pocket") << "Pocket/unread" << false << QStringList{"Pocket 2"};
        QTest::newRow("Pocket, last add fails") << "Pocket/unread" << true << QStringList{};
        QTest::newRow("Pinboard") << "Pins/private" << false << QStringList{};
    }

    void copiesIntoOtherAccounts() {
        QFETCH(QString, folder);
        QFETCH(bool, lastFails);
        QFETCH(QStringList, syncs);
        FakePocketServer pocket;
        // The item counts at the end are absolute, 3 or 2, so the fake has to start with nothing
        // in it.
        pocket.clear();
        FakePinboardServer pinboard;
        // Only the third add fails, and its reply is held back by 300 ms so that it arrives after
        // the two successes. That makes the failure the last result, the case in which no sync may
        // follow.
        if (lastFails)
            pocket.failNthCall("*", QStringLiteral("/v3/add"), 3, FakeHttpReply::status(500).withDelay(300));
        Scene s(7, FakeBases{pocket.baseURL(), {}, {}, {}, pinboard.baseURL()});
        RecordingList list;
        RecordingIndicator indicator;
        QStringList synced;
        ServicesPanelViewController panel(s.outline.get(), &list, nullptr,
                                          UserDefaults::standardUserDefaults());
        // Stands in for the main window: the sync request is noted as title and delay and does not
        // run. The delay 2.0 prints as "2", giving "Pocket 2".
        panel.setDropWindow(&indicator, [&synced](Account* account, double delay) {
            synced.append(QStringLiteral("%1 %2").arg(account->title()).arg(delay));
        });
        QStringList uris;
        for (Bookmark* b : QList<Bookmark*>{s.story1, s.story2, s.story3})
            uris.append(b->objectID().uriRepresentation());
        panel.addBookmarks(uris, static_cast<Folder*>(s.named(folder)));
        // Replies need the event loop, which has not run yet, so the three adds must all have been
        // started by the call itself and not one after another.
        QCOMPARE(indicator.starts, 3);
        QVERIFY(QTest::qWaitFor([&] { return indicator.stops == 3; }, 20000));
        // The last stop may come just before a sync request or a box does. The short wait lets an
        // extra one show up.
        QTest::qWait(50);
        QCOMPARE(synced, syncs);
        QCOMPARE(list.calls, QStringList());
        if (folder.startsWith(u"Pocket")) {
            QCOMPARE(pocket.items().size(), lastFails ? 2 : 3);
            QCOMPARE(bool(openBox()), lastFails);
            if (lastFails)
                QCOMPARE(openBox()->text(), QStringLiteral("Failed to add bookmark"));
        } else {
            int adds = 0;
            // Only the add calls are counted, so other requests made to the service do not disturb
            // the number.
            for (const FakeHttpRequest& r : pinboard.requests())
                adds += r.path == u"/v1/posts/add";
            QCOMPARE(adds, 3);
        }
    }

    // A drag made by the article list's own data, and one of a feed row, dropped through the tree
    // model: the source models keep every row (the drop copies).
    void dropsKeepTheDraggedRows() {
        Scene s;
        BookmarksPanelViewController list(s.main.get());
        list.setSelectedFolder(s.alpha);
        const int listRows = list.rowCount();
        QVERIFY(listRows >= 3);
        QCOMPARE(list.supportedDragActions(), Qt::DropActions(Qt::CopyAction));
        QModelIndexList rows;
        // Takes every row of the list, headings included if there are any. The drop must still
        // pass on exactly three URIs, one for each story of Alpha.
        for (int r = 0; r < listRows; ++r)
            rows.append(list.index(r, 0));
        std::unique_ptr<QMimeData> articles(list.mimeData(rows));
        QVERIFY(articles);
        const int outlineRows = s.rowsShown();
        QVERIFY(s.outline->dropMimeData(articles.get(), Qt::CopyAction, -1, 0, s.index(s.pocketUnread)));
        QCOMPARE(s.delegate.drops.size(), 1);
        QCOMPARE(s.delegate.drops.first().first.size(), 3);
        QCOMPARE(list.rowCount(), listRows);

        std::unique_ptr<QMimeData> feed(s.outline->mimeData({s.index(s.loose)}));
        QVERIFY(s.outline->dropMimeData(feed.get(), Qt::CopyAction, -1, 0, s.index(s.b)));
        QVERIFY(QTest::qWaitFor([&] { return s.loose->feedFolders().contains(s.b); }, 10000));
        // The total stays the same because the feed only changes place: one row fewer at the top
        // level and one more under B. A lost or doubled row would change it.
        QCOMPARE(s.rowsShown(), outlineRows);
        QCOMPARE(s.outline->supportedDragActions(), Qt::DropActions(Qt::CopyAction));
        QCOMPARE(s.outline->supportedDropActions(), Qt::DropActions(Qt::CopyAction));
    }

    // The article drag shows one article or a stack of them.
    void dragImage() {
        // Images in different pixel formats do not compare as equal, and a trip through a pixmap
        // may change the format. Bringing both sides to one format leaves only the picture to
        // compare.
        const auto premultiplied = [](const QImage& image) {
            return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        };
        const QImage one = premultiplied(AppImages::image(QStringLiteral("bookmark")));
        const QImage many = premultiplied(AppImages::image(QStringLiteral("bookmarks")));
        QVERIFY(!one.isNull() && !many.isNull());
        // If the two pictures were the same, the checks below could not tell one article from
        // several.
        QVERIFY(one != many);
        QCOMPARE(premultiplied(QVBookmarkTableView::dragImageForRows(1).toImage()), one);
        QCOMPARE(premultiplied(QVBookmarkTableView::dragImageForRows(2).toImage()), many);
        // Seven rows give the same picture as two: it tells one from many and does not show the
        // number.
        QCOMPARE(premultiplied(QVBookmarkTableView::dragImageForRows(7).toImage()), many);
    }
};

// A full QApplication is needed and not just a core one, because the tests open message boxes and
// a tree view.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestSourceListDragDrop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sourcelistdragdrop.moc"
