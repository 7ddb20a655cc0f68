#pragma once

#include <QIcon>
#include <QStyle>

// Icons of the preferences window's toolbar: images from the desktop's icon theme, a style icon
// where the theme has none.
namespace preferenceicons {

QIcon toolbarIcon(const QString& themeName, QStyle::StandardPixmap fallback);
} // namespace preferenceicons
