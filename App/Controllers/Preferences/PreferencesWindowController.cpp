/*
 * Shows one preferences pane at a time in a window with a toolbar item for each pane. The window
 * is built on first use, and building it selects the stored pane. Toolbar clicks, tab stepping and
 * selection by index all end in setSelectedViewController, which asks the current pane to commit,
 * takes its view out and puts the new one in. The event filter stores the window's place and each
 * pane's content size in the user defaults, from where later selections read them. Panes own their
 * views, so a view has to leave the window before the window is deleted.
 */
#include "PreferencesWindowController.h"

#include "NotificationCenter.h"
#include "PreferencesViewController.h"
#include "UserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QMainWindow>
#include <QScreen>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QShortcut>
#include <QSizePolicy>
#include <QStyle>
#include <QToolBar>
#include <algorithm>

namespace {

// One number with optional sign, decimals and surrounding spaces, captured as a group. A single
// arg() call replaces all the %1 marks of a pattern, so the rectangle's four numbers come from one
// call.
const QString Number = QStringLiteral("\\s*(-?\\d+(?:\\.\\d+)?)\\s*");

// The expand flag is part of Expanding and MinimumExpanding, but not of Fixed or Preferred; a view
// with those keeps its width.
bool isWidthSizable(const QWidget* view) {
    return view->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
}

bool isHeightSizable(const QWidget* view) {
    return view->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
}

// Whether a window with this frame keeps enough of its title-bar strip on some screen to be seen
// and dragged back: a place saved on a monitor since removed may lie off every screen.
bool titleBarIsOnAScreen(const QRect& frame, int titleBarHeight) {
    constexpr int MinimumVisibleWidth = 64;
    const QRect strip(frame.topLeft(), QSize(frame.width(), titleBarHeight));
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect visible = strip.intersected(screen->availableGeometry());
        // A strip narrower than 64 must be visible in full width. Half the height is rounded up,
        // so a bar of 25 needs 13 visible rows.
        if (visible.width() >= std::min(MinimumVisibleWidth, strip.width()) &&
            visible.height() >= (titleBarHeight + 1) / 2)
            return true;
    }
    return false;
}

// The first widget of the view that takes the keyboard focus by tabbing.
QWidget* firstKeyView(QWidget* view) {
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // view, and widgets outside it are passed over. isHidden is asked rather than isVisible
    // because the window itself may not be on screen yet.
    for (QWidget* widget = view->nextInFocusChain(); widget && widget != view;
         widget = widget->nextInFocusChain()) {
        if (view->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
            !widget->isHidden())
            return widget;
    }
    return nullptr;
}

} // namespace

QString PreferencesWindowController::frameKey(const QString& identifier) {
    return QStringLiteral("Preferences %1 Frame").arg(identifier);
}

QString PreferencesWindowController::stringFromPoint(const QPoint& point) {
    return QStringLiteral("{%1, %2}").arg(point.x()).arg(point.y());
}

// A content size of 740 by 400 becomes "{{0, 0}, {740, 400}}", the form rectFromString reads back.
QString PreferencesWindowController::stringFromRect(const QRect& rect) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// On text that does not match, the caller's point is left untouched; decimals are rounded to whole
// pixels.
bool PreferencesWindowController::pointFromString(const QString& text, QPoint* point) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*\\{%1,%1\\}\\s*$").arg(Number));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    *point = QPoint(qRound(match.captured(1).toDouble()), qRound(match.captured(2).toDouble()));
    return true;
}

QRect PreferencesWindowController::rectFromString(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*\\{\\s*\\{%1,%1\\}\\s*,\\s*\\{%1,%1\\}\\s*\\}\\s*$").arg(Number));
    const QRegularExpressionMatch match = pattern.match(text);
    // The null rectangle is not valid, which makes the caller fall back to the view's own size, as
    // it does for a stored size of zero.
    if (!match.hasMatch())
        return QRect();
    return QRect(qRound(match.captured(1).toDouble()), qRound(match.captured(2).toDouble()),
                 qRound(match.captured(3).toDouble()), qRound(match.captured(4).toDouble()));
}

PreferencesWindowController::PreferencesWindowController(
    std::vector<std::unique_ptr<PreferencesViewController>> viewControllers, const QString& title,
    UserDefaults& defaults)
    : m_viewControllers(std::move(viewControllers)), m_title(title), m_defaults(defaults) {}

PreferencesWindowController::~PreferencesWindowController() {
    if (!m_window)
        return;
    // From here on window events no longer reach the handlers, so taking the window apart cannot
    // change the stored place or sizes.
    m_window->removeEventFilter(this);
    // The shown view belongs to its pane, not to the window.
    if (QWidget* view = m_window->takeCentralWidget())
        view->setParent(nullptr);
    m_window.reset();
}

