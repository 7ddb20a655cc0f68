#include "BookmarksPanelView.h"

#include "Account.h"
#include "Bookmark.h"
#include "BookmarkActions.h"
#include "BookmarkCellValueCache.h"
#include "BookmarkItemDelegate.h"
#include "BookmarksPanelViewController.h"
#include "EntityKind.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "NotificationCenter.h"
#include "Dispatch.h"
#include "QVColorThemeManager.h"
#include "QVFaviconProvider.h"
#include "QVModalError.h"
#include "QVBookmarkTableView.h"
#include "QVSearchView.h"
#include "SyncDelegates.h"
#include "UserDefaults.h"

#include <QAction>
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutexLocker>
#include <QPointer>
#include <QVBoxLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>

namespace {

constexpr int SlideMs = 200;
constexpr int InstapaperType = 1;

const QString ToggleSearchField = QStringLiteral("toggleSearchField");
const QString NextItem = QStringLiteral("nextItem");
const QString PreviousItem = QStringLiteral("previousItem");

Account* accountOf(ManagedObject* object) {
    return object ? dynamic_cast<Account*>(kvc::object(object->valueForKey(QStringLiteral("account"))))
                  : nullptr;
}

} // namespace

BookmarksPanelView::BookmarksPanelView(ManagedObjectContext* context, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bookmarksPanelView"));
    m_controller = new BookmarksPanelViewController(context, this);
    m_favicons = new QVFaviconProvider(nullptr, this);
    m_cache = new BookmarkCellValueCache(m_controller, m_favicons, this);
    m_itemDelegate = new BookmarkItemDelegate(m_cache, this);

    m_searchView = new QVSearchView(this);
    m_searchView->setVisible(false);
    m_tableView = new QVBookmarkTableView(this);
    m_tableView->setItemDelegate(m_itemDelegate);
    m_tableView->setCellValueCache(m_cache);
    m_tableView->setModel(m_controller);
    m_tableView->setBookmarksDelegate(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_searchView);
    layout->addWidget(m_tableView, 1);

    m_openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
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
            &BookmarksPanelView::bookmarkSelectionDidChange);
    // A rebuilt list drops the selection without a selection change.
    connect(m_controller, &QAbstractItemModel::modelReset, this,
            &BookmarksPanelView::bookmarkSelectionDidChange);
    connect(m_cache, &BookmarkCellValueCache::rowsNeedDisplay, m_tableView->viewport(),
            qOverload<>(&QWidget::update));
    connect(m_controller, &BookmarksPanelViewController::searchKeywordDidChange, this,
            &BookmarksPanelView::searchKeywordDidChange);
    connect(m_searchView, &QVSearchView::doSearch, this, &BookmarksPanelView::doSearch);
    connect(m_searchView, &QVSearchView::switchSearchField, this, &BookmarksPanelView::switchSearchField);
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
                                 if (!self || self->m_refreshScheduled)
                                     return;
                                 const auto touchesArticles = [](const QSet<ManagedObject*>& objects) {
                                     return std::any_of(objects.begin(), objects.end(), [](ManagedObject* o) {
                                         return dynamic_cast<Bookmark*>(o) != nullptr;
                                     });
                                 };
                                 if (!touchesArticles(note.inserted) && !touchesArticles(note.updated) &&
                                     !touchesArticles(note.deleted) && !touchesArticles(note.refreshed))
                                     return;
                                 self->m_refreshScheduled = true;
                                 QTimer::singleShot(0, self, [self] {
                                     self->m_refreshScheduled = false;
                                     ManagedObject* folder = self->m_controller->selectedFolder();
                                     if (folder && !folder->isDeleted())
                                         self->m_controller->refreshSections();
                                 });
                             });
}

// Source change

void BookmarksPanelView::selectFolder(ManagedObject* folder, bool animated, const QString& animationSubtype) {
    const int rowsBefore = m_controller->rowCount();
    ManagedObject* before = m_controller->selectedFolder();
    QPixmap snapshot;
    if (animated && folder != before && isVisible())
        snapshot = m_tableView->viewport()->grab();
    m_controller->setSelectedFolder(folder);
    const int rowsAfter = m_controller->rowCount();
    if (folder != before) {
        m_tableView->scrollRowToVisible(0, false);
        const QString title = folder ? folder->valueForKey(QStringLiteral("title")).toString() : QString();
        m_searchView->searchField()->setPlaceholderText(title.isNull()
                                                            ? QStringLiteral("Search in selected folder")
                                                            : QStringLiteral("Search in %1").arg(title));
    }
    if (!snapshot.isNull() && (rowsBefore != 0 || rowsAfter != 0))
        animateFolderChange(snapshot, rowsBefore == 0, animationSubtype);
}

