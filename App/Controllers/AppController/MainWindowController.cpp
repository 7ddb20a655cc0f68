/*
 * Assembles the main window from the source outline, the article list, the article pane and the
 * toolbars, and routes commands between them. The window answers navigation and window-wide
 * actions itself and hands others to the first pane that responds to the name. The article pane is
 * made late, by the first article shown or by a timer after the window appears; text and keywords
 * that arrive earlier are kept and handed over then. Geometry and splitter states are saved and
 * restored through the settings, and the destructor unhooks the parts in an order that matters.
 */
#include "MainWindowController.h"

#include "Account.h"
#include "ArticlePaneLoader.h"
#include "DisplayGraphics.h"
#include "FreedMemory.h"
#include "ArticleTagsBar.h"
#include "ArticleViewControllerDelegate.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "QVBookmarkTableView.h"
#include "ColorThemePalette.h"
#include "EntityKind.h"
#include "Folder.h"
#include "ItemNavigation.h"
#include "QVModalError.h"
#include "PaneSharing.h"
#include "SharingMenu.h"
#include "SharingTargets.h"
#include "Token.h"
#include "Dispatch.h"
#include "MainMenu.h"
#include "QVServicesOutlineView.h"
#include "ServicesPanelViewController.h"
#include "MainWindowPaneLayout.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "QVColorTheme.h"
#include "QVMainView.h"
#include "QVColorThemeManager.h"
#include "QVSplitViewInner.h"
#include "QVSplitViewOuter.h"
#include "ServicesOutlineViewController.h"
#include "SubscriptionWindowController.h"
#include "ToolbarController.h"
#include "UserDefaults.h"
#include "ViewAdditions.h"
#include "WindowToolbarHost.h"

#include <QAbstractEventDispatcher>
#include <QOpenGLWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QTreeView>

namespace {

const QString ShortcutPreferenceChanged = QStringLiteral("QVShortcutPreferenceChangedNotification");
const QString SharingPreferenceChanged = QStringLiteral("QVSharingPreferenceChangedNotification");
const QString ThemeDidChange = QStringLiteral("QVThemeDidChangeNotification");
// Actions are matched as text against the names the menu items carry, so a change to one of these
// needs the same change in MainMenu's table. Only openShareService has no row there.
const QString AddSubscriptionAction = QStringLiteral("addSubscription");
const QString PrintAction = QStringLiteral("print");
const QString ToggleFocusModeAction = QStringLiteral("toggleFocusMode");
const QString NextItemAction = QStringLiteral("nextItem");
const QString PreviousItemAction = QStringLiteral("previousItem");
const QString NextFolderAction = QStringLiteral("nextFolder");
const QString PreviousFolderAction = QStringLiteral("previousFolder");
const QString OpenShareServiceAction = QStringLiteral("openShareService");
const QString CustomizeToolbarAction = QStringLiteral("runToolbarCustomizationPalette");
const QString ToggleCommandStripAction = QStringLiteral("toggleCommandStrip");
const QString CustomizeCommandStripAction = QStringLiteral("runCommandStripCustomizationPalette");

// First-run sizes: the panes a little above their minimums, the article view taking the rest.
constexpr int InitialSourceListWidth = 200;
constexpr int InitialArticleListWidth = 320;
const QSize InitialWindowSize(1180, 760);

} // namespace

// The desktop's palette is captured in the initializer list, before setupControllers() replaces
// the application's palette with a themed one. Taken any later, it would hold theme colours, and
// each theme change would build on the previous theme.
MainWindowController::MainWindowController(const QList<Account*>& accounts, QMenuBar* menuBar,
                                           UserDefaults& defaults)
    : m_accounts(accounts), m_defaults(defaults), m_window(std::make_unique<QMainWindow>()),
      m_desktopPalette(QApplication::palette()) {
    m_window->setObjectName(QStringLiteral("mainWindow"));
    m_window->setWindowTitle(QStringLiteral("Skimlark"));
    // The filter is there for the close event, which eventFilter() can refuse.
    m_window->installEventFilter(this);
    if (menuBar)
        m_window->setMenuBar(menuBar);
    setupControllers();
    menutags::setupApplicationShortcuts();
    // The menu gets a function instead of a bookmark because the article pane does not exist yet;
    // each call asks for the article on show at that moment and gives null until there is one.
    m_sharingMenu = std::make_unique<SharingMenu>(
        SharingServices::sharedClient(),
        [this]() -> Bookmark* { return m_articlePane ? m_articlePane->delegate().bookmark() : nullptr; },
        m_window.get());
    m_sharingMenu->setupMenu(menuBar);
    // The toolbar's Sharing button pulses while a share is on its way.
    SharingServices::sharedClient().setToolbarButton([this]() -> QWidget* {
        // The button is looked up at each call rather than stored, and the answer is null when the
        // toolbar holds no widget for the share action.
        QAction* share = m_toolbarController
                             ? m_toolbarController->toolbarControl(ToolbarController::SharingButton)
                             : nullptr;
        return share ? m_toolbarController->toolbar()->widgetForAction(share) : nullptr;
    });
    // The menu is found by the object name MainMenu gives it; without a menu bar, null is passed
    // on.
    m_paneSharing = std::make_unique<PaneSharing>(
        SharingServices::sharedClient(),
        menuBar ? menuBar->findChild<QMenu*>(QStringLiteral("Sharing")) : nullptr, m_window.get());
    // PaneSharing works on the pane that makeArticlePane() attaches, so before that nothing is
    // shared and the handler answers false.
    m_sharingMenu->setShareHandler([this](quint64 type) {
        if (!m_articlePane)
            return false;
        m_paneSharing->share(type);
        return true;
    });

    // The callbacks are given the main queue because they change menus and widgets. Their tokens
    // are collected so that the destructor can remove them; two of the three capture this object
    // and must not run after it.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    m_observers.append(
        center.addObserver(ShortcutPreferenceChanged, QVariant(), &DispatchQueue::main(),
                           [](const Notification&) { menutags::setupApplicationShortcuts(); }));
    // The Sharing pane changed a target's shortcut, login or place in the menu.
    m_observers.append(center.addObserver(SharingPreferenceChanged, QVariant(), &DispatchQueue::main(),
                                          [this](const Notification&) {
                                              if (m_sharingMenu)
                                                  m_sharingMenu->setupMenu(m_window->menuBar());
                                          }));
    m_observers.append(center.addObserver(ThemeDidChange, QVariant(), &DispatchQueue::main(),
                                          [this](const Notification&) { themeChanged(); }));
}

