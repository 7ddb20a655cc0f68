/*
 * Turns cached row entries into painted rows, choosing between section header, article cell and
 * plain background. Fonts, heights and colours sit in one lazily built style: setupTheme() empties
 * it and the next style() call builds it from the user defaults and the theme manager. A changed
 * setting therefore shows only after setupTheme() and a repaint, which the caller must request.
 */
#include "BookmarkItemDelegate.h"

#include "BookmarkCellValueCache.h"
#include "BookmarksPanelViewController.h"
#include "QVColorThemeManager.h"
#include "UserDefaults.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

BookmarkItemDelegate::BookmarkItemDelegate(BookmarkCellValueCache* cache, QObject* parent)
    : QStyledItemDelegate(parent), m_cache(cache) {
    setupTheme();
}

QImage BookmarkItemDelegate::starTemplate() {
    const int size = 12 * 2; // drawn at twice the size for a smooth outline when scaled
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainterPath star;
    // One pixel below the middle evens the margins: the top point lies at 13 - 11 = 2, the two
    // lowest near 13 + 8.9 = 21.9 of 24.
    const QPointF centre(size / 2.0, size / 2.0 + 1);
    for (int i = 0; i < 10; ++i) {
        // Even steps are the points (radius 11), odd ones the notches (about 5.2); from straight
        // up, each step turns 36 degrees.
        const qreal radius = (i % 2 == 0) ? size / 2.0 - 1 : size / 4.6;
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        i == 0 ? star.moveTo(p) : star.lineTo(p);
    }
    star.closeSubpath();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(star, Qt::black);
    painter.end();
    return image.scaled(12, 12, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void BookmarkItemDelegate::setupTheme() {
    // References handed out by style() end here, so none may be held across this call.
    m_style.reset();
}

const BookmarkCellStyle& BookmarkItemDelegate::style() const {
    if (!m_style) {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // Made once and kept through theme changes, since its shape depends on no setting.
        static const QImage star = starTemplate();
        m_style = bookmarkcell::styleFromTheme(
            QVColorThemeManager::sharedManager(), defaults.integerForKey(QStringLiteral("BookmarkListFontSize")),
            int(defaults.integerForKey(QStringLiteral("BookmarkListHeight"))),
            defaults.boolForKey(QStringLiteral("ShowFavicons")), star);
    }
    return *m_style;
}

void BookmarkItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // A destroyed cache leaves m_cache null, and each row then paints as one not prepared.
    const BookmarkCellValueCache::Entry* entry = m_cache ? m_cache->entryForRow(index.row()) : nullptr;
    const QRectF rect = option.rect;
    if (!entry) {
        // Not read yet: the next pass shows it; the row keeps its background meanwhile.
        const bool group = index.data(BookmarksPanelViewController::IsGroupRowRole).toBool();
        painter->fillRect(rect, group ? style().groupBackground : style().background);
        return;
    }
    if (entry->isSection)
        bookmarkcell::paintSectionRow(*painter, rect, entry->sectionTitle, style());
    else
        bookmarkcell::paintArticleRow(*painter, rect, entry->value, style(),
                                      option.state.testFlag(QStyle::State_Selected));
}

QSize BookmarkItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QSize size = index.data(Qt::SizeHintRole).toSize();
    // Only the model's height counts, as its hint has width -1; the row takes the width the view
    // offers.
    return QSize(option.rect.width(), size.height());
}
