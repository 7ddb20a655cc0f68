#include "ArticleFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRegularExpression>

namespace articlefont {

QString familyName(const QString& family) {
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
    return QString(family).remove(foundry);
}

QString installedFamily(const QString& family) {
    if (!family.isEmpty() && QFontDatabase::hasFamily(family))
        return family;
    // The general font may be an alias ("Sans Serif"); fontconfig's match for it is a real family.
    return familyName(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
}

} // namespace articlefont