QList<PreferencesViewController*> PreferencesWindowController::viewControllers() const {
    QList<PreferencesViewController*> list;
    for (const auto& controller : m_viewControllers)
        list.append(controller.get());
    return list;
}

QMainWindow* PreferencesWindowController::window() {
    if (m_window)
        return m_window.get();
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(QStringLiteral("preferencesWindow"));
    // The window is held by a unique_ptr and shown again after closing, so Qt must not delete it
    // on close.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_toolbar = new QToolBar(m_window.get());
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // Disabling this action keeps the toolbar from being switched off through it.
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    m_toolbarGroup = new QActionGroup(m_toolbar);
    m_toolbarGroup->setExclusive(true);
    for (const auto& controller : m_viewControllers) {
        // A null entry is a flexible space between toolbar items. It still takes up an index, so
        // indexes count spaces as well as panes.
        if (!controller) {
            auto* space = new QWidget(m_toolbar);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            m_toolbar->addWidget(space);
            continue;
        }
        QAction* item = m_toolbar->addAction(controller->toolbarItemImage(), controller->toolbarItemLabel());
        item->setObjectName(controller->identifier());
        // toolbarItem and toolbarItemDidClick find the pane again through this data.
        item->setData(controller->identifier());
        item->setCheckable(true);
        m_toolbarGroup->addAction(item);
    }
    connect(m_toolbarGroup, &QActionGroup::triggered, this,
            &PreferencesWindowController::toolbarItemDidClick);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_window->setContextMenuPolicy(Qt::NoContextMenu);
    m_window->setCentralWidget(new QWidget);
    auto* next = new QShortcut(QKeySequence::NextChild, m_window.get());
    connect(next, &QShortcut::activated, this, &PreferencesWindowController::goNextTab);
    auto* previous = new QShortcut(QKeySequence::PreviousChild, m_window.get());
    connect(previous, &QShortcut::activated, this, &PreferencesWindowController::goPreviousTab);
    // Comes after m_window and the toolbar are set, because selecting a pane calls window() again
    // and must get this window back, not build a second one.
    windowDidLoad();
    return m_window.get();
}

// Selects the pane before placing the window, so that the screen check and the centring work with
// the pane's size.
void PreferencesWindowController::windowDidLoad() {
    if (!m_title.isEmpty())
        m_window->setWindowTitle(m_title);
    if (!m_viewControllers.empty()) {
        // An identifier that is missing or belongs to no pane gives null, and the first real pane
        // is taken.
        PreferencesViewController* stored =
            viewControllerForIdentifier(m_defaults.stringForKey(SelectedIdentifierKey));
        setSelectedViewController(stored ? stored : firstViewController());
    }
    QPoint topLeft;
    // Some styles may report a very small title bar; at least 16 pixels are assumed so the
    // visibility check has a strip to measure.
    const int titleBar = std::max(m_window->style()->pixelMetric(QStyle::PM_TitleBarHeight), 16);
    if (pointFromString(m_defaults.stringForKey(FrameTopLeftKey), &topLeft) &&
        titleBarIsOnAScreen(QRect(topLeft, m_window->frameGeometry().size()), titleBar)) {
        m_window->move(topLeft);
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The first time (or the stored place is off every screen now), centred: left to the
        // window manager it may open partly off the screen.
        const QRect available = screen->availableGeometry();
        const QPoint centred = available.center() - QPoint(m_window->width() / 2, m_window->height() / 2);
        // On a free area of 1920 by 1080 at the origin, a window of 740 by 400 goes to 589, 339.
        // For a window larger than the screen the maximum keeps the top-left corner on it.
        m_window->move(std::max(centred.x(), available.left()), std::max(centred.y(), available.top()));
    }
    // Installed last, so that the first sizing and placing above are not handled as changes by the
    // user.
    m_window->installEventFilter(this);
}

void PreferencesWindowController::showWindow() {
    QMainWindow* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
    // Selecting a pane already calls viewWillAppear. After a close the same pane stays selected,
    // so showing the window again has to tell it here.
    if (m_shouldCallViewAppear && m_selectedViewController)
        m_selectedViewController->viewWillAppear();
}

bool PreferencesWindowController::windowShouldClose() {
    m_shouldCallViewAppear = true;
    return !m_selectedViewController || m_selectedViewController->commitEditing();
}