MainWindowController::~MainWindowController() {
    // The shared client holds a function that captures this window, so it is replaced with an
    // empty one before the toolbar it reads is gone.
    SharingServices::sharedClient().setToolbarButton({});
    // The observer calls into the toolbar host, so it must be cut before the host is reset below.
    if (m_articlePane)
        m_articlePane->setStateObserver(nullptr);
    if (m_articlePane)
        m_articlePane->setContextMenuEntries(QString(), {}, {});
    // Users go before what they were built on: the toolbar controller was made with a reference to
    // the host, and the main view with a plain pointer to the navigation.
    m_toolbarController.reset();
    m_toolbarHost.reset();
    m_mainView.reset();
    m_navigation.reset();
    m_subscriptionWindowController.reset();
    // The pane and the transitions point at each other, so both directions are cleared before
    // either is destroyed.
    if (m_articlePane)
        m_articlePane->setWindowDelegate(nullptr);
    if (m_transitions)
        m_transitions->setArticlePane(nullptr);
    for (NotificationCenter::Token token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    // The layout works on splitters that belong to the window, so it goes while they still exist.
    m_paneLayout.reset();
    // The window is destroyed after this body has run, and the events of its closing down must no
    // longer reach eventFilter().
    if (m_window)
        m_window->removeEventFilter(this);
}

QMainWindow* MainWindowController::mainWindow() const {
    return m_window.get();
}

QSplitter* MainWindowController::splitViewOuter() const {
    // Null until setupControllers() has made the layout; the same holds for the inner splitter.
    return m_paneLayout ? m_paneLayout->splitViewOuter() : nullptr;
}

QSplitter* MainWindowController::splitViewInner() const {
    return m_paneLayout ? m_paneLayout->splitViewInner() : nullptr;
}

// Builds the panes in the order they need each other. The article pane's holder comes before the
// list, whose setup uses it for focus and for the main view; the list comes before its signals are
// connected; layout and transitions need both splitters filled. The toolbar follows the panes, and
// the colours come last, when every widget that takes them exists.
void MainWindowController::setupControllers() {
    auto* outer = new QVSplitViewOuter;
    outer->setObjectName(QStringLiteral("splitViewOuter"));
    auto* inner = new QVSplitViewInner;
    inner->setObjectName(QStringLiteral("splitViewInner"));
    auto* outlineView = new QVServicesOutlineView;
    outlineView->setObjectName(QStringLiteral("servicesPanelView"));
    outlineView->setHeaderHidden(true);
    outlineView->setFrameShape(QFrame::NoFrame);
    outlineView->setUniformRowHeights(false);
    m_servicesPanelView = outlineView;
    m_servicesOutline = new ServicesOutlineViewController(
        outlineView, m_defaults.boolForKey(QStringLiteral("DisplayUnreadItemsOnly")), false, m_accounts,
        this);
    setupArticleView();
    setupBookmarksPanel();
    connectArticleListToArticleView();
    // The splitters are nested: the outer one holds the source list and the inner splitter, the
    // inner one holds the article list and the article view. The outer splitter's first size is
    // therefore the source list's width, which validateMenuItem() reads to title the focus mode
    // item.
    outer->addWidget(m_servicesPanelView);
    outer->addWidget(inner);
    inner->addWidget(m_bookmarksPanelView);
    inner->addWidget(m_articleView);
    m_window->setCentralWidget(outer);
    outlineView->setFocus();
    m_paneLayout = std::make_unique<MainWindowPaneLayout>(outer, inner);
    // The transitions start without an article pane; makeArticlePane() hands it to them later.
    m_transitions = std::make_unique<PaneTransitions>(
        PaneTransitions::Views{outer, inner, m_paneLayout.get(), outlineView,
                               m_bookmarksPanel ? m_bookmarksPanel->bookmarksTableView() : nullptr},
        m_defaults);

    // Asking a QMainWindow for its status bar creates one when there is none, so this line also
    // gives the window its status bar.
    m_window->statusBar()->setSizeGripEnabled(true);
    setupToolbar();

    setupWindowColor();
    applyPaneBackgrounds();
}

// After the panes: the toolbar reads their state as it makes its controls.
void MainWindowController::setupToolbar() {
    // Host and controller need each other: the controller is constructed on the host, so the host
    // can only be told about the controller afterwards.
    m_toolbarHost = std::make_unique<WindowToolbarHost>(*this, m_defaults);
    m_toolbarController = std::make_unique<ToolbarController>(*m_toolbarHost, m_defaults);
    m_toolbarHost->setToolbarController(m_toolbarController.get());
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbarController->toolbar());
    m_window->addToolBar(Qt::BottomToolBarArea, m_toolbarController->commandStrip());
    m_toolbarController->commandStrip()->hide();
    if (m_bookmarksPanel) {
        BookmarksPanelViewController* list = m_bookmarksPanel->bookmarksPanelViewController();
        // The three signals share one signature, so a table of member pointers lets one loop
        // connect them. The flag's new value is not passed on: canArchiveChanged(true) and
        // canArchiveChanged(false) both reach the host as paneStateChanged("canArchive").
        const struct {
            void (BookmarksPanelViewController::*signal)(bool);
            const char* key;
        } flags[] = {{&BookmarksPanelViewController::canMarkAllAsReadChanged, "canMarkAllAsRead"},
                     {&BookmarksPanelViewController::canArchiveChanged, "canArchive"},
                     {&BookmarksPanelViewController::canFavoriteChanged, "canFavorite"}};
        for (const auto& flag : flags) {
            const QString key = QString::fromLatin1(flag.key);
            connect(list, flag.signal, this, [this, key] { m_toolbarHost->paneStateChanged(key); });
        }
    }
}

