#pragma once

#include <QPalette>

class QVColorTheme;

namespace colortheme {

// The application palette for a theme: a dark theme gives a dark palette built from its own
// colours (menus, scroll bars and dialogs then match the panes); a light theme, or none, gives back
// the desktop's palette unchanged.
QPalette paletteForTheme(QVColorTheme* theme, const QPalette& desktopPalette);

} // namespace colortheme
