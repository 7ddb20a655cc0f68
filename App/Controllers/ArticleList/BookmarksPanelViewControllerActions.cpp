#include "BookmarksPanelViewController.h"

#include "Account.h"
#include "AlertConfirmation.h"
#include "BatchRequest.h"
#include "Bookmark.h"
#include "BookmarkActions.h"
#include "Dispatch.h"
#include "EntityKind.h"
#include "FreedMemory.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "NotificationCenter.h"
#include "QVModalError.h"
#include "SmartFolder.h"
#include "SourceListPasteboard.h"
#include "SyncDelegates.h"
#include "UserDefaults.h"

#include <QAction>
#include <QDataStream>
#include <QIODevice>
#include <QMenu>
#include <QMimeData>
#include <QSemaphore>

namespace {

// The property the main menu keeps each item's action name in.
const char* const ActionProperty = "skimlarkAction";

// How many items a read mark's worker hands the window's thread at a time: a mark of a large folder
// names a million of them, and input waits only for one slice.
constexpr qsizetype MarkSlice = 5000;

// Runs `slice` on the main thread for each run of at most MarkSlice of `count` items, and at least
// once, the main queue's other work let in between; stops when it returns false.
bool onMainInSlices(qsizetype count, const std::function<bool(qsizetype from, qsizetype to)>& slice) {
    bool going = true;
    qsizetype from = 0;
    do {
        const qsizetype to = std::min(count, from + MarkSlice);
        DispatchQueue::main().sync([&] { going = slice(from, to); });
        from = to;
    } while (going && from < count);
    return going;
}

QString actionNameOf(const QAction* item) {
    return item ? item->property(ActionProperty).toString() : QString();
}

Account* accountOfSource(ManagedObject* source) {
    return source ? dynamic_cast<Account*>(kvc::object(source->valueForKey(QStringLiteral("account"))))
                  : nullptr;
}

bool isOfFeedService(const Bookmark* bookmark) {
    const Account* account = bookmark->account();
    return account && account->isFeedService();
}

QMenu* menuOf(const QAction* item) {
    for (QObject* o : item->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(o))
            return menu;
    return nullptr;
}

// Errors of the service actions are shown; progress stops in every case.
std::function<void(const Error&)> reportingCompletion(QPointer<BookmarksPanelViewController> list,
                                                      const QString& title, std::function<void()> stop) {
    return [list, title, stop = std::move(stop)](const Error& error) {
        if (error)
            QVModalError::displayError(error, title);
        if (list)
            stop();
    };
}

} // namespace

void BookmarksPanelViewController::setupActions() {
    m_networkOperationQueue = std::make_unique<DispatchQueue>(NetworkOperationQueueLabel);
    const auto command = [this](void (BookmarksPanelViewController::*member)()) {
        return [this, member](QAction*) { (this->*member)(); };
    };
    m_commands = {
        {QStringLiteral("toggleArchived"), command(&BookmarksPanelViewController::toggleArchived)},
        {QStringLiteral("toggleFavorited"), command(&BookmarksPanelViewController::toggleFavorited)},
        {QStringLiteral("markAllAsRead"), command(&BookmarksPanelViewController::markAllAsRead)},
        {QStringLiteral("deleteBookmark"), command(&BookmarksPanelViewController::deleteBookmark)},
        {QStringLiteral("redownloadArticle"), command(&BookmarksPanelViewController::redownloadArticle)},
        {QStringLiteral("removeLocalContent"), command(&BookmarksPanelViewController::removeCachedVersion)},
        {QStringLiteral("clearReadItems"), command(&BookmarksPanelViewController::clearReadItems)},
        {QStringLiteral("switchSearchField"),
         [this](QAction* sender) { switchSearchField(menutags::tag(sender)); }},
    };
    // A rebuild loses the view's selection: the view is asked to select the list's selection again,
    // and when that changed (a new source clears it) the article pane follows.
    connect(this, &QAbstractItemModel::modelReset, this, [this] {
        announceFlags();
        if (QSet<Bookmark*>(m_selectedObjects.begin(), m_selectedObjects.end()) !=
            QSet<Bookmark*>(m_announcedSelection.begin(), m_announcedSelection.end()))
            bookmarkSelectionDidChange();
        emit selectionChangeRequested(m_selectedObjects);
    });
    connect(this, &QAbstractItemModel::rowsInserted, this, [this] { announceFlags(); });
    connect(this, &QAbstractItemModel::rowsRemoved, this, [this] { announceFlags(); });
    connect(this, &QAbstractItemModel::dataChanged, this, [this] { announceFlags(); });
}

