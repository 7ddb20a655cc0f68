#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class QVFaviconProvider;

// The painted parts of source-list rows. Every cell paints from the outline model's data alone (the
// store is never read while painting); colours come from the theme's "Sidebar" class.
namespace servicescells {

inline constexpr int IconSize = 22; // a framed favicon or a 22-point icon
inline constexpr int IconLeft = 2;
inline constexpr int TitleLeft = IconLeft + IconSize + 6;
inline constexpr int BadgeRightMargin = 8; // from the cell's right edge
inline constexpr int TitleBadgeGap = 5;    // between the title and the badge
inline constexpr int BadgeHeight = 16;
inline constexpr int BadgePadding = 10; // the badge's text fit plus its 6-point growth

struct CellLayout {
    QRect badge; // in cell coordinates; zero wide while hidden
    QRect title;
};

// The badge keeps its y and height and sits 8 from the right edge (a hidden badge counts as zero
// wide); the title keeps its x, y and height and ends 5 before the badge.
CellLayout layoutCell(int cellWidth, const QRect& title, const QRect& badge, bool badgeHidden);

QColor sidebarColor(const QString& key, const QColor& fallback);

// The row's background: the pane's colour, or for a selected row the selection gradient between its
// 2-point top and bottom lines (the inactive set while the outline lacks the focus in the active
// window).
void drawRowBackground(QPainter* painter, const QRect& rect, bool selected, bool focused,
                       const QPalette& palette);

} // namespace servicescells

// Folders, feeds, smart folders and tags: icon (a feed's favicon once cached, its default icon
// framed until then), the title as plain text (the model's display text, entities already decoded;
// a tag in it is text, never markup) and the unread badge.
class QVServicesCellView : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit QVServicesCellView(QVFaviconProvider* favicons, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Where the title and the badge of the row go, in cell coordinates.
    static servicescells::CellLayout layoutFor(const QStyleOptionViewItem& option, const QModelIndex& index);
    static QFont titleFont(const QFont& base);
    static QFont badgeFont(const QFont& base);
    // The image the icon place shows now: for a feed the favicon when cached, else its framed
    // default icon (asking the provider starts loading the favicon).
    QImage iconFor(const QModelIndex& index, bool selected) const;

private:
    QPointer<QVFaviconProvider> m_favicons;
};

// Account rows: the service icon and the title in capitals, with a marker while the account's last
// sync failed; clicking the marker shows that error, hovering it shows it as a tooltip.
class QVServicesHeaderCellView : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the sync-error marker of a row sits: left of the disclosure triangle.
    static QRect errorMarkerRect(const QRect& rowRect);
    // The account row's disclosure triangle, at its right edge.
    static QRect disclosureRect(const QRect& rowRect);
    // Shows the error as the account row's error button does.
    static void showSyncError(const QVariant& error, QWidget* window);
};

// The outline's one delegate: each row goes to the cell of its kind, over the row's background.
class QVServicesRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit QVServicesRowDelegate(QVFaviconProvider* favicons, QObject* parent = nullptr);

    QVServicesCellView* cellView() const { return m_cell; }
    QVServicesHeaderCellView* headerCellView() const { return m_header; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    QAbstractItemDelegate* cellFor(const QModelIndex& index) const;

    QVServicesCellView* m_cell;
    QVServicesHeaderCellView* m_header;
};
