/*
 * Tests the source list's outline view together with its controller: cell layout, titles, badges,
 * icons, menus, keys, focus, repainting and the slide between folders and tags. A test typically
 * fills a fixture's context with accounts, feeds and folders, saves it, builds an Outline on the
 * accounts and finds rows by their title path, to act on them or to paint their cells. Cells are
 * painted either into an image, to compare looks, or onto a device that records only texts, to
 * read badges. Effects that arrive through the event loop are polled for rather than compared at
 * once. The outlines work on the fixture's live objects, so the fixture has to outlive them.
 */
#include "AppImages.h"
#include "BatchRequest.h"
#include "FakeHttpServer.h"
#include "FeedStory.h"
#include "ImageFilters.h"
#include "MenuTags.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "QVFaviconImageLoader.h"
#include "QVFaviconProvider.h"
#include "QVColorThemeManager.h"
#include "QVServicesCellView.h"
#include "QVServicesOutlineView.h"
#include "ServicesOutlineViewController.h"
#include "SnapshotLayer.h"
#include "SourceListFixture.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QBuffer>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPainter>
#include <functional>
#include <thread>
#include <QtTest>

namespace {

// An outline view over accounts, everything expanded.
struct Outline {
    // The controller is handed a pointer to the view, so the view has to be constructed first. The
    // expansion comes last, when the controller exists; it covers the rows present now, not ones
    // added later.
    explicit Outline(const QList<Account*>& accounts, QVFaviconProvider* favicons = nullptr)
        : view(favicons), controller(&view, false, false, accounts) {
        view.resize(320, 600);
        view.expandAll();
    }
    // False when the window is not exposed within Qt's default wait, so callers wrap it in QVERIFY
    // before they click, press keys or grab pixels.
    bool show() {
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    }
    // Walks down one level for each part of the path: "Feeds/Tech/Alpha" looks for Feeds among the
    // top rows, then Tech under it, then Alpha under that. It asks for the rows of the parents on
    // the path only. Among siblings with the same title the last one wins, and a title that
    // contains "/" cannot be found.
    QModelIndex find(const QString& path) const {
        QModelIndex at;
        for (const QString& part : path.split(QLatin1Char('/'))) {
            QModelIndex next;
            for (int r = 0; r < controller.rowCount(at); ++r)
                if (controller.index(r, 0, at).data().toString() == part)
                    next = controller.index(r, 0, at);
            // One missing part ends the search with an invalid index. Going on with it would start
            // again at the top level, since an invalid parent means the root.
            if (!next.isValid())
                return QModelIndex();
            at = next;
        }
        return at;
    }
    void select(const QString& path) {
        view.selectionModel()->select(find(path),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The current index is moved separately because keys act on it while the selection is what
        // gets painted and read back. NoUpdate keeps this second call from changing the selection
        // just made.
        view.selectionModel()->setCurrentIndex(find(path), QItemSelectionModel::NoUpdate);
    }
    // The reverse of find(): climbs from the first selected row to the root, putting each title in
    // front of the ones below it. With nothing selected, value(0) gives an invalid index, the loop
    // does not run and the result is empty.
    QString selectedPath() const {
        const QModelIndexList rows = view.selectionModel()->selectedRows();
        QStringList parts;
        for (QModelIndex i = rows.value(0); i.isValid(); i = i.parent())
            parts.prepend(i.data().toString());
        return parts.join(QLatin1Char('/'));
    }
    // The cell of a row as its delegate paints it, unselected, on a plain background.
    QImage paintedCell(const QString& path) {
        const QModelIndex index = find(path);
        QStyleOptionViewItem option;
        // Takes palette, font and state from the view. The selected state is not among what
        // initFrom() sets, so the cell is painted unselected even if the row is selected in the
        // view.
        option.initFrom(&view);
        // A fixed size rather than the row's own rectangle, so that images of different rows can
        // be compared pixel by pixel.
        option.rect = QRect(0, 0, 260, 30);
        option.widget = &view;
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        view.itemDelegate()->paint(&painter, option, index);
        return image;
    }
    // The order of these two members matters: the view is built before the controller that points
    // to it, and destroyed after it.
    QVServicesOutlineView view;
    ServicesOutlineViewController controller;
};

// Feeds: feed folder Tech (Alpha, Gamma), folder Inbox; News: feed folder World (Wire).
struct Seed {
    // Inserts the objects into the fixture's current context and does not save them; the tests do
    // that. If the fixture's context is to be replaced, it must happen before a Seed is made, as
    // the pointers kept here belong to that context.
    explicit Seed(SourceListFixture& f) {
        feeds = f.feedAccount();
        feeds->setIs_expanded(true);
        tech = feeds->addFeedFolderWithTitle(QStringLiteral("Tech"), 0, QStringLiteral("feed-folder"));
        tech->setIs_expanded(true);
        alpha = f.feed(feeds, QStringLiteral("Alpha"), 0, tech);
        gamma = f.feed(feeds, QStringLiteral("Gamma"), 1, tech);
        // The identifier "inbox" is what the smart folders' predicate in the badge test matches,
        // so the two have to stay the same.
        inbox = feeds->addFolderWithTitle(QStringLiteral("Inbox"), 1, QStringLiteral("inbox"));
        news = f.feedAccount(QStringLiteral("News"));
        news->setIs_expanded(true);
        FeedFolder* world = news->addFeedFolderWithTitle(QStringLiteral("World"), 0, QStringLiteral("world"));
        world->setIs_expanded(true);
        // The feed is created in the same way as Alpha and Gamma but not kept, because tests reach
        // it only by its path, News/World/Wire.
        f.feed(news, QStringLiteral("Wire"), 0, world);
    }
    Account* feeds;
    Account* news;
    FeedFolder* tech;
    Feed *alpha, *gamma;
    Folder* inbox;
};

// A device that keeps the texts painted on it, in order, and draws nothing.
class DrawnTexts : public QPaintDevice {
public:
    explicit DrawnTexts(const QSize& size) : m_size(size) {}
    // QPaintDevice declares this const but wants a pointer to a changeable engine, which is why
    // the engine member is mutable.
    QPaintEngine* paintEngine() const override { return &m_engine; }
    QStringList texts() const { return m_engine.texts; }

protected:
    // QPainter asks for these before and while drawing. The size has to be the real one so that
    // the painting has a plausible area, and the rest describes an ordinary 32 bit screen at 96
    // dots per inch.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // Pixels to millimetres at 96 dots per inch, 25.4 / 96 written in whole numbers: 320
            // pixels give 320 * 254 / 960 = 84, rounded down.
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            // The number of 32 bit colours does not fit into an int, so the largest int is given.
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // This metric is a fixed-point number in which the scale factor itself stands for 1,
            // so it agrees with the plain ratio of 1 above.
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    struct Engine : QPaintEngine {
        // Claiming all features keeps QPainter from emulating ones the engine would lack, so that
        // its calls arrive here as they were made.
        Engine() : QPaintEngine(AllFeatures) {}
        // Has to return true: when an engine's begin() fails, so does the painter's, and nothing
        // would be recorded.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        // One entry for each text item, in the order drawn. Comparing with an exact list therefore
        // depends on the badge and the title each arriving as one item, and it also catches a text
        // painted twice.
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
        Type type() const override { return User; }
        QStringList texts;
    };
    QSize m_size;
    mutable Engine m_engine;
};

// A story of the feed as a sync maps it.
Bookmark* story(ManagedObjectContext* context, Feed* feed, bool isRead) {
    // Inserted under the feed story entity but handled as a Bookmark, the type the callers work
    // with. The story is not saved here.
    auto* b = context->insertNewObject<Bookmark>(FeedStory::EntityName);
    b->setToOne(QStringLiteral("account"), feed->account());
    b->setToOne(QStringLiteral("feed"), feed);
    // This flag is the read mark throughout these tests: true is read, false is unread and counted
    // by badges.
    b->setValueForKey(isRead, QStringLiteral("is_archived"));
    return b;
}

// Three stories in each of Tech's feeds, in order: Alpha's two unread and one read, then Gamma's one
// unread and two read.
QList<Bookmark*> techStories(SourceListFixture& f, const Seed& seed) {
    // Alpha's stories are at 0 to 2 and Gamma's at 3 to 5. Alpha's is read only for i == 2,
    // Gamma's for i > 0, so 0, 1 and 3 are unread: two for Alpha, one for Gamma, three for the
    // folder Tech. Callers pick stories by these positions.
    QList<Bookmark*> out;
    for (Feed* feed : {seed.alpha, seed.gamma})
        for (int i = 0; i < 3; ++i)
            out.append(story(f.main.get(), feed, feed == seed.alpha ? i == 2 : i > 0));
    return out;
}

// What the row's cell paints, in order: its badge (when shown), then its title.
QStringList painted(Outline& outline, const QString& path) {
    // Calls the delegate directly instead of waiting for the view to repaint, so the result shows
    // what the model holds at this moment. It says nothing about whether the view was told to
    // repaint; tests that care about that listen to dataChanged.
    const QModelIndex index = outline.find(path);
    QStyleOptionViewItem option;
    option.initFrom(outline.view.viewport());
    // The row's real place in the viewport, which is why the recording device is made as large as
    // the viewport.
    option.rect = outline.view.visualRect(index);
    option.widget = &outline.view;
    DrawnTexts drawn(outline.view.viewport()->size());
    QPainter painter(&drawn);
    outline.view.itemDelegate()->paint(&painter, option, index);
    painter.end();
    return drawn.texts();
}

// A feed that counts how often its unread count is asked for.
class CountedFeed : public Feed {
public:
    static inline int reads = 0;
    qint64 bookmarkCount() const override {
        ++reads;
        return Feed::bookmarkCount();
    }
};

// Writes a solid red 16 by 16 image into the byte array as PNG. One plain colour lets a test
// recognise the icon from a single pixel in its middle. The buffer writes straight into the
// caller's array, which must not be null.
QImage redPng(QByteArray* png) {
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QBuffer buffer(png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    return red;
}

} // namespace

// Qt Test runs a slot once for each row that its partner ending in _data adds, and once if there
// is none. Each run builds its own fixture and outline, but the standard user defaults are shared
// by the whole process, so the tests that depend on the badge count setting write it themselves
// before they build an outline.
class TestSourceListViews : public QObject {
    Q_OBJECT
private slots:
    void cellLayout_data();
    void cellLayout();
    void titlesShownPlain_data();
    void titlesShownPlain();
    void contextMenuSelection_data();
    void contextMenuSelection();
    void arrowKeys_data();
    void arrowKeys();
    void emptyOutlineShowsTheFrame();
    void feedIconBecomesItsFavicon();
    void accountErrorMarkerShowsTheError();
    void paintingReadsNoStore();
    void accountDisclosureAtTheRightEdge();
    void selectionFollowsTheFocus();
    void folderTagSwitchSlides_data();
    void folderTagSwitchSlides();
    void badgesShowUnreadCounts_data();
    void badgesShowUnreadCounts();
    void feedFolderBadgeAddsItsFeedsOnce_data();
    void feedFolderBadgeAddsItsFeedsOnce();
    void badgesRepaintedAfterASpreadRecount();
    void countsRepaintLeavesClosedFoldersUnmade();
};

// A hidden badge counts as zero wide at the right margin, hence badgeX is the cell width less 8:
// 192 for 200 and 52 for 60. Its own width, 24 or 40, must have no effect.
void TestSourceListViews::cellLayout_data() {
    QTest::addColumn<int>("cellWidth");
    QTest::addColumn<int>("badgeWidth");
    QTest::addColumn<bool>("badgeHidden");
    QTest::addColumn<int>("badgeX");
    QTest::addColumn<int>("titleWidth");
    // The title starts at 30: a hidden badge leaves it the width less 30, 8 and 5.
    QTest::newRow("hidden badge") << 200 << 24 << true << 192 << 157;
    QTest::newRow("hidden badge, narrow") << 60 << 40 << true << 52 << 17;
    // A shown badge ends 8 before the right edge, and the title ends 5 before the badge: 200 - 8 -
    // 24 = 168 for the badge, then 168 - 5 - 30 = 133 for the title.
    QTest::newRow("shown badge") << 200 << 24 << false << 168 << 133;
    QTest::newRow("wide badge") << 300 << 50 << false << 242 << 207;
}

// Checks the bare calculation with rectangles made up here, then the layout a real row gets
// through layoutFor().
void TestSourceListViews::cellLayout() {
    QFETCH(int, cellWidth);
    QFETCH(int, badgeWidth);
    QFETCH(bool, badgeHidden);
    QFETCH(int, badgeX);
    QFETCH(int, titleWidth);
    // The title's width of 100 and the badge's x of 0 are placeholders that the layout replaces.
    // The title's x, both y values and both heights have to come through unchanged.
    const QRect title(30, 3, 100, 20);
    const QRect badge(0, 7, badgeWidth, 16);
    const servicescells::CellLayout layout = servicescells::layoutCell(cellWidth, title, badge, badgeHidden);
    QCOMPARE(layout.badge.x(), badgeX);
    QCOMPARE(layout.badge.width(), badgeHidden ? 0 : badgeWidth);
    QCOMPARE(layout.badge.y(), 7);
    QCOMPARE(layout.badge.height(), 16);
    QCOMPARE(layout.title.x(), 30);
    QCOMPARE(layout.title.y(), 3);
    QCOMPARE(layout.title.height(), 20);
    QCOMPARE(layout.title.width(), titleWidth);

    // A row's own layout: without unread articles its badge is hidden.
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.feeds});
    QStyleOptionViewItem option;
    // The rectangle starts at 40, as an indented row's does, and the expected title width does not
    // contain that 40: the layout must follow the rectangle's width, not its position.
    option.rect = QRect(40, 0, cellWidth, 30);
    const servicescells::CellLayout row =
        QVServicesCellView::layoutFor(option, outline.find(QStringLiteral("Feeds/Inbox")));
    QCOMPARE(row.badge.width(), 0);
    QCOMPARE(row.title.width(), cellWidth - servicescells::TitleLeft - 8 - 5);
}