void BookmarksPanelViewController::setMainWindowControllerDelegate(MainWindowControllerDelegate* delegate) {
    m_mainWindowControllerDelegate = delegate;
}

// Selection.

void BookmarksPanelViewController::setSelectedObjects(const QList<Bookmark*>& objects) {
    // A smart stream lists its selection: the next update places what left it and what joined.
    const bool changed = objects != m_selectedObjects;
    for (Bookmark* b : std::as_const(m_selectedObjects))
        m_changedBookmarks.insert(b);
    for (Bookmark* b : objects)
        m_changedBookmarks.insert(b);
    m_selectedObjects = objects;
    // That update is called for here: no change of the context may follow to call it.
    if (changed && !m_changedBookmarks.isEmpty())
        emit loadedRowsArrived();
    QList<ManagedObjectID> ids;
    ids.reserve(objects.size());
    for (Bookmark* b : objects)
        ids.append(b->objectID());
    QMutexLocker lock(&m_snapshotMutex);
    m_selectedObjectIDs = std::move(ids);
}

QList<ManagedObjectID> BookmarksPanelViewController::selectedObjectIDsSnapshot() const {
    QMutexLocker lock(&m_snapshotMutex);
    return m_selectedObjectIDs;
}

void BookmarksPanelViewController::tableViewSelectionDidChange(const QList<Bookmark*>& objects) {
    setSelectedObjects(objects);
    // The view's echo of a selection the list made itself has been handled already.
    if (QSet<Bookmark*>(objects.begin(), objects.end()) !=
        QSet<Bookmark*>(m_announcedSelection.begin(), m_announcedSelection.end()))
        bookmarkSelectionDidChange();
}

QList<Bookmark*> BookmarksPanelViewController::selectedItems() const {
    QList<Bookmark*> out;
    for (Bookmark* b : m_selectedObjects)
        if (m_listed.contains(b))
            out.append(b);
    return out;
}

QList<Bookmark*> BookmarksPanelViewController::itemsToMarkAllAsRead() {
    // A large source's list, once settled, holds exactly the source's items after its filters:
    // asking the source again would make every one of them an object once more.
    if (!isLoading() && !hasPendingChanges() && loadsInPasses())
        return listedItems();
    const QSet<Bookmark*> items = bookmarksOfSelectedFolder();
    return QList<Bookmark*>(items.begin(), items.end());
}

QList<Bookmark*> BookmarksPanelViewController::listedItems() const {
    QList<Bookmark*> out;
    out.reserve(qsizetype(m_listed.size()));
    for (const Row& row : m_tableContents)
        if (row.bookmark)
            out.append(row.bookmark);
    return out;
}

void BookmarksPanelViewController::setShownBookmark(Bookmark* bookmark) {
    m_shownBookmark = bookmark;
    emit bookmarkToShowChanged(bookmark);
}

void BookmarksPanelViewController::bookmarkSelectionDidChange() {
    const QList<Bookmark*> items = selectedItems();
    m_announcedSelection = m_selectedObjects;
    if (items.size() != 1) {
        setShownBookmark(nullptr);
        for (Bookmark* b : items)
            b->setIsSelected(true);
        emit backgroundTextChanged(items.isEmpty() ? QStringLiteral("No item selected")
                                                   : QStringLiteral("%1 items selected").arg(items.size()));
    } else {
        Bookmark* item = items.first();
        if (UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("AutoMarkOnSelection")) &&
            item != m_shownBookmark && entitykind::isExactly(item, EntityKind::FeedStory) &&
            !item->is_archived())
            markItemsIsArchived({item}, true, nullptr);
        setShownBookmark(item);
    }
    announceFlags();
}

void BookmarksPanelViewController::restoreSelection(const QList<Bookmark*>& saved) {
    QList<Bookmark*> kept;
    // A list being read again places its selection once its load ends: not listed yet is not gone.
    for (Bookmark* b : saved)
        if (m_listed.contains(b) || (m_load && !b->isDeleted()))
            kept.append(b);
    setSelectedObjects(kept);
    // Selected rows that went away change the selection, as the table would report.
    if (QSet<Bookmark*>(kept.begin(), kept.end()) !=
        QSet<Bookmark*>(m_announcedSelection.begin(), m_announcedSelection.end()))
        bookmarkSelectionDidChange();
    emit selectionChangeRequested(kept);
}

