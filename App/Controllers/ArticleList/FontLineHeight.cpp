/*
 * Turns a font size setting into the article list's fonts and a font into a line height, keeping
 * nothing between calls.
 */
#include "FontLineHeight.h"

#include <QFontMetricsF>
#include <cmath>

namespace fontlineheight {

namespace {
// With smallest 12 and fallback 13, setting 3 gives 15, while -1 and 5 both give 13.
int pointSize(qint64 setting, int smallest, int fallback) {
    return setting >= 0 && setting <= 4 ? smallest + int(setting) : fallback;
}
} // namespace

QFont bookmarkListTitleFont(qint64 fontSizeSetting) {
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPointSize(pointSize(fontSizeSetting, 12, 13));
    return font;
}

QFont bookmarkListMetaFont(qint64 fontSizeSetting) {
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSize(pointSize(fontSizeSetting, 11, 12));
    return font;
}

int lineHeightForFont(const QFont& font) {
    return int(std::ceil(QFontMetricsF(font).lineSpacing() + 1.0));
}

} // namespace fontlineheight
