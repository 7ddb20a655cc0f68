#include "XMLReader.h"

#include "HTMLText.h"
#include "XMLDocumentEncoding.h"
#include "XMLResponseParser.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

QString fromUtf8(const xmlChar* text) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text));
}

// The character a reference ("&amp;", "&#38;", and with `htmlNames` "&eacute;") stands for; 0 when it
// names none.
char32_t referencedCharacter(QStringView ref, bool htmlNames) {
    char32_t code = 0;
    bool ok = false;
    if (ref.startsWith(u'#'))
        code = ref.size() > 1 && (ref[1] == u'x' || ref[1] == u'X') ? ref.mid(2).toUInt(&ok, 16)
                                                                    : ref.mid(1).toUInt(&ok, 10);
    else if (ref == u"amp")
        code = '&', ok = true;
    else if (ref == u"lt")
        code = '<', ok = true;
    else if (ref == u"gt")
        code = '>', ok = true;
    else if (ref == u"quot")
        code = '"', ok = true;
    else if (ref == u"apos")
        code = '\'', ok = true;
    else if (htmlNames) {
        const QString whole = u'&' + ref.toString() + u';';
        const QString decoded = html::stringByDecodingHTMLEntities(whole);
        if (decoded != whole && decoded.size() == 1)
            code = decoded[0].unicode(), ok = true;
    }
    return ok && code > 0 && code <= 0x10FFFF ? code : 0;
}

// References decoded; one that names nothing, and a bare "&", stay as written. `asWritten`: the value
// comes straight from the document, so its blanks are normalised as an XML parser would.
QString decodeReferences(QByteArrayView raw, bool asWritten) {
    if (!raw.contains('&') && !asWritten)
        return QString::fromUtf8(raw);
    const QString text = QString::fromUtf8(raw);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'&') {
            const qsizetype semi = text.indexOf(u';', i);
            if (semi > i + 1 && semi - i < 40) {
                const char32_t code =
                    referencedCharacter(QStringView(text).mid(i + 1, semi - i - 1), asWritten);
                if (code) {
                    out += QString::fromUcs4(&code, 1);
                    i = semi;
                    continue;
                }
            }
        }
        out += asWritten && (c == u'\t' || c == u'\n' || c == u'\r') ? QChar(u' ') : c;
    }
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The attributes of a start tag as written ("<name a='1' b="2"" up to its end), by qualified name.
QHash<QByteArray, QByteArrayView> writtenAttributes(const char* p, const char* end) {
    QHash<QByteArray, QByteArrayView> out;
    ++p; // '<'
    while (p < end && !isBlank(*p) && *p != '/' && *p != '>')
        ++p;
    while (p < end) {
        while (p < end && isBlank(*p))
            ++p;
        const char* name = p;
        while (p < end && !isBlank(*p) && *p != '=' && *p != '>' && *p != '/')
            ++p;
        if (p == name) {
            ++p;
            continue;
        }
        const QByteArray key(name, p - name);
        while (p < end && isBlank(*p))
            ++p;
        if (p >= end || *p != '=')
            continue;
        ++p;
        while (p < end && isBlank(*p))
            ++p;
        const char* value = p;
        if (p < end && (*p == '"' || *p == '\'')) {
            const char quote = *p++;
            value = p;
            while (p < end && *p != quote)
                ++p;
        } else {
            while (p < end && !isBlank(*p) && *p != '>')
                ++p;
        }
        if (!out.contains(key))
            out.insert(key, QByteArrayView(value, p - value));
        if (p < end)
            ++p;
    }
    return out;
}