void BookmarksPanelViewController::selectFolder(ManagedObject* folder, bool animated,
                                                const QString& animationSubtype) {
    const int before = rowCount();
    ManagedObject* previous = m_selectedFolder;
    if (animated && previous != folder)
        emit rowsAboutToBeReplaced();
    setSelectedFolder(folder);
    const int after = rowCount();
    if (!animated || previous == folder || (before == 0 && after == 0))
        return;
    const QString type = after == 0    ? QStringLiteral("reveal")
                         : before == 0 ? QStringLiteral("moveIn")
                                       : QStringLiteral("push");
    emit folderTransitionRequested(type, animationSubtype);
}

void BookmarksPanelViewController::selectFirstIfNoSelection() {
    if (!selectedItems().isEmpty())
        return;
    for (const Row& row : std::as_const(m_tableContents)) {
        if (!row.bookmark)
            continue;
        setSelectedObjects({row.bookmark});
        bookmarkSelectionDidChange();
        emit selectionChangeRequested(m_selectedObjects);
        return;
    }
}

void BookmarksPanelViewController::clearSelectionFlagFromBookmarksNotSelected() {
    const QSet<Bookmark*> selected(m_selectedObjects.begin(), m_selectedObjects.end());
    for (const auto& section : m_sections)
        for (Bookmark* b : section->contents())
            if (b->isSelected() && !selected.contains(b))
                b->setIsSelected(false);
}

void BookmarksPanelViewController::tableViewDidDoubleClicked(QObject*) {
    emit openInBrowserRequested();
}

bool BookmarksPanelViewController::hasBookmarkItem() {
    // A large source's articles come in passes: what is listed (or on its way) answers.
    if (m_load || loadsInPasses())
        return !m_listed.empty() || m_load;
    return !bookmarksOfSelectedFolder().isEmpty();
}

void BookmarksPanelViewController::sourceDeletionStarted(ManagedObject* source) {
    if (!source || source != m_selectedFolder)
        return;
    stopLoad();
    m_sourceGoing = source;
}

void BookmarksPanelViewController::sourceDeletionEnded() {
    if (!std::exchange(m_sourceGoing, nullptr) || !m_selectedFolder || m_selectedFolder->isDeleted())
        return;
    // Still selected: the deletion failed, or the selection stayed; the list is whole again.
    prepareTableSections();
    updateTableCells();
}

// Progress.

void BookmarksPanelViewController::startProgress() {
    if (m_mainWindowControllerDelegate)
        m_mainWindowControllerDelegate->startSyncProgressIndicator();
}

void BookmarksPanelViewController::stopProgress() {
    if (m_mainWindowControllerDelegate)
        m_mainWindowControllerDelegate->stopSyncProgressIndicator();
}

// Marks.

void BookmarksPanelViewController::markItemsIsArchived(const QList<Bookmark*>& items, bool isArchived,
                                                       std::function<void()> onComplete) {
    markIsArchived(items, std::nullopt, isArchived, std::move(onComplete));
}

