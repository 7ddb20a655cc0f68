/*
 * Downloads one address and turns the reply into feed links or an error. getFeedLinks and
 * synchronouslyGetFeedLinks both end in startDownloading, which waits for the download, rejects
 * failed transfers and error statuses, and leaves the rest to URLDidLoaded. That method goes by
 * MIME type once there is data: a feed type makes the address itself the answer, HTML is searched
 * for links in its head, and other types are errors. Errors travel back through the pointer,
 * beside an empty list.
 */
#include "QVFeedLinkParser.h"

#include "AFURLConnectionOperation.h"
#include "Dispatch.h"
#include "HTMLParser.h"
#include "HTTPURLResponse.h"
#include "TextEncoding.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

namespace {
// Compared exactly, so a type has to arrive in lower case and without parameters. Plain XML types
// count as feeds too, without a look at the document.
const QSet<QString>& feedTypes() {
    static const QSet<QString> types{"application/atom+xml", "application/rss+xml", "application/rdf+xml",
                                     "application/xml", "text/xml"};
    return types;
}

QString reasonPhrase(int status) {
    static const QHash<int, const char*> phrases{{400, "Bad Request"},         {401, "Unauthorized"},
                                                 {403, "Forbidden"},           {404, "Not Found"},
                                                 {405, "Method Not Allowed"},  {406, "Not Acceptable"},
                                                 {408, "Request Timeout"},     {410, "Gone"},
                                                 {429, "Too Many Requests"},   {500, "Internal Server Error"},
                                                 {501, "Not Implemented"},     {502, "Bad Gateway"},
                                                 {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
    // An unlisted status yields a null pointer here, which becomes a null string, and statusError
    // then shows the bare number.
    const char* phrase = phrases.value(status);
    return phrase ? QString::fromLatin1(phrase) : QString();
}
} // namespace

Error QVFeedLinkParser::statusError(int statusCode) {
    const QString phrase = reasonPhrase(statusCode);
    const QString answer =
        phrase.isEmpty() ? QString::number(statusCode) : QStringLiteral("%1 %2").arg(statusCode).arg(phrase);
    return Error::make(
        ErrorDomain, HTTPStatus,
        QCoreApplication::translate("QVFeedLinkParser", "The server answered \"%1\"").arg(answer));
}

// The constructor is private, so make_shared could not call it; getFeedLinks needs the object to
// be owned by a shared_ptr for shared_from_this.
std::shared_ptr<QVFeedLinkParser> QVFeedLinkParser::create(const QUrl& URL) {
    return std::shared_ptr<QVFeedLinkParser>(new QVFeedLinkParser(URL));
}

bool QVFeedLinkParser::isFeedMIMEType(const QString& type) {
    return feedTypes().contains(type);
}

bool QVFeedLinkParser::isHtmlMIMEType(const QString& type) {
    return type == QLatin1String("text/html");
}

Error QVFeedLinkParser::constructError(ErrorCode code) {
    // Indexed by ErrorCode, so the order must follow the enum. HTTPStatus has no entry; its errors
    // come from statusError.
    static const char* const descriptions[] = {"The specified URL does not return a valid feed document",
                                               "Response does not contain any data", "Unknown MIMI type"};
    return Error::make(ErrorDomain, code,
                       QCoreApplication::translate("QVFeedLinkParser", descriptions[code]));
}

void QVFeedLinkParser::getFeedLinks(Completion block) {
    // Keeps the parser alive until the block has run, even if the caller lets go of it.
    auto self = shared_from_this();
    DispatchQueue::global().async([self, block] {
        Error error;
        const QList<QVFeedLinkItem> items = self->startDownloading(&error);
        // The background work waits until the block has run on the main thread.
        DispatchQueue::main().sync([&] { block(error ? QList<QVFeedLinkItem>() : items, error); });
    });
}

QList<QVFeedLinkItem> QVFeedLinkParser::synchronouslyGetFeedLinks(Error* error) {
    return startDownloading(error);
}

QList<QVFeedLinkItem> QVFeedLinkParser::startDownloading(Error* error) {
    URLRequest request(m_URL);
    auto operation = std::make_shared<AFURLConnectionOperation>(request);
    operation->start();
    operation->waitUntilFinished();
    // Stored before the checks, so data() also holds the body of a reply that is then rejected.
    m_data = operation->responseData();
    if (const Error failure = operation->error()) {
        setError(error, failure);
        return {};
    }
    const std::optional<HTTPURLResponse> response = operation->response();
    // A server's error page is no page without feeds: say what the server answered. (Addresses
    // other than HTTP ones have no status.)
    if (response && response->statusCode() != 0 &&
        (response->statusCode() < 200 || response->statusCode() > 299)) {
        setError(error, statusError(response->statusCode()));
        return {};
    }
    return URLDidLoaded(response ? response->URL() : m_URL, response ? response->MIMEType() : QString(),
                        response ? response->textEncodingName() : QString(), error);
}

QList<QVFeedLinkItem> QVFeedLinkParser::URLDidLoaded(const QUrl& finalURL, const QString& MIMEType,
                                                     const QString& encodingName, Error* error) {
    // Comes before the type check, so an empty reply is reported as NoData even when served as a
    // feed.
    if (m_data.isEmpty()) {
        setError(error, constructError(NoData));
        return {};
    }
    // The item carries the address asked for, while HTML links below resolve against the
    // response's URL.
    if (isFeedMIMEType(MIMEType))
        return {QVFeedLinkItem(QStringLiteral("Feed"), m_URL)};
    if (isHtmlMIMEType(MIMEType)) {
        const QList<QVFeedLinkItem> items = parseFeedLinksFromHtmlData(m_data, encodingName, finalURL);
        if (items.isEmpty())
            setError(error, constructError(NoFeedLinks));
        return items;
    }
    setError(error, constructError(UnknownMIMEType));
    return {};
}

QList<QVFeedLinkItem> QVFeedLinkParser::parseFeedLinksFromHtmlData(const QByteArray& data,
                                                                   const QString& encodingName,
                                                                   const QUrl& pageURL) {
    // A charset the table does not know reads as UTF-8; none at all as ISO Latin 1.
    TextEncoding encoding =
        encodingName.isEmpty() ? TextEncoding::isoLatin1() : TextEncoding::fromIANAName(encodingName);
    if (!encoding.isValid())
        encoding = TextEncoding::utf8();
    // A failed decoding falls back to UTF-8, where QString puts replacement characters for bad
    // bytes.
    const QString text = encoding.decode(data).value_or(QString::fromUtf8(data));
    HTMLParser parser(text);
    QList<QVFeedLinkItem> items;
    for (const HTMLNode& head : parser.doc().findChildTags(QStringLiteral("head"))) {
        // Looks at direct children of head, and the type attribute decides; rel is not consulted.
        for (const HTMLNode& link : head.children()) {
            if (link.tagName() != QLatin1String("link"))
                continue;
            const QString type = link.getAttributeNamed(QStringLiteral("type"));
            if (!isFeedMIMEType(type))
                continue;
            // Hrefs may be relative: "feed.xml" on a page at /blog/ becomes /blog/feed.xml.
            const QString href = link.getAttributeNamed(QStringLiteral("href")).trimmed();
            items.append(QVFeedLinkItem(link.getAttributeNamed(QStringLiteral("title")),
                                        pageURL.resolved(QUrl(href))));
        }
    }
    return items;
}
