/*
 * Draws the source list's rows and answers clicks and tooltips on the mark that shows an account's
 * sync error. Painting reads the row's data through the index roles and works inwards: background,
 * icon, then the count or mark at the right, and last the title in the width that remains.
 * errorMarkerRect alone decides where the mark is, so drawing, clicking and hovering agree on it.
 * The tooltip and the dialog both read the Error held in SyncErrorRole.
 */
#include "ServicesOutlineItemDelegate.h"

#include "AlertConfirmation.h"
#include "Error.h"
#include "QVColorThemeManager.h"
#include "ServicesOutlineViewController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

namespace {

// The fallback, taken from the palette in paint, keeps a row readable when the theme has no valid
// colour for the key.
QColor sidebarColor(const QString& key, const QColor& fallback) {
    const QColor color = QVColorThemeManager::sharedManager().colorForKey(key, QStringLiteral("Sidebar"));
    return color.isValid() ? color : fallback;
}

constexpr int Margin = 6;
constexpr int IconSize = 16;

} // namespace

// Expects the whole row's rectangle, not the one paint has narrowed. For a row at (0, 0) of 200 by
// 30, right() is 199 and the centre's y is 14, so the mark is 16 by 16 at (177, 6).
QRect ServicesOutlineItemDelegate::errorMarkerRect(const QRect& rowRect) {
    const int size = IconSize;
    return QRect(rowRect.right() - Margin - size, rowRect.center().y() - size / 2, size, size);
}

void ServicesOutlineItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    // The painter is shared with the other rows; restore at the end undoes the pen and font set
    // here.
    painter->save();
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const bool account = index.data(ServicesOutlineViewController::IsAccountRowRole).toBool();
    QRect rect = option.rect;

    painter->fillRect(
        rect, selected ? sidebarColor(QStringLiteral("selection-background-start-color"),
                                      palette.color(QPalette::Highlight))
                       : sidebarColor(QStringLiteral("background-color"), palette.color(QPalette::Base)));

    // Narrowed only after the fill, so the background reaches both edges of the row.
    rect.adjust(Margin, 0, -Margin, 0);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
        icon.paint(painter, QRect(rect.left(), rect.center().y() - IconSize / 2, IconSize, IconSize));
        // Only a row with an icon gives up this space; without one the title starts at the left
        // margin.
        rect.setLeft(rect.left() + IconSize + Margin);
    }

    // Selection comes before the account colour, so a selected account row uses the selected text
    // colour.
    QColor textColor =
        selected
            ? sidebarColor(QStringLiteral("selected-text-color"), palette.color(QPalette::HighlightedText))
        : account ? sidebarColor(QStringLiteral("group-text-color"), palette.color(QPalette::PlaceholderText))
                  : sidebarColor(QStringLiteral("text-color"), palette.color(QPalette::Text));
    painter->setPen(textColor);

    QString trailing;
    if (account) {
        // Any valid variant means that there is an error; its content is not looked at here.
        if (index.data(ServicesOutlineViewController::SyncErrorRole).isValid())
            trailing = QStringLiteral("!");
    } else {
        const qint64 count = index.data(ServicesOutlineViewController::BookmarkCountRole).toLongLong();
        if (count > 0)
            trailing = QString::number(count);
    }
    QFont font = option.font;
    if (account)
        font.setBold(true);
    painter->setFont(font);
    if (!trailing.isEmpty()) {
        // The count can be measured with option.fontMetrics because only account rows switch to
        // bold, and their mark has a fixed size.
        const QRect trailingRect =
            account ? errorMarkerRect(option.rect)
                    : QRect(rect.right() - option.fontMetrics.horizontalAdvance(trailing), rect.top(),
                            option.fontMetrics.horizontalAdvance(trailing), rect.height());
        painter->drawText(trailingRect, Qt::AlignCenter, trailing);
        // Ends the title before the mark or count: with the mark at 177 the right edge becomes
        // 171.
        rect.setRight(trailingRect.left() - Margin);
    }

    QString title = index.data(Qt::DisplayRole).toString();
    if (account)
        title = title.toUpper();
    // Measured with the font in use, which is bold for accounts; the option's own metrics could
    // let the title run too wide. It comes last because the width depends on what stands at the
    // right.
    painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      QFontMetrics(font).elidedText(title, Qt::ElideRight, rect.width()));
    painter->restore();
}

QSize ServicesOutlineItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    const QSize hint = index.data(Qt::SizeHintRole).toSize();
    // An index without a size hint gives an invalid QSize with height -1, so the row gets 30.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 150, hint.height() > 0 ? hint.height() : 30);
}

bool ServicesOutlineItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                              const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease &&
        index.data(ServicesOutlineViewController::IsAccountRowRole).toBool()) {
        const QVariant error = index.data(ServicesOutlineViewController::SyncErrorRole);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (error.isValid() && errorMarkerRect(option.rect).contains(mouse->position().toPoint())) {
            // The delegate's parent is expected to be the view; with another parent the dialog
            // opens without a window to belong to.
            auto* view = qobject_cast<QAbstractItemView*>(parent());
            showSyncError(error, view ? view->window() : nullptr);
            // The release is used up here, so the base class does not handle a click on the mark
            // as well.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool ServicesOutlineItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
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
    // The conversion escapes the text, so a "<" in an error message is shown and not read as
    // markup, and the line breaks survive. With the mark's rectangle given, the tooltip goes away
    // once the pointer leaves the mark.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal),
                       view->viewport(), errorMarkerRect(option.rect));
    return true;
}

void ServicesOutlineItemDelegate::showSyncError(const QVariant& error, QWidget* window) {
    const Error e = error.value<Error>();
    // The callback is empty because nothing depends on the answer; the dialog only informs.
    alertconfirmation::confirmWithMessage(e.localizedDescription(), e.localizedRecoverySuggestion(),
                                          QStringLiteral("OK"), QString(), window, true, [] {});
}