void BookmarksPanelViewController::markIsArchived(const QList<Bookmark*>& items,
                                                  const std::optional<FetchRequest>& stored, bool isArchived,
                                                  std::function<void()> onComplete) {
    // Each mark keeps the selection it found: a second mark may start before the first one ends.
    const QList<Bookmark*> savedSelection = m_selectedObjects;
    ManagedObject* const savedFolder = m_selectedFolder;
    struct Group {
        ManagedObjectID account;
        QList<ManagedObjectID> items;
        // The account's stored items of the source besides: marked by the store, never read here.
        PredicatePtr stored;
    };
    ManagedObjectContext* main = m_managedObjectContext;
    QPointer<BookmarksPanelViewController> self(this);
    // Rows listed while the store marks them would each become an object here (kept as long as the
    // context) only to be listed again once the mark lands: the source's load waits for it.
    if (stored) {
        m_marking.append(savedFolder);
        // The source is listed again once the mark has landed: the rows still being read would be
        // let go unplaced, and reading them took from the mark. The load stays, its place kept, so
        // that the list still counts as one read in passes.
        if (savedFolder == m_selectedFolder)
            stopLoadReading();
    }
    // One mark after the other: the worker holds the queue until the service has answered, so the
    // child context (and the account's client in it) outlives the request. The items' objects are
    // read on the main thread only, a slice at a time; the main context keeps them while it lasts,
    // and it outlives the child.
    auto mark = [self, main, items, stored, isArchived, onComplete, savedSelection,
                 savedFolder](std::unique_ptr<ManagedObjectContext> child) {
        QList<Group> groups;
        bool alive = onMainInSlices(items.size(), [&](qsizetype from, qsizetype to) {
            if (!self)
                return false;
            for (qsizetype i = from; i < to; ++i) {
                // Deleted since it was listed: nothing to mark.
                Bookmark* b = items.at(i);
                Account* account = b && !b->isDeleted() ? b->account() : nullptr;
                if (!account)
                    continue;
                auto it = std::find_if(groups.begin(), groups.end(),
                                       [&](const Group& g) { return g.account == account->objectID(); });
                if (it == groups.end())
                    it = groups.insert(groups.end(), Group{account->objectID(), {}, {}});
                it->items.append(b->objectID());
            }
            return true;
        });
        if (alive && stored) {
            // The source's stored items, account by account: an account the store marks alone gets
            // the source's rule, the others (whose services hear of each item) their items' ids.
            child->performAndWait([&] {
                for (Account* account : Account::services(child.get())) {
                    const QVariant id = QVariant::fromValue(account->objectID());
                    const PredicatePtr ofAccount = Predicate::compound(
                        Predicate::Type::And,
                        {stored->predicate(), Predicate::parse(QStringLiteral("account == %@"), {id})});
                    auto it = std::find_if(groups.begin(), groups.end(),
                                           [&](const Group& g) { return g.account == account->objectID(); });
                    if (it == groups.end())
                        it = groups.insert(groups.end(), Group{account->objectID(), {}, {}});
                    if (account->isFeedService() && !BookmarkActions::hasRemoteReadCall(account->serviceType())) {
                        it->stored = ofAccount;
                        continue;
                    }
                    FetchRequest request = *stored;
                    request.setPredicate(ofAccount);
                    Error error;
                    const QList<ManagedObjectID> ids = child->executeFetchRequestForObjectIDs(request, &error);
                    if (error)
                        qWarning("Failed to read the items to mark: %s", qPrintable(error.debugDescription()));
                    const QSet<ManagedObjectID> named(it->items.cbegin(), it->items.cend());
                    for (const ManagedObjectID& item : ids)
                        if (!named.contains(item))
                            it->items.append(item);
                }
            });
        }
        for (const Group& group : groups) {
            if (!alive)
                break;
            Account* account = nullptr;
            bool inStore = false;
            QList<ManagedObjectID> found;
            QList<Bookmark*> changed;
            child->performAndWait([&] {
                account = dynamic_cast<Account*>(child->existingObjectWithID(group.account));
                if (!account)
                    return;
                // A feed account without a service to tell is marked by the store in one update:
                // read one by one, a large folder's articles took a minute and gigabytes, and the
                // window's save of even a few of them read every member of the large smart folders.
                inStore = account->isFeedService() && !BookmarkActions::hasRemoteReadCall(account->serviceType());
                if (inStore) {
                    found = group.items;
                    return;
                }
                for (const ManagedObjectID& id : group.items) {
                    // Gone since it was listed (deleted meanwhile): nothing to mark.
                    auto* copy = dynamic_cast<Bookmark*>(child->existingObjectWithID(id));
                    if (!copy)
                        continue;
                    found.append(id);
                    if (copy->is_archived() != isArchived) {
                        copy->setIs_archived(isArchived);
                        changed.append(copy);
                    }
                }
            });
            if (!account)
                continue;
            alive = onMainInSlices(found.size(), [&](qsizetype from, qsizetype to) {
                if (!self)
                    return false;
                if (from == 0)
                    self->startProgress();
                for (qsizetype i = from; i < to; ++i)
                    if (auto* b = dynamic_cast<Bookmark*>(main->objectRegisteredForID(found.at(i))))
                        b->setIsSelected(true);
                return true;
            });
            if (!alive)
                break;
            child->performAndWait([&] {
                Error error;
                if (inStore) {
                    // Only the rows whose mark changes, as one by one; rows deleted meanwhile are
                    // passed by. Every context hears of the rows changed.
                    QVariantList ids;
                    ids.reserve(found.size());
                    for (const ManagedObjectID& id : std::as_const(found))
                        ids.append(QVariant::fromValue(id));
                    const PredicatePtr unmarked = Predicate::parse(
                        isArchived ? QStringLiteral("is_archived != YES") : QStringLiteral("is_archived == YES"));
                    BatchRequest batch;
                    if (!ids.isEmpty())
                        batch.update({Bookmark::EntityName,
                                      Predicate::compound(Predicate::Type::And,
                                                          {Predicate::parse(QStringLiteral("SELF IN %@"), {QVariant(ids)}),
                                                           unmarked}),
                                      {},
                                      {{QStringLiteral("is_archived"), isArchived}}});
                    if (group.stored)
                        batch.update({stored->entityName(),
                                      Predicate::compound(Predicate::Type::And, {group.stored, unmarked}),
                                      {},
                                      {{QStringLiteral("is_archived"), isArchived}}});
                    if (!child->executeBatchRequest(batch, nullptr, &error))
                        qWarning("Failed to save the read marks: %s", qPrintable(error.debugDescription()));
                } else if (child->hasChanges() && !child->save(&error)) {
                    qWarning("Failed to save the read marks: %s", qPrintable(error.debugDescription()));
                }
            });
            DispatchQueue::main().sync([&] {
                Error error;
                if (main->hasChanges() && !main->save(&error))
                    qWarning("Failed to save the read marks: %s", qPrintable(error.debugDescription()));
                if (self)
                    self->announceFlags();
            });
            auto answered = std::make_shared<QSemaphore>();
            auto finish = reportingCompletion(self, QStringLiteral("Failed to mark items as read"),
                                              [self] { self->stopProgress(); });
            child->performAndWait([&] {
                BookmarkActions::markBookmarks(
                    changed, account, isArchived, [answered, finish](const Error& error) {
                        DispatchQueue::main().async([finish, error] { finish(error); });
                        answered->release();
                    });
            });
            answered->acquire();
        }
        DispatchQueue::main().sync([&] {
            if (!self)
                return;
            if (stored) {
                self->m_marking.removeOne(savedFolder);
                if (self->loadReadingStopped())
                    self->stopLoad();
                else if (self->m_load)
                    emit self->loadedRowsArrived();
            }
            if (onComplete)
                onComplete();
            emit self->countsReloadRequested();
            // A selection the user made since the mark began (another article, another source) stays.
            const bool movedOn =
                self->m_selectedFolder != savedFolder ||
                std::any_of(self->m_selectedObjects.cbegin(), self->m_selectedObjects.cend(),
                            [&](Bookmark* b) { return !savedSelection.contains(b); });
            if (!movedOn)
                self->restoreSelection(savedSelection);
            self->updateTableCells();
            self->announceFlags();
        });
        // A store-wide mark's million ids were freed here and on the window's thread: the C library
        // would keep their pages resident.
        if (stored)
            releaseFreedMemory();
    };
    // A quit waits for the mark, queued or running, before the store closes.
    main->performInNewChild(*m_networkOperationQueue, NetworkOperationQueueLabel, std::move(mark));
}

