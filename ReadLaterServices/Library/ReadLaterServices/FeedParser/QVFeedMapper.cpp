#include "QVFeedMapper.h"

#include "HTMLText.h"
#include "InternetDateTime.h"
#include "StringHelpers.h"
#include "XMLReader.h"

#include <QHash>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

namespace {

const QString Self = QStringLiteral("self");
const QString Rel = QStringLiteral("rel");

// What the "\s" of "^\s*" and "\s*$" covers in ICU: tab, line feed, vertical tab, form feed, return,
// next line and the Z category.
bool isRegexSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r' || u == ' ' || u == 0x85)
        return true;
    if (u < 0x80)
        return false;
    const auto category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

QString trimmed(const QString& s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && isRegexSpace(s[begin]))
        ++begin;
    while (end > begin && isRegexSpace(s[end - 1]))
        --end;
    return (begin == 0 && end == s.size()) ? s : s.mid(begin, end - begin);
}

QDateTime dateOrNow(const QString& text, int hint) {
    const QDateTime date = text.isEmpty() ? QDateTime() : dates::dateFromInternetDateTimeString(text, hint);
    return date.isValid() ? date : QDateTime::currentDateTimeUtc();
}

// Key paths are split once per process: the mapper reads the same few dozen for every entry.
struct KeyPath;
const KeyPath& keyPath(const char* path);

QVariant valueForKey(const QVariant& node, const QString& key) {
    if (node.typeId() == QMetaType::QVariantMap)
        return static_cast<const QVariantMap*>(node.constData())->value(key);
    if (node.typeId() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& member : *static_cast<const QVariantList*>(node.constData()))
            out.append(valueForKey(member, key));
        return out;
    }
    return {};
}

} // namespace

namespace {

// A key path split once: the keys up to the last, and the last.
struct KeyPath {
    QStringList parent;
    QString last;
    explicit KeyPath(const QString& path) {
        if (path.isEmpty())
            return;
        parent = path.split(u'.');
        last = parent.takeLast();
    }
};

QVariant valueForKeys(const QVariant& node, const QStringList& keys) {
    if (keys.isEmpty())
        return {};
    QVariant value = node;
    for (const QString& key : keys) {
        value = valueForKey(value, key);
        if (!value.isValid())
            return {};
    }
    return value;
}

QString lookup(const QVariant& node, const KeyPath& path, bool trimWhitespaces) {
    const QVariant parent = valueForKeys(node, path.parent);
    const QVariant candidate =
        parent.typeId() == QMetaType::QVariantMap ? valueForKey(parent, path.last) : parent;
    const QVariant* result = nullptr;
    QVariant found;
    if (candidate.typeId() == QMetaType::QVariantList) {
        for (const QVariant& member : *static_cast<const QVariantList*>(candidate.constData())) {
            if (member.typeId() == QMetaType::QString) {
                found = member;
                break;
            }
            if (member.typeId() == QMetaType::QVariantMap) {
                const QVariantMap& map = *static_cast<const QVariantMap*>(member.constData());
                if (!found.isValid() || map.value(Rel).toString() == Self)
                    found = map.value(path.last);
            }
        }
        result = &found;
    } else {
        result = &candidate;
    }
    if (result->typeId() != QMetaType::QString)
        return QString(QLatin1String(""));
    const QString text = result->toString();
    return trimWhitespaces ? trimmed(text) : text;
}

// Per thread, so no lock; owned by the thread, so a worker that ends takes its paths with it.
const KeyPath& keyPath(const char* path) {
    static thread_local std::unordered_map<const char*, std::unique_ptr<KeyPath>> paths;
    std::unique_ptr<KeyPath>& p = paths[path];
    if (!p)
        p = std::make_unique<KeyPath>(QString::fromLatin1(path));
    return *p;
}

// The text at a literal key path of a node, trimmed unless asked not to.
QString text(const QVariant& node, const char* path, bool trim = true) {
    return lookup(node, keyPath(path), trim);
}

} // namespace

QVariant QVFeedMapper::valueForKeyPath(const QVariant& node, const QString& keyPath) {
    if (keyPath.isEmpty())
        return {};
    return valueForKeys(node, keyPath.split(u'.'));
}

