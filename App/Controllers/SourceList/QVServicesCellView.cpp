/*
 * Paints the rows of a sidebar tree and handles the mouse and tooltips on them. The row delegate
 * fills the background, then asks the model's account-row flag which of its two cell delegates
 * draws the content and receives the events. Folder and feed rows get an icon, an elided title and
 * a badge pill; account rows get an upper-case title, an expand triangle and a marker when a sync
 * error is stored. Colours come from the theme, with the palette or no tint as the fallback.
 * Drawing and hit testing share the same rectangle functions, so a click lands on what was
 * painted.
 */
#include "QVServicesCellView.h"

#include "AlertConfirmation.h"
#include "AppImages.h"
#include "Error.h"
#include "ImageFilters.h"
#include "QVColorThemeManager.h"
#include "QVFaviconProvider.h"
#include "ServicesOutlineViewController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>

namespace servicescells {

// Places the badge from the right edge and gives the title what is left. The incoming badge x and
// title width are ignored, so callers may pass 0 for both. In a cell 200 wide with a badge 30
// wide, the badge starts at 170 less BadgeRightMargin, and the title ends TitleBadgeGap before
// that.
CellLayout layoutCell(int cellWidth, const QRect& title, const QRect& badge, bool badgeHidden) {
    // A hidden badge counts as zero width, so the title grows into its place; paint() also reads a
    // zero width as "no badge".
    const int badgeWidth = badgeHidden ? 0 : badge.width();
    const int badgeX = cellWidth - badgeWidth - BadgeRightMargin;
    CellLayout layout;
    layout.badge = QRect(badgeX, badge.y(), badgeWidth, badge.height());
    layout.title = QRect(title.x(), title.y(), badgeX - TitleBadgeGap - title.x(), title.height());
    return layout;
}

// An invalid fallback is allowed: icon callers pass QColor() so that a theme without the key
// yields no tint at all.
QColor sidebarColor(const QString& key, const QColor& fallback) {
    const QColor color = QVColorThemeManager::sharedManager().colorForKey(key, QStringLiteral("Sidebar"));
    return color.isValid() ? color : fallback;
}

// Rows that aren't selected get a flat fill and return early; only selected ones get the gradient
// and edge lines.
void drawRowBackground(QPainter* painter, const QRect& rect, bool selected, bool focused,
                       const QPalette& palette) {
    if (!selected) {
        painter->fillRect(rect,
                          sidebarColor(QStringLiteral("background-color"), palette.color(QPalette::Base)));
        return;
    }
    // The prefix picks one of two key families, so a theme can style the selection differently
    // when the list lacks focus. The palette fallback below follows the same choice through its
    // Active or Inactive group.
    const QString prefix =
        focused ? QStringLiteral("selection-background-") : QStringLiteral("inactive-selection-background-");
    const QColor highlight =
        palette.color(focused ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    // The gradient runs upwards: position 0, the start colour, is at the bottom of the row and the
    // end colour at the top.
    QLinearGradient gradient(rect.bottomLeft(), rect.topLeft());
    gradient.setColorAt(0, sidebarColor(prefix + QStringLiteral("start-color"), highlight));
    gradient.setColorAt(1, sidebarColor(prefix + QStringLiteral("end-color"), highlight));
    painter->fillRect(rect, gradient);
    // The lines go on after the gradient, since they cover its outermost two pixels at the top and
    // the bottom.
    painter->fillRect(QRect(rect.left(), rect.top(), rect.width(), 2),
                      sidebarColor(prefix + QStringLiteral("top-line-color"), highlight));
    // QRect::bottom() is the last row of pixels inside the rectangle, so starting one above it
    // keeps both pixels of the line within the row.
    painter->fillRect(QRect(rect.left(), rect.bottom() - 1, rect.width(), 2),
                      sidebarColor(prefix + QStringLiteral("bottom-line-color"), highlight));
}

} // namespace servicescells

using namespace servicescells;

namespace {

bool isTemplateName(const QString& name) {
    return name.endsWith(QLatin1String("Template"));
}

// True only if the view has the focus and its window is active; without a widget in the option the
// row counts as unfocused.
bool isFocused(const QStyleOptionViewItem& option) {
    const QWidget* view = option.widget;
    return view && view->hasFocus() && view->window()->isActiveWindow();
}

// Only images whose name ends in "Template" are recoloured; others keep their own colours whatever
// the tint.
QImage imageNamed(const QString& name, const QColor& tint) {
    const QImage image = AppImages::image(name);
    return isTemplateName(name) && tint.isValid() ? imagefilters::imageTintedWithColor(image, tint) : image;
}

// Takes the cell in painter coordinates and scales the image to a square of IconSize, centred
// vertically. A null image draws nothing.
void drawIcon(QPainter* painter, const QRect& cell, const QImage& icon) {
    if (icon.isNull())
        return;
    painter->drawImage(
        QRect(cell.left() + IconLeft, cell.center().y() - IconSize / 2 + 1, IconSize, IconSize), icon);
}

} // namespace

// Folder cells

QVServicesCellView::QVServicesCellView(QVFaviconProvider* favicons, QObject* parent)
    : QStyledItemDelegate(parent), m_favicons(favicons) {}

// The size is fixed in pixels, so only the family and remaining traits of the view's font carry
// over.
QFont QVServicesCellView::titleFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(13);
    font.setBold(false);
    return font;
}