void BookmarksPanelViewController::markItemsIsFavorited(const QList<Bookmark*>& items, bool isFavorited) {
    markItemsFlag(items, isFavorited, QStringLiteral("is_favorited"));
}

void BookmarksPanelViewController::markItemsIsShared(const QList<Bookmark*>& items, bool isShared) {
    markItemsFlag(items, isShared, QStringLiteral("is_shared"));
}

void BookmarksPanelViewController::markItemsFlag(const QList<Bookmark*>& items, bool flag,
                                                 const QString& key) {
    const bool star = key == QLatin1String("is_favorited");
    const QList<Bookmark*> savedSelection = m_selectedObjects;
    QPointer<BookmarksPanelViewController> self(this);
    for (Bookmark* b : items) {
        if (b->valueForKey(key).toBool() == flag)
            continue;
        startProgress();
        auto done = reportingCompletion(
            self, star ? QStringLiteral("Failed to star item") : QStringLiteral("Failed to share bookmark"),
            [self] { self->stopProgress(); });
        if (star)
            BookmarkActions::markBookmarkFavorited(b, flag, std::move(done));
        else
            BookmarkActions::markBookmarkShared(b, flag, std::move(done));
        b->setValueForKey(flag, key);
    }
    restoreSelection(savedSelection);
    m_managedObjectContext->save();
    updateTableCells();
    announceFlags();
}

void BookmarksPanelViewController::toggleArchived() {
    markItemsIsArchived(selectedItems(), isAnySelectedBookmarkToArchive(), nullptr);
    bookmarkSelectionDidChange();
}

void BookmarksPanelViewController::toggleFavorited() {
    markItemsIsFavorited(selectedItems(), isAnySelectedBookmarkToFavorite());
}

void BookmarksPanelViewController::confirmThen(const QString& message, const QString& informativeText,
                                               const QString& firstButton, const QString& secondButton,
                                               const QString& settingKey, std::function<void()> onConfirmed) {
    alertconfirmation::confirmWithMessage(
        message, informativeText, firstButton, secondButton, QVModalError::applicationMainWindow(),
        UserDefaults::standardUserDefaults().boolForKey(settingKey), onConfirmed);
}