QString QVFeedMapper::removeLastPathComponentFromKeyPath(const QString& keyPath) {
    const qsizetype dot = keyPath.lastIndexOf(u'.');
    return dot < 0 ? QString(QLatin1String("")) : keyPath.left(dot);
}

QString QVFeedMapper::lastElementOfKeyPath(const QString& keyPath) {
    if (keyPath.isEmpty())
        return QString(QLatin1String(""));
    const qsizetype dot = keyPath.lastIndexOf(u'.');
    return dot < 0 ? keyPath : keyPath.mid(dot + 1);
}

QString QVFeedMapper::dictionary(const QVariant& node, const QString& keyPath, bool trimWhitespaces) {
    return lookup(node, KeyPath(keyPath), trimWhitespaces);
}

namespace {

const QString XmlBase = QStringLiteral("xml:base");
const QString Href = QStringLiteral("href");
const QString Link = QStringLiteral("link");
const QString TextNode = QStringLiteral("textNode");

// A base URL in scope, and whether an xml:base said so.
struct Base {
    QUrl url;
    bool declared = false;
};

bool isAbsoluteBase(const QUrl& url) {
    return url.isValid() && !url.isRelative();
}

// The base in scope inside a node: its xml:base resolved against the one above.
Base baseOf(const QVariant& node, const Base& above) {
    if (node.typeId() != QMetaType::QVariantMap)
        return above;
    const QVariantMap& map = *static_cast<const QVariantMap*>(node.constData());
    auto it = map.constFind(XmlBase);
    if (it == map.constEnd() || it->typeId() != QMetaType::QString)
        return above;
    const QString value = trimmed(it->toString());
    const QUrl reference(value);
    if (value.isEmpty() || !reference.isValid())
        return above;
    if (!reference.isRelative())
        return Base{reference, true};
    if (!isAbsoluteBase(above.url))
        return Base{QUrl(), true}; // relative to nothing: no usable base
    return Base{above.url.resolved(reference), true};
}

bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// "scheme:" at the start, as RFC 3986 writes it.
bool hasScheme(const QString& link) {
    if (link.isEmpty() || !isAsciiLetter(link[0]))
        return false;
    for (qsizetype i = 1; i < link.size(); ++i) {
        const QChar c = link[i];
        if (c == u':')
            return true;
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return false;
}

const QVariantMap* asMap(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap ? static_cast<const QVariantMap*>(value.constData())
                                                    : nullptr;
}

// The link elements under a node: one map, or the maps of a list.
QList<const QVariantMap*> linksOf(const QVariant& node) {
    QList<const QVariantMap*> out;
    const QVariantMap* map = asMap(node);
    if (!map)
        return out;
    auto it = map->constFind(Link);
    if (it == map->constEnd())
        return out;
    const QVariant& value = *it; // pointers into the node, not into a copy
    if (const QVariantMap* one = asMap(value)) {
        out.append(one);
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& member : *static_cast<const QVariantList*>(value.constData()))
            if (const QVariantMap* m = asMap(member))
                out.append(m);
    }
    return out;
}

QString attribute(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? trimmed(value.toString()) : QString();
}

// The Atom link that names the page: one of rel "alternate" or no rel (the first, an HTML or untyped
// one before others); when there is none, the first link with an href, a later rel "self" one winning.
const QVariantMap* atomLink(const QVariant& node) {
    const QList<const QVariantMap*> links = linksOf(node);
    const QVariantMap* alternate = nullptr;
    const QVariantMap* fallback = nullptr;
    for (const QVariantMap* link : links) {
        if (attribute(*link, Href).isEmpty())
            continue;
        const QString rel = attribute(*link, Rel);
        if (rel.isEmpty() || rel.compare(QLatin1String("alternate"), Qt::CaseInsensitive) == 0) {
            const QString type = attribute(*link, QStringLiteral("type")).section(u';', 0, 0).trimmed();
            if (type.isEmpty() || type.compare(QLatin1String("text/html"), Qt::CaseInsensitive) == 0)
                return link;
            if (!alternate)
                alternate = link;
        } else if (!fallback || rel == Self) {
            fallback = link;
        }
    }
    return alternate ? alternate : fallback;
}

// The RSS link: the first link element with text (an Atom link beside it has only an href).
const QVariantMap* rssLink(const QVariant& node) {
    for (const QVariantMap* link : linksOf(node))
        if (!attribute(*link, TextNode).isEmpty())
            return link;
    return nullptr;
}

// A link element's address resolved against the base in scope on it.
QString linkAddress(const QVariantMap* link, const QString& key, const Base& above) {
    if (!link)
        return QString(QLatin1String(""));
    return QVFeedMapper::resolvedLink(attribute(*link, key), baseOf(QVariant(*link), above).url);
}

// The items or entries in document order; one that a missing end tag left inside another follows it.
void collectRecords(const QVariant& value, const QString& key, QVariantList& out) {
    if (const QVariantMap* one = asMap(value)) {
        out.append(value);
        if (one->contains(key))
            collectRecords(one->value(key), key, out);
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& member : *static_cast<const QVariantList*>(value.constData()))
            collectRecords(member, key, out);
    }
}

