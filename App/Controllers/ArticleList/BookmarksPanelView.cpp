#include "BookmarksPanelView.h"

#include "Bookmark.h"
#include "BookmarkCellValueCache.h"
#include "BookmarkItemDelegate.h"
#include "BookmarksPanelViewController.h"
#include "DesktopOpener.h"
#include "Dispatch.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "NotificationCenter.h"
#include "QVBookmarkTableView.h"
#include "QVColorThemeManager.h"
#include "QVFaviconProvider.h"
#include "QVSearchView.h"
#include "ServicesOutlineViewController.h"
#include "UserDefaults.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <utility>

namespace {

constexpr int SlideMs = 200;

const QString ToggleSearchField = QStringLiteral("toggleSearchField");
// The property the main menu keeps each item's action name in.
const char* const ActionProperty = "skimlarkAction";

} // namespace

BookmarksPanelView::BookmarksPanelView(ManagedObjectContext* context, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bookmarksPanelView"));
    m_controller = new BookmarksPanelViewController(context, this);
    m_favicons = new QVFaviconProvider(nullptr, this);
    m_cache = new BookmarkCellValueCache(m_controller, m_favicons, this);
    m_itemDelegate = new BookmarkItemDelegate(m_cache, this);

    m_searchView = new QVSearchView(this);
    m_searchView->setVisible(false);
    // The list validates the search menu as it does the main menu's items.
    for (QAction* item : m_searchView->searchMenu()->actions()) {
        item->setProperty(ActionProperty, QStringLiteral("switchSearchField"));
        menutags::setTag(item, item->data().toInt());
    }
    m_tableView = new QVBookmarkTableView(this);
    m_tableView->setItemDelegate(m_itemDelegate);
    m_tableView->setCellValueCache(m_cache);
    m_tableView->setModel(m_controller);
    m_tableView->setBookmarksDelegate(m_controller);
    m_tableView->setMenu(m_controller->makeContextualMenu(m_tableView));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_searchView);
    layout->addWidget(m_tableView, 1);

    m_openURL = [](const QUrl& url) { desktopopener::openURLOrSay(url); };
    observeContext(context);

    // Font size, list height and favicon switch come from the appearance settings.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    m_observers.append(center.addObserver(QStringLiteral("QVAppearanceChangedNotification"), QVariant(),
                                          &DispatchQueue::main(), [this](const Notification&) {
                                              m_controller->changeRowHeight();
                                              m_itemDelegate->setupTheme();
                                              m_tableView->viewport()->update();
                                          }));
    m_observers.append(center.addObserver(QStringLiteral("QVBookmarkRowStyleChangedNotification"), QVariant(),
                                          &DispatchQueue::main(), [this](const Notification&) {
                                              m_itemDelegate->setupTheme();
                                              m_tableView->viewport()->update();
                                          }));

    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &BookmarksPanelView::tableSelectionDidChange);
    // The rows as painted before a change of source, for the slide that may follow; only then: a
    // rebuild for a search or a reload paints every visible row for nothing, at each key typed.
    connect(m_controller, &BookmarksPanelViewController::rowsAboutToBeReplaced, this, [this] {
        m_rowsBeforeChange = QPixmap();
        if (isVisible() && m_controller->rowCount() > 0)
            m_rowsBeforeChange = m_tableView->viewport()->grab();
    });
    // The table drops its selection on a rebuild (after the list asked for it): select the list's
    // selection again.
    connect(m_controller, &QAbstractItemModel::modelReset, this, [this] {
        sourceDidChange();
        selectBookmarks(m_controller->selectedObjects());
        QTimer::singleShot(0, this, [this] { m_rowsBeforeChange = QPixmap(); });
    });
    // A large source's rows come in passes as its worker reads them.
    connect(m_controller, &BookmarksPanelViewController::loadedRowsArrived, this,
            &BookmarksPanelView::schedulePendingRows);
    connect(m_controller, &BookmarksPanelViewController::selectionChangeRequested, this,
            &BookmarksPanelView::selectBookmarks);
    connect(m_controller, &BookmarksPanelViewController::bookmarkToShowChanged, this,
            &BookmarksPanelView::showBookmark);
    connect(m_controller, &BookmarksPanelViewController::backgroundTextChanged, this,
            &BookmarksPanelView::textOfBackgroundViewChanged);
    connect(m_controller, &BookmarksPanelViewController::openInBrowserRequested, this,
            &BookmarksPanelView::openShownBookmarkInBrowser);
    connect(m_controller, &BookmarksPanelViewController::folderTransitionRequested, this,
            &BookmarksPanelView::animateFolderChange);
    connect(m_cache, &BookmarkCellValueCache::rowsNeedDisplay, m_tableView->viewport(),
            qOverload<>(&QWidget::update));
    connect(m_controller, &BookmarksPanelViewController::searchKeywordDidChange, this,
            &BookmarksPanelView::searchKeywordDidChange);
    connect(m_searchView, &QVSearchView::doSearch, this, &BookmarksPanelView::doSearch);
    connect(m_searchView, &QVSearchView::switchSearchField, m_controller,
            &BookmarksPanelViewController::switchSearchField);
    connect(m_searchView->searchMenu(), &QMenu::aboutToShow, this, &BookmarksPanelView::validateSearchMenu);
    // Fonts, list height and theme come back through the delegate's style.
    connect(&QVColorThemeManager::sharedManager(), &QVColorThemeManager::colorThemeDidChange, this, [this] {
        m_itemDelegate->setupTheme();
        m_tableView->viewport()->update();
    });
}