// Each row gives a title as stored and as it should be shown. A filled notShown is the result of
// the wrong treatment, such as decoding a title that the user typed; left empty, that check is
// skipped.
void TestSourceListViews::titlesShownPlain_data() {
    // Of the rows: "folder", "smart folder", "feed", "renamed feed", or a service's folder ("Feedbin
    // tag", "Feedly category", "Fever group").
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("notShown"); // what the row must not look like
    // Titles that came with a feed: entities decoded, then tags removed.
    QTest::newRow("entity") << "feed"
                            << "Tom &amp; Jerry"
                            << "Tom & Jerry"
                            << "";
    QTest::newRow("numeric entity") << "feed"
                                    << "Caf&#233; news"
                                    << "Café news"
                                    << "";
    QTest::newRow("tags") << "feed"
                          << "<b>Bold</b> news"
                          << "Bold news"
                          << "<b>Bold</b> news";
    QTest::newRow("escaped tags") << "feed"
                                  << "&lt;i&gt;Quoted&lt;/i&gt; daily"
                                  << "Quoted daily"
                                  << "<i>Quoted</i> daily";
    // Decoding first gives "1 < 2 and 3 > 2", in which the part from "<" to ">" could pass for a
    // tag. It has to stay, because no tag name follows the "<"; removing it would leave "1  2".
    QTest::newRow("escaped less-than") << "feed"
                                       << "1 &lt; 2 and 3 &gt; 2"
                                       << "1 < 2 and 3 > 2"
                                       << "1  2";
    // Titles of a service's folders, as a feed's.
    QTest::newRow("Feedbin tag with tags") << "Feedbin tag"
                                           << "<b>Bold</b> news"
                                           << "Bold news"
                                           << "";
    QTest::newRow("Feedly category with escaped tags") << "Feedly category"
                                                       << "&lt;i&gt;Quoted&lt;/i&gt; daily"
                                                       << "Quoted daily"
                                                       << "";
    QTest::newRow("Fever group with an entity") << "Fever group"
                                                << "R&amp;D"
                                                << "R&D"
                                                << "";
    // Titles the user typed: as typed, an entity or a tag in them being text.
    QTest::newRow("folder with an entity") << "folder"
                                           << "R&amp;D"
                                           << "R&amp;D"
                                           << "R&D";
    QTest::newRow("folder with tags") << "folder"
                                      << "<b>Bold</b> news"
                                      << "<b>Bold</b> news"
                                      << "Bold news";
    // Treated like a feed's title, this would lose "<One>" as a tag and end up as "Renamed &".
    QTest::newRow("renamed by the user") << "folder"
                                         << "Renamed & <One>"
                                         << "Renamed & <One>"
                                         << "Renamed &";
    QTest::newRow("smart folder") << "smart folder"
                                  << "Renamed & <One>"
                                  << "Renamed & <One>"
                                  << "Renamed &";
    QTest::newRow("smart folder with an entity") << "smart folder"
                                                 << "R&amp;D"
                                                 << "R&amp;D"
                                                 << "R&D";
    QTest::newRow("renamed feed with an entity") << "renamed feed"
                                                 << "R&amp;D"
                                                 << "R&amp;D"
                                                 << "R&D";
    QTest::newRow("renamed feed") << "renamed feed"
                                  << "Renamed & <One>"
                                  << "Renamed & <One>"
                                  << "Renamed &";
}