void MainWindowController::setCommandChain(CommandTarget* chain) {
    // Only the toolbar host takes the chain here; the menu bar's items use the one given to
    // MainMenu.
    m_toolbarHost->setCommandChain(chain);
}

// The Sharing menu as a pop-up under the button that asked.
void MainWindowController::openShareMenu(QAction* sender) {
    QMenu* sharing = m_window->menuBar() ? m_window->menuBar()->findChild<QMenu*>(QStringLiteral("Sharing")) : nullptr;
    if (!sharing)
        return;
    // Both bars are asked for a widget that belongs to the sending action, and the first that has
    // one wins. Without a sender or a matching button, the menu opens at the mouse pointer.
    QWidget* button = nullptr;
    for (QToolBar* bar : {m_toolbarController->toolbar(), m_toolbarController->commandStrip()})
        if (bar && !button && sender)
            button = bar->widgetForAction(sender);
    // The point (0, height) is the button's lower left corner, turned into screen coordinates for
    // the pop-up.
    const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
    sharing->popup(at);
}

// The article pane's place in the window; the pane goes in when it is made.
void MainWindowController::setupArticleView() {
    // This holder stays in the splitter whatever becomes of the pane: empty at first, then filled
    // with the tags bar and the pane's view, or with an error message when loading fails.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("articlePane"));
    // A plain widget paints its palette's background only with this set, and
    // applyPaneBackgrounds() colours the holder through the palette.
    holder->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_articleView = holder;
}

// Makes and wires the pane on the first call and answers true at once on later ones. Both
// showBookmark() and the timer in scheduleArticleViewLoad() call it, and either may be first. A
// failure is remembered through the error text, so the message below is added to the holder once.
bool MainWindowController::makeArticlePane() {
    if (m_articlePane)
        return true;
    if (!m_articlePaneError.isEmpty() || !m_articleView)
        return false; // tried once; the module will not appear while running
    m_articlePane = ArticlePaneLoader::createPane(m_defaults, &m_articlePaneError);
    if (!m_articlePane) {
        qWarning("The article pane could not be loaded: %s", qPrintable(m_articlePaneError));
        auto* message = new QLabel(QStringLiteral("The article pane could not be loaded.\n\n%1\n\n"
                                                  "Articles can't be shown until it is installed again.")
                                       .arg(m_articlePaneError));
        message->setObjectName(QStringLiteral("articlePaneError"));
        message->setAlignment(Qt::AlignCenter);
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        message->setMargin(24);
        m_articleView->layout()->addWidget(message);
        return false;
    }
    m_articlePane->setAddSubscriptionForUrl([this](const QString& url) { addSubscriptionForUrl(url); });
    // Links leave through the browser target, the one way out.
    m_articlePane->setExternalOpener([](const QUrl& url) {
        // A refused address is reported with the error the target filled in; when the browser
        // target is not there, nothing is opened and nothing is reported.
        SharingServices& sharing = SharingServices::sharedClient();
        Error error;
        if (auto* browser = sharing.service<SharingServiceOpenInBrowser>(sharingtype::Browser);
            browser && !browser->openInDefaultBrowser(url, &error))
            sharing.presentError(error, error.localizedDescription());
    });
    // Pane and transitions are introduced to each other in both directions here; the destructor
    // undoes both.
    m_articlePane->setWindowDelegate(m_transitions.get());
    m_transitions->setArticlePane(m_articlePane.get());
    QWidget* view = m_articlePane->view();
    // The hooks are filled by position, so their order must follow the Hooks struct. The start and
    // stop functions have the same shape: swapped, they would still compile, but a stop followed
    // by a start would leave the activity counter at 1 and the animation running.
    m_tagsBar = new ArticleTagsBar(ArticleTagsBar::Hooks{
        [this] { return m_articlePane ? m_articlePane->delegate().bookmark() : nullptr; },
        [this] { startSyncProgressIndicator(); }, [this] { stopSyncProgressIndicator(); },
        [this](Account* account) {
            if (m_servicesPanel && account)
                m_servicesPanel->reloadAccount(account);
        },
        [this] {
            if (QWidget* page = m_articlePane ? m_articlePane->webView(ArticlePane::WebView::Article) : nullptr)
                page->setFocus();
        },
        {}});
    // The tags bar enters the layout before the pane's view and so sits above it. It also enters
    // the command targets first, so it is asked before the pane about an action.
    m_articleView->layout()->addWidget(m_tagsBar);
    m_paneTargets.append(m_tagsBar);
    m_articleView->layout()->addWidget(view);
    view->setFocusPolicy(Qt::StrongFocus);
    // Focus given to the holder goes on to the pane's view, so code that knows only the holder can
    // still focus the article.
    m_articleView->setFocusProxy(view);
    m_paneTargets.append(&m_articlePane->commandTarget());
    m_articlePane->setStateObserver([this](const QString& key) { m_toolbarHost->paneStateChanged(key); });
    m_paneSharing->attach(m_articlePane.get());
    ArticleViewControllerDelegate& pane = m_articlePane->delegate();
    // An optional is used because an empty text is a value of its own, different from none having
    // been set. An empty keyword just means no search, so a plain string does for that. The
    // exchange clears each value as it is handed over.
    if (m_pendingTextOfBackgroundView)
        pane.setTextOfBackgroundView(*std::exchange(m_pendingTextOfBackgroundView, std::nullopt));
    if (!m_pendingSearchKeyword.isEmpty())
        pane.setSearchKeyword(std::exchange(m_pendingSearchKeyword, QString()));
    return true;
}

