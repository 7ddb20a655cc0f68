/*
 * Splits a feed URL into a base and a request path, downloads the document through the
 * AFHTTPClient base class, and hands the raw bytes to QVFeedMapper. The callback and blocking
 * fetches share the same two helpers, one for mapping a reply and one for wording a download
 * failure. Download errors are reworded with the feed URL, while mapping errors are passed on as
 * they come.
 */
#include "QVFeedParserClient.h"

#include "QVKindURLErrorMessage.h"

QUrl QVFeedParserClient::baseURLFor(const QUrl& url) {
    QUrl base;
    base.setScheme(url.scheme());
    base.setAuthority(url.authority(QUrl::FullyEncoded), QUrl::StrictMode);
    return base;
}

QString QVFeedParserClient::requestPathFor(const QUrl& url) {
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    // Tests for presence, not content, so a URL ending in a bare "?" keeps it.
    if (url.hasQuery())
        path += u'?' + url.query(QUrl::FullyEncoded);
    return path;
}

QVFeedParserClient::QVFeedParserClient(const QUrl& url)
    : AFHTTPClient(baseURLFor(url)), m_url(url), m_baseUrl(baseURLFor(url).toString(QUrl::FullyEncoded)),
      m_path(requestPathFor(url)) {
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("*/*"));
}

namespace {

Error fetchErrorFor(const Error& error, const QUrl& url) {
    return QVKindURLErrorMessage::kindErrorFromNSURLError(
        error, QStringLiteral("Failed to fetch feed: %1").arg(url.toString()));
}

// Relative links in the feed resolve against where it was finally served from, after redirects.
QUrl finalURL(const AFHTTPRequestOperationPtr& operation, const QUrl& requested) {
    // A null operation, a missing response or an invalid response URL each fall back to the
    // requested URL.
    const auto response = operation ? operation->response() : std::nullopt;
    return response && response->URL().isValid() ? response->URL() : requested;
}

std::optional<RSSFeed> feedFrom(const QVariant& responseObject, const AFHTTPRequestOperationPtr& operation,
                                const QUrl& url, Error* error) {
    return QVFeedMapper::feedFromData(responseObject.toByteArray(), url, finalURL(operation, url), error);
}

} // namespace

Error QVFeedParserClient::fetchError(const Error& error) const {
    return fetchErrorFor(error, m_url);
}

void QVFeedParserClient::fetchFeed(FeedCompletion block) {
    // The completions keep the URL themselves: dropping the client before the reply is in cancels the
    // fetch, and the failure completion then runs after the client is gone.
    const QUrl url = m_url;
    getPath(
        m_path, {},
        [url, block](const AFHTTPRequestOperationPtr& operation, const QVariant& responseObject) {
            Error error;
            const auto feed = feedFrom(responseObject, operation, url, &error);
            // The error decides the outcome, so a feed is never delivered together with an error.
            block(error ? std::nullopt : feed, error);
        },
        [url, block](const AFHTTPRequestOperationPtr&, const Error& error) {
            block(std::nullopt, fetchErrorFor(error, url));
        });
}

std::optional<RSSFeed> QVFeedParserClient::synchronouslyFetchFeed(Error* error) {
    Error failure;
    AFHTTPRequestOperationPtr operation;
    const QVariant responseObject = synchronouslyGetPath(m_path, {}, 30, &operation, &failure);
    // A failed download returns here, so the mapper never sees its response.
    if (failure) {
        setError(error, fetchError(failure));
        return std::nullopt;
    }
    Error mappingError;
    auto feed = feedFrom(responseObject, operation, m_url, &mappingError);
    if (mappingError) {
        setError(error, mappingError);
        return std::nullopt;
    }
    return feed;
}