// Puts up to three rows of one kind under an account: the stored title, the plain text it should
// look like, and the wrong reading of it. The stored row's picture must equal the second and
// differ from the third, so the test covers what is painted and not just the model's text.
void TestSourceListViews::titlesShownPlain() {
    QFETCH(QString, kind);
    QFETCH(QString, stored);
    QFETCH(QString, plain);
    QFETCH(QString, notShown);
    SourceListFixture f;
    const QHash<QString, int> services = {{QStringLiteral("Feedbin tag"), Account::Feedbin},
                                          {QStringLiteral("Feedly category"), Account::Feedly},
                                          {QStringLiteral("Fever group"), Account::Fever}};
    Account* account = f.feedAccount();
    if (services.contains(kind))
        account->setServiceType(services.value(kind));
    account->setIs_expanded(true);
    // Rows of one kind, so that only the titles tell them apart; the one that must not be matched
    // shows its title as typed.
    const auto add = [&](const QString& title, qint64 pos, bool typed) -> ManagedObject* {
        // The typed argument matters for feeds only, where it marks the feed as renamed. The other
        // kinds return before it is looked at.
        if (kind == QLatin1String("smart folder"))
            return f.smartFolder(account, title, pos);
        if (services.contains(kind))
            return account->addFeedFolderWithTitle(title, pos, QStringLiteral("folder-%1").arg(pos));
        if (kind == QLatin1String("folder"))
            return account->addFolderWithTitle(title, pos, QStringLiteral("folder-%1").arg(pos));
        Feed* feed = f.feed(account, title, pos);
        feed->setIs_renamed(typed || kind == QLatin1String("renamed feed"));
        return feed;
    };
    ManagedObject* storedFolder = add(stored, 0, false);
    // Without this condition a title that is shown as stored would get a twin row, and the
    // comparison would have nothing to add.
    if (plain != stored)
        add(plain, 1, false);
    if (!notShown.isEmpty())
        add(notShown, 2, true);
    QVERIFY(f.save());
    Outline outline({account});
    // Rows by what they hold or show ("/" in a title keeps the outline's paths from finding them).
    const QModelIndex accountRow = outline.controller.index(0, 0);
    // Looks through the account's direct children and returns the first match, or an invalid index
    // that the callers check or paint.
    const auto rowWhere = [&](const std::function<bool(const QModelIndex&)>& match) {
        for (int r = 0; r < outline.controller.rowCount(accountRow); ++r)
            if (const QModelIndex row = outline.controller.index(r, 0, accountRow); match(row))
                return row;
        return QModelIndex();
    };
    // Found by the object it stands for, since its title is the very thing under test. The model
    // hands out that object's address, which is compared as a number.
    const QModelIndex storedRow = rowWhere([&](const QModelIndex& row) {
        return row.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() ==
               quintptr(storedFolder);
    });
    const auto titled = [&](const QString& title) {
        // Leaves out the stored row. It may show the same title as the plain one, and comparing
        // its picture with itself would always succeed.
        return rowWhere(
            [&](const QModelIndex& row) { return row != storedRow && row.data().toString() == title; });
    };
    QVERIFY(storedRow.isValid());
    QCOMPARE(storedRow.data().toString(), plain);
    // The same size, background and state for each row, so that two pictures can differ only
    // through the rows themselves.
    const auto painted = [&](const QModelIndex& row) {
        QStyleOptionViewItem option;
        option.initFrom(&outline.view);
        option.rect = QRect(0, 0, 260, 30);
        option.widget = &outline.view;
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        outline.view.itemDelegate()->paint(&painter, option, row);
        return image;
    };
    // The row with the stored title looks exactly like the one titled in plain text.
    const QImage storedImage = painted(storedRow);
    if (plain != stored)
        QCOMPARE(storedImage, painted(titled(plain)));
    // Nor does it look like one showing the other reading of its title.
    if (!notShown.isEmpty()) {
        // The row to differ from has to exist: a picture made from an invalid index would differ
        // as well and prove nothing.
        QVERIFY(titled(notShown).isValid());
        QVERIFY(storedImage != painted(titled(notShown)));
    }
    // An account's row shows its title in capitals.
    account->setTitle(QStringLiteral("FEEDS"));
    // find() matches the title as the model returns it, so each lookup uses the spelling just set.
    // The capitals are therefore made when the cell is painted, and a title that is already in
    // capitals serves as the reference.
    const QImage upper = outline.paintedCell(QStringLiteral("FEEDS"));
    account->setTitle(QStringLiteral("Feeds"));
    QCOMPARE(outline.paintedCell(QStringLiteral("Feeds")), upper);
}