// The name the feed mapper knows an element or attribute of a namespace by; null for names that
// stay as written.
QString feedName(const char* uri, const QString& local) {
    struct Known {
        const char* uri;
        const char* prefix;
    };
    static const Known known[] = {
        {"http://www.w3.org/2005/Atom", nullptr},
        {"http://purl.org/atom/ns#", nullptr}, // Atom 0.3
        {"http://backend.userland.com/rss2", nullptr},
        {"http://purl.org/rss/1.0/", nullptr},
        {"http://my.netscape.com/rdf/simple/0.9/", nullptr},
        {"http://purl.org/rss/1.0/modules/content/", "content:"},
        {"http://purl.org/dc/elements/1.1/", "dc:"},
        {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf:"},
        {"http://search.yahoo.com/mrss/", "media:"},
        {"http://search.yahoo.com/mrss", "media:"},
    };
    for (const Known& k : known)
        if (std::strcmp(uri, k.uri) == 0)
            return k.prefix ? QLatin1String(k.prefix) + local : local;
    return {};
}

// libxml2 interns names per parse, so their pointers identify them; the namespace is this read's own
// number for its URI.
struct NameKey {
    const void* prefix;
    const void* local;
    int uri;
    bool operator==(const NameKey& o) const { return prefix == o.prefix && local == o.local && uri == o.uri; }
};
size_t qHash(const NameKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.prefix, key.local, key.uri);
}

// An element or attribute name as this read forms it, and what it means to the feed form.
struct Name {
    QString name;
    QByteArray written; // prefix included
    int writtenId = 0;  // the same for every name written the same way
    bool wholeText = false;
    bool record = false;
};

// An entity reference libxml2 could not take, waiting to learn whether it stood in character data
// or inside the start tag that follows.
struct Reference {
    qint64 position;
    QByteArray text; // what stays of it in character data; empty when nothing does
    int skip = 0;    // bytes of the character data that follows that were part of it
};

// libxml2 met bytes that are not UTF-8 (it goes on reading them as Latin-1).
bool isEncodingError(const xmlError* e) {
    if (e->code == XML_ERR_INVALID_ENCODING)
        return true;
    return e->code == XML_ERR_INVALID_CHAR && e->message &&
           (strstr(e->message, "not proper") || strstr(e->message, "out of allowed range"));
}

bool isEntityError(int code) {
    return code == XML_ERR_NAME_REQUIRED || code == XML_ERR_ENTITYREF_SEMICOL_MISSING ||
           code == XML_ERR_UNDECLARED_ENTITY || code == XML_WAR_UNDECLARED_ENTITY;
}

// "X41;" at `p` (after "&#"): the character and the length; no character when it is not one.
std::pair<char32_t, int> upperHexReference(const xmlChar* p, const xmlChar* end) {
    if (!p || p >= end || *p != 'X')
        return {0, 0};
    const xmlChar* semi = p + 1;
    while (semi < end && semi - p < 10 && std::isxdigit(*semi))
        ++semi;
    if (semi == p + 1 || semi >= end || *semi != ';')
        return {0, 0};
    const QByteArray ref = "#" + QByteArray(reinterpret_cast<const char*>(p), semi - p);
    return {referencedCharacter(QString::fromLatin1(ref), false), int(semi + 1 - p)};
}

// The "&..." text an entity error stopped on, read back from the input.
QByteArray referenceBefore(const xmlChar* base, const xmlChar* cur) {
    for (const xmlChar* p = cur - 1; p >= base && cur - p < 40; --p)
        if (*p == '&')
            return QByteArray(reinterpret_cast<const char*>(p), cur - p);
    return {};
}

} // namespace

QString XMLReader::attributeValue(const char* begin, const char* end) {
    return decodeReferences(QByteArrayView(begin, end - begin), false);
}

struct XMLReader::Parse {
    struct Open {
        QVariantMap element;
        QString name;
        qsizetype wholeTextStart; // where its text begins in `wholeText`; -1 when not collected
        bool record;
        int writtenId; // its name as written, numbered, for matching end tags
        // The prefixes its start tag binds (empty for the default namespace); feed form only.
        QList<QByteArray> declared;
        // The next open element out with the same written name; 0 when none.
        qsizetype outerSameName = 0;
        // Opened too deep: it holds nothing of its own, its text and attributes go to the element
        // it is in.
        bool flattened = false;
    };
    // Deeper start tags are flattened into their parent, so what a read returns stays as shallow
    // as libxml2 allows by default and no end tag has far to look; libxml2 itself is let read on
    // (XML_PARSE_HUGE), else it would stop at the first start tag past xmlParserMaxDepth.
    const qsizetype maximumDepth = qsizetype(xmlParserMaxDepth) + 1;

