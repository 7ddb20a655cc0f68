/*
 * Runs drag and drop in the source list: it starts drags of feeds, feed folders and smart folders,
 * decides where a payload may land and carries out the drop. A drag goes from the event filter
 * through startDrag and mimeData; a drop goes through canDropMimeData to validateDrop and through
 * dropMimeData to acceptDrop. A drop hands articles to the delegate, or renumbers the siblings'
 * pos, saves and reloads; a feed changing container is first moved by its account's service.
 * m_dragActive and m_tmpShowAllFolders tie a drag to the unread filter, which is lifted while a
 * long enough drag lasts.
 */
#include "ServicesOutlineViewController.h"

#include "Account.h"
#include "Bookmark.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "ManagedObjectContext.h"
#include "QVAccountPreferences.h"
#include "QVModalError.h"
#include "Service.h"
#include "ServicesOutlineViewControllerDelegate.h"
#include "SmartFolder.h"
#include "SourceListPasteboard.h"
#include "TitleCollation.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace pasteboard = sourcelistpasteboard;

namespace {

// Both delays are in milliseconds, as schedule takes them.
constexpr int ShowAllFoldersDelay = 200;
constexpr int UnreadFilterAgainDelay = 300;
constexpr int FeverServiceType = 8;
constexpr qint64 HiddenSparksPos = -9;

// Accounts whose service can move a feed to another folder: NewsBlur, Feedly, Feedbin, built-in.
bool canMoveFeeds(const Account* account) {
    // A null account gives -1, which matches no type below, so the answer is false.
    const int type = account ? account->serviceType() : -1;
    return type == 6 || type == 11 || type == 10 || type == 7;
}

// A smart stream has the FeedFolder kind too, so the kind check alone would let feeds be dropped
// on it. That check must come first, as it is what makes the static_cast valid.
bool isPlainFeedFolder(const ManagedObject* object) {
    return entitykind::isExactly(object, EntityKind::FeedFolder) &&
           !static_cast<const FeedFolder*>(object)->isSmartStream();
}

// Folder ids on which an article of the folder's own account may land.
bool acceptsOwnArticles(const Folder* folder) {
    static const QStringList ids{QStringLiteral("unread"), QStringLiteral("archive"), QStringLiteral("starred"),
                                 QStringLiteral("private"), QStringLiteral("shared")};
    return ids.contains(folder->folder_id());
}

// The first object of a one-object payload when it is exactly of `kind`.
template <class T> T* single(const QList<ManagedObject*>& objects, EntityKind kind) {
    // The size is tested first, so first() is not reached on an empty list.
    return objects.size() == 1 && entitykind::isExactly(objects.first(), kind) ? static_cast<T*>(objects.first())
                                                                             : nullptr;
}

// Where a dragged row goes among its siblings: the child index, one less when it leaves a place
// above it; a drop on the container's row (-1) puts it last.
qint64 targetPosition(qint64 currentPos, int childIndex, bool sameContainer) {
    if (childIndex < 0)
        return -1;
    // Taking a row out moves the ones below it up by one. A row at pos 1 dropped at index 3 of its
    // own container goes to 2; one at pos 4 dropped at index 1 goes to 1. The comparison takes pos
    // for a row number counted from 0, the form renumber writes.
    return sameContainer && currentPos < childIndex ? childIndex - 1 : childIndex;
}

// Renumbers `items` (without the moved one) from 0 with `moved` at `position`, or last when the
// position is -1 or past the end. `keep` leaves an item where it is and out of the count.
void renumber(QList<Folder*> items, Folder* moved, qint64 position, const std::function<bool(Folder*)>& keep) {
    // The list comes in by value, so sorting it leaves the caller's order alone. With A, B, C, D
    // at 0 to 3 and A moved to 2, B gets 0 and C gets 1; at D the count is 2, so A takes 2 and D
    // gets 3. With position -1 the count never matches and A ends up last, at 3.
    const TitleCollation collation;
    // The incoming order matters only for items equal in pos, entityPos and title; the stable sort
    // keeps those as they came.
    std::stable_sort(items.begin(), items.end(), [&collation](const Folder* a, const Folder* b) {
        if (a->pos() != b->pos())
            return a->pos() < b->pos();
        if (a->entityPos() != b->entityPos())
            return a->entityPos() < b->entityPos();
        return collation.compare(a->title(), b->title()) < 0;
    });
    // The moved item may or may not be among the items yet; taking it out makes sure it is
    // numbered once, at its new place.
    items.removeAll(moved);
    qint64 n = 0;
    bool placed = false;
    for (Folder* item : items) {
        // keep may be empty, and calling an empty std::function throws, hence the test before the
        // call. An item it accepts uses up no number.
        if (keep && keep(item))
            continue;
        if (!placed && n == position) {
            moved->setPos(n);
            // The moved item has taken this number, so the item at hand gets the next one.
            n = position + 1;
            placed = true;
        }
        item->setPos(n++);
    }
    // Reached with nothing placed for -1, for a position at or past the end, and for a list with
    // nothing else to count, where the moved item gets 0.
    if (!placed)
        moved->setPos(n);
}

// While a Fever account does not sync Sparks, its Sparks folder stays at -9 and out of the count.
std::function<bool(Folder*)> keepsHiddenSparks(Account* account) {
    // Without preferences the folder is numbered like the others. An empty QVariant converts to
    // false, so a key with no value counts as not syncing.
    const bool hidden = account && account->serviceType() == FeverServiceType && account->preferences() &&
                        !account->preferences()->valueForKey(QStringLiteral("syncFeverSparks")).toBool();
    if (!hidden)
        return nullptr;
    // This test also writes: a Sparks folder found at another pos is put back at -9 whenever its
    // siblings are renumbered. It captures nothing, so it does not depend on the account staying
    // alive.
    return [](Folder* folder) {
        if (folder->folder_id() != QLatin1String("sparks"))
            return false;
        folder->setPos(HiddenSparksPos);
        return true;
    };
}

// Feeds, feed folders and smart folders all pass as Folder here, which lets one renumber serve
// both an account's rows and a feed folder's feeds. Objects of other classes are dropped, and the
// order is kept.
QList<Folder*> foldersOf(const QList<ManagedObject*>& objects) {
    QList<Folder*> folders;
    for (ManagedObject* o : objects)
        if (auto* f = dynamic_cast<Folder*>(o))
            folders.append(f);
    return folders;
}

void saveContextOf(ManagedObject* object) {
    // A failed save after a reorder only loses the order; nothing to tell the user.
    if (object && object->managedObjectContext())
        object->managedObjectContext()->save();
}

// Starts the outline's drags itself, so that their end is QDrag::exec returning: the view's own
// drag start is off, a press on a draggable row followed by a move past the drag distance begins one.
class OutlineDragStarter : public QObject {
public:
    // The view owns the starter as its QObject parent, so m_view stays valid for it. The
    // controller may go first, which is why it is held in a QPointer and tested before use.
    OutlineDragStarter(QTreeView* view, ServicesOutlineViewController* controller)
        : QObject(view), m_view(view), m_controller(controller) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            // Forgets an earlier press first, so a press on an empty spot, on a row that can't be
            // dragged or with another button leaves nothing to drag.
            m_pressed = QPersistentModelIndex();
            const QModelIndex index = m_view->indexAt(press->position().toPoint());
            if (press->button() == Qt::LeftButton && m_controller &&
                (m_controller->flags(index) & Qt::ItemIsDragEnabled)) {
                m_pressed = index;
                m_pressPosition = press->position().toPoint();
            }
            // The press still goes on to the view, which selects the row as usual.
            return false;
        }
        case QEvent::MouseMove: {
            auto* move = static_cast<QMouseEvent*>(event);
            // A small movement of the hand during a click stays below the drag distance and is
            // left to the view.
            if (!m_pressed.isValid() || !(move->buttons() & Qt::LeftButton) || !m_controller ||
                (move->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
                return false;
            const QModelIndex index = m_pressed;
            // Cleared before the drag starts, because startDrag runs an event loop until the drag
            // ends: a move arriving in there must not begin a second drag. It also means that a
            // refused drag is not tried again until the next press.
            m_pressed = QPersistentModelIndex();
            if (!m_controller->startDrag(index))
                return false;
            // The button went up inside the drag: the view hears of it, to leave its pressed state.
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(m_pressPosition),
                                m_view->viewport()->mapToGlobal(QPointF(m_pressPosition)), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            // The event passes through this filter as well, whose release case returns false and
            // so lets it reach the view.
            QCoreApplication::sendEvent(m_view->viewport(), &release);
            // The move that began the drag is used up here; the view does not get it.
            return true;
        }
        case QEvent::MouseButtonRelease:
            m_pressed = QPersistentModelIndex();
            return false;
        default:
            return false;
        }
    }

private:
    QTreeView* m_view;
    QPointer<ServicesOutlineViewController> m_controller;
    QPersistentModelIndex m_pressed;
    QPoint m_pressPosition;
};

} // namespace

