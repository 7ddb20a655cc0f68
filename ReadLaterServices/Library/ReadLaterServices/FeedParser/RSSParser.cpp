/*
 * Reads an RSS or Atom document from a file or from bytes and turns the libxml2 SAX events into
 * one RSSFeed. Plain callbacks forward the events to the RSSParser passed as context. Opening an
 * element pushes its attributes on a stack and lengthens the path; text gathers in the top
 * element; closing it looks the path up in a table and stores the value in the feed or in the open
 * entry. The delegate gets the finished feed or the first error, so it has to be set before
 * parsing starts.
 */
#include "RSSParser.h"

#include "InternetDateTime.h"
#include "StringHelpers.h"
#include "XMLReader.h"

#include <QFile>
#include <QHash>
#include <libxml/parser.h>

namespace strings {
// Adds a slash only when the path does not end in one: "/" plus "rss" gives "/rss", and adding
// "channel" gives "/rss/channel".
void appendPathComponent(QString& path, const QString& component) {
    if (!path.endsWith(u'/'))
        path += u'/';
    path += component;
}

// Undoes one append: "/rss/channel" becomes "/rss". A slash at index 0, or none, gives the root
// "/" and not an empty path.
void deleteLastPathComponent(QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
}
} // namespace strings

namespace {

// The order matters: apply() takes EntryTitle and everything after it as needing an open entry. A
// new feed-level value belongs before EntryTitle, an entry-level one after it.
enum Field {
    FeedTitle,
    FeedDescription,
    FeedUid,
    FeedUrl,
    FeedLanguage,
    FeedCopyright,
    FeedCategory,
    FeedGenerator,
    FeedValidTime,
    FeedIcon,
    FeedCloud,
    FeedDateRSS,
    FeedDateAtom,
    FeedAuthor,
    FeedAuthorPart,
    EntryTitle,
    EntryUrl,
    EntrySummary,
    EntryCategory,
    EntryComments,
    EntryAuthor,
    EntryContent,
    EntryEnclosure,
    EntryUid,
    EntryDateRSS,
    EntryDateAtom,
    EntryCopyright,
    EntryEnd,
};

// Several paths share one value, which lets apply() treat both formats alike. Keys carry the
// prefix as the document writes it, such as dc:date, since name() does not look at the namespace.
// An element whose path is not listed is skipped when it closes.
const QHash<QString, Field>& fields() {
    static const QHash<QString, Field> table{
        {"/rss/channel/title", FeedTitle},
        {"/feed/title", FeedTitle},
        {"/rss/channel/description", FeedDescription},
        {"/feed/subtitle", FeedDescription},
        {"/feed/id", FeedUid},
        {"/rss/channel/link", FeedUrl},
        {"/feed/link", FeedUrl},
        {"/rss/channel/language", FeedLanguage},
        {"/rss/channel/copyright", FeedCopyright},
        {"/feed/rights", FeedCopyright},
        {"/rss/channel/category", FeedCategory},
        {"/feed/category", FeedCategory},
        {"/rss/channel/generator", FeedGenerator},
        {"/feed/generator", FeedGenerator},
        {"/rss/channel/ttl", FeedValidTime},
        {"/rss/channel/image/url", FeedIcon},
        {"/feed/icon", FeedIcon},
        {"/rss/channel/cloud", FeedCloud},
        {"/rss/channel/lastBuildDate", FeedDateRSS},
        {"/rss/channel/dc:date", FeedDateRSS},
        {"/feed/updated", FeedDateAtom},
        {"/rss/channel/managingEditor", FeedAuthor},
        {"/feed/author/name", FeedAuthorPart},
        {"/feed/author/email", FeedAuthorPart},
        {"/rss/channel/item/title", EntryTitle},
        {"/feed/entry/title", EntryTitle},
        {"/rss/channel/item/link", EntryUrl},
        {"/feed/entry/link", EntryUrl},
        {"/rss/channel/item/description", EntrySummary},
        {"/feed/entry/summary", EntrySummary},
        {"/rss/channel/item/category", EntryCategory},
        {"/feed/entry/category", EntryCategory},
        {"/rss/channel/item/comments", EntryComments},
        {"/rss/channel/item/author", EntryAuthor},
        {"/feed/entry/author/name", EntryAuthor},
        {"/feed/entry/content", EntryContent},
        {"/rss/channel/item/content:encoded", EntryContent},
        {"/rss/channel/item/enclosure", EntryEnclosure},
        {"/rss/channel/item/guid", EntryUid},
        {"/feed/entry/id", EntryUid},
        {"/rss/channel/item/pubDate", EntryDateRSS},
        {"/rss/channel/item/dc:date", EntryDateRSS},
        {"/feed/entry/updated", EntryDateAtom},
        {"/feed/entry/rights", EntryCopyright},
        {"/rss/channel/item", EntryEnd},
        {"/feed/entry", EntryEnd},
    };
    return table;
}

QString name(const xmlChar* prefix, const xmlChar* local) {
    const QString l = QString::fromUtf8(reinterpret_cast<const char*>(local));
    return prefix ? QString::fromUtf8(reinterpret_cast<const char*>(prefix)) + u':' + l : l;
}

void onStartDocument(void* ctx) {
    static_cast<RSSParser*>(ctx)->startDocument();
}
void onEndDocument(void* ctx) {
    static_cast<RSSParser*>(ctx)->endDocument();
}
void onStartElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int,
                    const xmlChar**, int count, int, const xmlChar** attributes) {
    QMap<QString, QString> map;
    for (int i = 0; i < count; ++i) {
        // libxml2 gives five pointers per attribute: local name, prefix, namespace, value start
        // and value end. The value has no terminating zero, hence the two pointers passed for it.
        const xmlChar** a = attributes + 5 * i;
        map.insert(name(a[1], a[0]), XMLReader::attributeValue(reinterpret_cast<const char*>(a[3]),
                                                               reinterpret_cast<const char*>(a[4])));
    }
    static_cast<RSSParser*>(ctx)->startElement(name(prefix, local), std::move(map));
}
void onEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    static_cast<RSSParser*>(ctx)->endElement();
}
void onCharacters(void* ctx, const xmlChar* text, int length) {
    static_cast<RSSParser*>(ctx)->characters(reinterpret_cast<const char*>(text), length);
}
void onError(void* ctx, xmlErrorPtr e) {
    // Warnings and recoverable errors are dropped, so the parse can still deliver a feed; only a
    // fatal one makes the document fail.
    if (e->level == XML_ERR_FATAL)
        static_cast<RSSParser*>(ctx)->errorOccurred(
            Error::make(QStringLiteral("NSXMLParserErrorDomain"), e->code,
                        QString::fromUtf8(e->message ? e->message : "").trimmed()));
}

} // namespace