// The selected column is the selection after the click, and subject is the row the menu's commands
// will act on. They differ for an account, which a right click does not select but which still
// becomes the subject.
void TestSourceListViews::contextMenuSelection_data() {
    QTest::addColumn<QString>("clicked"); // empty: below the rows
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("subject");
    QTest::newRow("unselected folder gets selected") << "Feeds/Inbox" << true << "Feeds/Inbox"
                                                     << "Feeds/Inbox";
    QTest::newRow("unselected feed gets selected") << "News/World/Wire" << true << "News/World/Wire"
                                                   << "News/World/Wire";
    QTest::newRow("selected row stays") << "Feeds/Tech/Alpha" << true << "Feeds/Tech/Alpha"
                                        << "Feeds/Tech/Alpha";
    QTest::newRow("account keeps the selection") << "News" << true << "Feeds/Tech/Alpha"
                                                 << "News";
    // With no row under the pointer the selection stays, and the menu's subject falls back to the
    // selected row.
    QTest::newRow("empty space opens nothing") << QString() << false << "Feeds/Tech/Alpha"
                                               << "Feeds/Tech/Alpha";
}

void TestSourceListViews::contextMenuSelection() {
    QFETCH(QString, clicked);
    QFETCH(bool, menu);
    QFETCH(QString, selected);
    QFETCH(QString, subject);
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.feeds, seed.news});
    QMenu folderMenu;
    // The items are told apart by tag alone; their texts serve no check.
    for (int tag : {401, 403, 404, 405, 406}) {
        QAction* item = folderMenu.addAction(QStringLiteral("Item %1").arg(tag));
        menutags::setTag(item, tag);
    }
    outline.view.setOutlineMenu(&folderMenu);
    outline.select(QStringLiteral("Feeds/Tech/Alpha"));
    // For empty space, a point 5 pixels above the bottom of the viewport. This relies on the
    // seed's eight rows ending well above it.
    const QPoint position = clicked.isEmpty() ? QPoint(20, outline.view.viewport()->height() - 5)
                                              : outline.view.visualRect(outline.find(clicked)).center();
    QMenu* shown = outline.view.menuForPosition(position);
    QCOMPARE(shown != nullptr, menu);
    QCOMPARE(outline.selectedPath(), selected);
    const QModelIndex subjectRow = outline.find(subject);
    QCOMPARE(outline.view.itemForMenuIndex(), subjectRow);
    // The index and the object must name the same row, as a command may use either one.
    QCOMPARE(quintptr(outline.view.itemForMenu()),
             subjectRow.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>());
    if (!shown)
        return;
    QStringList visible;
    // Unwanted items are hidden, not removed, so the actions are filtered by visibility. Each
    // click that opens a menu, be it on a folder, a feed or an account, has to hide 404 and 405
    // and keep the order of the others.
    for (QAction* item : shown->actions())
        if (item->isVisible())
            visible.append(QString::number(menutags::tag(item)));
    QCOMPARE(visible, (QStringList{"401", "403", "406"}));
}

void TestSourceListViews::arrowKeys_data() {
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("control");
    QTest::addColumn<QString>("selectedAfter");
    QTest::addColumn<bool>("techExpanded");
    // QTreeView by itself lets Left collapse a branch or go to its parent. These two rows require
    // the view to withhold that unless Control is held.
    QTest::newRow("left alone does nothing")
        << "Feeds/Tech/Alpha" << int(Qt::Key_Left) << false << "Feeds/Tech/Alpha" << true;
    QTest::newRow("left alone on a folder does nothing")
        << "Feeds/Tech" << int(Qt::Key_Left) << false << "Feeds/Tech" << true;
    QTest::newRow("ctrl+left on a feed selects its folder")
        << "Feeds/Tech/Alpha" << int(Qt::Key_Left) << true << "Feeds/Tech" << true;
    QTest::newRow("ctrl+left on an expanded folder collapses it")
        << "Feeds/Tech" << int(Qt::Key_Left) << true << "Feeds/Tech" << false;
    // The parent here is an account, which this key does not select, unlike the feed folder above
    // Alpha.
    QTest::newRow("ctrl+left under an account stays")
        << "Feeds/Inbox" << int(Qt::Key_Left) << true << "Feeds/Inbox" << true;
    QTest::newRow("ctrl+right on an expanded folder")
        << "Feeds/Tech" << int(Qt::Key_Right) << true << "Feeds/Tech" << true;
}

// The first half sends the table's key and checks selection, folder state and that no request to
// move right was sent. The second half is the same for each data row and covers reopening a
// folder.
void TestSourceListViews::arrowKeys() {
    QFETCH(QString, selected);
    QFETCH(int, key);
    QFETCH(bool, control);
    QFETCH(QString, selectedAfter);
    QFETCH(bool, techExpanded);
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.feeds});
    QVERIFY(outline.show());
    outline.select(selected);
    // Attached before the key press so that it catches a signal sent during it. The count must
    // still be 0 at the end of the table's part, even for Ctrl+Right on a folder that is already
    // open.
    QSignalSpy right(&outline.view, &QVServicesOutlineView::rightArrowPressed);
    QTest::keyClick(&outline.view, Qt::Key(key), control ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(outline.selectedPath(), selectedAfter);
    QCOMPARE(outline.view.isExpanded(outline.find(QStringLiteral("Feeds/Tech"))), techExpanded);
    QCOMPARE(right.count(), 0);

    // Ctrl+Right opens a collapsed folder again; Right alone goes on to the article list.
    outline.view.collapse(outline.find(QStringLiteral("Feeds/Tech")));
    outline.select(QStringLiteral("Feeds/Tech"));
    // Returns true only if it opened something, so the second call, on the folder now open, has to
    // return false.
    QVERIFY(outline.view.expandNodeIfPossible());
    QVERIFY(outline.view.isExpanded(outline.find(QStringLiteral("Feeds/Tech"))));
    QVERIFY(!outline.view.expandNodeIfPossible());
    // The counter was 0 up to here, so the 1 below comes from this key press alone and not from
    // the calls to expandNodeIfPossible().
    QTest::keyClick(&outline.view, Qt::Key_Right);
    QCOMPARE(right.count(), 1);
}

