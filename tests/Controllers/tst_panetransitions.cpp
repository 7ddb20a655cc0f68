/*
 * Drives PaneTransitions in a real main window whose web views are plain coloured widgets, and
 * checks pane slides and cross-fades both while they run and after they end. Window wires the
 * nested splitters, lists, settings and FakePane together; a test shows it, makes requests and
 * calls settle() to wait for the end. The live layout changes as soon as a request is made, while
 * a TransitionOverlay shows pictures above it, so tests inspect the overlay first and the widgets,
 * focus and flags afterwards. Colours tell the pictures apart: FakePane paints its snapshots
 * differently from the widgets they stand for.
 */
#include "ArticleViewControllerDelegate.h"
#include "CommandTarget.h"
#include "MainWindowPaneLayout.h"
#include "PaneTransitions.h"
#include "SnapshotLayer.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QMainWindow>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The expected slide distances come from these: folders 200 + 5 = 205, list 300 + 5 = 305, both
// 510. Window::show() lays the panes out to match, so the two must change together.
constexpr int Divider = 5;
constexpr int FoldersWidth = 200;
constexpr int ListWidth = 300;

using WebView = ArticlePane::WebView;

// A widget of one colour, standing in for a web view.
QWidget* colouredView(const QString& name, const QColor& colour) {
    // Created without a parent; the layout it is added to gives it one, and with that an owner.
    // StrongFocus lets the transitions move the focus here, and without autoFillBackground the
    // palette colour would not be painted.
    auto* view = new QWidget;
    view->setObjectName(name);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, colour);
    view->setPalette(palette);
    return view;
}

// The article pane with two plain widgets in its web views' place; a view marked blank pictures as
// nothing, as a web view that has not painted yet.
class FakePane : public ArticlePane, public ArticlePaneKeys, public ArticleViewControllerDelegate, public CommandTarget {
public:
    // The member initialisers have run by now, so both views and m_view exist. The browser starts
    // hidden, which makes "article" the web view shown at the start of each test.
    FakePane() {
        m_view->setObjectName(QStringLiteral("articlePane"));
        auto* stack = new QVBoxLayout(m_view);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->addWidget(article);
        stack->addWidget(browser);
        browser->hide();
    }
    // Deletes the view only while nothing owns it. Once in a splitter it belongs to the window,
    // and if the window went first the QPointer is already null.
    ~FakePane() override {
        if (m_view && !m_view->parent())
            delete m_view;
    }

    QWidget* article = colouredView(QStringLiteral("article"), Qt::darkGreen);
    QWidget* browser = colouredView(QStringLiteral("browser"), Qt::darkBlue);
    // Both arrays are indexed by int(WebView), article first. Tests may change them between
    // requests to alter what the next snapshot gives.
    bool blank[2] = {false, false};
    QColor pictured[2] = {Qt::yellow, Qt::cyan};
    ArticlePaneWindowDelegate* windowDelegate = nullptr;

    QWidget* view() const override { return m_view; }
    void loadView() override {}
    bool isViewLoaded() const override { return true; }
    ArticleViewControllerDelegate& delegate() override { return *this; }
    CommandTarget& commandTarget() override { return *this; }
    void themeChanged() override {}
    void print(QWidget*) override {}
    void setAddSubscriptionForUrl(std::function<void(const QString&)>) override {}
    ArticleViewController* articleViewController() const override { return nullptr; }
    // Anything other than Article means the browser, so visibility, snapshots and page lookups all
    // go through one mapping.
    QWidget* webView(WebView which) const override { return which == WebView::Article ? article : browser; }
    void setWebViewVisible(WebView which, bool visible) override { webView(which)->setVisible(visible); }
    // A picture of one colour of its own, unlike the widget's.
    QPixmap snapshotOfWebView(WebView which) const override {
        // A null pixmap is how a web view reports that it has nothing to show.
        if (blank[int(which)])
            return {};
        // One uniform colour over the widget's full size, so a test can sample any point of the
        // picture and still know which view it came from.
        QPixmap picture(webView(which)->size());
        picture.fill(pictured[int(which)]);
        return picture;
    }
    void setWindowDelegate(ArticlePaneWindowDelegate* delegate) override { windowDelegate = delegate; }