void BookmarksPanelViewController::markAllAsRead() {
    QPointer<BookmarksPanelViewController> self(this);
    confirmThen(
        QStringLiteral("Are you sure want to mark all items as read?"),
        QStringLiteral("This will mark all items as read in the selected folder and bookmarks will be "
                       "moved into the Archive folder."),
        QStringLiteral("Mark All as Read"), QStringLiteral("Cancel"), QStringLiteral("ConfirmMarkAllAsRead"),
        [self] {
            // The list may have changed while the question was open.
            if (!self || !self->canMarkAllAsRead())
                return;
            auto then = [self] {
                if (self)
                    self->clearReadItems();
            };
            // A large source's items are marked by the store, none of them made an object here:
            // listed or not yet, they are the rows its rule selects (and a stream's selection).
            if (self->isLoading() || self->loadsInPasses())
                if (const std::optional<FetchRequest> stored = self->storedItemsRequest()) {
                    self->markIsArchived(self->sourceRules().isStream ? self->m_selectedObjects : QList<Bookmark*>(),
                                         stored, true, then);
                    return;
                }
            self->markItemsIsArchived(self->itemsToMarkAllAsRead(), true, then);
        });
}

void BookmarksPanelViewController::deleteBookmark() {
    const QList<Bookmark*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    QList<ManagedObjectID> ids;
    for (Bookmark* b : selected)
        ids.append(b->objectID());
    const bool one = ids.size() == 1;
    QPointer<BookmarksPanelViewController> self(this);
    confirmThen(one ? QStringLiteral("Delete bookmark?") : QStringLiteral("Delete bookmarks?"),
                one ? QStringLiteral("Are you sure want to delete the bookmark?")
                    : QStringLiteral("Are you sure want to delete %1 bookmarks?").arg(ids.size()),
                QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("ConfirmBookmarkDelete"),
                [self, ids] {
                    if (!self)
                        return;
                    ManagedObjectContext* context = self->m_managedObjectContext;
                    // Looked up again: a sync may have removed some while the question was open.
                    QList<Bookmark*> items;
                    for (const ManagedObjectID& id : ids)
                        if (auto* b = dynamic_cast<Bookmark*>(context->existingObjectWithID(id)))
                            items.append(b);
                    if (items.isEmpty())
                        return;
                    const QList<Bookmark*> savedSelection = self->m_selectedObjects;
                    self->removeBookmarks(QSet<Bookmark*>(items.begin(), items.end()));
                    for (Bookmark* b : std::as_const(items)) {
                        Account* account = b->account();
                        self->startProgress();
                        BookmarkActions::deleteBookmarkWithId(
                            account && account->serviceType() == 4 ? b->url() : b->bookmark_id(), account,
                            reportingCompletion(self, QStringLiteral("Failed to delete item"),
                                                [self] { self->stopProgress(); }));
                        context->deleteObject(b);
                    }
                    context->save();
                    self->restoreSelection(savedSelection);
                    NotificationCenter::defaultCenter().postNotificationName(
                        QStringLiteral("QVDockIconNeedsUpdateNotification"), nullptr);
                    self->announceFlags();
                });
}

void BookmarksPanelViewController::redownloadArticle() {
    const QList<Bookmark*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    startProgress();
    auto pending = std::make_shared<int>(0);
    QPointer<BookmarksPanelViewController> self(this);
    ManagedObjectContext* context = m_managedObjectContext;
    for (Bookmark* b : selected) {
        ++*pending;
        const ManagedObjectID id = b->objectID();
        const QString accountTitle = b->account() ? b->account()->title() : QString();
        b->downloadArticle([self, pending, id, accountTitle, context](const Error& error) {
            if (error)
                QVModalError::displayError(
                    error, QStringLiteral("%1: Failed to fetch the article").arg(accountTitle));
            if (!self)
                return;
            if (--*pending == 0)
                self->stopProgress();
            auto* item = dynamic_cast<Bookmark*>(context->objectRegisteredForID(id));
            if (item && item == self->m_shownBookmark)
                emit self->articleDidReload(item);
        });
    }
}

void BookmarksPanelViewController::removeCachedVersion() {
    for (Bookmark* b : selectedItems()) {
        b->setHtml(QString());
        if (b == m_shownBookmark)
            emit articleDidReload(b);
    }
}

void BookmarksPanelViewController::clearReadItems() {
    if (listsInPasses()) {
        // A large source: only the articles listed here can carry the flag, and the store lists the
        // source again without them, off the window's thread.
        for (const Row& row : std::as_const(m_tableContents))
            if (row.bookmark && row.bookmark->isSelected())
                row.bookmark->setIsSelected(false);
        if (entitykind::isExactly(m_selectedFolder, EntityKind::SmartFolder))
            static_cast<SmartFolder*>(m_selectedFolder)->clearBookmarkCache();
        prepareTableSections();
        bookmarkSelectionDidChange();
        return;
    }
    for (Bookmark* b : bookmarksOfSelectedFolder())
        b->setIsSelected(false);
    if (entitykind::isExactly(m_selectedFolder, EntityKind::SmartFolder))
        static_cast<SmartFolder*>(m_selectedFolder)->clearBookmarkCache();
    refreshSections();
    bookmarkSelectionDidChange();
}