// The text when it is an absolute web address, else nothing.
QString webAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return {};
    return text;
}

// The title of an item or entry; without one, a Media RSS title: its own, its group's, then its
// contents'.
// An Atom text element's text: Base64 decoded (Atom 0.3's mode "base64"), and HTML ("html",
// "text/html") made plain text.
QString atomText(const QVariant& node, const QString& name) {
    QVariant element = asMap(node) ? asMap(node)->value(name) : QVariant();
    if (element.typeId() == QMetaType::QVariantList)
        element = element.toList().value(0);
    const QVariantMap* map = asMap(element);
    if (!map)
        return QString();
    QString value = trimmed(map->value(TextNode).toString());
    if (map->value(QStringLiteral("mode")).toString().trimmed() == u"base64") {
        const auto decoded =
            QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        value = decoded ? trimmed(QString::fromUtf8(*decoded)) : QString();
    }
    const QString type = map->value(QStringLiteral("type")).toString().trimmed().toLower();
    if (type == u"html" || type == u"text/html")
        value = trimmed(html::stringByConvertingHTMLToPlainText(value));
    return value;
}

QString entryTitle(const QVariant& member, bool atom) {
    const QString title = atom ? atomText(member, QStringLiteral("title")) : text(member, "title.textNode");
    if (!title.isEmpty())
        return title;
    for (const char* path :
         {"dc:title.textNode", "media:title.textNode", "media:group.media:title.textNode",
          "media:content.media:title.textNode", "media:group.media:content.media:title.textNode"}) {
        const QString media = text(member, path);
        if (!media.isEmpty())
            return media;
    }
    return title;
}

// The guid of an item when it is a permalink that is an absolute web address.
QString permalinkGuid(const QVariant& item) {
    const QVariantMap* map = asMap(item);
    const QVariant value = map ? map->value(QStringLiteral("guid")) : QVariant();
    const QVariant first = value.typeId() == QMetaType::QVariantList ? value.toList().value(0) : value;
    const QVariantMap* guid = asMap(first);
    if (!guid)
        return {};
    const QVariant permalink = guid->value(QStringLiteral("isPermaLink"));
    if (permalink.isValid() &&
        trimmed(permalink.toString()).compare(QLatin1String("true"), Qt::CaseInsensitive))
        return {};
    return webAddress(attribute(*guid, TextNode));
}

// RFC 3986 5.2.4 on the path part of a reference (up to "?" or "#").
QString withoutDotSegments(const QString& reference) {
    qsizetype pathEnd = reference.size();
    for (QChar stop : {u'?', u'#'}) {
        const qsizetype at = reference.indexOf(stop);
        if (at >= 0 && at < pathEnd)
            pathEnd = at;
    }
    const QStringView path = QStringView(reference).left(pathEnd);
    if (!path.contains(u"/."))
        return reference;
    QStringList out;
    const QList<QStringView> segments = path.split(u'/');
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QStringView segment = segments[i];
        const bool last = i == segments.size() - 1;
        if (segment == u".") {
            if (last)
                out.append(QString());
        } else if (segment == u"..") {
            if (!out.isEmpty())
                out.removeLast();
            if (last)
                out.append(QString());
        } else {
            out.append(segment.toString());
        }
    }
    return u'/' + out.join(u'/') + reference.mid(pathEnd);
}