void TestSourceListViews::emptyOutlineShowsTheFrame() {
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    // Counts the pixel lines in the lower half of the viewport where something other than
    // background lies at x 9 to 11. The inner loop stops at the first such pixel, so a line counts
    // once however thick the stroke is.
    const auto frameShown = [](QVServicesOutlineView& view) {
        const QImage image = view.viewport()->grab().toImage();
        // Sampled near the bottom centre, away from the left edge that is examined.
        const QColor background = image.pixelColor(image.width() / 2, image.height() - 3);
        // The dashed left edge, ten points in, below any row.
        int marked = 0;
        for (int y = image.height() / 2; y < image.height() - 20; ++y)
            for (int x = 9; x <= 11; ++x)
                if (image.pixelColor(x, y).rgb() != background.rgb()) {
                    ++marked;
                    break;
                }
        return marked;
    };
    Outline empty({});
    QVERIFY(empty.show());
    // The number of lines frameShown() looks at. For a viewport 600 high these are the lines from
    // 300 to 579, 280 in all; with two thirds of them drawn about 187 are marked, well over the
    // limit of 140.
    const int height = empty.view.viewport()->height() / 2 - 20;
    // Dashes of 4 with gaps of 2: about two thirds of the edge is drawn.
    QVERIFY2(frameShown(empty.view) > height / 2, qPrintable(QString::number(frameShown(empty.view))));
    Outline rows({seed.feeds});
    QVERIFY(rows.show());
    QCOMPARE(frameShown(rows.view), 0);
}

void TestSourceListViews::feedIconBecomesItsFavicon() {
    SourceListFixture f;
    FakeHttpServer server;
    QByteArray png;
    redPng(&png);
    // The page names no icon, which leaves /favicon.ico as the one address on this server that has
    // an image.
    server.route("GET", "/", FakeHttpReply::text("<html></html>", "text/html"));
    server.route("GET", "/favicon.ico", FakeHttpReply::text(png, "image/png"));
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("favicon")));
    UserDefaults settings(folder.filePath(QStringLiteral("settings.ini")));
    settings.registerDefaults({{QStringLiteral("Favicons"), QVariantMap()}});
    // A temporary folder, fresh settings and a new cache make sure that no icon is known
    // beforehand. Loader, provider and outline are declared in the order in which each uses the
    // one before, so they are also destroyed in the right order.
    QVFaviconImageLoader loader(folder.path(), settings, std::make_shared<QVFaviconCache>());
    QVFaviconProvider provider(&loader);
    Account* account = f.feedAccount();
    account->setIs_expanded(true);
    Feed* site = f.feed(account, QStringLiteral("Site"), 0);
    site->setFeed_link(server.url(QStringLiteral("/feed.xml")).toString());
    QVERIFY(f.save());
    Outline outline({account}, &provider);
    const QModelIndex row = outline.find(QStringLiteral("Feeds/Site"));
    const QString iconName = row.data(ServicesOutlineViewController::IconNameRole).toString();
    QVERIFY(!iconName.isEmpty());
    const QImage framedDefault = imagefilters::faviconWithBorder(AppImages::image(iconName));
    // Asked for before the outline is shown or events are run: until a favicon is there, iconFor()
    // has to answer with the default icon in the same frame that favicons get.
    QCOMPARE(outline.view.rowDelegate()->cellView()->iconFor(row, false), framedDefault);

    // Shown: the default icon first, then the favicon once loaded, without any other event.
    QVERIFY(outline.show());
    const QRect rect = outline.view.visualRect(row);
    // The middle of the icon is sampled so that the border around it plays no part.
    const QPoint iconCenter(rect.left() + servicescells::IconLeft + servicescells::IconSize / 2,
                            rect.center().y());
    QTRY_COMPARE_WITH_TIMEOUT(outline.view.viewport()->grab().toImage().pixelColor(iconCenter),
                              QColor(Qt::red), 10000);
    const QImage icon = outline.view.rowDelegate()->cellView()->iconFor(row, false);
    // The 16 by 16 picture comes back framed as 22 by 22, which makes (11, 11) its middle.
    QCOMPARE(icon.size(), QSize(22, 22));
    QCOMPARE(icon.pixelColor(11, 11), QColor(Qt::red));
}

void TestSourceListViews::accountErrorMarkerShowsTheError() {
    SourceListFixture f;
    Seed seed(f);
    // The description has to end up as the message box's main text and the suggestion as its
    // informative text.
    seed.feeds->setSyncError(Error::make(QStringLiteral("com.corvalen.Skimlark"), 100,
                                         QStringLiteral("Could not connect to the server."),
                                         QStringLiteral("Check the network.")));
    QVERIFY(f.save());
    Outline outline({seed.feeds});
    QVERIFY(outline.show());
    const QRect marker = QVServicesHeaderCellView::errorMarkerRect(
        outline.view.visualRect(outline.find(QStringLiteral("Feeds"))));
    // The click has to return while the box is open. A box running its own event loop inside the
    // click would hold the test here until someone closed it.
    QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {}, marker.center());
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        // The view gives no access to its box, so it is looked for among the application's
        // top-level windows, repeatedly, as it may open only after some events.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        return box != nullptr;
    }));
    QCOMPARE(box->text(), QStringLiteral("Could not connect to the server."));
    QCOMPARE(box->informativeText(), QStringLiteral("Check the network."));
    box->close();
}

void TestSourceListViews::paintingReadsNoStore() {
    SourceListFixture f;
    Seed seed(f);
    Account* smart = f.account(Account::SmartFolders);
    smart->setTitle(QStringLiteral("Smart"));
    smart->setIs_expanded(true);
    f.smartFolder(smart, QStringLiteral("Recent"));
    f.file(seed.feeds, seed.tech, 3, 2);
    QVERIFY(f.save());
    Outline outline({smart, seed.feeds, seed.news});
    QVERIFY(outline.show());
    // Paints everything once before the count is taken, so that what the first painting has to
    // fetch is not held against the later ones.
    outline.view.viewport()->repaint();
    PersistentStore* store = f.coordinator->firstStore();
    // The check compares the number of selects before and after repainting. A single read made
    // from a cell's painting would raise it.
    const quint64 before = store->selectCount();
    // Every row painted again, selected and not, focused and not.
    outline.select(QStringLiteral("Feeds/Tech/Alpha"));
    outline.view.viewport()->repaint();
    outline.view.setFocus();
    outline.view.viewport()->grab();
    QCOMPARE(store->selectCount(), before);
}

void TestSourceListViews::accountDisclosureAtTheRightEdge() {
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.feeds, seed.news});
    QVERIFY(outline.show());
    const QModelIndex feeds = outline.find(QStringLiteral("Feeds"));
    const QRect row = outline.view.visualRect(feeds);
    // No branch space before an account row: its icon starts the row.
    QCOMPARE(row.left(), 0);
    const QRect triangle = QVServicesHeaderCellView::disclosureRect(row);
    // QRect::right() is the last pixel inside the rectangle. For a row 320 wide at 0 this is 309,
    // which leaves 10 pixels, 310 to 319, to the right of the triangle.
    QCOMPARE(triangle.right(), row.left() + row.width() - 25 + 14);
    // Both are clicked in the same row and do different things, so they must not overlap.
    QVERIFY(!triangle.intersects(QVServicesHeaderCellView::errorMarkerRect(row)));

    // A click beside the triangle leaves the account open; on it, it closes and opens again.
    QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {}, QPoint(row.left() + 5, row.center().y()));
    QVERIFY(outline.view.isExpanded(feeds));
    QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {}, triangle.center());
    QVERIFY(!outline.view.isExpanded(feeds));
    // Closing the row has to reach the account's stored flag as well as the view. The other
    // account stays open, as the line below checks.
    QVERIFY(!seed.feeds->is_expanded());
    QVERIFY(outline.view.isExpanded(outline.find(QStringLiteral("News"))));
    QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {}, triangle.center());
    QVERIFY(outline.view.isExpanded(feeds));
    QVERIFY(seed.feeds->is_expanded());
}

