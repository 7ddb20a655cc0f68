#pragma once

#include <QList>
#include <QString>
#include <functional>

class Bookmark;
class ManagedObject;
class QObject;

// How the source list drives the article list: which source it shows, its rebuilds and selection
// flags, and the read, star and share marks the source list's commands make.
class BookmarksPanelViewControllerDelegate {
public:
    virtual ~BookmarksPanelViewControllerDelegate() = default;

    // The subtype names the direction of the transition ("fromTop", "fromBottom", ...).
    virtual void selectFolder(ManagedObject* folder, bool animated, const QString& animationSubtype) = 0;
    virtual void selectFirstIfNoSelection() = 0;
    virtual void prepareTableSections() = 0;
    virtual void clearSelectionFlagFromBookmarksNotSelected() = 0;
    virtual void tableViewDidDoubleClicked(QObject* sender) = 0;
    // Read (true) or unread; the completion, when given, runs on the main thread once all is done.
    virtual void markItemsIsArchived(const QList<Bookmark*>& items, bool isArchived,
                                     std::function<void()> onComplete) = 0;
    virtual void markItemsIsFavorited(const QList<Bookmark*>& items, bool isFavorited) = 0;
    virtual void markItemsIsShared(const QList<Bookmark*>& items, bool isShared) = 0;
    // The selected source lists something.
    virtual bool hasBookmarkItem() = 0;
    // A source is being deleted: the list reads no more of its articles meanwhile (a large folder's
    // would all become objects only to be let go) and keeps the rows it shows. Once the deletion has
    // ended, a source still selected is listed again.
    virtual void sourceDeletionStarted(ManagedObject* source) { (void)source; }
    virtual void sourceDeletionEnded() {}
};