ArticleViewController* MainWindowController::articleViewController() const {
    return m_articlePane ? m_articlePane->articleViewController() : nullptr;
}

// The list's selection reaches the article pane; the pane answers menu items after the list.
void MainWindowController::connectArticleListToArticleView() {
    // Without the list there is nothing to connect, and the article pane would get its bookmarks
    // from nowhere else in this class.
    if (!m_bookmarksPanel)
        return;
    connect(m_bookmarksPanel, &BookmarksPanelView::bookmarkSelectionChanged, this,
            &MainWindowController::showBookmark);
    // This signal and the keyword's can come before the pane is made; their slots then keep the
    // latest value for makeArticlePane().
    connect(m_bookmarksPanel, &BookmarksPanelView::textOfBackgroundViewChanged, this,
            &MainWindowController::setArticleTextOfBackgroundView);
    connect(m_bookmarksPanel, &BookmarksPanelView::searchKeywordDidChange, this,
            &MainWindowController::setArticleSearchKeyword);
    // The list may reload an article other than the one being read, so the bookmark is compared
    // first and other reloads leave the pane alone.
    connect(m_bookmarksPanel->bookmarksPanelViewController(), &BookmarksPanelViewController::articleDidReload,
            this, [this](Bookmark* bookmark) {
                // Before the pane is made there is no shown article to refresh.
                if (m_articlePane && bookmark == m_articlePane->delegate().bookmark())
                    m_articlePane->delegate().articleDidReloaded();
            });
}

// An article makes the pane at once (its web views too); none leaves it to the scheduled load.
void MainWindowController::showBookmark(Bookmark* bookmark) {
    // Without a pane, a null bookmark returns at once, so clearing the selection never loads the
    // web engine; a real bookmark makes the pane, and a failed load returns too. With a pane, null
    // is passed on like any other bookmark.
    if (!m_articlePane && (!bookmark || !makeArticlePane()))
        return;
    // The pane must have the new bookmark before the tags bar is told, because the bar reads it
    // back from the pane through its hook.
    m_articlePane->delegate().setBookmark(bookmark);
    if (m_tagsBar)
        m_tagsBar->bookmarkChanged();
}

void MainWindowController::setArticleTextOfBackgroundView(const QString& text) {
    if (m_articlePane)
        m_articlePane->delegate().setTextOfBackgroundView(text);
    else
        m_pendingTextOfBackgroundView = text;
}

void MainWindowController::setArticleSearchKeyword(const QString& keyword) {
    if (m_articlePane)
        m_articlePane->delegate().setSearchKeyword(keyword);
    else
        m_pendingSearchKeyword = keyword;
}