void TestSourceListViews::selectionFollowsTheFocus() {
    // Selects a fixed theme and has the manager take it up before colours are read, so that the
    // expected and the painted colours come from the same one.
    UserDefaults::standardUserDefaults().setInteger(0, QStringLiteral("ArticleThemeIndex"));
    QVColorThemeManager::sharedManager().resetColorTheme();
    const auto sidebar = [](const char* key) {
        return QVColorThemeManager::sharedManager()
            .colorForKey(QString::fromLatin1(key), QStringLiteral("Sidebar"))
            .rgb();
    };
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.feeds});
    QVERIFY(outline.show());
    // A widget has the focus only while its window is active, so without this wait the hasFocus()
    // check could not succeed.
    QVERIFY(QTest::qWaitForWindowActive(&outline.view));
    outline.select(QStringLiteral("Feeds/Tech/Alpha"));
    const QRect cell = outline.view.visualRect(outline.find(QStringLiteral("Feeds/Tech/Alpha")));
    // The top and bottom lines, under the title and under the branch space left of it alike.
    const auto lines = [&] {
        const QImage image = outline.view.viewport()->grab().toImage();
        QList<QRgb> found;
        // Gives top and bottom at x 2, in the branch space, then top and bottom at 150 inside the
        // cell. The expected lists repeat their pair of colours for this reason.
        for (int x : {2, cell.left() + 150})
            found << image.pixelColor(x, cell.top()).rgb() << image.pixelColor(x, cell.bottom()).rgb();
        return found;
    };
    const QRgb top = sidebar("selection-background-top-line-color");
    const QRgb bottom = sidebar("selection-background-bottom-line-color");
    const QRgb inactiveTop = sidebar("inactive-selection-background-top-line-color");
    const QRgb inactiveBottom = sidebar("inactive-selection-background-bottom-line-color");
    // If a theme used the same colours for both states, the comparisons below would pass without
    // showing any change.
    QVERIFY(top != inactiveTop && bottom != inactiveBottom);

    outline.view.setFocus();
    QTRY_VERIFY(outline.view.hasFocus());
    // Polled because focus changes take effect through events. Focus is taken, given up and taken
    // again, so that both directions of the change are covered.
    QTRY_COMPARE(lines(), (QList<QRgb>{top, bottom, top, bottom}));
    outline.view.clearFocus();
    QTRY_COMPARE(lines(), (QList<QRgb>{inactiveTop, inactiveBottom, inactiveTop, inactiveBottom}));
    outline.view.setFocus();
    QTRY_COMPARE(lines(), (QList<QRgb>{top, bottom, top, bottom}));
}

void TestSourceListViews::folderTagSwitchSlides_data() {
    QTest::addColumn<bool>("tags");
    QTest::addColumn<int>("direction"); // where the old rows go: -1 left, 1 right
    QTest::newRow("tags come in from the right") << true << -1;
    QTest::newRow("folders come in from the left") << false << 1;
}

void TestSourceListViews::folderTagSwitchSlides() {
    QFETCH(bool, tags);
    QFETCH(int, direction);
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.feeds});
    // A switch needs something to switch from, so for the change to folders the outline starts out
    // showing tags.
    if (!tags)
        outline.controller.setDisplayTokens(true);
    QVERIFY(outline.show());
    // Waits until no layer from the preparation is left, as the check below expects exactly one.
    QTRY_VERIFY(outline.view.viewport()->findChildren<SnapshotLayer*>().isEmpty());
    outline.controller.setDisplayTokens(tags);
    QCOMPARE(outline.controller.displayTokens(), tags);
    // Looked for right after the switch without running events, so the layer has to be put in
    // place by setDisplayTokens() itself.
    const QList<SnapshotLayer*> layers = outline.view.viewport()->findChildren<SnapshotLayer*>();
    QCOMPARE(layers.size(), 1);
    // The layer is deleted when the slide ends. The guarded pointer then becomes null, which is
    // how the last check sees that it has gone.
    QPointer<SnapshotLayer> layer = layers.first();
    QCOMPARE(layer->size(), outline.view.viewport()->size());
    // Multiplying by the direction lets one check serve both ways: with -1 an x of -21 gives 21
    // and passes, while a move to the right would stay below zero.
    QTRY_VERIFY(layer && layer->x() * direction > 20);
    QCOMPARE(layer->y(), 0);
    // Gone once the slide has run its 0.3 s.
    QTRY_VERIFY_WITH_TIMEOUT(!layer, 2000);
}

// Each row's badge as its cell paints it in the shown outline: the row's unread count, or for a
// smart folder set to count its matches the number of them; none with nothing to count or with the
// count setting off. The same after a sync's batch marks items and after the store is opened again.
void TestSourceListViews::badgesShowUnreadCounts_data() {
    QTest::addColumn<qint64>("displayIndex"); // "BookmarkCountDisplayIndex"
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("afterBatch"); // and after the restart
    // Tech starts at 2 + 1 = 3, and at 4 once Gamma has a second unread story. The Inbox drops
    // from 3 to 0, shown as no badge. The smart folder that counts matches stays at 3 + 2 = 5,
    // because reading an item does not take it out of the folder.
    const struct {
        const char* name;
        const char* path;
        const char* start;
        const char* afterBatch;
    } rows[] = {
        {"feed folder", "Feeds/Tech", "3", "4"},
        {"feed", "Feeds/Tech/Alpha", "2", "2"},
        {"feed with a story marked unread", "Feeds/Tech/Gamma", "1", "2"},
        {"folder, all marked read", "Feeds/Inbox", "3", ""},
        {"smart folder counting unread, all marked read", "Smart/Unread", "3", ""},
        {"smart folder counting matches", "Smart/Matches", "5", "5"},
    };
    // Runs the six cases twice. With the setting at 0 the same data is built and changed, but each
    // badge is expected to be empty.
    for (qint64 displayIndex : {1, 0})
        for (const auto& row : rows)
            QTest::addRow("%s%s", row.name, displayIndex ? "" : ", counts off")
                << displayIndex << QString::fromLatin1(row.path)
                << QString::fromLatin1(displayIndex ? row.start : "")
                << QString::fromLatin1(displayIndex ? row.afterBatch : "");
}