    // The window's keys are not part of these tests.
    ArticlePaneKeys& keys() override { return *this; }
    bool hasArticle() const override { return false; }
    bool isExternalBrowserVisible() const override { return browser->isVisible(); }
    void closeExternalBrowser() override {}
    void viewOriginal() override {}
    void updateHoveredLink() override {}
    QWidget* pageView(Page page) const override { return webView(page); }
    ScrollPosition scrollPosition(Page) const override { return {}; }
    void scrollByPage(Page, bool) override {}
    bool arrowPressed(Qt::Key, Page) override { return false; }

    void articleDidReloaded() override {}
    void openInBrowser() override {}
    void setTextOfBackgroundView(const QString&) override {}
    Bookmark* bookmark() const override { return nullptr; }
    void setBookmark(Bookmark*) override {}
    QString searchKeyword() const override { return {}; }
    void setSearchKeyword(const QString&) override {}

    bool respondsToAction(const QString&) const override { return false; }
    bool validateMenuItem(QAction*) override { return false; }
    void performAction(const QString&, QAction*) override {}

private:
    // The window takes the pane's view along when it goes.
    QPointer<QWidget> m_view = new QWidget;
};

// The main window's panes: source list | (article list | article pane), 5-pixel dividers.
struct Window {
    // Member order matters. defaults needs dir's path, and destruction runs backwards: transitions
    // and layout go before the widgets they point to, and window goes before pane, taking the
    // pane's view with it.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("window.ini"))};
    FakePane pane;
    QMainWindow window;
    // The splitters and lists are raw pointers because the window comes to own them through
    // setCentralWidget() and addWidget().
    QSplitter* outer = new QSplitter(Qt::Horizontal);
    QSplitter* inner = new QSplitter(Qt::Horizontal);
    QTreeView* sourceList = new QTreeView;
    QTableView* articleList = new QTableView;
    // Far more rows than fit in a 700-pixel window, so both lists have a use for their vertical
    // scroll bars.
    QStandardItemModel rows{200, 1};
    std::unique_ptr<MainWindowPaneLayout> layout;
    std::unique_ptr<PaneTransitions> transitions;

    // Builds the tree from the inside out: the splitters get their panes before the layout is made
    // from them, and the transitions come last because they take the layout. The object names set
    // here are what focus() reports.
    Window() {
        sourceList->setObjectName(QStringLiteral("sourceList"));
        articleList->setObjectName(QStringLiteral("articleList"));
        sourceList->setModel(&rows);
        articleList->setModel(&rows);
        // Restored as they were, not set to a default.
        articleList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        outer->addWidget(sourceList);
        outer->addWidget(inner);
        inner->addWidget(articleList);
        inner->addWidget(pane.view());
        outer->setHandleWidth(Divider);
        inner->setHandleWidth(Divider);
        window.setCentralWidget(outer);
        layout = std::make_unique<MainWindowPaneLayout>(outer, inner);
        transitions = std::make_unique<PaneTransitions>(
            PaneTransitions::Views{outer, inner, layout.get(), sourceList, articleList}, defaults);
        transitions->setArticlePane(&pane);
        // Short, so that settle() returns quickly. Tests that look at a running transition raise
        // it first.
        transitions->setDurationMs(60);
        // Gives every window the same starting setting; tests and reach() change it later.
        setAutoExpand(false);
    }

    // Shows the window and gives the panes their known widths. Returns false if the window does
    // not become active or the list does not get the focus, so callers wrap it in QVERIFY.
    bool show() {
        window.resize(1200, 700);
        window.show();
        // Focus widgets are reported for an active window only, so the focus checks depend on this
        // wait.
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        // Sizes are set after showing, when the splitter has its real width. The outer one goes
        // first because it decides the inner one's width: at 1200 pixels it gives 200 + 5 + 995,
        // and the inner one then gives 300 + 5 + 690.
        outer->setSizes({FoldersWidth, outer->width() - FoldersWidth - Divider});
        inner->setSizes({ListWidth, inner->width() - ListWidth - Divider});
        // A known starting focus: rows where nothing runs expect it to be still "articleList".
        articleList->setFocus();
        return QTest::qWaitFor([&] { return articleList->hasFocus(); });
    }

    void setAutoExpand(bool on) { defaults.setBool(on, panetransitions::AutoExpandExternalBrowserKey); }