// Used both to measure the badge in layoutFor() and to draw it in paint(); the two must stay the
// same or the text won't fit its pill.
QFont QVServicesCellView::badgeFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(11);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    return font;
}

// The result is relative to the cell's top left corner, so paint() has to translate both
// rectangles before drawing.
CellLayout QVServicesCellView::layoutFor(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QString badgeText = index.data(ServicesOutlineViewController::BadgeTextRole).toString();
    const int badgeWidth = QFontMetrics(badgeFont(option.font)).horizontalAdvance(badgeText) + BadgePadding;
    const int height = option.rect.height();
    const QRect title(TitleLeft, 0, 0, height);
    const QRect badge(0, (height - BadgeHeight) / 2, badgeWidth, BadgeHeight);
    return layoutCell(option.rect.width(), title, badge, badgeText.isEmpty());
}

// A row with a favicon URL shows the favicon, or a placeholder built from the icon name while
// there is no provider or no image yet. Favicons are never tinted; only the named icons of other
// rows change tint with the selection.
QImage QVServicesCellView::iconFor(const QModelIndex& index, bool selected) const {
    const QString name = index.data(ServicesOutlineViewController::IconNameRole).toString();
    const QUrl feedURL = index.data(ServicesOutlineViewController::FaviconURLRole).toUrl();
    if (!feedURL.isEmpty()) {
        const QImage favicon = m_favicons ? m_favicons->faviconForURL(feedURL) : QImage();
        // The framed stand-in is made once: a refresh repaints the list with every count it changes.
        return favicon.isNull() ? QVFaviconProvider::placeholderFavicon(name) : favicon;
    }
    const QString tintKey =
        selected ? QStringLiteral("selected-icon-tint-color") : QStringLiteral("icon-tint-color");
    return imageNamed(name, sidebarColor(tintKey, QColor()));
}

void QVServicesCellView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // Fonts, pens and render hints set below would otherwise leak into the next row, which shares
    // the painter.
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QRect cell = option.rect;
    drawIcon(painter, cell, iconFor(index, selected));

    const CellLayout layout = layoutFor(option, index);
    if (layout.badge.width() > 0) {
        const QRectF badge = layout.badge.translated(cell.topLeft());
        QPainterPath pill;
        // A radius of half the height makes the ends full semicircles.
        pill.addRoundedRect(badge, badge.height() * 0.5, badge.height() * 0.5);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(pill, sidebarColor(selected ? QStringLiteral("selected-badge-background-color")
                                                      : QStringLiteral("badge-background-color"),
                                             option.palette.color(QPalette::Mid)));
        painter->setFont(badgeFont(option.font));
        painter->setPen(sidebarColor(selected ? QStringLiteral("selected-badge-text-color")
                                              : QStringLiteral("badge-text-color"),
                                     option.palette.color(QPalette::BrightText)));
        painter->drawText(badge.translated(0, -1), Qt::AlignCenter,
                          index.data(ServicesOutlineViewController::BadgeTextRole).toString());
    }

    const QFont font = titleFont(option.font);
    painter->setFont(font);
    painter->setPen(selected
                        ? sidebarColor(QStringLiteral("selected-text-color"),
                                       option.palette.color(QPalette::HighlightedText))
                        : sidebarColor(QStringLiteral("text-color"), option.palette.color(QPalette::Text)));
    // The title is elided to the width left by the badge, so a long name ends in an ellipsis
    // instead of running under the pill.
    const QRect title = layout.title.translated(cell.topLeft());
    painter->drawText(
        title, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, title.width()));
    painter->restore();
}