    xmlParserCtxtPtr ctxt = nullptr;
    bool feedForm = false;
    QList<Open> stack;          // the bottom entry is the root holder
    std::string textInProgress; // grows geometrically, unlike QByteArray::append here
    std::string wholeText;      // text of the open elements read whole
    int collecting = 0;
    QHash<NameKey, Name> names;
    // The namespaces in scope, as this read's open elements bind them: by prefix (empty for the
    // default), the numbers of the URIs bound, innermost last. libxml2's own scope follows its stack
    // of names, which stray end tags and reading on past them set apart from this read's.
    QHash<QByteArray, QList<int>> bindings;
    QHash<QByteArray, int> uriIds{{QByteArray(), 0}}; // no URI, and an empty one, is 0
    QList<QByteArray> uris{QByteArray()};
    // Names as written, numbered in the order met; they outlive `names`, which each run clears.
    QHash<QByteArray, int> writtenIds;
    // The innermost open element of each written name, by its place in `stack`; end tags find
    // what they close here rather than by a walk down a stack that stray end tags can make long.
    QList<qsizetype> innermost;
    QList<Reference> references;
    bool sawRoot = false;
    bool encodingFailure = false;
    // The name an end tag was written with, when libxml2 found it differs from the innermost open
    // element's; the end event that follows decides what it closes.
    std::optional<QByteArray> mismatchedEndTag;
    // Where in the bytes libxml2 was given it stopped with the document's root still open; -1 when
    // it did not.
    qint64 resumeAt = -1;
    // How many start tags the rest read again goes in; -1 when past stray end tags, which leave it
    // open how many more are to come.
    int resumeWrappers = -1;
    bool mayResume = false;
    // The root's end tag was met with other elements open and nothing has come since: when the
    // document ends here, it closed them all.
    bool rootEndLast = false;
    int wrappers = 0; // start tags still to come that only hold the rest of a document read on
    Error firstError;

    const Name& name(const xmlChar* prefix, const xmlChar* local, int uri) {
        const NameKey key{prefix, local, uri};
        auto it = names.constFind(key);
        if (it != names.constEnd())
            return *it;
        Name n;
        const QString localName = fromUtf8(local);
        if (uri)
            n.name = feedName(uris.at(uri).constData(), localName);
        n.written = prefix ? QByteArray(reinterpret_cast<const char*>(prefix)) + ':' +
                                 reinterpret_cast<const char*>(local)
                           : QByteArray(reinterpret_cast<const char*>(local));
        if (n.name.isNull())
            n.name = QString::fromUtf8(n.written);
        auto id = writtenIds.constFind(n.written);
        if (id == writtenIds.constEnd()) {
            id = writtenIds.insert(n.written, int(innermost.size()));
            innermost.append(0);
        }
        n.writtenId = *id;
        if (feedForm) {
            n.wholeText = n.name == u"title" || n.name == u"subtitle" || n.name == u"summary" ||
                          n.name == u"description";
            n.record = n.name == u"item" || n.name == u"entry";
        }
        return *names.insert(key, n);
    }

    // The namespace a prefix stands for here (null for the default one); 0 for none, and always in
    // the document form, which keeps names as written.
    int namespaceOf(const xmlChar* prefix) const {
        if (!feedForm)
            return 0;
        const char* p = prefix ? reinterpret_cast<const char*>(prefix) : "";
        const auto it = bindings.constFind(QByteArray::fromRawData(p, qsizetype(std::strlen(p))));
        return it == bindings.constEnd() || it->isEmpty() ? 0 : it->last();
    }

