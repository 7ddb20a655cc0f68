#pragma once

#include <QString>

class ManagedObject;
class QVBookmarkTableView;

// How the source list drives the article list.
class BookmarksPanelViewControllerDelegate {
public:
    virtual ~BookmarksPanelViewControllerDelegate() = default;
    // Shows a source (a Folder, SmartFolder, FeedFolder, Feed or Token, or none). The subtype names
    // the slide ("fromLeft", "fromRight"); animated is false for a refresh of the shown source.
    virtual void selectFolder(ManagedObject* folder, bool animated, const QString& animationSubtype) = 0;
    // Selects the first article when none is selected; false when the list has none.
    virtual bool selectFirstIfNoSelection() = 0;
    // Rebuilds every section and row.
    virtual void prepareTableSections() = 0;
    // The table was double-clicked on a row.
    virtual void tableViewDidDoubleClicked(QVBookmarkTableView* tableView) = 0;
    // The selected source lists at least one article.
    virtual bool hasBookmarkItem() = 0;
};