// The next occurrence at or after a place of one of some characters, remembering the last answer
// so that scans of one stretch are not repeated.
class NextOf {
public:
    NextOf(QStringView text, char16_t one, char16_t other) : m_text(text), m_one(one), m_other(other) {}
    qsizetype from(qsizetype start) {
        if (start >= m_noneFrom)
            return -1;
        if (start >= m_lastStart && start <= m_lastFound)
            return m_lastFound;
        for (qsizetype i = start; i < m_text.size(); ++i) {
            const char16_t c = m_text[i].unicode();
            if (c == m_one || c == m_other) {
                m_lastStart = start;
                m_lastFound = i;
                return i;
            }
        }
        m_noneFrom = start;
        return -1;
    }

private:
    QStringView m_text;
    char16_t m_one, m_other;
    qsizetype m_lastStart = -1, m_lastFound = -1;
    qsizetype m_noneFrom = std::numeric_limits<qsizetype>::max();
};

} // namespace

QString QVFeedMapper::resolvedLink(const QString& link, const QUrl& base) {
    if (link.isEmpty() || hasScheme(link) || !isAbsoluteBase(base))
        return link;
    const QUrl reference(link);
    if (!reference.isValid())
        return link;
    return base.resolved(reference).toString(QUrl::FullyEncoded);
}

// Reads the tags the way "<img[^>]*src=[\"'](/[^\"']*)[\"'][^>]*/?>" matches them, without its
// backtracking: in a tag the last src="/..." that can close wins, else the one before it (which
// always can); its path runs to the next quote, and the match to the first ">" after that.
QString QVFeedMapper::fixRelativeLinksInImageTags(const QString& html, const QString& entryUrl) {
    // The pattern needs an img tag; much content has none.
    const qsizetype firstTag = html.indexOf(QLatin1String("<img"));
    if (firstTag < 0)
        return html;
    const QUrl url(entryUrl);
    if (url.scheme().isEmpty() || url.host().isEmpty())
        return html;
    QString prefix = url.scheme() + QLatin1String("://") + url.host(QUrl::FullyEncoded);
    // The entry's own port stays: its server's images are served from there too.
    if (url.port() != -1)
        prefix += u':' + QString::number(url.port());

    const QStringView text(html);
    NextOf quote(text, u'"', u'\'');
    NextOf close(text, u'>', u'>');
    QString out;
    qsizetype copied = 0;
    qsizetype from = firstTag;
    while (from < text.size()) {
        const qsizetype tag = text.indexOf(u"<img", from);
        if (tag < 0)
            break;
        const qsizetype tagEnd = close.from(tag + 4);
        if (tagEnd < 0)
            break; // no ">" left: nothing further can match
        // The sources written before the tag's first ">".
        qsizetype last = -1, beforeLast = -1;
        const QStringView inside = text.mid(tag + 4, tagEnd - tag - 4);
        for (qsizetype at = inside.indexOf(u"src="); at >= 0; at = inside.indexOf(u"src=", at + 4)) {
            if (at + 5 < inside.size() && (inside[at + 4] == u'"' || inside[at + 4] == u'\'') &&
                inside[at + 5] == u'/') {
                beforeLast = last;
                last = tag + 4 + at;
            }
        }
        qsizetype path = -1, pathEnd = -1, matchEnd = -1;
        if (last >= 0) {
            const qsizetype closingQuote = quote.from(last + 6);
            const qsizetype gt = closingQuote < 0        ? -1
                                 : closingQuote < tagEnd ? tagEnd
                                                         : close.from(closingQuote + 1);
            if (gt >= 0) {
                path = last + 5;
                pathEnd = closingQuote;
                matchEnd = gt + 1;
            } else if (beforeLast >= 0) {
                path = beforeLast + 5;
                pathEnd = quote.from(beforeLast + 6);
                matchEnd = tagEnd + 1;
            }
        }
        if (path < 0) {
            from = tagEnd + 1;
            continue;
        }
        if (!text.mid(path).startsWith(u"//")) {
            out.append(text.mid(copied, path - copied));
            out.append(prefix);
            out.append(withoutDotSegments(text.mid(path, pathEnd - path).toString()));
            copied = pathEnd;
        }
        from = matchEnd;
    }
    if (copied == 0)
        return html;
    out.append(text.mid(copied));
    return out;
}

