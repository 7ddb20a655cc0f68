#include "PreferenceIcons.h"

#include <QApplication>
#include <QPixmap>

namespace preferenceicons {

QIcon toolbarIcon(const QString& themeName, QStyle::StandardPixmap fallback) {
    const QIcon themed = QIcon::fromTheme(themeName);
    if (!themed.isNull())
        return themed;
    // Style icons come in small sizes only; toolbar items want them alike.
    const QPixmap pixmap = QApplication::style()->standardIcon(fallback).pixmap(QSize(64, 64));
    return QIcon(pixmap.scaled(QSize(64, 64), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace preferenceicons