bool PreferencesWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (m_window && watched == m_window.get()) {
        switch (event->type()) {
        case QEvent::Move:
            windowDidMove();
            break;
        case QEvent::Resize:
            windowDidResize();
            break;
        case QEvent::KeyPress:
            // Escape that no control of the pane took (an open pop-up, a recording shortcut field)
            // closes the window, as it closes a dialog.
            if (const auto* key = static_cast<QKeyEvent*>(event);
                key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                // close() sends a Close event through this same filter, so the pane is still asked
                // to commit.
                m_window->close();
                return true;
            }
            break;
        case QEvent::Close:
            if (!windowShouldClose()) {
                // The ignored event keeps the window open, and returning true stops the window's
                // own handler from accepting it after all.
                event->ignore();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void PreferencesWindowController::windowDidMove() {
    // The frame's corner, title bar included, is also what move() expects when the place is
    // restored.
    m_defaults.setObject(stringFromPoint(m_window->frameGeometry().topLeft()), FrameTopLeftKey);
}

void PreferencesWindowController::windowDidResize() {
    // In the middle of a switch no pane is selected, and a size from that moment belongs to none
    // of them.
    if (!m_selectedViewController)
        return;
    // The toolbar is left out: a window 460 high with a toolbar of 60 stores 400, and the toolbar
    // is added again on selection.
    const QSize content = m_window->size() - QSize(0, toolbarHeight());
    m_defaults.setObject(stringFromRect(QRect(QPoint(0, 0), content)),
                         frameKey(m_selectedViewController->identifier()));
}

int PreferencesWindowController::toolbarHeight() const {
    // isHidden stays false while just the window is not shown yet, so the toolbar counts even
    // before the first show.
    return m_toolbar && !m_toolbar->isHidden() ? m_toolbar->sizeHint().height() : 0;
}

QAction* PreferencesWindowController::toolbarItem(const QString& identifier) const {
    if (!m_toolbarGroup)
        return nullptr;
    for (QAction* item : m_toolbarGroup->actions())
        if (item->data().toString() == identifier)
            return item;
    return nullptr;
}

// Checking an item in code does not emit the group's triggered signal, so this does not start
// another selection.
void PreferencesWindowController::selectToolbarItem(const QString& identifier) {
    if (QAction* item = toolbarItem(identifier))
        item->setChecked(true);
}

void PreferencesWindowController::toolbarItemDidClick(QAction* item) {
    const QString identifier = item ? item->data().toString() : QString();
    if (identifier.isEmpty())
        return;
    setSelectedViewController(viewControllerForIdentifier(identifier));
}

// One entry for each slot, spaces included, so a position here is also an index into
// m_viewControllers; indexOfSelectedController relies on that.
QStringList PreferencesWindowController::toolbarItemIdentifiers() const {
    QStringList identifiers;
    for (const auto& controller : m_viewControllers)
        identifiers.append(controller ? controller->identifier() : FlexibleSpaceIdentifier);
    return identifiers;
}

int PreferencesWindowController::indexOfSelectedController() const {
    return m_selectedViewController
               ? int(toolbarItemIdentifiers().indexOf(m_selectedViewController->identifier()))
               : -1;
}

PreferencesViewController*
PreferencesWindowController::viewControllerForIdentifier(const QString& identifier) const {
    for (const auto& controller : m_viewControllers)
        if (controller && controller->identifier() == identifier)
            return controller.get();
    return nullptr;
}

PreferencesViewController* PreferencesWindowController::firstViewController() const {
    for (const auto& controller : m_viewControllers)
        if (controller)
            return controller.get();
    return nullptr;
}

void PreferencesWindowController::selectControllerAtIndex(int index) {
    if (index >= 0 && index < int(m_viewControllers.size()))
        setSelectedViewController(m_viewControllers[size_t(index)].get());
}

void PreferencesWindowController::setSelectedViewController(PreferencesViewController* controller) {
    if (controller == m_selectedViewController)
        return;
    // The first call may build the window, which selects the stored pane, so the current pane is
    // read after it.
    QMainWindow* shown = window();
    if (PreferencesViewController* current = m_selectedViewController) {
        if (!current->commitEditing()) {
            // A click has already checked the new item; this puts the mark back on the pane that
            // stays.
            selectToolbarItem(current->identifier());
            return;
        }
        // Taking the view out, instead of letting setCentralWidget replace it, keeps Qt from
        // deleting a widget its pane still owns.
        if (QWidget* view = shown->takeCentralWidget()) {
            view->hide();
            view->setParent(nullptr);
        }
        shown->setCentralWidget(new QWidget);
        current->viewDidDisappear();
        // Stays null until the new pane's size is set, so windowDidResize does not store sizes
        // from the switch.
        m_selectedViewController = nullptr;
    }
    // Null means no pane: the old one is gone and the window keeps the empty placeholder.
    if (!controller)
        return;
    const QString identifier = controller->identifier();
    if (m_title.isEmpty())
        shown->setWindowTitle(controller->toolbarItemLabel());
    selectToolbarItem(identifier);
    m_defaults.setObject(identifier, SelectedIdentifierKey);

    QWidget* view = controller->view();
    // The attribute is set once a widget was given a size, so the hint applies only to a view that
    // has none yet.
    if (!view->testAttribute(Qt::WA_Resized))
        view->resize(view->sizeHint().expandedTo(view->minimumSizeHint()));
    const QRect bounds(QPoint(0, 0), view->size());
    QRect stored = rectFromString(m_defaults.stringForKey(frameKey(identifier)));
    if (!stored.isValid())
        stored = bounds;
    // The size at the first selection becomes the pane's minimum and is remembered. Later the view
    // may have been enlarged, and taking its size anew would stop the user from shrinking the
    // window again.
    const QRect minimum = m_minimumViewRects.value(identifier, bounds);
    m_minimumViewRects.insert(identifier, minimum);
    const bool widthSizable = isWidthSizable(view);
    const bool heightSizable = isHeightSizable(view);
    // With a minimum of 560, a stored width of 700 gives 700 for a sizable view and 560 for a
    // fixed one; a stored 500 gives 560 for both.
    const int width = widthSizable ? qMax(minimum.width(), stored.width()) : minimum.width();
    const int height = heightSizable ? qMax(minimum.height(), stored.height()) : minimum.height();
    view->resize(width, height);

    // Qt keeps the top-left corner where it is when a window changes size.
    const int toolbar = toolbarHeight();
    // The limits go first, since resize() is held within them and those of the previous pane could
    // block the new size. In a direction that is not sizable both limits are equal.
    shown->setMinimumSize(minimum.width(), minimum.height() + toolbar);
    shown->setMaximumSize(widthSizable ? QWIDGETSIZE_MAX : width,
                          heightSizable ? QWIDGETSIZE_MAX : height + toolbar);
    shown->resize(width, height + toolbar);

    m_selectedViewController = controller;
    controller->viewWillAppear();
    // The central widget is now the empty placeholder, from window() or from above, and not a
    // pane's view, so it can be deleted.
    delete shown->takeCentralWidget();
    shown->setCentralWidget(view);
    view->show();

    QWidget* focus = shown->focusWidget();
    // Focus that already lies inside the new view is left alone.
    if (!focus || focus == shown || !view->isAncestorOf(focus)) {
        QWidget* key = controller->initialKeyView();
        if (!key)
            key = firstKeyView(view);
        if (key)
            key->setFocus();
    }
    // Posted last, when the view is in place and the focus is set.
    NotificationCenter::defaultCenter().postNotificationName(DidChangeViewNotification, this);
}

void PreferencesWindowController::stepSelection(int step) {
    const int count = int(m_viewControllers.size());
    // Without a single real pane the loop below would skip empty slots forever.
    if (count == 0 || !firstViewController())
        return;
    int index = indexOfSelectedController();
    // Starts one step before the wanted end: with five slots, next goes from 4 to 0 and previous
    // from 0 to 4.
    if (index < 0)
        index = step > 0 ? count - 1 : 0;
    do {
        // Adding count keeps the sum from going negative, as % would then give a negative index:
        // (0 - 1 + 5) % 5 is 4.
        index = (index + step + count) % count;
    } while (!m_viewControllers[size_t(index)]);
    selectControllerAtIndex(index);
}

void PreferencesWindowController::goNextTab() {
    stepSelection(1);
}

void PreferencesWindowController::goPreviousTab() {
    stepSelection(-1);
}

bool PreferencesWindowController::respondsToAction(const QString& action) const {
    if (action == NextTabAction || action == PreviousTabAction)
        return true;
    CommandTarget* pane = m_selectedViewController ? m_selectedViewController->commandTarget() : nullptr;
    return pane && pane->respondsToAction(action);
}

bool PreferencesWindowController::validateMenuItem(QAction* item) {
    CommandTarget* pane = m_selectedViewController ? m_selectedViewController->commandTarget() : nullptr;
    // A shown pane with commands decides for each item passed in, the two tab actions included;
    // without one, items stay enabled.
    return pane ? pane->validateMenuItem(item) : true;
}

void PreferencesWindowController::performAction(const QString& action, QAction* sender) {
    // The window's own actions are tested first, so a pane does not receive them.
    if (action == NextTabAction) {
        goNextTab();
    } else if (action == PreviousTabAction) {
        goPreviousTab();
    } else if (CommandTarget* pane =
                   m_selectedViewController ? m_selectedViewController->commandTarget() : nullptr) {
        pane->performAction(action, sender);
    }
}
