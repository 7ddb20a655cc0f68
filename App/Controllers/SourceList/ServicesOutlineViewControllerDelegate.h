#pragma once

#include <QList>
#include <QStringList>

class Folder;
class ServicesOutlineViewController;

// What the source outline tells the source-list panel.
class ServicesOutlineViewControllerDelegate {
public:
    virtual ~ServicesOutlineViewControllerDelegate() = default;
    // The right-arrow key was pressed in the source list.
    virtual void shouldSelectFirstBookmarkIfNoSelection(ServicesOutlineViewController* controller) = 0;
    // A row was double-clicked.
    virtual void shouldOpenSmartFolderEditor(ServicesOutlineViewController* controller) = 0;
    // 0: no selection before or none now; 1: the new row is at or below the previous one; 2: above.
    virtual void selectionDidChanged(int direction) = 0;
    // Object-ID URIs (ManagedObjectID::uriRepresentation) of articles dropped on a folder.
    virtual void addBookmarks(const QStringList& uris, Folder* toFolder) = 0;
    virtual bool hasBookmarkItem() = 0;
};
