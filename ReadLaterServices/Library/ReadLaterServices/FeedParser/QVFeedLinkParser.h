#pragma once

#include "Error.h"
#include "QVFeedLinkItem.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <functional>
#include <memory>

class HTTPURLResponse;

// Downloads an address once and reports the feeds it is or announces: the address itself when it
// is served as a feed, or the feed links in the head of an HTML page.
class QVFeedLinkParser : public std::enable_shared_from_this<QVFeedLinkParser> {
public:
    static inline const QString ErrorDomain = QStringLiteral("QVFeedLinkParserErrorDomain");
    enum ErrorCode { NoFeedLinks = 0, NoData = 1, UnknownMIMEType = 2, HTTPStatus = 3 };
    using Completion = std::function<void(const QList<QVFeedLinkItem>& items, const Error& error)>;

    static std::shared_ptr<QVFeedLinkParser> create(const QUrl& URL);

    const QUrl& URL() const { return m_URL; }
    const QByteArray& data() const { return m_data; }

    // Returns at once; the block runs once on the main thread with a non-empty list or an error.
    void getFeedLinks(Completion block);
    // The same, on the calling thread (not the main thread); for tools.
    QList<QVFeedLinkItem> synchronouslyGetFeedLinks(Error* error);

    static bool isFeedMIMEType(const QString& type);
    static bool isHtmlMIMEType(const QString& type);
    // The feed links of a page's head, resolved against the page's URL.
    static QList<QVFeedLinkItem> parseFeedLinksFromHtmlData(const QByteArray& data,
                                                            const QString& encodingName, const QUrl& pageURL);
    static Error constructError(ErrorCode code);
    // A reply whose status is not a success: "The server answered "404 Not Found"".
    static Error statusError(int statusCode);

private:
    explicit QVFeedLinkParser(const QUrl& URL) : m_URL(URL) {}
    QList<QVFeedLinkItem> startDownloading(Error* error);
    QList<QVFeedLinkItem> URLDidLoaded(const QUrl& finalURL, const QString& MIMEType,
                                       const QString& encodingName, Error* error);

    QUrl m_URL;
    QByteArray m_data;
};