BookmarksPanelView::~BookmarksPanelView() {
    for (NotificationCenter::Token token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    if (m_observedContext)
        m_observedContext->removeObserver(m_contextObserver);
}

// Articles that a sync or a command changed, added or deleted reach the list as one incremental
// update after the change, as when the source list shows the same source again.
void BookmarksPanelView::observeContext(ManagedObjectContext* context) {
    if (!context)
        return;
    m_observedContext = context;
    m_contextObserver =
        context->addObserver(ContextNotification::Name::ObjectsDidChange,
                             [self = QPointer<BookmarksPanelView>(this)](const ContextNotification& note) {
                                 // Noted even while an update is waiting: it places what each
                                 // change named, and only that.
                                 if (self && self->m_controller->noteChangedBookmarks(note))
                                     self->schedulePendingRows();
                             });
}

// One pass per turn of the event loop: a sync's many new rows never hold the window for long. A
// timer, not a posted call, so input and timers due meanwhile come first, between the change that
// noted the rows and the pass, and between passes.
void BookmarksPanelView::schedulePendingRows() {
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    QTimer::singleShot(1, this, [this] {
        m_refreshScheduled = false;
        ManagedObject* folder = m_controller->selectedFolder();
        if (folder && !folder->isDeleted() && m_controller->refreshChangedSections())
            schedulePendingRows();
    });
}

// Source change

void BookmarksPanelView::sourceDidChange() {
    ManagedObject* folder = m_controller->selectedFolder();
    if (folder == m_shownFolder)
        return;
    m_shownFolder = folder;
    m_tableView->scrollRowToVisible(0, false);
    // Named as the source list shows it.
    const QString title = folder ? ServicesOutlineViewController::titleShown(folder) : QString();
    m_searchView->searchField()->setPlaceholderText(title.isNull()
                                                        ? QStringLiteral("Search in selected folder")
                                                        : QStringLiteral("Search in %1").arg(title));
}

// The old rows slide out towards the given side while the new ones are shown under them.
void BookmarksPanelView::animateFolderChange(const QString& type, const QString& subtype) {
    const QPixmap before = std::exchange(m_rowsBeforeChange, QPixmap());
    // An empty list before has nothing to push aside: the new rows simply come in.
    if (before.isNull() || type == QLatin1String("moveIn"))
        return;
    QWidget* viewport = m_tableView->viewport();
    auto* cover = new QLabel(viewport);
    cover->setPixmap(before);
    cover->setGeometry(viewport->rect());
    cover->show();
    const bool vertical = subtype == QLatin1String("fromTop") || subtype == QLatin1String("fromBottom");
    const int direction =
        subtype == QLatin1String("fromLeft") || subtype == QLatin1String("fromTop") ? 1 : -1;
    auto* animation = new QVariantAnimation(cover);
    animation->setDuration(SlideMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0);
    animation->setEndValue(direction * (vertical ? viewport->height() : viewport->width()));
    connect(animation, &QVariantAnimation::valueChanged, cover, [cover, vertical](const QVariant& v) {
        cover->move(vertical ? 0 : v.toInt(), vertical ? v.toInt() : 0);
    });
    connect(animation, &QVariantAnimation::finished, cover, &QObject::deleteLater);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Selection

void BookmarksPanelView::tableSelectionDidChange() {
    if (m_isSelectingForList)
        return;
    QList<Bookmark*> selected;
    for (int row : m_tableView->selectedRowIndexes())
        if (Bookmark* b = m_controller->bookmarkAtRow(row))
            selected.append(b);
    m_controller->tableViewSelectionDidChange(selected);
}

void BookmarksPanelView::selectBookmarks(const QList<Bookmark*>& bookmarks) {
    QList<int> rows;
    for (Bookmark* b : bookmarks)
        if (const int row = m_controller->rowOfBookmark(b); row >= 0)
            rows.append(row);
    std::sort(rows.begin(), rows.end());
    if (rows == m_tableView->selectedRowIndexes())
        return;
    const QScopedValueRollback<bool> selecting(m_isSelectingForList, true);
    m_tableView->selectRowIndexes(rows);
}

void BookmarksPanelView::showBookmark(Bookmark* bookmark) {
    if (m_selectionHandler)
        m_selectionHandler(bookmark);
    emit bookmarkSelectionChanged(bookmark);
}

void BookmarksPanelView::openShownBookmarkInBrowser() {
    Bookmark* bookmark = m_controller->shownBookmark();
    if (!bookmark)
        return;
    const QUrl url = bookmark->URL();
    // Only web addresses go to the browser; anything else could start another program.
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        m_openURL(url);
}

// Search

void BookmarksPanelView::doSearch(const QString& text) {
    m_controller->setSearchText(text);
    m_controller->doSearch();
}

void BookmarksPanelView::validateSearchMenu() {
    for (QAction* item : m_searchView->searchMenu()->actions())
        item->setEnabled(m_controller->validateMenuItem(item));
}

void BookmarksPanelView::toggleSearchField() {
    if (m_isSearchViewAnimating)
        return;
    m_isSearchViewAnimating = true;
    const bool show = !m_searchShown;
    m_searchShown = show;
    if (show) {
        m_controller->setIsFilteredBySearch(true);
        m_searchView->setMaximumHeight(0);
        m_searchView->setVisible(true);
    } else {
        m_controller->setIsFilteredBySearch(false);
        const QSignalBlocker quiet(m_searchView);
        m_searchView->searchField()->setText(QString());
        m_controller->setSearchText(QString());
        m_controller->refreshSections();
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(SlideMs);
    animation->setStartValue(show ? 0 : int(QVSearchView::BarHeight));
    animation->setEndValue(show ? int(QVSearchView::BarHeight) : 0);
    connect(animation, &QVariantAnimation::valueChanged, m_searchView,
            [this](const QVariant& v) { m_searchView->setMaximumHeight(v.toInt()); });
    connect(animation, &QVariantAnimation::finished, this, [this, show] {
        m_searchView->setVisible(show);
        m_isSearchViewAnimating = false;
        if (show) {
            m_searchView->searchField()->setFocus(Qt::OtherFocusReason);
        } else {
            emit searchKeywordDidChange(QString());
            m_tableView->setFocus(Qt::OtherFocusReason);
        }
    });
    m_searchAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Commands: the pane's own, then the list's.

bool BookmarksPanelView::isOwnAction(const QString& action) const {
    return action == ToggleSearchField;
}

bool BookmarksPanelView::respondsToAction(const QString& action) const {
    return isOwnAction(action) || m_controller->respondsToAction(action);
}

bool BookmarksPanelView::validateMenuItem(QAction* item) {
    const QString action = item ? item->property(ActionProperty).toString() : QString();
    if (action == ToggleSearchField)
        return true;
    return m_controller->validateMenuItem(item);
}

void BookmarksPanelView::performAction(const QString& action, QAction* sender) {
    if (!isOwnAction(action)) {
        m_controller->performAction(action, sender);
        return;
    }
    toggleSearchField();
}
