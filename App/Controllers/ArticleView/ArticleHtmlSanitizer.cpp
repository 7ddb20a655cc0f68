#include "ArticleHtmlSanitizer.h"

#include "ArticlePageSchemeHandler.h"
#include "HTMLParser.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <cstring>
#include <functional>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

namespace {

QString name(const xmlChar* s) {
    return QString::fromUtf8(reinterpret_cast<const char*>(s)).toLower();
}

// Removed with everything inside them. The raw-text elements that the two parsers read differently
// go too, so what we check is what the page builds; and SVG animations, which set any attribute (a
// link's address too) from their values.
const QSet<QString>& removedElements() {
    static const QSet<QString> set{
        QStringLiteral("script"),
        QStringLiteral("object"),
        QStringLiteral("embed"),
        QStringLiteral("applet"),
        QStringLiteral("base"),
        QStringLiteral("link"),
        QStringLiteral("meta"),
        QStringLiteral("frame"),
        QStringLiteral("frameset"),
        QStringLiteral("noscript"),
        QStringLiteral("noembed"),
        QStringLiteral("noframes"),
        QStringLiteral("xmp"),
        QStringLiteral("plaintext"),
        QStringLiteral("param"),
        QStringLiteral("animate"),
        QStringLiteral("set"),
        QStringLiteral("animatemotion"),
        QStringLiteral("animatetransform"),
    };
    return set;
}

// Attributes that hold an address.
const QSet<QString>& urlAttributes() {
    static const QSet<QString> set{
        QStringLiteral("href"),     QStringLiteral("src"),        QStringLiteral("poster"),
        QStringLiteral("action"),   QStringLiteral("formaction"), QStringLiteral("background"),
        QStringLiteral("cite"),     QStringLiteral("longdesc"),   QStringLiteral("lowsrc"),
        QStringLiteral("dynsrc"),   QStringLiteral("usemap"),     QStringLiteral("xlink:href"),
        QStringLiteral("data"),     QStringLiteral("codebase"),   QStringLiteral("ping"),
        QStringLiteral("manifest"),
    };
    return set;
}

// A browser reads the content of these as text up to their own end tag; an element inside one
// would be written out as markup that ends it early.
bool readAsText(const QString& tag) {
    return tag == u"style" || tag == u"iframe" || tag == u"textarea" || tag == u"title";
}

// libxml2 drops characters XML forbids where a browser keeps them, so "</sty\x04le>" ends a style
// for one and not for the other. Without them both read the same tags.
QString withoutForbiddenCharacters(const QString& html) {
    QString out;
    out.reserve(html.size());
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < html.size() && html.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, html.at(i + 1));
            ++i;
            if ((code & 0xfffe) != 0xfffe) {
                out.append(c);
                out.append(html.at(i));
            }
            continue;
        }
        if (u == 0x0c) {
            out.append(u' '); // white space to a browser
            continue;
        }
        const bool control = (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7f && u <= 0x9f);
        if (control || c.isSurrogate() || (u >= 0xfdd0 && u <= 0xfdef) || u == 0xfffe || u == 0xffff)
            continue;
        out.append(c);
    }
    return out;
}

QString textOf(xmlNode* node) {
    xmlChar* raw = xmlNodeGetContent(node);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(raw));
    xmlFree(raw);
    return text;
}

const QStringList& videoPlayerHosts() {
    static const QStringList hosts{
        QStringLiteral("youtube.com"),
        QStringLiteral("youtube-nocookie.com"),
        QStringLiteral("player.vimeo.com"),
        QStringLiteral("dailymotion.com"),
    };
    return hosts;
}

bool hasForeignAncestor(xmlNode* node) {
    for (xmlNode* p = node->parent; p; p = p->parent) {
        if (p->type != XML_ELEMENT_NODE)
            continue;
        const QString n = name(p->name);
        if (n == u"svg" || n == u"math")
            return true;
    }
    return false;
}

// Browsers ignore ASCII whitespace and control characters inside a scheme ("java\tscript:").
QString compacted(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (QChar c : value)
        if (c.unicode() > 0x20)
            out.append(c);
    return out;
}

} // namespace

ArticleHtmlSanitizer::ArticleHtmlSanitizer(const QString& imagesDirectory)
    : m_imagesDirectory(imagesDirectory) {}

bool ArticleHtmlSanitizer::isVideoPlayerUrl(const QString& value) {
    QUrl url(value.trimmed());
    if (url.scheme().isEmpty() && value.trimmed().startsWith(u"//"))
        url.setScheme(QStringLiteral("https"));
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && scheme != u"http")
        return false;
    const QString host = url.host().toLower();
    for (const QString& h : videoPlayerHosts())
        if (host == h || host.endsWith(u'.' + h))
            return true;
    return false;
}

