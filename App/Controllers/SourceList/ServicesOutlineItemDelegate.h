#pragma once

#include <QStyledItemDelegate>

// Paints one source-list row from the outline's data: icon, title as plain text, the unread count,
// and for account rows the title in capitals with a marker while the account's last sync failed;
// clicking the marker shows that error, hovering it shows it as a tooltip. Colours come from the theme's
// "Sidebar" class.
class ServicesOutlineItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the sync-error marker of a row sits.
    static QRect errorMarkerRect(const QRect& rowRect);
    // Shows the error as the account row's error button does.
    static void showSyncError(const QVariant& error, QWidget* window);
};