// The article list: shown sources come from the outline, the list's commands and its selection
// snapshot go through the pane, and the key-view loop runs outline -> list -> article view.
void MainWindowController::setupBookmarksPanel() {
    // The list works in the first account's context, and gets null when there are no accounts.
    ManagedObjectContext* context =
        m_accounts.isEmpty() ? nullptr : m_accounts.first()->managedObjectContext();
    m_bookmarksPanel = new BookmarksPanelView(context);
    m_bookmarksPanelView = m_bookmarksPanel;
    BookmarksPanelViewController* list = m_bookmarksPanel->bookmarksPanelViewController();
    list->setMainWindowControllerDelegate(this);
    m_servicesPanel = new ServicesPanelViewController(
        m_servicesOutline, list, m_bookmarksPanel->bookmarksTableView(), m_defaults, this);
    // The delay is in seconds, as syncAccount() expects it.
    m_servicesPanel->setDropWindow(this, [this](Account* account, double delay) { syncAccount(account, delay); });
    connect(list, &BookmarksPanelViewController::countsReloadRequested, m_servicesPanel,
            &ServicesPanelViewController::reloadAccountCounts);
    m_articleView->setFocusPolicy(Qt::StrongFocus);
    QWidget::setTabOrder(m_servicesPanelView, m_bookmarksPanel->bookmarksTableView());
    QWidget::setTabOrder(m_bookmarksPanel->bookmarksTableView(), m_articleView);
    // The order of these targets is the order in which paneForAction() asks them: the source list,
    // then the article list, and later the tags bar and the article pane as makeArticlePane()
    // appends them. An action that several of them answer goes to the earliest.
    m_paneTargets.append(m_servicesPanel);
    m_paneTargets.append(m_bookmarksPanel.data());
    m_navigation = std::make_unique<ItemNavigation>(qobject_cast<QTreeView*>(m_servicesPanelView.data()),
                                                    m_bookmarksPanel->bookmarksTableView(), list);
    // The article pane's keys are fetched through a function because the pane is made later than
    // this view; the answer is null until then.
    m_mainView = std::make_unique<QVMainView>(
        m_window.get(), m_navigation.get(), m_servicesPanelView, m_bookmarksPanel->bookmarksTableView(),
        m_articleView,
        [this]() -> ArticlePaneKeys* { return m_articlePane ? &m_articlePane->keys() : nullptr; });
    // The table can outlive the main view, which the destructor resets early, so the function
    // looks at m_mainView at each call.
    m_bookmarksPanel->bookmarksTableView()->setKeyViews(
        [this](QWidget* from, bool next) { return m_mainView ? m_mainView->keyView(from, next) : nullptr; });
}

// Gives each pane its own theme colour as window and base colour. It relies on setupWindowColor()
// having run before, because a pane without a valid theme colour falls back to the application
// palette's base colour.
void MainWindowController::applyPaneBackgrounds() {
    QVColorTheme* theme = QVColorThemeManager::sharedManager().colorTheme();
    const struct {
        QWidget* view;
        const char* themeClass;
    } panes[] = {{m_servicesPanelView, "Sidebar"},
                 {m_bookmarksPanelView, "BookmarkList"},
                 {m_articleView, "ArticleView"}};
    for (const auto& pane : panes) {
        if (!pane.view)
            continue;
        // The pane's own palette is changed and set again, so the roles not named here keep their
        // values.
        QPalette palette = pane.view->palette();
        const QColor colour =
            theme ? theme->getColor(QStringLiteral("background-color"), QString::fromLatin1(pane.themeClass))
                  : QColor();
        const QColor background = colour.isValid() ? colour : QApplication::palette().color(QPalette::Base);
        palette.setColor(QPalette::Window, background);
        palette.setColor(QPalette::Base, background); // the outline's viewport
        pane.view->setPalette(palette);
    }
}

void MainWindowController::setupWindowColor() {
    // Each theme is computed from the saved desktop palette and not from the current one, so
    // nothing of the previous theme carries over.
    QApplication::setPalette(
        colortheme::paletteForTheme(QVColorThemeManager::sharedManager().colorTheme(), m_desktopPalette));
}

void MainWindowController::themeChanged() {
    // The old look stays over the window, its pages drawn in, and fades away over the new one.
    QWidget* window = m_window.get();
    // The picture has to be taken before applyColorTheme() runs, or it would already show the new
    // colours. For a hidden window it stays null, and no view is passed for the fade.
    const QPixmap before =
        m_transitions && window->isVisible() ? m_transitions->pictureOf(window) : QPixmap();
    viewadditions::crossfadeView(before.isNull() ? nullptr : window, before, [this] { applyColorTheme(); });
}

void MainWindowController::applyColorTheme() {
    // The manager is reset first because the two calls after it read its current theme. The
    // application palette comes next, since the pane backgrounds fall back on it.
    QVColorThemeManager::sharedManager().resetColorTheme();
    setupWindowColor();
    applyPaneBackgrounds();
    if (m_articlePane)
        m_articlePane->themeChanged();
    // The splitters get no palette of their own from applyPaneBackgrounds(), so they are asked to
    // repaint here.
    if (QSplitter* outer = splitViewOuter())
        outer->update();
    if (QSplitter* inner = splitViewInner())
        inner->update();
}

// The article pane's web views draw through OpenGL, and the top-level window must be made for that.
// Were they added to a window made for plain drawing, Qt would replace its native window with a new
// one, which the window manager places anew (and a sheet open on it loses its owner). A hidden OpenGL
// child has the window made for OpenGL from its first showing. Without OpenGL on the display such a
// window cannot be drawn at all; the web views then draw in software, as plain widgets.
void MainWindowController::prepareWindowForWebViews() {
    const QString platform = QGuiApplication::platformName();
    // These platforms have no native windows to keep, and no OpenGL widgets.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    // The surface is pointless without an article pane module, and not needed twice: when an
    // OpenGL widget is already in the window, from an earlier call or from the pane itself, this
    // returns early.
    if (ArticlePaneLoader::modulePath().isEmpty() || m_window->findChild<QOpenGLWidget*>() ||
        !displaygraphics::hasOpenGL())
        return;
    auto* surface = new QOpenGLWidget(m_window.get());
    surface->setObjectName(QStringLiteral("webViewSurface"));
    surface->setGeometry(0, 0, 1, 1);
    // A child that is not explicitly hidden would be shown along with its window, so this call is
    // what keeps the one-pixel widget out of sight.
    surface->hide();
}

