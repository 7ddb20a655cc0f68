#pragma once

#include "AFHTTPClient.h"
#include "QVFeedMapper.h"

#include <functional>
#include <optional>

// The built-in feed reader's download-and-map step: one client per feed URL and use. Downloads the
// document as raw bytes and maps it onto an RSSFeed.
class QVFeedParserClient : public AFHTTPClient {
public:
    using FeedCompletion = std::function<void(const std::optional<RSSFeed>& feed, const Error& error)>;

    // The scheme and authority (user information and port kept) form the base; the path and the
    // query form the request.
    explicit QVFeedParserClient(const QUrl& url);
    QString className() const override { return QStringLiteral("QVFeedParserClient"); }

    const QUrl& url() const { return m_url; }
    const QString& baseUrl() const { return m_baseUrl; }
    const QString& path() const { return m_path; }

    // Calls the block once on the main queue, with the feed or with an error.
    void fetchFeed(FeedCompletion block);
    // On the calling (worker) thread with a 30-second time-out.
    std::optional<RSSFeed> synchronouslyFetchFeed(Error* error);

    // The error a failed download reports: "Failed to fetch feed: <url>" with the reason.
    Error fetchError(const Error& error) const;

    static std::optional<RSSFeed> parseResponseDictionary(const QVariantMap& dictionary, const QUrl& feedUrl,
                                                          Error* error) {
        return QVFeedMapper::parseResponseDictionary(dictionary, feedUrl, error);
    }
    static QString fixRelativeLinksInImageTags(const QString& html, const QString& entryUrl) {
        return QVFeedMapper::fixRelativeLinksInImageTags(html, entryUrl);
    }

    static QUrl baseURLFor(const QUrl& url);
    static QString requestPathFor(const QUrl& url);

private:
    QUrl m_url;
    QString m_baseUrl;
    QString m_path;
};
