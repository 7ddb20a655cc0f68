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

} // namespace

Error QVFeedParserClient::fetchError(const Error& error) const {
    return fetchErrorFor(error, m_url);
}

std::optional<RSSFeed> QVFeedParserClient::feedFromResponse(const QVariant& responseObject,
                                                            Error* error) const {
    return QVFeedMapper::feedFromData(responseObject.toByteArray(), m_url, error);
}

void QVFeedParserClient::fetchFeed(FeedCompletion block) {
    // The completions keep the URL themselves: the caller may drop the client before the reply is in.
    const QUrl url = m_url;
    getPath(
        m_path, {},
        [url, block](const AFHTTPRequestOperationPtr&, const QVariant& responseObject) {
            Error error;
            const auto feed = QVFeedMapper::feedFromData(responseObject.toByteArray(), url, &error);
            block(error ? std::nullopt : feed, error);
        },
        [url, block](const AFHTTPRequestOperationPtr&, const Error& error) {
            block(std::nullopt, fetchErrorFor(error, url));
        });
}

std::optional<RSSFeed> QVFeedParserClient::synchronouslyFetchFeed(Error* error) {
    Error failure;
    const QVariant responseObject = synchronouslyGetPath(m_path, {}, 30, nullptr, &failure);
    if (failure) {
        setError(error, fetchError(failure));
        return std::nullopt;
    }
    Error mappingError;
    auto feed = feedFromResponse(responseObject, &mappingError);
    if (mappingError) {
        setError(error, mappingError);
        return std::nullopt;
    }
    return feed;
}
