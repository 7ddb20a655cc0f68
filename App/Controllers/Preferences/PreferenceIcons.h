#pragma once

#include <QIcon>
#include <QStyle>

// Icons of the preferences window: toolbar images from the desktop's icon theme (a style icon
// where the theme has none), and a badge per account service (its initials on its colour).
namespace preferenceicons {

QIcon toolbarIcon(const QString& themeName, QStyle::StandardPixmap fallback);
// By service type number; a grey badge for a type outside the table.
QIcon serviceIcon(int serviceType);

} // namespace preferenceicons