    // Binds the namespaces a start tag declares, for the elements inside it; the prefixes bound.
    QList<QByteArray> bind(const xmlChar** namespaces, int count) {
        QList<QByteArray> declared;
        if (!feedForm)
            return declared;
        for (int i = 0; i < count; ++i) {
            const QByteArray prefix(namespaces[2 * i] ? reinterpret_cast<const char*>(namespaces[2 * i]) : "");
            const QByteArray uri(reinterpret_cast<const char*>(namespaces[2 * i + 1]));
            auto id = uriIds.constFind(uri);
            if (id == uriIds.constEnd()) {
                id = uriIds.insert(uri, int(uris.size()));
                uris.append(uri);
            }
            bindings[prefix].append(*id);
            declared.append(prefix);
        }
        return declared;
    }

    qint64 position() const {
        const xmlParserInputPtr input = ctxt->input;
        return input ? qint64(input->consumed) + (input->cur - input->base) : -1;
    }

    void appendText(const char* text, size_t length) {
        textInProgress.append(text, length);
        if (collecting)
            wholeText.append(text, length);
    }

    // References held back are character data once the next text or end tag shows they were.
    void flushReferences() {
        for (const Reference& r : std::as_const(references))
            appendText(r.text.constData(), size_t(r.text.size()));
        references.clear();
    }

    // Closes the innermost open element; `keep` false drops it with all it holds.
    void end(bool keep = true) {
        if (stack.size() < 2)
            return;
        Open open = stack.takeLast();
        innermost[open.writtenId] = open.outerSameName;
        for (const QByteArray& prefix : std::as_const(open.declared))
            bindings[prefix].removeLast();
        if (open.flattened)
            return; // its text stays with the element it is in
        if (open.wholeTextStart >= 0) {
            if (size_t(open.wholeTextStart) < wholeText.size())
                open.element.insert(TextNodeKey,
                                    QString::fromUtf8(wholeText.data() + open.wholeTextStart,
                                                      qsizetype(wholeText.size()) - open.wholeTextStart));
            if (--collecting == 0)
                wholeText.clear();
        } else if (!textInProgress.empty()) {
            open.element.insert(TextNodeKey,
                                QString::fromUtf8(textInProgress.data(), qsizetype(textInProgress.size())));
        }
        textInProgress.clear();
        if (!keep)
            return;
        QVariantMap& parent = stack.last().element;
        auto it = parent.lowerBound(open.name);
        if (it == parent.end() || it.key() != open.name) {
            parent.insert(it, open.name, std::move(open.element)); // the bound is the place
        } else if (it->typeId() == QMetaType::QVariantList) {
            static_cast<QVariantList*>(it->data())->append(QVariant(std::move(open.element)));
        } else {
            *it = QVariantList{*it, QVariant(std::move(open.element))};
        }
    }

    // The start tag just read runs from its "<" up to the input's current place.
    const char* startTagBegin() const {
        const xmlParserInputPtr input = ctxt->input;
        if (!input)
            return nullptr;
        for (const xmlChar* p = input->cur - 1; p >= input->base; --p)
            if (*p == '<')
                return reinterpret_cast<const char*>(p);
        return nullptr;
    }

