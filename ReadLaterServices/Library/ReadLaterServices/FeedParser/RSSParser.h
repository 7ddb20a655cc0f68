#pragma once

#include "Error.h"
#include "RSSFeed.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <optional>

class RSSParser;

// Receives the results of an RSSParser; both are optional.
class RSSParserDelegate {
public:
    virtual ~RSSParserDelegate() = default;
    virtual void rssParser(RSSParser* parser, const RSSFeed& parsedFeed) {}
    virtual void rssParser(RSSParser* parser, const Error& errorOccurred) {}
};

// A streaming reader of RSS 2.0 and Atom that fills the feed records while the XML is read,
// matching each element by its path from the root ("/rss/channel/item/title").
class RSSParser {
public:
    RSSParser() = default;
    explicit RSSParser(const QUrl& url, bool synchronous = false);

    void setDelegate(RSSParserDelegate* delegate) { m_delegate = delegate; }
    RSSParserDelegate* delegate() const { return m_delegate; }
    const QUrl& url() const { return m_url; }

    // Reads the document (a local file) to its end on the calling thread.
    void fetch();
    // Reads the given bytes as the document.
    void parse(const QByteArray& data);

    struct Element {
        QMap<QString, QString> attributes;
        QString text;
    };
    // Sax events, public for the libxml2 callbacks.
    void startDocument();
    void endDocument();
    void startElement(const QString& name, QMap<QString, QString> attributes);
    void endElement();
    void characters(const char* text, int length);
    void errorOccurred(const Error& error);

private:
    void apply(const Element& element);

    QUrl m_url;
    bool m_synchronous = false;
    QByteArray m_data;
    bool m_loaded = false;
    RSSParserDelegate* m_delegate = nullptr;
    RSSFeed m_feed;
    std::optional<RSSEntry> m_entry;
    QList<Element> m_tagStack;
    QString m_tagPath;
    bool m_failed = false;
};

// File-path style component edits of the element path.
namespace strings {
void appendPathComponent(QString& path, const QString& component);
void deleteLastPathComponent(QString& path);
} // namespace strings