RSSParser::RSSParser(const QUrl& url, bool synchronous) : m_url(url), m_synchronous(synchronous) {
    // A failure here is silent, as no delegate can be set yet. m_loaded then stays false, and
    // fetch() tries the file again and reports the error.
    if (synchronous) {
        QFile file(url.toLocalFile());
        if (url.isLocalFile() && file.open(QIODevice::ReadOnly)) {
            m_data = file.readAll();
            m_loaded = true;
        }
    }
}

void RSSParser::fetch() {
    // Bytes once read are kept, so a later fetch() parses the same content without going back to
    // the file.
    if (!m_loaded) {
        QFile file(m_url.toLocalFile());
        if (!m_url.isLocalFile() || !file.open(QIODevice::ReadOnly)) {
            if (m_delegate)
                m_delegate->rssParser(this, Error::make(Error::CocoaErrorDomain, 260,
                                                        QStringLiteral("The document could not be read."),
                                                        m_url.toString()));
            return;
        }
        m_data = file.readAll();
        m_loaded = true;
    }
    parse(m_data);
}

void RSSParser::parse(const QByteArray& data) {
    m_failed = false;
    xmlSAXHandler sax;
    // Zeroing leaves the callbacks not set below null, so libxml2 skips those events. The magic
    // number on the next line makes it call the namespace-aware element handlers.
    memset(&sax, 0, sizeof(sax));
    sax.initialized = XML_SAX2_MAGIC;
    sax.startDocument = onStartDocument;
    sax.endDocument = onEndDocument;
    sax.startElementNs = onStartElement;
    sax.endElementNs = onEndElement;
    sax.characters = onCharacters;
    // CDATA takes the same way as ordinary text, so HTML wrapped in it ends up in the element's
    // text.
    sax.cdataBlock = onCharacters;
    sax.serror = onError;
    // If a fatal error was already reported, errorOccurred() ignores this one, so the delegate
    // hears of one failure per parse.
    if (!XMLReader::runSAX(data, sax, this, XML_PARSE_NONET))
        errorOccurred(Error::make(QStringLiteral("NSXMLParserErrorDomain"), XML_ERR_DOCUMENT_EMPTY,
                                  QStringLiteral("Document is empty")));
}

void RSSParser::startDocument() {
    // A failed parse can leave open elements behind. Without this reset their path would precede
    // that of the next document, and its elements would not match the table.
    m_feed = RSSFeed();
    m_entry.reset();
    m_tagStack.clear();
    m_tagPath = QStringLiteral("/");
}

void RSSParser::endDocument() {
    // A parse that failed stops before its end; libxml2 still reports the end, which is not passed on.
    if (!m_failed && m_delegate)
        m_delegate->rssParser(this, m_feed);
}

void RSSParser::startElement(const QString& name, QMap<QString, QString> attributes) {
    if (name == QLatin1String("rss"))
        m_feed.setType(0);
    else if (name == QLatin1String("feed"))
        m_feed.setType(1);
    if (name == QLatin1String("item") || name == QLatin1String("entry"))
        m_entry = RSSEntry();
    m_tagStack.append(Element{std::move(attributes), QString()});
    strings::appendPathComponent(m_tagPath, name);
}