// Account cells

QRect QVServicesHeaderCellView::disclosureRect(const QRect& rowRect) {
    // The square is pinned to the right edge and a fixed 14 below the top. In a row at 0,0 that is
    // 200 wide, it covers x from 175 to 189.
    constexpr int Size = 15;
    return QRect(rowRect.left() + rowRect.width() - 25, rowRect.top() + 14, Size, Size);
}

// Sits just left of the triangle. In a row at 0,0 that is 200 wide and 30 high, the triangle
// starts at 175, so the marker starts at 175 - 6 - 16 = 153, and at 14 - 8 = 6 from the top.
QRect QVServicesHeaderCellView::errorMarkerRect(const QRect& rowRect) {
    constexpr int Size = 16;
    constexpr int Margin = 6;
    return QRect(disclosureRect(rowRect).left() - Margin - Size, rowRect.center().y() - Size / 2, Size, Size);
}

void QVServicesHeaderCellView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    painter->save();
    QRect rect = option.rect;
    const QColor tint = sidebarColor(QStringLiteral("group-icon-tint-color"), QColor());
    const QImage icon = imageNamed(index.data(ServicesOutlineViewController::IconNameRole).toString(), tint);
    if (!icon.isNull()) {
        drawIcon(painter, rect, icon);
        // Only the left edge moves, so the title keeps its right limit; without an icon it starts
        // at the row's own edge.
        rect.setLeft(rect.left() + TitleLeft);
    }
    // The presence of any value under the error role marks the account as failed; the error itself
    // is read only for the tooltip and the alert.
    const bool failed = index.data(ServicesOutlineViewController::SyncErrorRole).isValid();
    QFont font = option.font;
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(option.state & QStyle::State_Selected
                        ? sidebarColor(QStringLiteral("selected-text-color"),
                                       option.palette.color(QPalette::HighlightedText))
                        : sidebarColor(QStringLiteral("group-text-color"),
                                       option.palette.color(QPalette::PlaceholderText)));
    if (failed) {
        const QRect marker = errorMarkerRect(option.rect);
        painter->drawText(marker, Qt::AlignCenter, QStringLiteral("!"));
        // The title must stop before the leftmost thing drawn on the right: the marker if there is
        // one, otherwise the triangle. In a row 200 wide from 0, its right edge is 147 or 169.
        rect.setRight(marker.left() - 6);
    }
    // Upper-casing comes before eliding because capitals are usually wider, and the measured text
    // must be the drawn one.
    const QString title = index.data(Qt::DisplayRole).toString().toUpper();
    if (!failed)
        rect.setRight(disclosureRect(option.rect).left() - 6);
    painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      QFontMetrics(font).elidedText(title, Qt::ElideRight, rect.width()));

    // The disclosure triangle: pointing right while collapsed, down while open.
    const auto* tree = qobject_cast<const QTreeView*>(option.widget);
    // Needs a QTreeView to know the expanded state, and rows without children get no triangle.
    if (tree && index.model()->hasChildren(index)) {
        // The inset shrinks the 15 pixel click area to an 8 pixel triangle, leaving a target
        // larger than the drawing.
        const QRectF box = QRectF(disclosureRect(option.rect)).adjusted(3.5, 3.5, -3.5, -3.5);
        QPolygonF triangle;
        if (tree->isExpanded(index))
            triangle << box.topLeft() << box.topRight() << QPointF(box.center().x(), box.bottom());
        else
            triangle << box.topLeft() << QPointF(box.right(), box.center().y()) << box.bottomLeft();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(sidebarColor(QStringLiteral("group-text-color"),
                                       option.palette.color(QPalette::PlaceholderText)));
        painter->drawPolygon(triangle);
    }
    painter->restore();
}