void TestSourceListViews::badgesShowUnreadCounts() {
    QFETCH(qint64, displayIndex);
    QFETCH(QString, path);
    QFETCH(QString, start);
    QFETCH(QString, afterBatch);
    SourceListFixture f;
    UserDefaults::standardUserDefaults().setInteger(displayIndex,
                                                    QStringLiteral("BookmarkCountDisplayIndex"));
    // A store file, opened again for the restart.
    const QString file = QDir(f.dir.path()).filePath(QStringLiteral("Skimlark.sqlite"));
    // Serves as both the first opening and the restart. The context goes first because it points
    // to the coordinator that is replaced next. Objects obtained from the old context must not be
    // used after this call.
    const auto open = [&] {
        f.main.reset();
        f.coordinator = std::make_unique<PersistentStoreCoordinator>(f.model);
        // A static call, so the counts it drops belong to no single context. After it, badges have
        // to come from the store's contents and not from what was remembered before.
        Account::dropUnreadFeedCounts();
        Error error;
        if (!f.coordinator->addPersistentStoreWithType(PersistentStore::SQLiteStoreType, file, &error))
            return false;
        f.main = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        f.main->setPersistentStoreCoordinator(f.coordinator.get());
        // Where a save meets values that changed in the store, the stored ones win. That keeps the
        // save after the batch from putting back the old read marks.
        f.main->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyStoreTrump);
        return true;
    };
    QVERIFY(open());
    // Feeds: Tech (Alpha: two unread, one read; Gamma: one unread, two read), Inbox (three unread,
    // two read). Smart: two folders of the Inbox's items, counting unread items or matches.
    Seed seed(f);
    // Position 4 is Gamma's second story, one of its two read ones, so marking it unread raises
    // Gamma from 1 to 2.
    Bookmark* readInGamma = techStories(f, seed).at(4);
    f.file(seed.feeds, seed.inbox, 3, 2);
    Account* smart = f.account(Account::SmartFolders);
    smart->setTitle(QStringLiteral("Smart"));
    smart->setIs_expanded(true);
    QList<SmartFolder*> smartFolders;
    for (const QString& title : {QStringLiteral("Unread"), QStringLiteral("Matches")}) {
        SmartFolder* folder = f.smartFolder(smart, title, 10 + smartFolders.size());
        folder->setPredicate(Predicate::parse(QStringLiteral("ANY folders.folder_id == 'inbox'")));
        // Here 0 makes the badge count unread items and 1 makes it count matches. The first folder
        // of the loop, Unread, gets 0 and the second gets 1.
        folder->setBadgeIndex(smartFolders.isEmpty() ? 0 : 1);
        smartFolders.append(folder);
    }
    QVERIFY(f.save());
    // Done between two saves: the items are in the store before the smart folders are rearranged,
    // and what that changes is saved too, so that the reopened store has it.
    for (SmartFolder* folder : std::as_const(smartFolders))
        folder->rearrangeContent();
    QVERIFY(f.save());
    // The batch runs on another thread and names its rows by identifier. The objects themselves
    // belong to this thread's context and are not passed on.
    QList<ManagedObjectID> unreadInInbox;
    for (ManagedObject* b : seed.inbox->toMany(QStringLiteral("bookmarks")))
        if (!b->valueForKey(QStringLiteral("is_archived")).toBool())
            unreadInInbox.append(b->objectID());
    QCOMPARE(unreadInInbox.size(), 3);
    const ManagedObjectID storyToMarkUnread = readInGamma->objectID();

    const QString title = path.section(QLatin1Char('/'), -1);
    // The badge is painted before the title. Without a badge the title must be the only text, so
    // an empty badge string painted by mistake would fail too.
    const auto shown = [&](const QString& badge) {
        return badge.isEmpty() ? QStringList{title} : QStringList{badge, title};
    };
    {
        // This outline lives in its own block so that it is gone before open() destroys the
        // context its rows refer to.
        Outline outline({smart, seed.feeds});
        QVERIFY(outline.show());
        QVERIFY(outline.find(path).isValid());
        QCOMPARE(painted(outline, path), shown(start));

        // A sync marks the Inbox's unread items read and one of Gamma's read stories unread.
        BatchRequest batch;
        batch.update({Bookmark::EntityName, {}, unreadInInbox, {{QStringLiteral("is_archived"), true}}});
        batch.update(
            {FeedStory::EntityName, {}, {storyToMarkUnread}, {{QStringLiteral("is_archived"), false}}});
        bool written = false;
        std::thread sync([&] { written = f.main->executeBatchRequest(batch); });
        // Joined before the result is read, so the two threads never touch it at once. Waiting
        // here runs no events; whatever the batch posts to this thread is handled by the polling
        // below.
        sync.join();
        QVERIFY(written);
        QTRY_COMPARE_WITH_TIMEOUT(painted(outline, path), shown(afterBatch), 10000);
        QVERIFY(f.save());
    }

    // Taken while the accounts still exist. After open() the seed's pointers are stale, and the
    // identifiers are the way to the same accounts in the new context.
    const ManagedObjectID smartID = smart->objectID(), feedsID = seed.feeds->objectID();
    QVERIFY(open());
    auto* smartAgain = dynamic_cast<Account*>(f.main->existingObjectWithID(smartID));
    auto* feedsAgain = dynamic_cast<Account*>(f.main->existingObjectWithID(feedsID));
    QVERIFY(smartAgain && feedsAgain);
    Outline outline({smartAgain, feedsAgain});
    QVERIFY(outline.show());
    // Compared at once, without polling: after a restart the first painting already has to show
    // the right count.
    QCOMPARE(painted(outline, path), shown(afterBatch));
}

// A feed folder's badge is its feeds' unread counts added up: painted again with nothing changed,
// it asks no feed again; it follows a story read, a feed leaving the folder and a feed's count
// taken afresh.
void TestSourceListViews::feedFolderBadgeAddsItsFeedsOnce_data() {
    // The badge starts at 2 + 1 = 3. Reading one of Alpha's stories takes away 1, and so does
    // moving Gamma out with its single unread story. A fresh count of unchanged stories has to
    // arrive at 3 again.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("badge");
    QTest::newRow("nothing") << ""
                             << "3";
    QTest::newRow("a story of Alpha read") << "read"
                                           << "2";
    QTest::newRow("Gamma out of Tech") << "move"
                                       << "2";
    QTest::newRow("Gamma's count taken afresh") << "refresh"
                                                << "3";
}

