#pragma once

#include "Error.h"
#include "RSSFeed.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <optional>

// Maps the dictionary form of an Atom, RSS 2.0 or RSS 1.0 document onto an RSSFeed, field by field.
// The feed fetcher downloads; this does the rest, and serves tools that read files.
class QVFeedMapper {
public:
    static inline const QString ErrorDomain = QStringLiteral("QVFeedParserClient");

    // Bytes to records: the XML reader (feed form), then the mapping. `feedUrl` is the fallback feed
    // link and, unless `baseUrl` is given, the base relative links are resolved against (the feed's
    // final URL, after redirects); an empty `baseUrl` leaves links without an xml:base relative.
    static std::optional<RSSFeed> feedFromData(const QByteArray& data, const QUrl& feedUrl,
                                               Error* error = nullptr);
    static std::optional<RSSFeed> feedFromData(const QByteArray& data, const QUrl& feedUrl,
                                               const QUrl& baseUrl, Error* error);

    // Code 1 "Invalid feed" when the root is none of feed, rss and rdf:RDF.
    static std::optional<RSSFeed> parseResponseDictionary(const QVariantMap& dictionary, const QUrl& feedUrl,
                                                          Error* error = nullptr);
    static std::optional<RSSFeed> parseResponseDictionary(const QVariantMap& dictionary, const QUrl& feedUrl,
                                                          const QUrl& baseUrl, Error* error);

    // Root-relative image sources ("/a.png", not "//host/a.png") made absolute against the scheme,
    // host and port of `entryUrl`, in time linear in the HTML.
    static QString fixRelativeLinksInImageTags(const QString& html, const QString& entryUrl);

    // The text at a dot-separated key path; never null. A list prefers a member whose rel is "self".
    static QString dictionary(const QVariant& node, const QString& keyPath, bool trimWhitespaces);
    static QString removeLastPathComponentFromKeyPath(const QString& keyPath);
    static QString lastElementOfKeyPath(const QString& keyPath);
    static QVariant valueForKeyPath(const QVariant& node, const QString& keyPath);

    // A link resolved against a base by RFC 3986; absolute links, and any link when the base is not
    // an absolute URL, stay as written.
    static QString resolvedLink(const QString& link, const QUrl& base);

private:
    static void mapAtom(RSSFeed& feed, const QVariantMap& node, const QUrl& feedUrl, const QUrl& baseUrl);
    static void mapRSS(RSSFeed& feed, const QString& root, const QVariantMap& document, const QUrl& feedUrl,
                       const QUrl& baseUrl);
};