bool QVServicesHeaderCellView::editorEvent(QEvent* event, QAbstractItemModel* model,
                                           const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Acts on the release rather than the press. Both hit tests use option.rect, the rectangle the
    // row was painted in, and returning true keeps the event from the default handling.
    if (event->type() == QEvent::MouseButtonRelease) {
        const QVariant error = index.data(ServicesOutlineViewController::SyncErrorRole);
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* tree = qobject_cast<QTreeView*>(const_cast<QWidget*>(option.widget));
        if (tree && disclosureRect(option.rect).contains(mouse->position().toPoint())) {
            tree->setExpanded(index, !tree->isExpanded(index));
            return true;
        }
        // The marker responds only while an error is stored; otherwise a click there falls through
        // to the base class.
        if (error.isValid() && errorMarkerRect(option.rect).contains(mouse->position().toPoint())) {
            showSyncError(error, option.widget ? option.widget->window() : nullptr);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool QVServicesHeaderCellView::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                         const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QVariant error = index.data(ServicesOutlineViewController::SyncErrorRole);
    if (event->type() != QEvent::ToolTip || !error.isValid() ||
        !errorMarkerRect(option.rect).contains(event->pos()))
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The error's title, then its details (for the built-in reader: each failed feed and why).
    const Error e = error.value<Error>();
    QString text = e.localizedDescription();
    if (!e.localizedRecoverySuggestion().isEmpty())
        text += QStringLiteral("\n\n") + e.localizedRecoverySuggestion();
    // Converting to rich text escapes any markup characters in the error and lets long lines wrap.
    // The rectangle passed at the end, in viewport coordinates, makes the tooltip vanish once the
    // pointer leaves the marker.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal),
                       view->viewport(), errorMarkerRect(option.rect));
    return true;
}

// Shows the same two texts as the tooltip, in an alert tied to the given window, which may be
// null. The callback is empty because nothing follows the dismissal.
void QVServicesHeaderCellView::showSyncError(const QVariant& error, QWidget* window) {
    const Error e = error.value<Error>();
    alertconfirmation::confirmWithMessage(e.localizedDescription(), e.localizedRecoverySuggestion(),
                                          QStringLiteral("OK"), QString(), window, true, [] {});
}

// Rows

QVServicesRowDelegate::QVServicesRowDelegate(QVFaviconProvider* favicons, QObject* parent)
    : QStyledItemDelegate(parent), m_cell(new QVServicesCellView(favicons, this)),
      m_header(new QVServicesHeaderCellView(this)) {
    // A favicon that arrives is shown at once.
    if (auto* view = qobject_cast<QAbstractItemView*>(parent); view && favicons)
        connect(favicons, &QVFaviconProvider::faviconDidArrive, view->viewport(),
                [viewport = view->viewport()] { viewport->update(); });
}

// Painting, mouse events and tooltips all choose their delegate here, so a row can't be drawn as
// one kind and clicked as another.
QAbstractItemDelegate* QVServicesRowDelegate::cellFor(const QModelIndex& index) const {
    if (index.data(ServicesOutlineViewController::IsAccountRowRole).toBool())
        return m_header;
    return m_cell;
}

void QVServicesRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // The background has to come first, as the cell delegates paint only their content and would
    // be covered by a later fill.
    drawRowBackground(painter, option.rect, option.state & QStyle::State_Selected, isFocused(option),
                      option.palette);
    cellFor(index)->paint(painter, option, index);
}

// The height comes from the model's size hint. A missing hint converts to an invalid size with
// height -1, so the row falls back to 30; the width falls back to 150 when the option has no
// rectangle yet.
QSize QVServicesRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QSize hint = index.data(Qt::SizeHintRole).toSize();
    return QSize(option.rect.width() > 0 ? option.rect.width() : 150, hint.height() > 0 ? hint.height() : 30);
}

// Forwarding is needed because the view talks only to this delegate; without it the triangle and
// marker of account rows wouldn't react to clicks.
bool QVServicesRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                        const QStyleOptionViewItem& option, const QModelIndex& index) {
    return cellFor(index)->editorEvent(event, model, option, index);
}

bool QVServicesRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                      const QStyleOptionViewItem& option, const QModelIndex& index) {
    return cellFor(index)->helpEvent(event, view, option, index);
}