void ServicesOutlineViewController::setUpDragAndDrop() {
    if (!m_outlineView)
        return;
    // With DropOnly the view takes drops but starts no drag of its own, which would otherwise
    // compete with OutlineDragStarter.
    m_outlineView->setDragDropMode(QAbstractItemView::DropOnly);
    m_outlineView->setDefaultDropAction(Qt::CopyAction);
    m_outlineView->setDropIndicatorShown(true);
    // Mouse events of an item view arrive at its viewport, so the filter sits there and not on the
    // view. Call this once per view: each call installs another starter.
    m_outlineView->viewport()->installEventFilter(new OutlineDragStarter(m_outlineView, this));
}

// Any row with a node takes drops as far as the flags go; validateDrop decides by payload and
// target. The draggable kinds must be the ones mimeData has a type for, otherwise a press would
// arm a drag that startDrag then refuses. Account rows are targets only.
Qt::ItemFlags ServicesOutlineViewController::dragDropFlags(QVServicesTreeNode* node) const {
    if (!node || node == m_rootNode.get())
        return Qt::NoItemFlags;
    const ManagedObject* o = node->representedObject();
    const bool draggable = entitykind::isExactly(o, EntityKind::SmartFolder) ||
                           entitykind::isExactly(o, EntityKind::Feed) ||
                           entitykind::isExactly(o, EntityKind::FeedFolder);
    return Qt::ItemIsDropEnabled | (draggable ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
}

// The first account's context stands for the whole list. It is null when there are no accounts,
// for instance when the last one went while a service was still moving a feed.
ManagedObjectContext* ServicesOutlineViewController::mainContext() const {
    return m_accounts.isEmpty() ? nullptr : m_accounts.first()->managedObjectContext();
}

// When m_dragScheduler is set it replaces the timer. The timer is bound to this controller and is
// dropped with it; a scheduler gives no such promise, so work passed in guards itself with a
// QPointer.
void ServicesOutlineViewController::schedule(int milliseconds, std::function<void()> work) {
    if (m_dragScheduler) {
        m_dragScheduler(milliseconds, std::move(work));
        return;
    }
    QTimer::singleShot(milliseconds, this, std::move(work));
}

QStringList ServicesOutlineViewController::mimeTypes() const {
    return pasteboard::types();
}

// Has a side effect: for a feed or feed folder it marks a drag as active and schedules the lifting
// of the unread filter. A call must therefore be followed by outlineViewDragDidFinished, as
// startDrag does. Null means that there is nothing to drag: several rows, the root or an account.
QMimeData* ServicesOutlineViewController::mimeData(const QModelIndexList& indexes) const {
    if (indexes.size() != 1)
        return nullptr;
    const QVServicesTreeNode* node = nodeForIndex(indexes.first());
    ManagedObject* o = node && node != m_rootNode.get() ? node->representedObject() : nullptr;
    QString type;
    if (entitykind::isExactly(o, EntityKind::SmartFolder))
        type = pasteboard::SmartFolderType;
    else if (entitykind::isExactly(o, EntityKind::Feed))
        type = pasteboard::FeedType;
    else if (entitykind::isExactly(o, EntityKind::FeedFolder))
        type = pasteboard::FeedFolderType;
    else
        return nullptr;
    if (type != pasteboard::SmartFolderType) {
        // Qt declares mimeData const, but the drag state has to change here.
        auto* self = const_cast<ServicesOutlineViewController*>(this);
        self->m_dragActive = true;
        QPointer<ServicesOutlineViewController> guard(self);
        self->schedule(ShowAllFoldersDelay, [guard] {
            // A drag over before the delay leaves the filter alone.
            if (guard && guard->m_dragActive)
                guard->showAllFoldersTemporary();
        });
    }
    return pasteboard::mimeData(type, {o});
}

bool ServicesOutlineViewController::startDrag(const QModelIndex& index) {
    if (!m_outlineView)
        return false;
    QMimeData* data = mimeData({index});
    if (!data)
        return false;
    auto* drag = new QDrag(m_outlineView);
    drag->setMimeData(data);
    const QRect rect = m_outlineView->visualRect(index);
    drag->setPixmap(m_outlineView->viewport()->grab(rect));
    // The pointer's place within the row, so the picture stays under it as it was picked up: a
    // pointer at (40, 105) over a row starting at (0, 90) gives (40, 15).
    drag->setHotSpot(m_outlineView->viewport()->mapFromGlobal(QCursor::pos()) - rect.topLeft());
    // Returns only when the drag has ended, by a drop or by cancelling, so the clean-up below
    // serves both. A drop on this outline is handled inside this call, before the clean-up.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    outlineViewDragDidFinished();
    return true;
}

void ServicesOutlineViewController::showAllFoldersTemporary() {
    // With the filter already off the flag stays clear, so the end of the drag does not switch on
    // a filter that was not in use.
    if (!m_displayUnreadItemsOnly || m_tmpShowAllFolders)
        return;
    // The rows come in as the filter goes; the flag keeps them while the drag lasts.
    setDisplayUnreadItemsOnly(false);
    m_tmpShowAllFolders = true;
}

void ServicesOutlineViewController::outlineViewDragDidFinished() {
    m_dragActive = false;
    if (!m_tmpShowAllFolders)
        return;
    // Cleared at once and not after the delay, so a second call in the meantime schedules nothing
    // more.
    m_tmpShowAllFolders = false;
    QPointer<ServicesOutlineViewController> guard(this);
    schedule(UnreadFilterAgainDelay, [guard] {
        if (guard && !guard->m_dragActive)
            guard->setDisplayUnreadItemsOnly(true);
    });
}

bool ServicesOutlineViewController::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                                    int column, const QModelIndex& parent) const {
    // Copy is the one action startDrag offers and the view's default. A row of -1 means a drop on
    // the parent's own row and reaches validateDrop as childIndex -1.
    if (action != Qt::CopyAction || column > 0)
        return false;
    return validateDrop(data, nodeForIndex(parent), row);
}