    static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                             int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                             const xmlChar** attributes) {
        Parse* self = static_cast<Parse*>(ctx);
        self->keepReading();
        if (self->wrappers > 0) {
            --self->wrappers;
            return;
        }
        self->rootEndLast = false;
        // libxml2 cuts an attribute value at an entity it cannot take ("?a=1&b=2"); such a value is
        // read again as written.
        QHash<QByteArray, QByteArrayView> written;
        if (!self->references.isEmpty()) {
            const char* tag = self->startTagBegin();
            const qint64 tagPosition =
                tag ? self->position() - (reinterpret_cast<const char*>(self->ctxt->input->cur) - tag) : -1;
            bool inTag = false;
            for (const Reference& r : std::as_const(self->references))
                inTag = inTag || (tag && r.position > tagPosition);
            if (inTag) {
                written = writtenAttributes(tag, reinterpret_cast<const char*>(self->ctxt->input->cur));
                self->references.removeIf([&](const Reference& r) { return r.position > tagPosition; });
            }
            self->flushReferences();
        }
        const bool flattened = self->stack.size() > self->maximumDepth;
        // The element's own declarations bind its name and attributes too.
        QList<QByteArray> declared = self->bind(namespaces, namespaceCount);
        // A flattened element's attributes go to the element it is in, where their names are free.
        QVariantMap element;
        QVariantMap& attributesTo = flattened ? self->stack[self->maximumDepth].element : element;
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar** a = attributes + 5 * i;
            const char* begin = reinterpret_cast<const char*>(a[3]);
            const char* end = reinterpret_cast<const char*>(a[4]);
            QString value;
            if (!written.isEmpty()) {
                const QByteArray asWritten = a[1] ? QByteArray(reinterpret_cast<const char*>(a[1])) + ':' +
                                                        reinterpret_cast<const char*>(a[0])
                                                  : QByteArray(reinterpret_cast<const char*>(a[0]));
                auto it = written.constFind(asWritten);
                if (it != written.constEnd())
                    value = decodeReferences(*it, true);
            }
            if (value.isNull())
                value = attributeValue(begin, end);
            const QString& attribute = self->name(a[1], a[0], a[1] ? self->namespaceOf(a[1]) : 0).name;
            if (!flattened || !attributesTo.contains(attribute))
                attributesTo.insert(attribute, value);
        }
        const Name& n = self->name(prefix, localname, self->namespaceOf(prefix));
        self->sawRoot = true;
        qsizetype wholeTextStart = -1;
        if (n.wholeText && !flattened) {
            wholeTextStart = qsizetype(self->wholeText.size());
            ++self->collecting;
        }
        const qsizetype outer = std::exchange(self->innermost[n.writtenId], self->stack.size());
        self->stack.append(Open{std::move(element), n.name, wholeTextStart, n.record && !flattened,
                                n.writtenId, std::move(declared), outer, flattened});
    }
    static void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
        Parse* self = static_cast<Parse*>(ctx);
        self->keepReading();
        self->flushReferences();
        const std::optional<QByteArray> written = std::exchange(self->mismatchedEndTag, std::nullopt);
        const int id =
            written ? self->writtenIds.value(*written, -1) : self->name(prefix, localname, 0).writtenId;
        self->closeDownTo(id < 0 ? 0 : self->innermost.at(id));
        if (self->stack.size() < 2)
            return;
        // libxml2 pops one name per end tag whatever this read closed; when it is about to close
        // what it takes for the root while the document's root is still open, the rest is read
        // again after this place.
        if (self->mayResume && self->ctxt->nameNr <= 1) {
            self->resumeAt = self->position();
            self->resumeWrappers = -1;
            xmlStopParser(self->ctxt);
        } else if (self->ctxt->nameNr > 1) {
            self->restartPastNames(self->ctxt->nameNr - 1);
        }
    }

    // libxml2 interns every name it meets (of elements, attributes, entities, instructions) in a
    // table that stops growing, and every name it looks up then walks a longer chain. Where the
    // document's root is open and the place is between two tags, a new parser with a new table
    // goes on after it, in `depth` start tags as libxml2 now is.
    void restartPastNames(int depth) {
        if (stack.size() < 2 || xmlDictSize(ctxt->dict) <= MaximumNames)
            return;
        resumeAt = position();
        resumeWrappers = depth;
        xmlStopParser(ctxt);
    }
    // Elsewhere, as many names again with no place to go on from is no document: it ends there.
    void endPastNames() {
        if (xmlDictSize(ctxt->dict) > 2 * MaximumNames)
            xmlStopParser(ctxt);
    }
    static constexpr int MaximumNames = 10000;

    static void processingInstruction(void* ctx, const xmlChar*, const xmlChar*) {
        Parse* self = static_cast<Parse*>(ctx);
        self->restartPastNames(self->ctxt->nameNr);
        self->endPastNames();
    }

    // libxml2 would close the innermost element whatever the end tag's name, so one stray "</div>"
    // in a summary closes the summary, and the ones after it the entry and the feed, losing every
    // later entry. Instead an end tag closes the innermost open element of its name and all inside
    // it; one naming no open element closes nothing, and the root's own closes it only when nothing
    // else is open. The open elements are this read's own: libxml2's stack of names is left to it.
    void closeDownTo(qsizetype match) {
        rootEndLast = match == 1 && stack.size() > 2;
        if (match == 0 || rootEndLast)
            return;
        while (stack.size() > match)
            end();
        if (stack.size() == 1)
            xmlStopParser(ctxt); // the root is closed: whatever follows is not part of the document
    }

    // What goes before the rest of the document when libxml2 reads it again: `count` start tags,
    // which this read skips, so that libxml2 does not take an end tag it meets for the end of the
    // document. Namespaces are this read's own, so they bind nothing.
    QByteArray resumePrefix(int count) {
        wrappers = count;
        return QByteArray("<_>").repeated(count);
    }
    // Bounded, so that a read on past many stray end tags does not first go in as many again.
    static constexpr int MaximumWrappers = 200;

    // The name of the end tag just read, from its "</" up to the input's current place.
    QByteArray endTagName() const {
        const xmlParserInputPtr input = ctxt->input;
        if (!input)
            return {};
        const xmlChar* p = input->cur - 1;
        while (p >= input->base && *p != '<')
            --p;
        if (p < input->base || p + 1 >= input->cur || p[1] != '/')
            return {};
        const char* begin = reinterpret_cast<const char*>(p + 2);
        const char* end = begin;
        while (end < reinterpret_cast<const char*>(input->cur) && !isBlank(*end) && *end != '>')
            ++end;
        return QByteArray(begin, end - begin);
    }
    static void characters(void* ctx, const xmlChar* ch, int len) {
        Parse* self = static_cast<Parse*>(ctx);
        self->keepReading();
        if (!self->references.isEmpty()) {
            const int skip = std::min(self->references.last().skip, len);
            self->flushReferences();
            ch += skip;
            len -= skip;
        }
        self->rootEndLast =
            self->rootEndLast && std::all_of(ch, ch + len, [](xmlChar c) { return isBlank(char(c)); });
        self->appendText(reinterpret_cast<const char*>(ch), size_t(len));
    }

    // libxml2 drops predefined entities once a document is known to be malformed (it marks it so
    // right after reporting an error); the reading goes on as if it were not.
    void keepReading() { ctxt->wellFormed = 1; }

    // Asked first for every entity reference (old-SAX order): only the predefined ones exist.
    static xmlEntityPtr getEntity(void* ctx, const xmlChar* name) {
        Parse* self = static_cast<Parse*>(ctx);
        self->keepReading();
        self->endPastNames();
        return xmlGetPredefinedEntity(name);
    }
    static void error(void* ctx, xmlErrorPtr e) {
        Parse* self = static_cast<Parse*>(ctx);
        if (isEncodingError(e))
            self->encodingFailure = true;
        const xmlParserInputPtr input = self->ctxt->input;
        // In character data a bare "&" and an unknown entity stay as text and an HTML entity name
        // gives its character; whether it was character data shows at the next event.
        if (input && isEntityError(e->code)) {
            const QByteArray reference = referenceBefore(input->base, input->cur);
            const bool plausible = !reference.isEmpty() && reference.indexOf('<') < 0 &&
                                   reference.indexOf(' ') < 0 && reference.indexOf('\n') < 0 &&
                                   (e->code != XML_ERR_NAME_REQUIRED || reference.size() == 1) &&
                                   self->stack.size() > 1;
            self->references.append(Reference{
                self->position(),
                plausible ? html::stringByDecodingHTMLEntities(QString::fromUtf8(reference)).toUtf8()
                          : QByteArray()});
        }
        // "&#X41;": libxml2 takes only a small x and reads "X41;" on as text; it stands for "A".
        if (e->code == XML_ERR_INVALID_DEC_CHARREF && input)
            if (const auto [code, length] = upperHexReference(input->cur, input->end); code) {
                const QByteArray character = QString::fromUcs4(&code, 1).toUtf8();
                self->references.append(Reference{self->position(), character, length});
            }
        if (e->code == XML_ERR_TAG_NAME_MISMATCH && input)
            self->mismatchedEndTag = self->endTagName();
        if (e->level == XML_ERR_WARNING)
            return;
        if (self->firstError.isNull())
            self->firstError =
                Error::make(ErrorDomain, e->code, QString::fromUtf8(e->message ? e->message : "").trimmed());
    }
};