void BookmarksPanelViewController::networkStatusDidChanged() {
    emit canDeleteBookmarkChanged(canDeleteBookmark());
}

// Flags.

bool BookmarksPanelViewController::canMarkAllAsRead() const {
    if (m_selectedFolder && m_selectedFolder->isKindOfEntity(QStringLiteral("Folder"))) {
        const Account* account = accountOfSource(m_selectedFolder);
        if (account && (account->isBookmarkService() || account->isReadLaterService()))
            return false;
    }
    return hasUnreadListed();
}

bool BookmarksPanelViewController::hasUnreadListed() const {
    if (m_unreadListed && m_listed.contains(m_unreadListed) && !m_unreadListed->is_archived())
        return true;
    m_unreadListed = nullptr;
    if (m_noneUnreadListed)
        return false;
    for (const Row& row : m_tableContents)
        if (row.bookmark && !row.bookmark->is_archived()) {
            m_unreadListed = row.bookmark;
            return true;
        }
    m_noneUnreadListed = true;
    return false;
}

void BookmarksPanelViewController::noteIfUnreadListed(Bookmark* bookmark) {
    if (m_noneUnreadListed && !bookmark->is_archived() && m_listed.contains(bookmark)) {
        m_noneUnreadListed = false;
        m_unreadListed = bookmark;
    }
}

bool BookmarksPanelViewController::canDeleteBookmark() const {
    const Account* account = accountOfSource(m_selectedFolder);
    if (!account || account->isFeedService())
        return false;
    const QList<Bookmark*> selected = selectedItems();
    return !selected.isEmpty() && std::none_of(selected.begin(), selected.end(), isOfFeedService);
}

bool BookmarksPanelViewController::canArchive() const {
    return !selectedItems().isEmpty();
}

bool BookmarksPanelViewController::canFavorite() const {
    const QList<Bookmark*> selected = selectedItems();
    if (selected.isEmpty())
        return false;
    const Account* account = selected.first()->account();
    return !(account && account->isBookmarkService());
}

bool BookmarksPanelViewController::canClearReadItems() const {
    if (!entitykind::isExactly(m_selectedFolder, EntityKind::SmartFolder) &&
        !UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("DisplayUnreadItemsOnly")))
        return false;
    for (const Row& row : m_tableContents)
        if (row.bookmark && row.bookmark->isSelected())
            return true;
    return false;
}

bool BookmarksPanelViewController::isAnySelectedBookmarkToArchive() const {
    const QList<Bookmark*> selected = selectedItems();
    return std::any_of(selected.begin(), selected.end(), [](Bookmark* b) { return !b->is_archived(); });
}

bool BookmarksPanelViewController::isAnySelectedBookmarkToFavorite() const {
    const QList<Bookmark*> selected = selectedItems();
    return std::any_of(selected.begin(), selected.end(), [](Bookmark* b) { return !b->is_favorited(); });
}

BookmarksPanelViewController::Flags BookmarksPanelViewController::currentFlags() const {
    return {canMarkAllAsRead(), canDeleteBookmark(), canArchive(), canFavorite()};
}

void BookmarksPanelViewController::announceFlags() {
    const Flags now = currentFlags();
    const Flags was = std::exchange(m_announcedFlags, now);
    if (now.canMarkAllAsRead != was.canMarkAllAsRead)
        emit canMarkAllAsReadChanged(now.canMarkAllAsRead);
    if (now.canDeleteBookmark != was.canDeleteBookmark)
        emit canDeleteBookmarkChanged(now.canDeleteBookmark);
    if (now.canArchive != was.canArchive)
        emit canArchiveChanged(now.canArchive);
    if (now.canFavorite != was.canFavorite)
        emit canFavoriteChanged(now.canFavorite);
}

// Menus.

bool BookmarksPanelViewController::respondsToAction(const QString& action) const {
    return m_commands.contains(action);
}

void BookmarksPanelViewController::registerCommand(const QString& action,
                                                   std::function<void(QAction* sender)> command) {
    m_commands.insert(action, std::move(command));
}

void BookmarksPanelViewController::performAction(const QString& action, QAction* sender) {
    if (const auto command = m_commands.value(action))
        command(sender);
}

