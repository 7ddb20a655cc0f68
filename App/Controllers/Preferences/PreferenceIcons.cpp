#include "PreferenceIcons.h"

#include <QApplication>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace preferenceicons {

namespace {

struct Badge {
    int serviceType;
    const char* initials;
    QRgb colour;
};

constexpr Badge Badges[] = {
    {0, "S", 0x6d6d72},   {1, "I", 0x555555},  {2, "P", 0xd93a4f},  {4, "Pb", 0x1f5fbf},  {6, "NB", 0xb5811f},
    {7, "RSS", 0xe8771b}, {8, "Fv", 0xc9492a}, {9, "FW", 0x3f7fc8}, {10, "Fb", 0x2d6fb3}, {11, "F", 0x239a44},
};

QPixmap badgePixmap(const Badge& badge, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const qreal inset = size / 16.0;
    shape.addRoundedRect(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), size / 5.0, size / 5.0);
    painter.fillPath(shape, QColor(badge.colour));
    QFont font = QApplication::font();
    font.setBold(true);
    const int letters = int(qstrlen(badge.initials));
    font.setPixelSize(qMax(6, int(size * (letters > 2 ? 0.30 : letters > 1 ? 0.38 : 0.52))));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QString::fromLatin1(badge.initials));
    return pixmap;
}

} // namespace

QIcon toolbarIcon(const QString& themeName, QStyle::StandardPixmap fallback) {
    const QIcon themed = QIcon::fromTheme(themeName);
    if (!themed.isNull())
        return themed;
    // Style icons come in small sizes only; toolbar items want them alike.
    const QPixmap pixmap = QApplication::style()->standardIcon(fallback).pixmap(QSize(64, 64));
    return QIcon(pixmap.scaled(QSize(64, 64), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QIcon serviceIcon(int serviceType) {
    // Painted once per service: table rows ask on every repaint. Main thread only.
    static QHash<int, QIcon> cache;
    if (const auto cached = cache.constFind(serviceType); cached != cache.constEnd())
        return *cached;
    Badge badge{serviceType, "?", 0x8e8e93};
    for (const Badge& known : Badges)
        if (known.serviceType == serviceType)
            badge = known;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(badgePixmap(badge, size));
    cache.insert(serviceType, icon);
    return icon;
}

} // namespace preferenceicons