std::optional<RSSFeed> QVFeedMapper::feedFromData(const QByteArray& data, const QUrl& feedUrl, Error* error) {
    return feedFromData(data, feedUrl, feedUrl, error);
}

std::optional<RSSFeed> QVFeedMapper::feedFromData(const QByteArray& data, const QUrl& feedUrl,
                                                  const QUrl& baseUrl, Error* error) {
    return parseResponseDictionary(XMLReader::dictionaryForFeedData(data), feedUrl, baseUrl, error);
}

std::optional<RSSFeed> QVFeedMapper::parseResponseDictionary(const QVariantMap& dictionary,
                                                             const QUrl& feedUrl, Error* error) {
    return parseResponseDictionary(dictionary, feedUrl, feedUrl, error);
}

std::optional<RSSFeed> QVFeedMapper::parseResponseDictionary(const QVariantMap& dictionary,
                                                             const QUrl& feedUrl, const QUrl& baseUrl,
                                                             Error* error) {
    RSSFeed feed;
    // The reader gives one key, the root element's name.
    const QString root = dictionary.isEmpty() ? QString() : dictionary.firstKey();
    if (root == QLatin1String("feed")) {
        feed.setType(1);
        mapAtom(feed, dictionary.value(root).toMap(), feedUrl, baseUrl);
        return feed;
    }
    if (root == QLatin1String("rss") || root == QLatin1String("rdf:RDF")) {
        feed.setType(0);
        mapRSS(feed, root, dictionary, feedUrl, baseUrl);
        return feed;
    }
    setError(error, Error::make(ErrorDomain, 1, QStringLiteral("Invalid feed"),
                                QStringLiteral("Couldn't find the root element of feed")));
    return std::nullopt;
}

void QVFeedMapper::mapAtom(RSSFeed& feed, const QVariantMap& map, const QUrl& feedUrl, const QUrl& baseUrl) {
    const QVariant node(map);
    const Base feedBase = baseOf(node, Base{baseUrl});
    feed.setTitle(atomText(node, QStringLiteral("title")));
    const QString link = linkAddress(atomLink(node), Href, feedBase);
    feed.setUrl(link.isEmpty() ? feedUrl.toString() : link);
    feed.setDescriptionText(text(node, "subtitle.textNode"));
    feed.setAuthor(text(node, "author.name.textNode"));
    feed.setUid(text(node, "id.textNode"));
    feed.setLanguage(QStringLiteral("Unknown"));
    feed.setCopyright(text(node, "rights.textNode"));
    feed.setGenerator(text(node, "generator.textNode"));
    feed.setValidTime(0);
    feed.setIconUrl(text(node, "icon.textNode"));
    feed.setDate(dates::dateFromInternetDateTimeString(text(node, "updated.textNode"), dates::RFC3339Hint));

    const QString entryKey = QStringLiteral("entry");
    QVariantList entries;
    collectRecords(map.value(entryKey), entryKey, entries);
    for (const QVariant& member : std::as_const(entries)) {
        RSSEntry entry;
        entry.setTitle(entryTitle(member, true));
        entry.setUid(text(member, "id.textNode"));
        // Without a link, an id that is a web address is the page (a tag: or urn: id is not).
        const QString url = linkAddress(atomLink(member), Href, baseOf(member, feedBase));
        entry.setUrl(url.isEmpty() ? webAddress(entry.uid()) : url);
        entry.setSummary(text(member, "summary.textNode"));
        entry.setCopyright(text(member, "rights.textNode"));
        entry.setAuthor(text(member, "author.name.textNode"));
        const QString content = text(member, "content.textNode", false);
        entry.setContent(content.isEmpty() && !entry.summary().isEmpty() ? entry.summary() : content);
        QString date = text(member, "updated.textNode");
        if (date.isEmpty())
            date = text(member, "published.textNode");
        entry.setDate(dateOrNow(date, dates::RFC3339Hint));
        feed.articles().append(std::move(entry));
    }
}