// The order counts: the OpenGL surface must be in the window before its first showing, and the
// window gets its size before the splitters divide it. The pane's load is scheduled last, once the
// window has been shown.
void MainWindowController::showWindow() {
    prepareWindowForWebViews();
    const QByteArray frame = m_defaults.objectForKey(WindowFrameKey).toByteArray();
    // Saved data that restoreGeometry() rejects is treated like a first run and gets the initial
    // sizes.
    if (frame.isEmpty() || !m_window->restoreGeometry(frame)) {
        QSize size = InitialWindowSize;
        // On a small screen the initial size is cut down in each direction to what the screen has
        // available.
        if (const QScreen* screen = QApplication::primaryScreen())
            size = size.boundedTo(screen->availableSize());
        m_window->resize(size);
        // At the full width of 1180 this leaves 1180 - 200 - 320 = 660 pixels for the article
        // view. On a screen 1024 wide it leaves 504, so the whole loss falls on that pane.
        const int rest = size.width() - InitialSourceListWidth - InitialArticleListWidth;
        splitViewOuter()->setSizes({InitialSourceListWidth, size.width() - InitialSourceListWidth});
        splitViewInner()->setSizes({InitialArticleListWidth, rest});
    }
    const QByteArray outerState = m_defaults.objectForKey(SplitViewOuterStateKey).toByteArray();
    const QByteArray innerState = m_defaults.objectForKey(SplitViewInnerStateKey).toByteArray();
    // One saved state is enough to take this path, so the layout may be handed an empty array for
    // the other splitter.
    if (!outerState.isEmpty() || !innerState.isEmpty())
        m_paneLayout->restoreSplitViewStates(outerState, innerState);
    else
        m_paneLayout->setupSplitViewsInitialLayout();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    scheduleArticleViewLoad();
}

void MainWindowController::scheduleArticleViewLoad() {
    // The pane (its module, the web engine) and its web views are made two seconds after the shown
    // window first leaves the event loop idle, so starting the web engine never holds up the first
    // paint.
    auto once = std::make_shared<QMetaObject::Connection>();
    // The window controller can be destroyed during the two seconds of waiting, so the callbacks
    // hold a guarded pointer and look at it again when they run.
    QPointer<MainWindowController> self(this);
    *once = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                    [once, self] {
                        // The dispatcher emits this signal every time it is about to wait. Cutting
                        // the connection on the first one keeps later pauses from starting more
                        // timers; the shared pointer lets the lambda reach its own connection.
                        QObject::disconnect(*once);
                        QTimer::singleShot(2000, self, [self] {
                            // If an article was shown in the meantime the pane already exists and
                            // makeArticlePane() simply answers true. After a failed load there is
                            // no view to load, and the message stays.
                            if (!self || !self->makeArticlePane())
                                return;
                            self->m_articlePane->loadView();
                            self->releaseMemoryOnceViewLoaded();
                        });
                    });
}

void MainWindowController::releaseMemoryOnceViewLoaded() {
    // The web engine coming up is the start's last work: once the pane's first page has loaded, what
    // the start freed need not stay resident.
    // The article's web view itself: the pane's widget is a plain container with no such signal.
    QObject* view = m_articlePane ? m_articlePane->webView(ArticlePane::WebView::Article) : nullptr;
    // Without the article's web view there is no signal to wait for, and the memory is not
    // released from here.
    if (!view)
        return;
    // The view is known here only as a QObject, so the connection is made by name. The compiler
    // checks neither side: releaseFreedMemoryOnce() must stay declared as a slot, and a changed
    // name would show only as a warning at run time.
    connect(view, SIGNAL(loadFinished(bool)), this, SLOT(releaseFreedMemoryOnce()));
}

void MainWindowController::releaseFreedMemoryOnce() {
    // The signal comes with every page, so it is disconnected on the first one; otherwise each
    // article opened would release memory again.
    if (QObject* view = m_articlePane ? m_articlePane->webView(ArticlePane::WebView::Article) : nullptr)
        disconnect(view, SIGNAL(loadFinished(bool)), this, SLOT(releaseFreedMemoryOnce()));
    releaseFreedMemory();
}

// Stores the three values that showWindow() reads back, under the same keys. The splitters must
// exist, so this may run only after setupControllers().
void MainWindowController::saveWindowState() {
    m_defaults.setObject(m_window->saveGeometry(), WindowFrameKey);
    m_defaults.setObject(splitViewOuter()->saveState(), SplitViewOuterStateKey);
    m_defaults.setObject(splitViewInner()->saveState(), SplitViewInnerStateKey);
    m_defaults.synchronize();
}

void MainWindowController::syncAccount(Account* account, double afterDelay) {
    if (!account)
        return;
    // The ID is kept instead of the account pointer, which may no longer be valid when the timer
    // fires.
    const ManagedObjectID id = account->objectID();
    ManagedObjectContext* context = account->managedObjectContext();
    QPointer<MainWindowController> self(this);
    // Seconds become whole milliseconds: a delay of 1.5 gives 1500, and 0 runs the sync on the
    // next pass of the event loop, not inside this call.
    QTimer::singleShot(static_cast<int>(afterDelay * 1000), this, [self, id, context] {
        if (!self || !self->m_syncAccount || !context)
            return;
        // Looked up again: the account may have been deleted meanwhile.
        if (auto* account = dynamic_cast<Account*>(context->existingObjectWithID(id)))
            self->m_syncAccount(account);
    });
}

