#include "QVFeedMapper.h"

#include "InternetDateTime.h"
#include "Regex.h"
#include "StringHelpers.h"
#include "XMLReader.h"

#include <QHash>
#include <cmath>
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

QVariantList asList(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList();
    if (value.typeId() == QMetaType::QVariantMap)
        return QVariantList{value};
    return {};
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

QString QVFeedMapper::fixRelativeLinksInImageTags(const QString& html, const QString& entryUrl) {
    static const QString pattern = QStringLiteral("<img[^>]*src=[\"'](/[^\"']*)[\"'][^>]*/?>");
    // The pattern needs a source beginning with "/"; most content has none.
    if (!html.contains(QLatin1String("src=\"/")) && !html.contains(QLatin1String("src='/")))
        return html;
    const QUrl url(entryUrl);
    if (url.scheme().isEmpty() || url.host().isEmpty())
        return html;
    QString prefix = url.scheme() + QLatin1String("://") + url.host(QUrl::FullyEncoded);
    // The entry's own port stays: its server's images are served from there too.
    if (url.port() != -1)
        prefix += u':' + QString::number(url.port());
    // Only the source inside each matched tag changes; "//host/x" sources already name their host.
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    while (from < html.size()) {
        const regex::Range search{from, html.size() - from};
        const regex::Range match = regex::rangeOfRegex(html, pattern, 0, search, 0);
        if (match.location == regex::NotFound)
            break;
        const regex::Range source = regex::rangeOfRegex(html, pattern, 0, search, 1);
        if (source.location != regex::NotFound && !QStringView(html).mid(source.location).startsWith(u"//")) {
            out.append(QStringView(html).mid(copied, source.location - copied));
            out.append(prefix);
            out.append(QStringView(html).mid(source.location, source.length));
            copied = source.location + source.length;
        }
        from = match.location + std::max<qsizetype>(match.length, 1);
    }
    if (copied == 0)
        return html;
    out.append(QStringView(html).mid(copied));
    return out;
}

std::optional<RSSFeed> QVFeedMapper::feedFromData(const QByteArray& data, const QUrl& feedUrl, Error* error) {
    return parseResponseDictionary(XMLReader::dictionaryForXMLData(data), feedUrl, error);
}

std::optional<RSSFeed> QVFeedMapper::parseResponseDictionary(const QVariantMap& dictionary,
                                                             const QUrl& feedUrl, Error* error) {
    RSSFeed feed;
    const QString root = dictionary.isEmpty() ? QString() : dictionary.firstKey();
    if (root == QLatin1String("feed")) {
        feed.setType(1);
        mapAtom(feed, dictionary.value(root).toMap(), feedUrl);
        return feed;
    }
    if (root == QLatin1String("rss") || root == QLatin1String("rdf:RDF")) {
        feed.setType(0);
        mapRSS(feed, valueForKeyPath(dictionary, root + QLatin1String(".channel")).toMap(), dictionary,
               feedUrl);
        return feed;
    }
    setError(error, Error::make(ErrorDomain, 1, QStringLiteral("Invalid feed"),
                                QStringLiteral("Couldn't find the root element of feed")));
    return std::nullopt;
}

void QVFeedMapper::mapAtom(RSSFeed& feed, const QVariantMap& map, const QUrl& feedUrl) {
    const QVariant node(map);
    feed.setTitle(text(node, "title.textNode"));
    const QString link = text(node, "link.href");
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

    for (const QVariant& member : asList(map.value(QStringLiteral("entry")))) {
        RSSEntry entry;
        entry.setTitle(text(member, "title.textNode"));
        entry.setUrl(text(member, "link.href"));
        entry.setUid(text(member, "id.textNode"));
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

void QVFeedMapper::mapRSS(RSSFeed& feed, const QVariantMap& channelMap, const QVariantMap& document,
                          const QUrl& feedUrl) {
    const QVariant channel(channelMap);
    feed.setTitle(text(channel, "title.textNode"));
    const QString link = text(channel, "link.textNode");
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

    QVariant items = channelMap.value(QStringLiteral("item"));
    if (!items.isValid())
        items = valueForKeyPath(QVariant(document), QStringLiteral("rdf:RDF.item"));
    const QString enclosureKey = QStringLiteral("enclosure");
    for (const QVariant& member : asList(items)) {
        RSSEntry entry;
        entry.setTitle(text(member, "title.textNode"));
        entry.setUrl(text(member, "link.textNode"));
        entry.setUid(text(member, "guid.textNode"));
        entry.setSummary(text(member, "description.textNode"));
        entry.setComments(text(member, "comments.textNode"));
        QString author = text(member, "author.textNode");
        if (author.isEmpty())
            author = text(member, "dc:creator.textNode");
        entry.setAuthor(author);
        QString content = text(member, "content:encoded.textNode", false);
        if (content.isEmpty() && !entry.summary().isEmpty())
            content = entry.summary();
        entry.setContent(fixRelativeLinksInImageTags(content, entry.url()));
        QString itemDate = text(member, "pubDate.textNode");
        if (itemDate.isEmpty())
            itemDate = text(member, "dc:date.textNode");
        if (itemDate.isEmpty())
            itemDate = text(member, "published.textNode");
        entry.setDate(dateOrNow(itemDate, dates::RFC822Hint));
        const QVariant enclosure = member.toMap().value(enclosureKey);
        if (enclosure.typeId() == QMetaType::QVariantMap) {
            const QVariantMap attributes = enclosure.toMap();
            RSSAttachedMedia media;
            media.setUrl(attributes.value(QStringLiteral("url")).toString());
            media.setLength(strings::intValue(attributes.value(QStringLiteral("length")).toString()));
            media.setType(attributes.value(QStringLiteral("type")).toString());
            entry.setAttachedMedia(media);
        }
        feed.articles().append(std::move(entry));
    }
}