bool BookmarksPanelViewController::validateMenuItem(QAction* item) {
    const QString action = actionNameOf(item);
    const QList<Bookmark*> selected = selectedItems();
    if (action == QLatin1String("switchSearchField")) {
        const int tag = menutags::tag(item);
        const Account* account = accountOfSource(m_selectedFolder);
        item->setCheckable(true);
        item->setChecked(tag == m_searchIndex);
        if (tag == 4 && account && account->serviceType() == 1) {
            // Instapaper keeps no tags: searching them falls back to every field.
            if (m_searchIndex == 4) {
                item->setChecked(false);
                if (QMenu* menu = menuOf(item); menu && !menu->actions().isEmpty()) {
                    menu->actions().first()->setCheckable(true);
                    menu->actions().first()->setChecked(true);
                }
                m_searchIndex = 0;
            }
            return false;
        }
        return true;
    }
    if (action == QLatin1String("redownloadArticle"))
        return BookmarkActions::isInternetReachable() && !selected.isEmpty() &&
               std::none_of(selected.begin(), selected.end(), isOfFeedService);
    if (action == QLatin1String("removeLocalContent")) {
        const bool enabled = std::any_of(selected.begin(), selected.end(),
                                         [](Bookmark* b) { return b->canRemoveStrippedVersion(); });
        item->setVisible(enabled);
        return enabled;
    }
    if (action == QLatin1String("clearReadItems"))
        return canClearReadItems();
    if (action == QLatin1String("deleteBookmark"))
        return canDeleteBookmark();
    // With nothing selected the disabled items read as the mark they would make first.
    if (action == QLatin1String("toggleFavorited")) {
        item->setText(selected.isEmpty() || isAnySelectedBookmarkToFavorite()
                          ? QStringLiteral("Mark as Starred")
                          : QStringLiteral("Mark as Unstarred"));
        return !selected.isEmpty() && canFavorite();
    }
    if (action == QLatin1String("toggleArchived")) {
        item->setText(selected.isEmpty() || isAnySelectedBookmarkToArchive()
                          ? QStringLiteral("Mark as Read")
                          : QStringLiteral("Mark as Unread"));
        return !selected.isEmpty() && canArchive();
    }
    if (action == QLatin1String("markAllAsRead"))
        return canMarkAllAsRead();
    return respondsToAction(action);
}

QMenu* BookmarksPanelViewController::makeContextualMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("contextualMenu"));
    const struct {
        const char* title; // null: a separator
        const char* action;
        int tag;
    } rows[] = {
        {"Mark as Read", "toggleArchived", 504},
        {"Mark as Starred", "toggleFavorited", 503},
        {nullptr, nullptr, 0},
        {"Mark All as Read...", "markAllAsRead", 401},
        {nullptr, nullptr, 0},
        {"Delete", "deleteBookmark", 202},
        {"Redownload Article", "redownloadArticle", 508},
        {"Remove local content", "removeLocalContent", 201},
        {nullptr, nullptr, 0},
        {"Clear Read Items", "clearReadItems", 402},
    };
    for (const auto& row : rows) {
        if (!row.title) {
            menu->addSeparator();
            continue;
        }
        QAction* item = menu->addAction(QString::fromLatin1(row.title));
        item->setProperty(ActionProperty, QString::fromLatin1(row.action));
        menutags::setTag(item, row.tag);
        // The state may have moved since the menu opened.
        connect(item, &QAction::triggered, this, [this, item] {
            if (validateMenuItem(item))
                performAction(actionNameOf(item), item);
        });
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* item : menu->actions())
            if (!item->isSeparator())
                item->setEnabled(validateMenuItem(item));
    });
    return menu;
}

// Drags.

QStringList BookmarksPanelViewController::mimeTypes() const {
    return {BookmarkIndexPasteBoardType};
}

// A drop copies: a moving drag would have the table take the dragged rows out of this model.
Qt::DropActions BookmarksPanelViewController::supportedDragActions() const {
    return Qt::CopyAction;
}

QMimeData* BookmarksPanelViewController::mimeData(const QModelIndexList& indexes) const {
    QList<ManagedObject*> bookmarks;
    for (const QModelIndex& index : indexes) {
        Bookmark* b = index.isValid() ? bookmarkAtRow(index.row()) : nullptr;
        if (b && !bookmarks.contains(b))
            bookmarks.append(b);
    }
    return sourcelistpasteboard::mimeData(BookmarkIndexPasteBoardType, bookmarks);
}

QStringList BookmarksPanelViewController::bookmarkURIsFromMimeData(const QMimeData* data) {
    return sourcelistpasteboard::uris(data, BookmarkIndexPasteBoardType);
}