void MainWindowController::startSyncProgressIndicator() {
    // Activities can overlap, so they are counted; every start needs its own stop, or the
    // animation keeps running.
    ++m_activityCounter;
    m_toolbarController->startSyncAnimation();
}

void MainWindowController::stopSyncProgressIndicator() {
    // An ended sync's rows are shown as they stand, not up to a reload's spacing later.
    if (m_servicesPanel)
        m_servicesPanel->reloadWaitingAccountRows();
    // With two activities running, the first stop finds 2 and leaves 1, and the animation goes on;
    // the second finds 1, sets 0 and ends it. A stop too many finds 0 and is set back to 0,
    // because a count of -1 would make the next start come out as 0.
    const qint64 previous = m_activityCounter;
    m_activityCounter = previous - 1;
    if (previous <= 1) {
        m_activityCounter = 0;
        m_toolbarController->stopSyncAnimation();
    }
}

QList<ManagedObjectID> MainWindowController::selectedBookmarks() {
    // The list's published snapshot: a sync worker reads it without waiting on the main thread.
    return m_bookmarksPanel ? m_bookmarksPanel->bookmarksPanelViewController()->selectedObjectIDsSnapshot()
                            : QList<ManagedObjectID>();
}

// The first pane that responds gets the action, and the sharing menu is asked only when no pane
// does. Null means that nobody but the window itself could answer.
CommandTarget* MainWindowController::paneForAction(const QString& action) const {
    for (CommandTarget* pane : m_paneTargets)
        if (pane && pane->respondsToAction(action))
            return pane;
    if (m_sharingMenu && m_sharingMenu->respondsToAction(action))
        return m_sharingMenu.get();
    return nullptr;
}

// Says which actions this window or its panes can answer at all, not whether they are enabled now:
// print is answered even without an article, and validateMenuItem() then disables it. MainMenu
// asks here first, so a new window action must be added here as well as in validateMenuItem() and
// performAction(), or its item stays disabled.
bool MainWindowController::respondsToAction(const QString& action) const {
    const bool navigation = action == NextItemAction || action == PreviousItemAction ||
                            action == NextFolderAction || action == PreviousFolderAction;
    const bool toolbar = action == OpenShareServiceAction || action == CustomizeToolbarAction ||
                         action == ToggleCommandStripAction || action == CustomizeCommandStripAction;
    return action == AddSubscriptionAction || action == PrintAction || action == ToggleFocusModeAction ||
           (navigation && m_navigation) || toolbar || paneForAction(action) != nullptr;
}

// Gives two answers: the return value says whether the action is a navigation one, and enabled
// says whether it can move now. When it returns false, enabled is left as it was.
bool MainWindowController::validateNavigation(const QString& action, bool* enabled) const {
    if (!m_navigation)
        return false;
    if (action == NextItemAction)
        *enabled = m_navigation->hasNextBookmark();
    else if (action == PreviousItemAction)
        *enabled = m_navigation->hasPreviousBookmark();
    else if (action == NextFolderAction)
        *enabled = m_navigation->hasNextFolder();
    else if (action == PreviousFolderAction)
        *enabled = m_navigation->hasPreviousFolder();
    else
        return false;
    return true;
}

// True means that the action was a navigation one, even if the selection had nowhere to go, so
// performAction() does not look for another target.
bool MainWindowController::performNavigation(const QString& action) {
    if (!m_navigation)
        return false;
    if (action == NextItemAction)
        m_navigation->selectNextBookmark();
    else if (action == PreviousItemAction)
        m_navigation->selectPreviousBookmark();
    else if (action == NextFolderAction)
        m_navigation->selectNextFolder();
    else if (action == PreviousFolderAction)
        m_navigation->selectPreviousFolder();
    else
        return false;
    return true;
}

// The window's own actions are decided before any pane is asked. Besides giving the enabled state,
// this sets the titles of the focus mode and command strip items to say what the next click will
// do.
bool MainWindowController::validateMenuItem(QAction* item) {
    const QString action = MainMenu::actionName(item);
    if (action == PrintAction)
        return m_articlePane && m_articlePane->delegate().bookmark();
    if (menutags::tag(item) == 301) {
        const QList<int> sizes = splitViewOuter()->sizes();
        // Sizes of {0, 1180} mean that the source list is collapsed and give "Exit Focus Mode";
        // {200, 980} gives "Enter Focus Mode".
        const bool collapsed = !sizes.isEmpty() && sizes.first() == 0;
        item->setText(collapsed ? QStringLiteral("Exit Focus Mode") : QStringLiteral("Enter Focus Mode"));
        return true;
    }
    // A navigation action ends here whether it is enabled or not; only other actions go on to the
    // checks below.
    if (bool enabled = false; validateNavigation(action, &enabled))
        return enabled;
    if (action == ToggleCommandStripAction) {
        item->setText(m_toolbarController->isCommandStripVisible() ? QStringLiteral("Hide Command Strip")
                                                                   : QStringLiteral("Show Command Strip"));
        return true;
    }
    if (action == CustomizeToolbarAction || action == CustomizeCommandStripAction)
        return true;
    if (action == OpenShareServiceAction)
        return m_articlePane && m_articlePane->delegate().bookmark();
    if (CommandTarget* pane = paneForAction(action))
        return pane->validateMenuItem(item);
    // A pane that answers addSubscription has already decided above; when none does, the window
    // offers the command itself. Anything else unanswered is disabled.
    return action == AddSubscriptionAction;
}

