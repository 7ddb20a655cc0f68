#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// What the article page shows, as plain values: the article view controller makes one from the
// shown item (or from extracted text) and the page fill takes nothing else.
struct ArticlePageContent {
    enum class AccountKind { Feed, ReadLater, Bookmark };

    QString title;    // text, never markup: a stored title goes through titleShown
    QString source;   // text: the feed title and author, or the address's domain
    QString dateText; // text; empty while extracted text is shown
    QString bodyHtml; // markup; cleaned before it reaches the page
    QString url;      // the original address; only http and https become a link
    AccountKind accountKind = AccountKind::Feed;

    // The long date, with the short time for feed accounts only, in the given locale.
    static QString formatDate(const QDateTime& date, AccountKind kind, const QLocale& locale = QLocale());
    // An item's title as the page shows it: character references decoded, tags removed.
    static QString titleShown(const QString& title);
    // A feed item's source line: the feed title as the user typed it when they renamed the feed,
    // else with its character references decoded and tags removed; then " - " and the author when
    // there is one.
    static QString feedSource(const QString& feedTitle, bool renamed, const QString& author);
};