bool ServicesOutlineViewController::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                                 const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    return acceptDrop(data, nodeForIndex(parent), row);
}

// Says whether the payload may land on the target, at childIndex or on its row when that is -1,
// and changes nothing. acceptDrop builds on a true answer: it then uses the target's object, the
// first payload object and their casts without testing them again.
bool ServicesOutlineViewController::validateDrop(const QMimeData* data, QVServicesTreeNode* target,
                                                 int childIndex) const {
    ManagedObjectContext* context = mainContext();
    ManagedObject* o = target && target != m_rootNode.get() ? target->representedObject() : nullptr;
    const pasteboard::Payload payload = pasteboard::read(data, context);
    if (!o || payload.type.isEmpty())
        return false;
    const QList<ManagedObject*> objects = pasteboard::objects(payload.type, payload.uris, context);
    if (objects.isEmpty())
        return false;

    if (payload.type == pasteboard::BookmarkType) {
        auto* folder = dynamic_cast<Folder*>(o);
        if (childIndex != -1 || !folder || !folder->account())
            return false;
        bool acceptable = false;
        // Articles already in the folder count neither way, so a payload made up of nothing else
        // is refused. The first article of another account settles the answer for the whole
        // payload, even after an acceptable one: an own article and then a foreign one dropped on
        // "starred" give false.
        for (ManagedObject* object : objects) {
            auto* bookmark = static_cast<Bookmark*>(object);
            if (bookmark->isInFolder(folder))
                continue;
            // An article of another account is copied: only into an "unread" folder.
            if (bookmark->account() != folder->account())
                return folder->folder_id() == QLatin1String("unread");
            if (folder->account()->serviceType() == 1 || acceptsOwnArticles(folder))
                acceptable = true;
        }
        return acceptable;
    }
    if (payload.type == pasteboard::SmartFolderType) {
        // A smart folder must go between rows, not onto the account's own row. A feed folder,
        // further down, may do both, and a drop on the account's row puts it last.
        auto* smartFolder = single<SmartFolder>(objects, EntityKind::SmartFolder);
        return smartFolder && childIndex != -1 && entitykind::isExactly(o, EntityKind::Account) &&
               o == smartFolder->account();
    }
    if (payload.type == pasteboard::FeedType) {
        Feed* feed = single<Feed>(objects, EntityKind::Feed);
        if (!feed)
            return false;
        const QList<ManagedObject*> folders = feed->feedFolders();
        const bool isAccount = entitykind::isExactly(o, EntityKind::Account);
        // A feed in no folder sits directly below its account, so the account then counts as its
        // present container. Reordering within the present container is open to every service
        // type; only a change of container needs canMoveFeeds.
        const bool inTarget = folders.contains(o) || (folders.isEmpty() && isAccount && o == feed->account());
        if (!inTarget && !canMoveFeeds(feed->account()))
            return false;
        // The target's kind counts for a reorder too: a smart stream that holds the feed is still
        // refused, as is a drop on another feed.
        if (isPlainFeedFolder(o))
            return static_cast<FeedFolder*>(o)->account() == feed->account();
        return isAccount && o == feed->account();
    }
    if (payload.type == pasteboard::FeedFolderType) {
        auto* folder = single<FeedFolder>(objects, EntityKind::FeedFolder);
        return folder && entitykind::isExactly(o, EntityKind::Account) && o == folder->account();
    }
    return false;
}