void QVFeedMapper::mapRSS(RSSFeed& feed, const QString& root, const QVariantMap& document,
                          const QUrl& feedUrl, const QUrl& baseUrl) {
    const QVariant rootNode = document.value(root);
    const Base rootBase = baseOf(rootNode, Base{baseUrl});
    const QVariant channel = valueForKeyPath(rootNode, QStringLiteral("channel")).toMap();
    const Base channelBase = baseOf(channel, rootBase);
    feed.setTitle(text(channel, "title.textNode"));
    const QString link = linkAddress(rssLink(channel), TextNode, channelBase);
    feed.setUrl(link.isEmpty() ? feedUrl.toString() : link);
    feed.setDescriptionText(text(channel, "description.textNode"));
    feed.setAuthor(text(channel, "managingEditor.textNode"));
    feed.setLanguage(text(channel, "language.textNode"));
    feed.setCopyright(text(channel, "copyright.textNode"));
    feed.setGenerator(text(channel, "generator.textNode"));
    feed.setIconUrl(text(channel, "image.url.textNode"));
    feed.setValidTime(strings::doubleValue(text(channel, "ttl.textNode")));
    QString date = text(channel, "lastBuildDate.textNode");
    if (date.isEmpty())
        date = text(channel, "dc:date.textNode");
    if (!date.isEmpty())
        feed.setDate(dates::dateFromInternetDateTimeString(date, dates::RFC822Hint));

    // RSS 2.0 keeps its items in the channel, RSS 1.0 beside it; so does an RSS 2.0 document whose
    // stray end tag closed the channel early.
    const QString itemKey = QStringLiteral("item");
    QVariantList records;
    collectRecords(channel.toMap().value(itemKey), itemKey, records);
    const qsizetype inChannel = records.size();
    collectRecords(valueForKeyPath(rootNode, itemKey), itemKey, records);
    const QString enclosureKey = QStringLiteral("enclosure");
    const QString contentKey = QStringLiteral("content:encoded");
    const QString descriptionKey = QStringLiteral("description");
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QVariant& member = records.at(i);
        const QVariantMap& item = *static_cast<const QVariantMap*>(member.constData());
        const Base itemBase = baseOf(member, i < inChannel ? channelBase : rootBase);
        RSSEntry entry;
        entry.setTitle(entryTitle(member, false));
        QString url = linkAddress(rssLink(member), TextNode, itemBase);
        if (url.isEmpty())
            url = permalinkGuid(member);
        entry.setUrl(url);
        entry.setUid(text(member, "guid.textNode"));
        entry.setSummary(text(member, "description.textNode"));
        entry.setComments(text(member, "comments.textNode"));
        QString author = text(member, "author.textNode");
        if (author.isEmpty())
            author = text(member, "dc:creator.textNode");
        entry.setAuthor(author);
        QString content = text(member, "content:encoded.textNode", false);
        QString contentElement = contentKey;
        if (content.isEmpty() && !entry.summary().isEmpty()) {
            content = entry.summary();
            contentElement = descriptionKey;
        }
        // Image paths resolve against an xml:base in scope, else the entry's page, else the feed.
        const Base contentBase = baseOf(item.value(contentElement), itemBase);
        const QUrl entryUrl(url);
        const QUrl imageBase = contentBase.declared || !isAbsoluteBase(entryUrl) || entryUrl.host().isEmpty()
                                   ? contentBase.url
                                   : entryUrl;
        entry.setContent(fixRelativeLinksInImageTags(content, imageBase.toString(QUrl::FullyEncoded)));
        QString itemDate = text(member, "pubDate.textNode");
        if (itemDate.isEmpty())
            itemDate = text(member, "dc:date.textNode");
        if (itemDate.isEmpty())
            itemDate = text(member, "published.textNode");
        entry.setDate(dateOrNow(itemDate, dates::RFC822Hint));
        const QVariant enclosure = item.value(enclosureKey);
        if (const QVariantMap* attributes = asMap(enclosure)) {
            RSSAttachedMedia media;
            media.setUrl(QVFeedMapper::resolvedLink(attributes->value(QStringLiteral("url")).toString(),
                                                    baseOf(enclosure, itemBase).url));
            media.setLength(strings::intValue(attributes->value(QStringLiteral("length")).toString()));
            media.setType(attributes->value(QStringLiteral("type")).toString());
            entry.setAttachedMedia(media);
        }
        feed.articles().append(std::move(entry));
    }
}