    QList<TransitionOverlay*> overlays() const {
        // Overlays are direct children of the main window, so their positions are in window
        // coordinates. Several can exist at once when one cross-fade starts during another.
        return window.findChildren<TransitionOverlay*>(Qt::FindDirectChildrenOnly);
    }

    // Every transition over: no overlay left, nothing animating.
    bool settle() {
        // Both conditions are needed: a cross-fade does not count as animating focus mode and
        // shows up only through its overlay. Gives up with false after five seconds.
        return QTest::qWaitFor([&] { return !transitions->isAnimatingFocusMode() && overlays().isEmpty(); },
                               5000);
    }

    // Uses isHidden(), which tells whether the view itself was hidden, rather than isVisible(),
    // which also depends on its ancestors. The third answer makes a half-finished switch fail a
    // comparison readably.
    QString shownWebView() const {
        if (!pane.article->isHidden() && pane.browser->isHidden())
            return QStringLiteral("article");
        if (pane.article->isHidden() && !pane.browser->isHidden())
            return QStringLiteral("browser");
        return QStringLiteral("both or neither");
    }

    QString focus() const {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget->objectName() : QStringLiteral("none");
    }

    // Maps the names in the data tables to calls. An unknown name is recorded as a failure, but
    // QFAIL returns from this function only, so the calling test carries on.
    void request(const QString& name) {
        if (name == u"showBrowser")
            transitions->showExternalBrowser();
        else if (name == u"hideBrowser")
            transitions->hideExternalBrowser();
        else if (name == u"toggleFocus")
            transitions->toggleFocusMode();
        else if (name == u"hideFolders")
            transitions->hideFoldersPane();
        else if (name == u"showFolders")
            transitions->showFoldersPane();
        else
            QFAIL(qPrintable(QStringLiteral("no such request: ") + name));
    }

    // Reaches a layout through the transitions themselves.
    bool reach(const QString& state) {
        // "on" and "off" set the auto-expand setting and the other steps are requests. The setting
        // keeps its last value afterwards: after "browserExpanded" it is on. A state missing from
        // the map yields the step "unknown" and so false.
        const QStringList steps =
            QMap<QString, QStringList>{
                {QStringLiteral("article"), {}},
                {QStringLiteral("browserInPlace"), {QStringLiteral("off"), QStringLiteral("showBrowser")}},
                {QStringLiteral("browserExpanded"), {QStringLiteral("on"), QStringLiteral("showBrowser")}},
                {QStringLiteral("focusArticle"), {QStringLiteral("toggleFocus")}},
                {QStringLiteral("focusBrowser"),
                 {QStringLiteral("on"), QStringLiteral("showBrowser"), QStringLiteral("toggleFocus")}},
            }
                .value(state, {QStringLiteral("unknown")});
        for (const QString& step : steps) {
            if (step == u"on" || step == u"off") {
                setAutoExpand(step == u"on");
                continue;
            }
            if (step == u"unknown")
                return false;
            request(step);
            // Each request has to finish before the next one, since a request made while panes
            // move is dropped.
            if (!settle())
                return false;
        }
        return true;
    }

    // The picture that comes into place during a pane transition: the one not at rest at (0, 0).
    SnapshotLayer* incomingLayer(TransitionOverlay* overlay) const {
        // The outgoing picture is recognised by lying at the overlay's current slide offset, so
        // this also works once the slide has begun. Gives nullptr when no layer lies elsewhere.
        for (SnapshotLayer* layer : overlay->layers())
            if (layer->pos() != QPoint(overlay->slideOffset(), 0))
                return layer;
        return nullptr;
    }
};