namespace {

// One pass of libxml2 over UTF-8 bytes.
void read(XMLReader::Parse& parse, const QByteArray& utf8);

// Runs libxml2 with the handler over what the context reads; false when there is no context.
bool runSAX(xmlParserCtxtPtr ctxt, xmlSAXHandler& sax, void* userData, int options,
            const std::function<void(xmlParserCtxtPtr)>& prepare) {
    if (!ctxt)
        return false;
    memcpy(ctxt->sax, &sax, sizeof(sax));
    ctxt->userData = userData;
    if (prepare)
        prepare(ctxt);
    xmlCtxtUseOptions(ctxt, options);
    xmlParseDocument(ctxt);
    // An entity declaration makes libxml2 build a document for it, which the context does not own.
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return true;
}

} // namespace

QVariantMap XMLReader::objectWithData(const QByteArray& data) {
    qsizetype mark = 0;
    const bool utf8 = xmlencoding::sniff(data, nullptr, &mark) == xmlencoding::Encoding::UTF8;
    // UTF-8, by far the most common, goes to libxml2 as it is; only when it holds bad bytes is it
    // read again with those replaced.
    auto parse = std::make_unique<Parse>();
    parse->feedForm = m_form == Form::Feed;
    read(*parse, utf8 ? data : xmlencoding::utf8Document(data));
    if (utf8 && parse->encodingFailure) {
        const QByteArray repaired = xmlencoding::repairedUtf8(data, mark);
        if (!repaired.isSharedWith(data)) {
            parse = std::make_unique<Parse>();
            parse->feedForm = m_form == Form::Feed;
            read(*parse, repaired);
        }
    }
    QVariantMap result;
    if (parse->sawRoot && !parse->stack.first().element.isEmpty()) {
        result = parse->stack.first().element;
    } else if (m_errorPointer) {
        *m_errorPointer = parse->firstError.isNull() ? Error::make(ErrorDomain, XML_ERR_DOCUMENT_EMPTY,
                                                                   QStringLiteral("Document is empty"))
                                                     : parse->firstError;
    }
    return result;
}

