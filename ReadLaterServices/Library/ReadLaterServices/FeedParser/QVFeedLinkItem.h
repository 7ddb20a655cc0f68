#pragma once

#include <QString>
#include <QUrl>

// One feed found for an address: the link's title (null when it has none, "Feed" when the address
// itself is a feed) and the feed's URL.
class QVFeedLinkItem {
public:
    QVFeedLinkItem() = default;
    QVFeedLinkItem(const QString& title, const QUrl& URL) : m_title(title), m_URL(URL) {}

    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    const QUrl& URL() const { return m_URL; }
    void setURL(const QUrl& URL) { m_URL = URL; }

    // "<title>: <url>".
    QString description() const { return QStringLiteral("%1: %2").arg(m_title, m_URL.toString()); }

private:
    QString m_title;
    QUrl m_URL;
};
