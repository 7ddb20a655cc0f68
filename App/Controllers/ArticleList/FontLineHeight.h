#pragma once

#include <QFont>

// The article list's fonts and the whole-point line heights its rows and cells are built from.
namespace fontlineheight {

// "Helvetica Bold" by the "BookmarkListFontSize" setting: 0-4 give 12-16 points, anything else 13.
QFont bookmarkListTitleFont(qint64 fontSizeSetting);
// "Helvetica": 0-4 give 11-15 points, anything else 12.
QFont bookmarkListMetaFont(qint64 fontSizeSetting);
// The font's line spacing plus 1, rounded up.
int lineHeightForFont(const QFont& font);

} // namespace fontlineheight
