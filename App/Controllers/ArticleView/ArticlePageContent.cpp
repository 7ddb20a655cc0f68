/*
 * Turns stored dates, titles and feed names into the plain strings the article page shows, leaving
 * decoding and tag removal to html::titleText.
 */
#include "ArticlePageContent.h"

#include "HTMLText.h"

QString ArticlePageContent::formatDate(const QDateTime& date, AccountKind kind, const QLocale& locale) {
    if (!date.isValid())
        return QString();
    // Converted before the date is taken, as the day can differ: 23:30 UTC is already tomorrow at
    // UTC+2.
    const QDateTime local = date.toLocalTime();
    QString text = locale.toString(local.date(), QLocale::LongFormat);
    if (kind == AccountKind::Feed)
        text += u' ' + locale.toString(local.time(), QLocale::ShortFormat);
    return text;
}

QString ArticlePageContent::titleShown(const QString& title) {
    return html::titleText(title);
}

QString ArticlePageContent::feedSource(const QString& feedTitle, bool renamed, const QString& author) {
    QString source = renamed ? feedTitle : html::titleText(feedTitle);
    if (!author.isEmpty())
        source += QStringLiteral(" - %1").arg(author);
    return source;
}
