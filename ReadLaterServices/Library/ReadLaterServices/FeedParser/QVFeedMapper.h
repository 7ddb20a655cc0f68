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

    // Bytes to records: the XML reader, then the mapping. `feedUrl` is the fallback feed link.
    static std::optional<RSSFeed> feedFromData(const QByteArray& data, const QUrl& feedUrl,
                                               Error* error = nullptr);

    // Code 1 "Invalid feed" when the root is none of feed, rss and rdf:RDF.
    static std::optional<RSSFeed> parseResponseDictionary(const QVariantMap& dictionary, const QUrl& feedUrl,
                                                          Error* error = nullptr);

    // Root-relative image sources made absolute against the entry's scheme and host.
    static QString fixRelativeLinksInImageTags(const QString& html, const QString& entryUrl);

    // The text at a dot-separated key path; never null. A list prefers a member whose rel is "self".
    static QString dictionary(const QVariant& node, const QString& keyPath, bool trimWhitespaces);
    static QString removeLastPathComponentFromKeyPath(const QString& keyPath);
    static QString lastElementOfKeyPath(const QString& keyPath);
    static QVariant valueForKeyPath(const QVariant& node, const QString& keyPath);

private:
    static void mapAtom(RSSFeed& feed, const QVariantMap& node, const QUrl& feedUrl);
    static void mapRSS(RSSFeed& feed, const QVariantMap& channel, const QVariantMap& document,
                       const QUrl& feedUrl);
};