// Follows the same precedence as validateMenuItem(), so the target that enabled an item is also
// the one that runs it.
void MainWindowController::performAction(const QString& action, QAction* sender) {
    if (performNavigation(action))
        return;
    if (action == PrintAction) {
        // The article is checked for again, so a call that did not come through validation prints
        // nothing when no article is shown.
        if (m_articlePane && m_articlePane->delegate().bookmark())
            m_articlePane->print(m_window.get());
    } else if (action == ToggleFocusModeAction) {
        m_transitions->toggleFocusMode();
    } else if (action == OpenShareServiceAction) {
        openShareMenu(sender);
    } else if (action == CustomizeToolbarAction) {
        m_toolbarController->runToolbarCustomizationPalette(m_window.get());
    } else if (action == ToggleCommandStripAction) {
        m_toolbarController->setCommandStripVisible(!m_toolbarController->isCommandStripVisible());
    } else if (action == CustomizeCommandStripAction) {
        m_toolbarController->runCommandStripCustomizationPalette(m_window.get());
    } else if (CommandTarget* pane = paneForAction(action)) {
        pane->performAction(action, sender);
        // The read filter lives in the settings, which announce nothing.
        if (action == QLatin1String("toggleUnreadFilter"))
            m_toolbarHost->paneStateChanged(QStringLiteral("DisplayUnreadItemsOnly"));
    } else if (action == AddSubscriptionAction) {
        addSubscriptionForUrl(QString());
    }
}

// Subscribing

Account* MainWindowController::selectedAccount() const {
    // An account row gives itself, a folder or token row the account it belongs to. With nothing
    // selected, the casts of a null pointer all fail and the result is null.
    QVServicesTreeNode* node = m_servicesOutline ? m_servicesOutline->selectedNode() : nullptr;
    ManagedObject* object = node ? node->representedObject() : nullptr;
    if (auto* account = dynamic_cast<Account*>(object))
        return account;
    if (auto* folder = dynamic_cast<Folder*>(object))
        return folder->account();
    if (auto* token = dynamic_cast<Token*>(object))
        return token->account();
    return nullptr;
}

Folder* MainWindowController::selectedFolder() const {
    QVServicesTreeNode* node = m_servicesOutline ? m_servicesOutline->selectedNode() : nullptr;
    ManagedObject* object = node ? node->representedObject() : nullptr;
    // Feeds are sorted out by their exact kind before the general folder cast at the end. A feed
    // listed in a feed folder gives that folder; one listed anywhere else gives null, so no folder
    // is suggested for the new subscription.
    if (entitykind::isExactly(object, EntityKind::Feed)) {
        // A feed's folder is the feed folder it is listed under, if any.
        ManagedObject* parent = node->parentNode() ? node->parentNode()->representedObject() : nullptr;
        return entitykind::isExactly(parent, EntityKind::FeedFolder) ? static_cast<Folder*>(parent) : nullptr;
    }
    return dynamic_cast<Folder*>(object);
}

void MainWindowController::addSubscriptionForUrl(const QString& url) {
    // Without an account that takes feeds, the user gets an error and the subscription window is
    // not opened.
    if (!Account::hasFeedService(m_managedObjectContext)) {
        const QString title = QStringLiteral("Could not subscribe to feed");
        QVModalError::displayError(
            Error::make(QStringLiteral("com.corvalen.Skimlark"), 100, title,
                        QStringLiteral("Sorry, there is no account that could accept feed subscriptions.")),
            title);
        return;
    }
    QList<Account*> accounts = Account::services(m_managedObjectContext);
    // The accounts are ordered by their position; a stable sort keeps those with equal positions
    // in the order they came in.
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const Account* a, const Account* b) { return a->pos() < b->pos(); });
    // Assigning the new controller destroys the one from an earlier request, so at most one is
    // kept. The account and folder are read from the outline's selection at this moment.
    m_subscriptionWindowController =
        std::make_unique<SubscriptionWindowController>(accounts, selectedAccount(), selectedFolder(), url);
    // The delegate is set before the window shows, so that its result reaches subscriptionWindow()
    // below.
    m_subscriptionWindowController->setDelegate(this);
    m_subscriptionWindowController->show(m_window.get());
}

void MainWindowController::subscriptionWindow(SubscriptionWindowController*, Account* account) {
    if (m_servicesOutline)
        m_servicesOutline->reloadNodesOfAccount(account);
    constexpr int FeedbinType = 10;
    constexpr int FeedlyType = 11;
    // Accounts of these two types are synced at once after a subscription; for others, reloading
    // the outline's rows is all that happens here.
    if (account && (account->serviceType() == FeedlyType || account->serviceType() == FeedbinType) &&
        m_syncAccount)
        m_syncAccount(account);
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.get() && event->type() == QEvent::Close && m_closeHandler) {
        // A handler that answers false keeps the window open. Ignoring the event tells Qt that the
        // close was refused, and returning true keeps the window from handling the event and
        // accepting it after all. Without a handler, or when it agrees, closing goes on as usual.
        if (!m_closeHandler()) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