QString ArticleHtmlSanitizer::sanitizedUrl(const QString& value) const {
    const QString compact = compacted(value);
    static const QRegularExpression schemeRe(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch m = schemeRe.match(compact);
    if (!m.hasMatch())
        return value; // relative: resolved against the page's own address
    const QString scheme = m.captured(1).toLower();
    if (scheme == u"javascript" || scheme == u"vbscript")
        return QString();
    if (scheme != u"file")
        return value;
    // Only the image cache's own files, by their plain names.
    if (m_imagesDirectory.isEmpty())
        return QString();
    const QUrl url(value.trimmed());
    if (!url.isLocalFile() || !url.host().isEmpty())
        return QString();
    const QFileInfo file(url.toLocalFile());
    static const QRegularExpression cacheName(QStringLiteral("^[0-9a-f]{32}$"));
    if (QDir::cleanPath(file.absolutePath()) != QDir::cleanPath(QDir(m_imagesDirectory).absolutePath()) ||
        !cacheName.match(file.fileName()).hasMatch())
        return QString();
    return ArticlePageSchemeHandler::imageUrl(file.fileName()).toString();
}

QString ArticleHtmlSanitizer::sanitizedHtml(const QString& html) const {
    if (html.trimmed().isEmpty())
        return QString();
    // An explicit body keeps leading text from being wrapped into a paragraph.
    HTMLParser parser(QStringLiteral("<!DOCTYPE html><html><head></head><body>") +
                      withoutForbiddenCharacters(html));
    const HTMLNode body = parser.body();
    if (body.isNull())
        return QString();
    xmlDoc* doc = reinterpret_cast<xmlDoc*>(parser.doc().xmlNodePtr());

    QList<xmlNode*> removed;
    QList<xmlNode*> unwrapped;
    std::function<void(xmlNode*, bool)> walk = [&](xmlNode* first, bool inText) {
        for (xmlNode* node = first; node; node = node->next) {
            if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) {
                removed.append(node);
                continue;
            }
            if (node->type != XML_ELEMENT_NODE)
                continue;
            const QString tag = name(node->name);
            // A style's text is written out as it stands: with a "<" in it, it could end the style.
            if (inText || removedElements().contains(tag) ||
                (tag == u"style" && (hasForeignAncestor(node) || textOf(node).contains(u'<')))) {
                removed.append(node);
                continue;
            }
            if (tag == u"iframe") {
                xmlChar* src = xmlGetProp(node, BAD_CAST "src");
                const bool player = src && isVideoPlayerUrl(QString::fromUtf8(reinterpret_cast<char*>(src)));
                xmlFree(src);
                if (!player) {
                    removed.append(node);
                    continue;
                }
            }
            // A form's content stays, without the form.
            if (tag == u"form")
                unwrapped.append(node);

            QList<xmlAttr*> dropped;
            for (xmlAttr* a = node->properties; a; a = a->next) {
                const QString attr = name(a->name);
                if (attr.startsWith(u"on") || attr == u"srcdoc" || attr == u"formaction" ||
                    attr == u"http-equiv") {
                    dropped.append(a);
                    continue;
                }
                const bool isSrcset = attr == u"srcset";
                if (!isSrcset && !urlAttributes().contains(attr))
                    continue;
                const QString value = textOf(reinterpret_cast<xmlNode*>(a));
                if (isSrcset) {
                    // Kept only when every candidate may stay as written.
                    for (const QString& candidate : value.split(u',')) {
                        const QString address = candidate.trimmed().section(u' ', 0, 0);
                        if (sanitizedUrl(address) != address) {
                            dropped.append(a);
                            break;
                        }
                    }
                    continue;
                }
                const QString kept = sanitizedUrl(value);
                if (kept.isEmpty() && !value.trimmed().isEmpty())
                    dropped.append(a);
                else if (kept != value)
                    xmlSetProp(node, a->name, BAD_CAST kept.toUtf8().constData());
            }
            for (xmlAttr* a : dropped)
                xmlRemoveProp(a);
            walk(node->children, readAsText(tag));
        }
    };
    walk(body.xmlNodePtr()->children, false);

    for (xmlNode* node : removed) {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
    // Innermost first, so every form's children move to a parent that stays.
    for (auto it = unwrapped.rbegin(); it != unwrapped.rend(); ++it) {
        xmlNode* form = *it;
        while (xmlNode* child = form->children) {
            xmlUnlinkNode(child);
            xmlAddPrevSibling(form, child);
        }
        xmlUnlinkNode(form);
        xmlFreeNode(form);
    }

    // Unformatted, so no whitespace is added between elements.
    xmlOutputBufferPtr output = xmlAllocOutputBuffer(nullptr);
    for (xmlNode* child = body.xmlNodePtr()->children; child; child = child->next)
        htmlNodeDumpFormatOutput(output, doc, child, "UTF-8", 0);
    xmlOutputBufferFlush(output);
    const QByteArray out(reinterpret_cast<const char*>(xmlOutputBufferGetContent(output)),
                         qsizetype(xmlOutputBufferGetSize(output)));
    xmlOutputBufferClose(output);
    return QString::fromUtf8(out);
}