void RSSParser::characters(const char* text, int length) {
    // libxml2 may deliver one run of text in several calls, so the pieces are joined. They go to
    // the innermost open element only: a parent does not receive its children's text.
    if (!m_tagStack.isEmpty())
        m_tagStack.last().text += QString::fromUtf8(text, length);
}

void RSSParser::endElement() {
    if (m_tagStack.isEmpty())
        return;
    // Applied before the path is shortened, since the lookup needs the path of the element that is
    // closing.
    apply(m_tagStack.last());
    m_tagStack.removeLast();
    strings::deleteLastPathComponent(m_tagPath);
}

void RSSParser::errorOccurred(const Error& error) {
    // The first error wins, and the flag also keeps endDocument() from delivering a feed.
    if (m_failed)
        return;
    m_failed = true;
    if (m_delegate)
        m_delegate->rssParser(this, error);
}

void RSSParser::apply(const Element& element) {
    const auto it = fields().constFind(m_tagPath);
    if (it == fields().constEnd())
        return;
    const QString& text = element.text;
    // Atom keeps a link in href and a category in term, RSS in the element's text; the text is
    // used only when the attribute is absent.
    const QString href = element.attributes.value(QStringLiteral("href"), text);
    const QString term = element.attributes.value(QStringLiteral("term"), text);
    const Field field = *it;
    // Guards the dereferences of m_entry below, which would be undefined on an empty optional.
    if (field >= EntryTitle && !m_entry)
        return;
    switch (field) {
    case FeedTitle:
        m_feed.setTitle(text);
        break;
    case FeedDescription:
        m_feed.setDescriptionText(text);
        break;
    case FeedUid:
        m_feed.setUid(text);
        break;
    case FeedUrl:
        m_feed.setUrl(href);
        break;
    case FeedLanguage:
        m_feed.setLanguage(text);
        break;
    case FeedCopyright:
        m_feed.setCopyright(text);
        break;
    case FeedCategory:
        m_feed.categories().append(term);
        break;
    case FeedGenerator:
        m_feed.setGenerator(text);
        break;
    case FeedValidTime:
        m_feed.setValidTime(strings::doubleValue(text));
        break;
    case FeedIcon:
        m_feed.setIconUrl(text);
        break;
    case FeedCloud: {
        RSSCloudService cloud;
        cloud.setDomain(element.attributes.value(QStringLiteral("domain")));
        cloud.setPort(strings::intValue(element.attributes.value(QStringLiteral("port"))));
        cloud.setPath(element.attributes.value(QStringLiteral("path")));
        cloud.setProcedure(element.attributes.value(QStringLiteral("registerProcedure")));
        cloud.setProtocol(element.attributes.value(QStringLiteral("protocol")));
        m_feed.setCloudService(cloud);
        break;
    }
    case FeedDateRSS:
        m_feed.setDate(dates::dateFromInternetDateTimeString(text, dates::RFC822Hint));
        break;
    case FeedDateAtom:
        m_feed.setDate(dates::dateFromInternetDateTimeString(text, dates::RFC3339Hint));
        break;
    case FeedAuthor:
        m_feed.setAuthor(text);
        break;
    case FeedAuthorPart:
        // The first part stands alone and a later one is added in brackets, in document order:
        // name Ann, then email X, gives "Ann (X)". The two-argument arg() fills both places at
        // once, so a "%2" inside the name is not taken as a placeholder.
        m_feed.setAuthor(m_feed.author().isEmpty() ? text
                                                   : QStringLiteral("%1 (%2)").arg(m_feed.author(), text));
        break;
    case EntryTitle:
        m_entry->setTitle(text);
        break;
    case EntryUrl:
        m_entry->setUrl(href);
        break;
    case EntrySummary:
        m_entry->setSummary(text);
        break;
    case EntryCategory:
        m_entry->categories().append(term);
        break;
    case EntryComments:
        m_entry->setComments(text);
        break;
    case EntryAuthor:
        m_entry->setAuthor(text);
        break;
    case EntryContent:
        m_entry->setContent(text);
        break;
    case EntryEnclosure: {
        RSSAttachedMedia media;
        media.setUrl(element.attributes.value(QStringLiteral("url")));
        // Clamped to 32 bits: a length of 3000000000 is stored as 2147483647.
        media.setLength(strings::intValue(element.attributes.value(QStringLiteral("length"))));
        media.setType(element.attributes.value(QStringLiteral("type")));
        m_entry->setAttachedMedia(media);
        break;
    }
    case EntryUid:
        m_entry->setUid(text);
        break;
    case EntryDateRSS:
        m_entry->setDate(dates::dateFromInternetDateTimeString(text, dates::RFC822Hint));
        break;
    case EntryDateAtom:
        m_entry->setDate(dates::dateFromInternetDateTimeString(text, dates::RFC3339Hint));
        break;
    case EntryCopyright:
        m_entry->setCopyright(text);
        break;
    case EntryEnd:
        // An entry closes after its children, so the record is complete here. It is appended
        // before the reset, which leaves no open entry until the next one starts.
        m_feed.articles().append(*m_entry);
        m_entry.reset();
        break;
    }
}
