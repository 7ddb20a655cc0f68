#pragma once

#include "ServicesOutlineViewControllerDelegate.h"

#include <QObject>
#include <QPointer>

class BookmarksPanelViewControllerDelegate;
class ServicesOutlineViewController;
class QWidget;

// Passes the source outline's selection to the article list's delegate interface as the source-list
// panel does: a new source is shown with a slide from the side it came from, a reload re-shows the
// same source. Right arrow in the outline selects the first article and moves the focus to the list.
// The folder editors and drops on folders are not handled here.
class ArticleListSourceLink : public QObject, public ServicesOutlineViewControllerDelegate {
    Q_OBJECT
public:
    ArticleListSourceLink(ServicesOutlineViewController* outline, BookmarksPanelViewControllerDelegate* list,
                          QWidget* listView, QObject* parent = nullptr);
    ~ArticleListSourceLink() override;

    // Refreshes every account's rows and shows the selected source again.
    void reloadAccounts();

    void shouldSelectFirstBookmarkIfNoSelection(ServicesOutlineViewController* controller) override;
    void shouldOpenSmartFolderEditor(ServicesOutlineViewController*) override {}
    void selectionDidChanged(int direction) override;
    void addBookmarks(const QList<QUrl>&, Folder*) override {}
    bool hasBookmarkItem() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ServicesOutlineViewController> m_outline;
    BookmarksPanelViewControllerDelegate* m_list;
    QPointer<QWidget> m_listView;
};