bool ServicesOutlineViewController::acceptDrop(const QMimeData* data, QVServicesTreeNode* target, int childIndex) {
    if (!validateDrop(data, target, childIndex))
        return false;
    ManagedObjectContext* context = mainContext();
    ManagedObject* o = target->representedObject();
    const pasteboard::Payload payload = pasteboard::read(data, context);
    const QList<ManagedObject*> objects = pasteboard::objects(payload.type, payload.uris, context);

    if (payload.type == pasteboard::BookmarkType) {
        // Only the ids that name articles here go on.
        QStringList uris;
        for (ManagedObject* object : objects)
            uris.append(object->objectID().uriRepresentation());
        if (m_delegate)
            m_delegate->addBookmarks(uris, static_cast<Folder*>(o));
        return true;
    }
    if (payload.type == pasteboard::SmartFolderType || payload.type == pasteboard::FeedFolderType) {
        auto* folder = static_cast<Folder*>(objects.first());
        // These folders stay within their account, so the drop is always within the same container
        // and the shift for the vacated place applies.
        reindexPositionsOfSourceFolder(folder, targetPosition(folder->pos(), childIndex, true));
        saveContextOf(folder);
        reloadNodes();
        return true;
    }
    // Only a feed is left here, since validateDrop refuses the types not handled above.
    auto* feed = static_cast<Feed*>(objects.first());
    const QList<ManagedObject*> folders = feed->feedFolders();
    const bool isAccount = entitykind::isExactly(o, EntityKind::Account);
    const bool inPlace = folders.contains(o) || (folders.isEmpty() && isAccount);
    // Worked out before any move, while feed->pos() still tells the old place. In a new container
    // the feed leaves no gap, so the child index is used as it is.
    const qint64 position = targetPosition(feed->pos(), childIndex, inPlace);
    if (inPlace) {
        // Already there: only the order changes, and no service is asked to move it (some never
        // complete such a move, one takes the feed out of its other folders).
        reindexPositionsOfFolder(o, feed, position);
        saveContextOf(feed);
        reloadNodes();
        return true;
    }
    // Without a service nothing has been changed yet, and the drop is reported as not taken.
    Service* service = feed->account() ? feed->account()->serviceObject() : nullptr;
    if (!service)
        return false;
    // The answer may come after the controller or the objects are gone, so the callback holds a
    // guard, two object ids and a number, and no bare pointers.
    QPointer<ServicesOutlineViewController> self(this);
    const ManagedObjectID feedID = feed->objectID();
    const ManagedObjectID targetID = o->objectID();
    // A null folder stands for the account itself as the target.
    service->moveFeed(feed, isAccount ? nullptr : static_cast<Folder*>(o),
                      [self, feedID, targetID, position](const Error& error) {
                          if (error)
                              QVModalError::displayError(error, QStringLiteral("Failed to move the feed"));
                          ManagedObjectContext* feedContext = self ? self->mainContext() : nullptr;
                          if (!feedContext)
                              return;
                          // Looked up again: either may have gone while the service answered.
                          auto* movedFeed = dynamic_cast<Feed*>(feedContext->existingObjectWithID(feedID));
                          ManagedObject* container = feedContext->existingObjectWithID(targetID);
                          if (movedFeed && container) {
                              reindexPositionsOfFolder(container, movedFeed, position);
                              saveContextOf(movedFeed);
                          }
                          self->reloadNodes();
                      });
    // True says only that the move was asked for; the order is written and the rows are reloaded
    // in the callback.
    return true;
}

// Renumbers the container's items around the feed: the feeds of a feed folder, or the folders of
// an account. Another kind of container is left untouched. Like reindexPositionsOfSourceFolder it
// does not save, so callers follow it with saveContextOf.
void ServicesOutlineViewController::reindexPositionsOfFolder(ManagedObject* container, Feed* sourceFeed,
                                                             qint64 position) {
    if (!container || !sourceFeed)
        return;
    QList<ManagedObject*> items;
    if (entitykind::isExactly(container, EntityKind::FeedFolder))
        items = container->toMany(QStringLiteral("feeds"));
    else if (auto* account = dynamic_cast<Account*>(container))
        items = account->allFolders();
    else
        return;
    renumber(foldersOf(items), sourceFeed, position, keepsHiddenSparks(sourceFeed->account()));
}

void ServicesOutlineViewController::reindexPositionsOfSourceFolder(Folder* sourceFolder, qint64 position) {
    Account* account = sourceFolder ? sourceFolder->account() : nullptr;
    if (!account)
        return;
    // renumber sorts again by pos, so the order sortedFolders gives decides only between full
    // ties.
    renumber(foldersOf(account->sortedFolders()), sourceFolder, position, keepsHiddenSparks(account));
}