namespace {

// Bytes given to libxml2 as it asks for them: `head`, then `rest`.
struct Pieces {
    QByteArray head;
    QByteArrayView rest;
    qsizetype given = 0;

    static int read(void* context, char* buffer, int length) {
        Pieces* self = static_cast<Pieces*>(context);
        int copied = 0;
        while (copied < length) {
            const QByteArrayView from = self->given < self->head.size()
                                            ? QByteArrayView(self->head).sliced(self->given)
                                            : self->rest.sliced(self->given - self->head.size());
            if (from.isEmpty())
                break;
            const int n = int(std::min<qsizetype>(from.size(), length - copied));
            memcpy(buffer + copied, from.data(), size_t(n));
            copied += n;
            self->given += n;
        }
        return copied;
    }
};

void read(XMLReader::Parse& parse, const QByteArray& utf8) {
    parse.stack.append(XMLReader::Parse::Open{QVariantMap(), QString(), -1, false, -1, {}, 0, false});
    // A document whose stray end tags would have libxml2 end it early is read on after the place,
    // a bounded number of times. A document of many names is read on after each part of them: the
    // rest goes to libxml2 piece by piece, so that a part costs what is read of it.
    constexpr int MaximumResumes = 32;
    int resumes = 0;
    qsizetype offset = 0;
    QByteArray prefix;
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof(sax));
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = XMLReader::Parse::startElement;
    sax.endElementNs = XMLReader::Parse::endElement;
    sax.characters = XMLReader::Parse::characters;
    sax.cdataBlock = XMLReader::Parse::characters;
    sax.serror = XMLReader::Parse::error;
    sax.getEntity = XMLReader::Parse::getEntity;
    sax.processingInstruction = XMLReader::Parse::processingInstruction;
    // The bytes are UTF-8 by now, whatever the declaration says. No depth is too deep for libxml2:
    // the reader flattens what lies deeper than it keeps.
    constexpr int options =
        XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_OLDSAX | XML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
    const auto prepare = [&parse](xmlParserCtxtPtr ctxt) { parse.ctxt = ctxt; };
    for (bool first = true;; first = false) {
        parse.resumeAt = -1;
        parse.mayResume = resumes + 1 < MaximumResumes;
        parse.mismatchedEndTag.reset();
        parse.names.clear(); // their keys are the names libxml2 interned for one parse
        if (first) {
            XMLReader::runSAX(utf8, sax, &parse, options, prepare);
        } else {
            Pieces pieces{prefix, QByteArrayView(utf8).sliced(offset)};
            runSAX(xmlCreateIOParserCtxt(nullptr, nullptr, Pieces::read, nullptr, &pieces, XML_CHAR_ENCODING_NONE),
                   sax, &parse, options, prepare);
        }
        parse.ctxt = nullptr;
        if (parse.resumeAt < 0)
            break;
        offset += qsizetype(parse.resumeAt) - prefix.size();
        if (offset >= utf8.size())
            break;
        parse.flushReferences();
        if (parse.resumeWrappers < 0) {
            prefix = parse.resumePrefix(std::min<int>(int(parse.stack.size()) - 1 + (8 << std::min(resumes, 4)),
                                                      XMLReader::Parse::MaximumWrappers));
            ++resumes;
        } else {
            prefix = parse.resumePrefix(parse.resumeWrappers);
        }
    }
    parse.flushReferences();
    // A document that breaks off leaves elements open: they are closed as they stand, except that a
    // feed's item or entry cut short is left out.
    while (parse.stack.size() > 1)
        parse.end(parse.rootEndLast || !(parse.feedForm && parse.stack.last().record));
}

} // namespace

bool XMLReader::runSAX(const QByteArray& data, _xmlSAXHandler& sax, void* userData, int options,
                       const std::function<void(_xmlParserCtxt*)>& prepare) {
    XMLResponseParser::initializeLibrary();
    return ::runSAX(xmlCreateMemoryParserCtxt(data.constData(), int(data.size())), sax, userData, options,
                    prepare);
}

QVariantMap XMLReader::dictionaryForXMLData(const QByteArray& data, Error* error) {
    return XMLReader(error).objectWithData(data);
}

QVariantMap XMLReader::dictionaryForFeedData(const QByteArray& data, Error* error) {
    return XMLReader(error, Form::Feed).objectWithData(data);
}

QVariantMap XMLReader::dictionaryForXMLString(const QString& string, Error* error) {
    return dictionaryForXMLData(string.toUtf8(), error);
}

QVariantMap XMLReader::dictionaryForXMLFile(const QString& path, Error* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QVariantMap info;
        info[Error::LocalizedDescriptionKey] = file.errorString();
        info[Error::FilePathKey] = path;
        setError(error, Error(Error::CocoaErrorDomain, 260, info));
        return {};
    }
    return dictionaryForXMLData(file.readAll(), error);
}