QColor centreColour(const SnapshotLayer* layer) {
    // Measures in the image's own device pixels, so the centre is right whatever the device pixel
    // ratio.
    const QImage image = layer->contents().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Tests that need panes build their own Window, so no setting, width or focus carries
// over.
class TestPaneTransitions : public QObject {
    Q_OBJECT
private slots:
    void slideDistance_data() {
        QTest::addColumn<QList<qreal>>("widthsAndDividers");
        QTest::addColumn<int>("distance");
        QTest::newRow("nothing slides") << QList<qreal>{} << 0;
        QTest::newRow("a pane with its divider") << QList<qreal>{200, 5} << 205;
        // 200.7 + 5.6 is 206.3, hence 206. A width and its divider are added before the fraction
        // is dropped; dropped separately they would give 205.
        QTest::newRow("fractions truncate toward zero") << QList<qreal>{200.7, 5.6} << 206;
        // Summed first these would be 154.
        QTest::newRow("each pane truncated alone") << QList<qreal>{100.6, 1.6, 50.5, 0.6} << 153;
        QTest::newRow("an empty pane adds nothing") << QList<qreal>{300, 5, 0, 0} << 305;
    }
    void slideDistance() {
        QFETCH(QList<qreal>, widthsAndDividers);
        QFETCH(int, distance);
        // Reads the width at i and the divider after it, or gives an empty pane when the list is
        // too short. For {200, 5}, pane(0) is 200 with 5 and pane(2) is empty.
        const auto pane = [&](int i) {
            return i + 1 < widthsAndDividers.size()
                       ? panetransitions::SlidingPane{widthsAndDividers[i], widthsAndDividers[i + 1]}
                       : panetransitions::SlidingPane{};
        };
        QCOMPARE(panetransitions::slideDistance({pane(0), pane(2)}), distance);
    }

    // From each layout, each request with the setting on and off: what runs (nothing, a cross-fade
    // of the web views, a pane slide and its distance), and what it leaves: the panes, the web view
    // shown, the focus and the flags. No overlay is left and the list scrollers are back.
    void transitions_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("requestName");
        QTest::addColumn<bool>("autoExpand");
        QTest::addColumn<QString>("runs");
        // Negative when panes leave to the left, positive when they come back, and 0 for fades and
        // for requests that do nothing.
        QTest::addColumn<int>("slide");
        // Whether the source list is on screen. The last column, foldersVisible, is the flag the
        // transitions keep, and the two can differ: entering focus mode from "article" hides the
        // folders but leaves the flag true.
        QTest::addColumn<bool>("foldersShown");
        QTest::addColumn<bool>("listShown");
        QTest::addColumn<QString>("webView");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("focusMode");
        QTest::addColumn<bool>("foldersVisible");

        const int folders = FoldersWidth + Divider;
        const int list = ListWidth + Divider;
        const QString article = QStringLiteral("article");
        const QString browser = QStringLiteral("browser");
        const QString articleList = QStringLiteral("articleList");
        const QString none = QStringLiteral("none");
        const QString fade = QStringLiteral("fade");
        const QString pane = QStringLiteral("pane");
        auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
        const auto S = [](const char* text) { return QString::fromLatin1(text); };
        // clang-format off
        row("article: show browser in place")      << article << S("showBrowser") << false << fade << 0 << true << true << browser << browser << false << true;
        // With the setting on, the browser takes the folders' room: the folders slide out by 205
        // and their flag is cleared.
        row("article: show browser widened")       << article << S("showBrowser") << true << pane << -folders << false << true << browser << browser << false << false;
        row("article: hide hidden browser")        << article << S("hideBrowser") << true << none << 0 << true << true << article << articleList << false << true;
        // Both panes leave, so the distance is 305 + 205 = 510 to the left.
        row("article: enter focus mode")           << article << S("toggleFocus") << false << pane << -(list + folders) << false << false << article << article << true << true;
        // Hiding the folders from the article also brings up the browser, even with the setting
        // off.
        row("article: right key hides folders")    << article << S("hideFolders") << false << pane << -folders << false << true << browser << browser << false << false;
        row("article: folders already shown")      << article << S("showFolders") << true << none << 0 << true << true << article << articleList << false << true;
        row("in place: hide browser")              << S("browserInPlace") << S("hideBrowser") << false << fade << 0 << true << true << article << articleList << false << true;
        row("in place: setting on, hide browser")  << S("browserInPlace") << S("hideBrowser") << true << fade << 0 << true << true << article << articleList << false << true;
        row("in place: enter focus mode")          << S("browserInPlace") << S("toggleFocus") << false << pane << -(list + folders) << false << false << browser << browser << true << true;
        row("in place: hide folders")              << S("browserInPlace") << S("hideFolders") << false << pane << -folders << false << true << browser << browser << false << false;
        row("widened: hide browser")               << S("browserExpanded") << S("hideBrowser") << true << pane << folders << true << true << article << articleList << false << true;
        // Closing a widened browser brings the folders back whatever the setting says by then.
        row("widened: setting off, hide browser")  << S("browserExpanded") << S("hideBrowser") << false << pane << folders << true << true << article << articleList << false << true;
        // The folders are already gone, so only the list's 305 pixels slide away.
        row("widened: enter focus mode")           << S("browserExpanded") << S("toggleFocus") << true << pane << -list << false << false << browser << browser << true << false;
        row("widened: folders already hidden")     << S("browserExpanded") << S("hideFolders") << true << none << 0 << false << true << browser << browser << false << false;
        // No pane can move in focus mode, so this is a plain fade. The setting still counts: on
        // clears the folders flag, off leaves it true, as the next row shows.
        row("focus: show browser, setting on")     << S("focusArticle") << S("showBrowser") << true << fade << 0 << false << false << browser << browser << true << false;
        row("focus: show browser, setting off")    << S("focusArticle") << S("showBrowser") << false << fade << 0 << false << false << browser << browser << true << true;
        row("focus: exit")                         << S("focusArticle") << S("toggleFocus") << true << pane << list + folders << true << true << article << article << false << true;
        row("focus: hide hidden browser")          << S("focusArticle") << S("hideBrowser") << true << none << 0 << false << false << article << article << true << true;
        row("focus browser: hide browser")         << S("focusBrowser") << S("hideBrowser") << true << fade << 0 << false << false << article << article << true << true;
        // The setting at the moment of leaving decides. On keeps the folders hidden, so only the
        // list returns, by 305; off brings both back, by 510, while the flag stays false.
        row("focus browser: exit, setting on")     << S("focusBrowser") << S("toggleFocus") << true << pane << list << false << true << browser << browser << false << false;
        row("focus browser: exit, setting off")    << S("focusBrowser") << S("toggleFocus") << false << pane << list + folders << true << true << browser << browser << false << false;
        // Fades even though the browser is already the view shown, and stays in focus mode.
        row("focus browser: right key")            << S("focusBrowser") << S("hideFolders") << true << fade << 0 << false << false << browser << browser << true << false;
        // clang-format on
    }
    void transitions() {
        QFETCH(QString, state);
        QFETCH(QString, requestName);
        QFETCH(bool, autoExpand);
        QFETCH(QString, runs);
        QFETCH(int, slide);

        Window w;
        QVERIFY(w.show());
        QVERIFY(w.reach(state));
        QVERIFY(w.overlays().isEmpty());
        // Set after reach(), whose steps change the same setting.
        w.setAutoExpand(autoExpand);
        w.transitions->setDurationMs(10000); // still running when looked at

        // The overlay exists as soon as the request returns, so it can be examined before the
        // event loop runs.
        w.request(requestName);
        const QList<TransitionOverlay*> overlays = w.overlays();
        if (runs == u"none") {
            QVERIFY(overlays.isEmpty());
            QVERIFY(!w.transitions->isAnimatingFocusMode());
        } else {
            QCOMPARE(overlays.size(), 1);
            TransitionOverlay* overlay = overlays.first();
            // A pane slide covers the live panes completely. A cross-fade lets the live view show
            // through where a picture is missing.
            QCOMPARE(overlay->isOpaque(), runs == u"pane");
            QCOMPARE(overlay->slideEnd(), slide);
            QCOMPARE(w.transitions->isAnimatingFocusMode(), runs == u"pane");
            if (runs == u"pane") {
                // Overlay and outer splitter share the window as parent, so their geometries
                // compare directly.
                QCOMPARE(overlay->geometry(), w.outer->geometry());
                // Both lists lose their scroll bars during a slide; the end of the test checks
                // that each gets its own policy back.
                QCOMPARE(w.sourceList->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
                QCOMPARE(w.articleList->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
                // Slid to its end, the new layout's picture sits exactly where the live views are.
                SnapshotLayer* incoming = w.incomingLayer(overlay);
                QVERIFY(incoming);
                overlay->setSlideOffset(slide);
                // A leftward slide brings in a picture of the inner splitter alone, a rightward
                // one a picture of all the panes. At -205, for example, the picture must end on
                // the inner splitter's new frame.
                QCOMPARE(incoming->geometry(), slide < 0 ? overlay->frameOf(w.inner) : overlay->rect());
            }
            // Over at once: the animation is the only thing left to wait for.
            w.transitions->setDurationMs(60);
            // Moves the ten-second animation to its end, which makes it finish as if the time had
            // passed.
            overlay->findChild<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly)
                ->setCurrentTime(10000);
        }
        QVERIFY(w.settle());

        QTEST(!w.sourceList->isHidden(), "foldersShown");
        QTEST(!w.articleList->isHidden(), "listShown");
        QTEST(w.shownWebView(), "webView");
        QTEST(w.focus(), "focus");
        QTEST(w.transitions->isFocusMode(), "focusMode");
        QTEST(w.transitions->isFoldersVisible(), "foldersVisible");
        // The collapsed flag is checked against the same column as the source list itself, so the
        // two must agree.
        QTEST(!w.transitions->isFoldersCollapsed(), "foldersShown");
        QCOMPARE(w.sourceList->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(w.articleList->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    // Leaving focus mode brings the panes back at the widths they had.
    void focusModeKeepsPaneWidths() {
        Window w;
        QVERIFY(w.show());
        const int folders = w.sourceList->width();
        const int list = w.articleList->width();
        // Once in and once out, settling in between because a toggle during the slide would be
        // ignored.
        for (int i = 0; i < 2; ++i) {
            w.transitions->toggleFocusMode();
            QVERIFY(w.settle());
        }
        QCOMPARE(w.sourceList->width(), folders);
        QCOMPARE(w.articleList->width(), list);
    }

    // The pictures of the panes show the pages where the web views sit (a grab leaves them out).
    void panePicturesShowThePages() {
        Window w;
        QVERIFY(w.show());
        w.transitions->setDurationMs(300);
        // Taken before the request, which changes the live layout at once. The points are in the
        // outer splitter's coordinates, which the overlay and its pictures share.
        const QPoint articleCentre = w.pane.article->mapTo(w.outer, w.pane.article->rect().center());
        const QPoint listCentre = w.articleList->mapTo(w.outer, w.articleList->rect().center());
        w.transitions->toggleFocusMode();
        TransitionOverlay* overlay = w.overlays().value(0);
        QVERIFY(overlay);
        SnapshotLayer* before = nullptr;
        for (SnapshotLayer* layer : overlay->layers())
            if (layer != w.incomingLayer(overlay))
                before = layer;
        QVERIFY(before);
        const QImage picture = before->contents().toImage();
        // The points are in logical pixels and the image in device pixels: at a ratio of 2, (100,
        // 50) is read at (200, 100).
        const qreal scale = picture.devicePixelRatio();
        // Yellow is the snapshot's colour and the widget is dark green, so this proves the page's
        // own picture was used. The list's centre must differ, or the page would have been painted
        // over the other panes.
        QCOMPARE(picture.pixelColor(articleCentre * scale), QColor(Qt::yellow));
        QVERIFY(picture.pixelColor(listCentre * scale) != QColor(Qt::yellow));
        // After the change the article pane fills the picture coming in.
        const QImage incoming = w.incomingLayer(overlay)->contents().toImage();
        QCOMPARE(incoming.pixelColor(incoming.width() / 2, incoming.height() / 2), QColor(Qt::yellow));
        QVERIFY(w.settle());
    }

    // While panes move, every pane, focus or browser request is dropped, not queued.
    void requestsDuringPaneTransitionAreDropped_data() {
        QTest::addColumn<QString>("requestName");
        for (const char* name : {"toggleFocus", "hideFolders", "showFolders", "showBrowser", "hideBrowser"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void requestsDuringPaneTransitionAreDropped() {
        QFETCH(QString, requestName);
        Window w;
        QVERIFY(w.show());
        // Long enough for the second request to arrive while the first slide is still running.
        w.transitions->setDurationMs(300);
        w.transitions->toggleFocusMode();
        QVERIFY(w.transitions->isAnimatingFocusMode());
        w.request(requestName);
        QCOMPARE(w.overlays().size(), 1);
        QCOMPARE(w.shownWebView(), QStringLiteral("article"));
        QVERIFY(w.settle());
        // Only the first request happened.
        QVERIFY(w.transitions->isFocusMode());
        // Hiding the folders would have cleared this flag, a second toggle would have left focus
        // mode, and showing the browser would have changed the web view.
        QVERIFY(w.transitions->isFoldersVisible());
        QCOMPARE(w.shownWebView(), QStringLiteral("article"));
        QVERIFY(w.sourceList->isHidden());
        QVERIFY(w.articleList->isHidden());
    }

    // A browser request during a cross-fade runs at once, over pictures of the views as they are then.
    void browserRequestDuringCrossfadeRunsAtOnce() {
        Window w;
        QVERIFY(w.show());
        w.transitions->setDurationMs(300);
        w.transitions->showExternalBrowser();
        QCOMPARE(w.overlays().size(), 1);
        // Changed after the first fade took its pictures, so dark red can only come from a
        // snapshot taken for the second.
        w.pane.pictured[int(WebView::Article)] = Qt::darkRed;

        w.transitions->hideExternalBrowser();
        QCOMPARE(w.shownWebView(), QStringLiteral("article"));
        const QList<TransitionOverlay*> overlays = w.overlays();
        // The first overlay stays until its own fade ends; the new one is the last in the list.
        QCOMPARE(overlays.size(), 2);
        TransitionOverlay* second = overlays.last();
        QCOMPARE(second->layers().size(), 2);
        // The article's new picture fades in; the browser's fades out.
        SnapshotLayer* articleLayer = second->layers().first();
        QCOMPARE(centreColour(articleLayer), QColor(Qt::darkRed));
        QCOMPARE(articleLayer->opacity(), 0.0);
        QCOMPARE(centreColour(second->layers().last()), QColor(Qt::cyan));
        QVERIFY(w.settle());
        // The first fade's end does not take the focus back to the hidden browser.
        QCOMPARE(w.focus(), QStringLiteral("articleList"));
        QCOMPARE(w.shownWebView(), QStringLiteral("article"));
    }

    // Each picture lies where its web view sits; a web view that pictures as nothing gets no picture,
    // and the other simply fades over the live view.
    void crossfadePictures_data() {
        QTest::addColumn<bool>("articleBlank");
        QTest::addColumn<bool>("browserBlank");
        QTest::newRow("both pictured") << false << false;
        QTest::newRow("browser blank") << false << true;
        QTest::newRow("article blank") << true << false;
        QTest::newRow("both blank") << true << true;
    }
    void crossfadePictures() {
        QFETCH(bool, articleBlank);
        QFETCH(bool, browserBlank);
        Window w;
        QVERIFY(w.show());
        w.pane.blank[int(WebView::Article)] = articleBlank;
        w.pane.blank[int(WebView::Browser)] = browserBlank;
        w.transitions->setDurationMs(300);
        // Article and browser share one layout with no margins, so this frame, measured before the
        // switch, holds for both pictures.
        const QRect articleFrame(w.pane.article->mapTo(&w.window, QPoint(0, 0)), w.pane.article->size());
        w.transitions->showExternalBrowser();
        QCOMPARE(w.overlays().size(), 1);
        TransitionOverlay* overlay = w.overlays().first();
        const QList<SnapshotLayer*> layers = overlay->layers();
        // With both views blank there are no layers, yet the overlay is still created and must
        // still go away.
        QCOMPARE(layers.size(), int(!articleBlank) + int(!browserBlank));
        for (SnapshotLayer* layer : layers) {
            // Layers are placed relative to the overlay, so its position is added to get window
            // coordinates.
            QCOMPARE(layer->geometry().translated(overlay->pos()), articleFrame);
            const bool isArticle = centreColour(layer) == QColor(Qt::yellow);
            QVERIFY(isArticle ? !articleBlank : !browserBlank);
            // The fade has not advanced yet: the outgoing article is fully opaque and the incoming
            // browser fully transparent.
            QCOMPARE(layer->opacity(), isArticle ? 1.0 : 0.0);
        }
        QCOMPARE(w.shownWebView(), QStringLiteral("browser"));
        QVERIFY(w.settle());
        QCOMPARE(w.focus(), QStringLiteral("browser"));
    }
};

// Creates the QApplication that widgets need. The moc include after it is required because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestPaneTransitions)
#include "tst_panetransitions.moc"
