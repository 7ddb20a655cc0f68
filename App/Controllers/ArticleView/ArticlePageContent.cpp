#include "ArticlePageContent.h"

#include "HTMLText.h"

QString ArticlePageContent::formatDate(const QDateTime& date, AccountKind kind, const QLocale& locale) {
    if (!date.isValid())
        return QString();
    const QDateTime local = date.toLocalTime();
    QString text = locale.toString(local.date(), QLocale::LongFormat);
    if (kind == AccountKind::Feed)
        text += u' ' + locale.toString(local.time(), QLocale::ShortFormat);
    return text;
}

QString ArticlePageContent::feedSource(const QString& feedTitle, const QString& author) {
    QString source = html::stringByDecodingHTMLEntities(feedTitle);
    if (!author.isEmpty())
        source += QStringLiteral(" - %1").arg(author);
    return source;
}