// The old rows slide out towards the given side while the new ones are shown under them.
void BookmarksPanelView::animateFolderChange(const QPixmap& before, bool wasEmpty, const QString& subtype) {
    QWidget* viewport = m_tableView->viewport();
    auto* cover = new QLabel(viewport);
    cover->setPixmap(before);
    cover->setGeometry(viewport->rect());
    cover->show();
    const int width = viewport->width();
    const int direction = subtype == QLatin1String("fromLeft") ? 1 : -1;
    auto* animation = new QVariantAnimation(cover);
    animation->setDuration(SlideMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0);
    animation->setEndValue(direction * width);
    connect(animation, &QVariantAnimation::valueChanged, cover,
            [cover](const QVariant& v) { cover->move(v.toInt(), 0); });
    connect(animation, &QVariantAnimation::finished, cover, &QObject::deleteLater);
    // An empty list before has nothing to push aside: the new rows simply come in.
    if (wasEmpty)
        cover->hide();
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool BookmarksPanelView::selectFirstIfNoSelection() {
    return m_tableView->selectFirstIfNoSelection();
}

void BookmarksPanelView::prepareTableSections() {
    m_controller->prepareTableSections();
}

bool BookmarksPanelView::hasBookmarkItem() {
    return m_controller->rowCount() > 0;
}

void BookmarksPanelView::tableViewDidDoubleClicked(QVBookmarkTableView* tableView) {
    Bookmark* bookmark = m_controller->bookmarkAtRow(tableView->currentIndex().row());
    if (!bookmark)
        return;
    const QUrl url = bookmark->URL();
    // Only web addresses go to the browser; anything else could start another program.
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        m_openURL(url);
}

// Selection

void BookmarksPanelView::publishSelection(const QList<Bookmark*>& selected) {
    QList<ManagedObjectID> ids;
    ids.reserve(selected.size());
    for (Bookmark* b : selected)
        ids.append(b->objectID());
    QMutexLocker lock(&m_snapshotMutex);
    m_selectedObjectIDs = std::move(ids);
}

QList<ManagedObjectID> BookmarksPanelView::selectedObjectIDs() const {
    QMutexLocker lock(&m_snapshotMutex);
    return m_selectedObjectIDs;
}

void BookmarksPanelView::bookmarkSelectionDidChange() {
    QList<Bookmark*> selected;
    for (int row : m_tableView->selectedRowIndexes())
        if (Bookmark* b = m_controller->bookmarkAtRow(row))
            selected.append(b);
    m_controller->setSelectedObjects(selected);
    publishSelection(selected);

    if (selected.size() != 1) {
        for (Bookmark* b : selected)
            b->setIsSelected(true);
        m_shownBookmarkID = ManagedObjectID();
        emit textOfBackgroundViewChanged(selected.isEmpty()
                                             ? QStringLiteral("No item selected")
                                             : QStringLiteral("%1 items selected").arg(selected.size()));
        if (m_selectionHandler)
            m_selectionHandler(nullptr);
        emit bookmarkSelectionChanged(nullptr);
        return;
    }
    Bookmark* bookmark = selected.first();
    const bool alreadyShown = bookmark->objectID() == m_shownBookmarkID;
    if (UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("AutoMarkOnSelection")) &&
        !alreadyShown && entitykind::isExactly(bookmark, EntityKind::FeedStory) && !bookmark->is_archived())
        markItemsRead({bookmark});
    m_shownBookmarkID = bookmark->objectID();
    if (m_selectionHandler)
        m_selectionHandler(bookmark);
    emit bookmarkSelectionChanged(bookmark);
}

// Marks the items read here and tells their services; they stay listed (isSelected) until the
// read items are cleared.
void BookmarksPanelView::markItemsRead(const QList<Bookmark*>& items) {
    m_tableView->saveSelection();
    QHash<Account*, QList<Bookmark*>> byAccount;
    for (Bookmark* b : items) {
        b->setIsSelected(true);
        if (b->is_archived())
            continue;
        b->setIs_archived(true);
        byAccount[accountOf(b)].append(b);
    }
    ManagedObjectContext* context = items.isEmpty() ? nullptr : items.first()->managedObjectContext();
    if (context)
        context->save(); // a failed save leaves the mark in memory
    QPointer<BookmarksPanelView> self(this);
    for (auto it = byAccount.cbegin(); it != byAccount.cend(); ++it) {
        if (!it.key())
            continue;
        if (m_mainWindow)
            m_mainWindow->startSyncProgressIndicator();
        BookmarkActions::markBookmarks(it.value(), it.key(), true, [self](const Error& error) {
            if (error)
                QVModalError::displayError(error, QStringLiteral("Failed to mark items as read"));
            if (self && self->m_mainWindow)
                self->m_mainWindow->stopSyncProgressIndicator();
        });
    }
    if (m_reloadAccounts)
        m_reloadAccounts();
    m_tableView->restoreSelection();
    m_controller->updateTableCells();
}

// Search

void BookmarksPanelView::doSearch(const QString& text) {
    m_controller->setSearchText(text);
    m_controller->doSearch();
}

void BookmarksPanelView::switchSearchField(int tag) {
    m_controller->switchSearchField(tag);
}

void BookmarksPanelView::validateSearchMenu() {
    const bool instapaper = [this] {
        Account* account = accountOf(m_controller->selectedFolder());
        return account && account->serviceType() == InstapaperType;
    }();
    if (instapaper && m_controller->searchIndex() == 4)
        m_controller->setSearchIndex(0);
    for (QAction* item : m_searchView->searchMenu()->actions()) {
        const int tag = item->data().toInt();
        item->setEnabled(!(tag == 4 && instapaper));
        item->setChecked(tag == m_controller->searchIndex());
    }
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

// Commands

bool BookmarksPanelView::respondsToAction(const QString& action) const {
    return action == ToggleSearchField || action == NextItem || action == PreviousItem;
}

bool BookmarksPanelView::validateMenuItem(QAction* item) {
    // The main menu keeps each item's action name in this property.
    const QString action = item ? item->property("skimlarkAction").toString() : QString();
    if (action == NextItem)
        return m_tableView->canSelectNextRow();
    if (action == PreviousItem)
        return m_tableView->canSelectPreviousRow();
    return action == ToggleSearchField;
}

void BookmarksPanelView::performAction(const QString& action, QAction*) {
    if (action == ToggleSearchField) {
        toggleSearchField();
        return;
    }
    const int row = action == NextItem       ? m_tableView->selectNextRow()
                    : action == PreviousItem ? m_tableView->selectPreviousRow()
                                             : QVBookmarkTableView::NotFound;
    if (row != QVBookmarkTableView::NotFound)
        m_tableView->scrollRowToVisible(row, true);
}
