#pragma once

#include "BookmarkCellPainter.h"

#include <QPointer>
#include <QStyledItemDelegate>
#include <optional>

class BookmarkCellValueCache;

// Paints the rows of the article list: section headers and article cells from the cached cell
// values (never from the store), with the fonts of "BookmarkListFontSize", the preview lines of
// "BookmarkListHeight", "ShowFavicons" and the theme's "BookmarkList" colours.
class BookmarkItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit BookmarkItemDelegate(BookmarkCellValueCache* cache, QObject* parent = nullptr);

    // Reads the settings and colours again (theme, font or row style changed), when next drawn.
    void setupTheme();
    const BookmarkCellStyle& style() const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The star drawn next to a starred article's date, before tinting.
    static QImage starTemplate();

private:
    QPointer<BookmarkCellValueCache> m_cache;
    // Made when first asked for: its line heights load the list's fonts, which an empty list does
    // not draw.
    mutable std::optional<BookmarkCellStyle> m_style;
};