void TestSourceListViews::feedFolderBadgeAddsItsFeedsOnce() {
    QFETCH(QString, change);
    QFETCH(QString, badge);
    SourceListFixture f;
    // The factory has to be replaced before the Seed creates its feeds, since feeds made earlier
    // would not count their reads. The model hands out its descriptions as const, hence the cast.
    const_cast<EntityDescription*>(f.model->entity(Feed::EntityName))->setFactory([] {
        return new CountedFeed;
    });
    UserDefaults::standardUserDefaults().setInteger(1, QStringLiteral("BookmarkCountDisplayIndex"));
    // Tech: Alpha with two unread stories and one read, Gamma with one unread and two read.
    Seed seed(f);
    Bookmark* unreadInAlpha = techStories(f, seed).at(0);
    QVERIFY(f.save());
    Outline outline({seed.feeds});
    QVERIFY(outline.show());
    const QString tech = QStringLiteral("Feeds/Tech");
    QCOMPARE(painted(outline, tech), (QStringList{QStringLiteral("3"), QStringLiteral("Tech")}));
    // Set to zero after the first painting, which may ask the feeds to build the sum. The three
    // paintings that follow must do without them.
    CountedFeed::reads = 0;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(painted(outline, tech), (QStringList{QStringLiteral("3"), QStringLiteral("Tech")}));
    QCOMPARE(CountedFeed::reads, 0);

    if (change == QLatin1String("read"))
        unreadInAlpha->setValueForKey(true, QStringLiteral("is_archived"));
    else if (change == QLatin1String("move"))
        seed.gamma->removeFeedFoldersObject(seed.tech);
    else if (change == QLatin1String("refresh"))
        seed.gamma->refresh();
    // Has the context send out its collected changes now, so the badge is first checked on the
    // unsaved change and then once more after the save.
    f.main->processPendingChanges();
    QTRY_COMPARE_WITH_TIMEOUT(painted(outline, tech), (QStringList{badge, QStringLiteral("Tech")}), 10000);
    QVERIFY(f.save());
    QTRY_COMPARE_WITH_TIMEOUT(painted(outline, tech), (QStringList{badge, QStringLiteral("Tech")}), 10000);
}

// A store-wide mark has thousands of feeds counted again, a few at a time over many turns after the
// batch's notice: the view is told to paint the folder again once the counts have landed, not only
// when the notice came.
void TestSourceListViews::badgesRepaintedAfterASpreadRecount() {
    SourceListFixture f;
    UserDefaults::standardUserDefaults().setInteger(1, QStringLiteral("BookmarkCountDisplayIndex"));
    Seed seed(f);
    techStories(f, seed);
    constexpr int MoreFeeds = 1500;
    // Positions start at 2 because Alpha and Gamma hold 0 and 1. Each added feed has one unread
    // story, so the folder starts at 3 + 1500 = 1503.
    for (int i = 0; i < MoreFeeds; ++i)
        story(f.main.get(), f.feed(seed.feeds, QStringLiteral("Feed %1").arg(i), 2 + i, seed.tech), false);
    QVERIFY(f.save());
    Outline outline({seed.feeds});
    QVERIFY(outline.show());
    const QString tech = QStringLiteral("Feeds/Tech");
    QCOMPARE(painted(outline, tech), (QStringList{QString::number(3 + MoreFeeds), QStringLiteral("Tech")}));
    // The badge the row shows the last time the view was told to paint it again.
    QString toldBadge = QStringLiteral("none");
    const QModelIndex techIndex = outline.find(tech);
    connect(&outline.controller, &QAbstractItemModel::dataChanged,
            [&](const QModelIndex& from, const QModelIndex& to) {
                // A notice covers a range of rows under one parent, so Tech is included when the
                // parent is the same and its row lies between the first and the last. The badge is
                // read at that moment, as a view repainting then would see it.
                if (from.parent() == techIndex.parent() && from.row() <= techIndex.row() &&
                    techIndex.row() <= to.row())
                    toldBadge = techIndex.data(ServicesOutlineViewController::BadgeTextRole).toString();
            });

    BatchRequest batch;
    // Names no identifiers, only a predicate, so it marks every unread story in the store as read.
    batch.update({FeedStory::EntityName, Predicate::parse(QStringLiteral("is_archived == NO")), {},
                  {{QStringLiteral("is_archived"), true}}});
    bool written = false;
    std::thread sync([&] { written = f.main->executeBatchRequest(batch); });
    sync.join();
    QVERIFY(written);
    // First waits until the count itself has reached 0, then separately until a notice has come
    // with the empty badge. The count may be right in the model before the view hears of it, and
    // it is this last notice the test is about.
    QTRY_COMPARE_WITH_TIMEOUT(techIndex.data(ServicesOutlineViewController::BookmarkCountRole).toLongLong(), 0,
                              20000);
    QTRY_COMPARE_WITH_TIMEOUT(toldBadge, QString(), 10000);
    QCOMPARE(painted(outline, tech), QStringList{QStringLiteral("Tech")});
}

// Counts that move have the rows shown painted again; a closed folder's feeds are not shown, and
// making their nodes for it cost every feed of the store after each mark.
void TestSourceListViews::countsRepaintLeavesClosedFoldersUnmade() {
    SourceListFixture f;
    UserDefaults::standardUserDefaults().setInteger(1, QStringLiteral("BookmarkCountDisplayIndex"));
    Seed seed(f);
    const QList<Bookmark*> stories = techStories(f, seed);
    QVERIFY(f.save());
    Outline outline({seed.feeds});
    QVERIFY(outline.show());
    // Added after the outline has expanded its rows and never marked as expanded, so it stays
    // closed. The reload below gives it a row.
    FeedFolder* closed =
        seed.feeds->addFeedFolderWithTitle(QStringLiteral("Closed"), 2, QStringLiteral("closed"));
    story(f.main.get(), f.feed(seed.feeds, QStringLiteral("Delta"), 0, closed), false);
    QVERIFY(f.save());
    outline.controller.reloadNodes();
    const QModelIndex closedIndex = outline.find(QStringLiteral("Feeds/Closed"));
    QVERIFY(closedIndex.isValid());
    QVERIFY(!outline.view.isExpanded(closedIndex));
    const QString tech = QStringLiteral("Feeds/Tech");
    QTRY_COMPARE_WITH_TIMEOUT(painted(outline, tech), (QStringList{QStringLiteral("3"), QStringLiteral("Tech")}),
                              10000);

    // The account's rows are told to paint again once the counts have moved.
    bool told = false;
    // Kept so that the handler accepts notices about the account's direct children only, the level
    // at which Tech lies.
    const QModelIndex account = closedIndex.parent();
    connect(&outline.controller, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from) {
        const QVariant badge = outline.find(tech).data(ServicesOutlineViewController::BadgeTextRole);
        // Stays true once set. Notices that come while the badge still says 3 do not count; one
        // has to arrive when it already says 2. The lookup asks for the children of the root and
        // of Feeds only, so it does not itself touch the closed folder's feeds.
        told = told || (from.parent() == account && badge == QStringLiteral("2"));
    });
    // One of Alpha's two unread stories, which takes Tech from 3 to 2 and leaves the closed
    // folder's count alone.
    stories.first()->setValueForKey(true, QStringLiteral("is_archived"));
    QVERIFY(f.save());
    QTRY_VERIFY_WITH_TIMEOUT(told, 10000);
    QCOMPARE(painted(outline, tech), (QStringList{QStringLiteral("2"), QStringLiteral("Tech")}));
    // Delta's unread story is counted although its node has not been made, so the badge of a
    // closed folder cannot depend on its child nodes.
    QCOMPARE(closedIndex.data(ServicesOutlineViewController::BadgeTextRole).toString(), QStringLiteral("1"));
    QVERIFY(!outline.controller.nodeForIndex(closedIndex)->hasBuiltChildNodes());
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the test class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestSourceListViews)
#include "tst_sourcelistviews.moc"
