#pragma once

#include "ArticlePane.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QMenu;
class SharingServices;

// Sharing from the article pane. The page's context menu offers the Sharing menu's targets that are
// on, and a share (from there, the Sharing menu or the toolbar) sends the link under the mouse, the
// browsed page or the shown article, as ShareRequest decides.
class PaneSharing : public QObject {
    Q_OBJECT
public:
    // `sharingMenu` is the main menu's Sharing menu, whose items and order the page's submenu copies.
    PaneSharing(SharingServices& registry, QMenu* sharingMenu, QWidget* window, QObject* parent = nullptr);

    // Gives the pane's context menu its sharing submenu, asked for afresh each time it opens.
    void attach(ArticlePane* pane);
    // Shares through the target of that number; a link's address and text when one was clicked.
    void share(quint64 type, const QString& linkUrl = QString(), const QString& linkText = QString());

    // The menu's items (a separator has no title) reduced to the offered targets: a separator only
    // between two groups that keep an item, so the list never begins or ends with one.
    static QList<ArticlePane::ContextMenuEntry> offeredEntries(const QList<ArticlePane::ContextMenuEntry>& menu,
                                                               const QList<quint64>& offered);

private:
    QList<ArticlePane::ContextMenuEntry> entries() const;

    SharingServices& m_registry;
    QPointer<QMenu> m_sharingMenu;
    QPointer<QWidget> m_window;
    ArticlePane* m_pane = nullptr;
};
