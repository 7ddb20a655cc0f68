#include "XMLReader.h"

#include "HTMLText.h"

#include <QFile>
#include <string>
#include <QHash>
#include <QList>
#include <libxml/parser.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>

namespace {

// libxml2 interns names per parse, so their pointers identify them.
using NameKey = QPair<const void*, const void*>;

QString qualifiedName(QHash<NameKey, QString>& cache, const xmlChar* prefix, const xmlChar* local) {
    const NameKey key(prefix, local);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QString name = prefix ? QString::fromUtf8(reinterpret_cast<const char*>(prefix)) + u':' +
                                QString::fromUtf8(reinterpret_cast<const char*>(local))
                          : QString::fromUtf8(reinterpret_cast<const char*>(local));
    cache.insert(key, name);
    return name;
}

} // namespace

// Attribute values reach SAX2 with predefined entities written as character references ("&#38;").
QString XMLReader::attributeValue(const char* begin, const char* end) {
    const QByteArray raw = QByteArray::fromRawData(begin, end - begin);
    if (!raw.contains('&'))
        return QString::fromUtf8(raw);
    QString out;
    const QString text = QString::fromUtf8(raw);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            const qsizetype semi = text.indexOf(u';', i);
            if (semi > i + 1) {
                const QStringView ref = QStringView(text).mid(i + 1, semi - i - 1);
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
                if (ok && code > 0 && code <= 0x10FFFF) {
                    out += QString::fromUcs4(&code, 1);
                    i = semi;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

namespace {

bool isEncodingError(const xmlError* e) {
    if (e->code == XML_ERR_INVALID_ENCODING || e->code == XML_ERR_UNSUPPORTED_ENCODING ||
        e->code == XML_ERR_UNKNOWN_ENCODING)
        return true;
    return e->code == XML_ERR_INVALID_CHAR && e->message && strstr(e->message, "not proper") != nullptr;
}

// The name of the end tag just read ("</name>" right before `cur`), or empty for "/>" or anything else.
QByteArray endTagBefore(const xmlChar* base, const xmlChar* cur) {
    const xmlChar* p = cur - 1;
    if (p < base || *p != '>')
        return {};
    --p;
    while (p >= base && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        --p;
    const xmlChar* end = p + 1;
    while (p >= base && *p != '<' && *p != '/' && *p != '>' && *p != ' ' && (end - p) < 256)
        --p;
    if (p <= base || *p != '/' || p[-1] != '<' || p + 1 == end)
        return {};
    return QByteArray(reinterpret_cast<const char*>(p + 1), end - p - 1);
}

// The "&..." text an entity error stopped on, read back from the input.
QByteArray referenceBefore(const xmlChar* base, const xmlChar* cur) {
    for (const xmlChar* p = cur - 1; p >= base && cur - p < 40; --p)
        if (*p == '&')
            return QByteArray(reinterpret_cast<const char*>(p), cur - p);
    return {};
}

} // namespace

struct XMLReader::Parse {
    xmlParserCtxtPtr ctxt = nullptr;
    QList<QVariantMap> dictionaryStack;
    QList<QString> nameStack;
    std::string textInProgress; // grows geometrically, unlike QByteArray::append here
    QHash<NameKey, QString> names;
    bool sawRoot = false;
    bool encodingFailure = false;
    Error firstError;

    void start(const QString& name, QVariantMap element) {
        sawRoot = true;
        dictionaryStack.append(std::move(element));
        nameStack.append(name);
    }

    void end() {
        if (dictionaryStack.size() < 2)
            return;
        QVariantMap element = dictionaryStack.takeLast();
        const QString name = nameStack.takeLast();
        if (!textInProgress.empty()) {
            element.insert(TextNodeKey,
                           QString::fromUtf8(textInProgress.data(), qsizetype(textInProgress.size())));
            textInProgress.clear();
        }
        QVariantMap& parent = dictionaryStack.last();
        auto it = parent.find(name);
        if (it == parent.end()) {
            parent.insert(name, std::move(element));
        } else if (it->typeId() == QMetaType::QVariantList) {
            static_cast<QVariantList*>(it->data())->append(QVariant(std::move(element)));
        } else {
            *it = QVariantList{*it, QVariant(std::move(element))};
        }
    }

    static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int,
                             const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
        Parse* self = static_cast<Parse*>(ctx);
        self->keepReading();
        QVariantMap element;
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar** a = attributes + 5 * i;
            element.insert(
                qualifiedName(self->names, a[1], a[0]),
                attributeValue(reinterpret_cast<const char*>(a[3]), reinterpret_cast<const char*>(a[4])));
        }
        self->start(qualifiedName(self->names, prefix, localname), std::move(element));
    }
    // Real feeds leave tags open; the end tag's own name says how many open elements it closes, so
    // one unclosed tag does not swallow the elements after it. An end tag matching nothing open is
    // dropped.
    static void endElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        Parse* self = static_cast<Parse*>(ctx);
        self->keepReading();
        const xmlParserInputPtr input = self->ctxt->input;
        const QByteArray tag = input ? endTagBefore(input->base, input->cur) : QByteArray();
        if (tag.isEmpty() || self->nameStack.size() < 2) {
            self->end();
            return;
        }
        const QString name = QString::fromUtf8(tag);
        qsizetype depth = self->nameStack.size() - 1;
        while (depth > 0 && self->nameStack[depth] != name)
            --depth;
        if (depth == 0)
            return;
        while (self->nameStack.size() > depth)
            self->end();
    }
    static void characters(void* ctx, const xmlChar* ch, int len) {
        Parse* self = static_cast<Parse*>(ctx);
        self->keepReading();
        self->textInProgress.append(reinterpret_cast<const char*>(ch), len);
    }

    // libxml2 drops predefined entities once a document is known to be malformed (it marks it so
    // right after reporting an error); the reading goes on as if it were not.
    void keepReading() { ctxt->wellFormed = 1; }

    // Asked first for every entity reference (old-SAX order): only the predefined ones exist.
    static xmlEntityPtr getEntity(void* ctx, const xmlChar* name) {
        static_cast<Parse*>(ctx)->keepReading();
        return xmlGetPredefinedEntity(name);
    }
    static void error(void* ctx, xmlErrorPtr e) {
        Parse* self = static_cast<Parse*>(ctx);
        if (isEncodingError(e))
            self->encodingFailure = true;
        const xmlParserInputPtr input = self->ctxt->input;
        // A bare "&" and an unknown entity stay as text; an HTML entity name gives its character.
        if (input && (e->code == XML_ERR_NAME_REQUIRED || e->code == XML_ERR_ENTITYREF_SEMICOL_MISSING ||
                      e->code == XML_ERR_UNDECLARED_ENTITY || e->code == XML_WAR_UNDECLARED_ENTITY)) {
            const QByteArray reference = referenceBefore(input->base, input->cur);
            const bool plausible = !reference.isEmpty() && reference.indexOf('<') < 0 &&
                                   reference.indexOf(' ') < 0 && reference.indexOf('\n') < 0 &&
                                   (e->code != XML_ERR_NAME_REQUIRED || reference.size() == 1);
            if (plausible && self->dictionaryStack.size() > 1)
                self->textInProgress.append(
                    html::stringByDecodingHTMLEntities(QString::fromUtf8(reference)).toUtf8());
        }
        if (e->level == XML_ERR_WARNING)
            return;
        if (self->firstError.isNull())
            self->firstError =
                Error::make(ErrorDomain, e->code, QString::fromUtf8(e->message ? e->message : "").trimmed());
    }
};

QVariantMap XMLReader::objectWithData(const QByteArray& data) {
    m_encodingFailure = false;
    Parse parse;
    parse.dictionaryStack.append(QVariantMap());
    parse.nameStack.append(QString());
    QVariantMap result;
    if (!data.isEmpty()) {
        xmlSAXHandler sax;
        memset(&sax, 0, sizeof(sax));
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = Parse::startElement;
        sax.endElementNs = Parse::endElement;
        sax.characters = Parse::characters;
        sax.cdataBlock = Parse::characters;
        sax.serror = Parse::error;
        sax.getEntity = Parse::getEntity;
        runSAX(data, sax, &parse, XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_OLDSAX,
               [&parse](xmlParserCtxtPtr ctxt) { parse.ctxt = ctxt; });
    }
    m_encodingFailure = parse.encodingFailure;
    // Elements left open by a document that breaks off are closed as they stand.
    while (parse.dictionaryStack.size() > 1)
        parse.end();
    if (parse.sawRoot && !parse.encodingFailure && !parse.dictionaryStack.first().isEmpty()) {
        result = parse.dictionaryStack.first();
    } else if (m_errorPointer) {
        *m_errorPointer = parse.firstError.isNull() ? Error::make(ErrorDomain, XML_ERR_DOCUMENT_EMPTY,
                                                                  QStringLiteral("Document is empty"))
                                                    : parse.firstError;
    }
    return result;
}

bool XMLReader::runSAX(const QByteArray& data, _xmlSAXHandler& sax, void* userData, int options,
                       const std::function<void(_xmlParserCtxt*)>& prepare) {
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data.constData(), int(data.size()));
    if (!ctxt)
        return false;
    memcpy(ctxt->sax, &sax, sizeof(sax));
    ctxt->userData = userData;
    if (prepare)
        prepare(ctxt);
    xmlCtxtUseOptions(ctxt, options);
    xmlParseDocument(ctxt);
    xmlFreeParserCtxt(ctxt);
    return true;
}

QVariantMap XMLReader::dictionaryForXMLData(const QByteArray& data, Error* error) {
    XMLReader reader(error);
    QVariantMap result = reader.objectWithData(data);
    if (!result.isEmpty() || !reader.failedOnEncoding())
        return result;
    // Read once more as 7-bit text; bytes above 127 become U+FFFD.
    QString ascii;
    ascii.reserve(data.size());
    for (char c : data)
        ascii.append(uchar(c) < 128 ? QChar(uchar(c)) : QChar(QChar::ReplacementCharacter));
    return reader.objectWithData(ascii.toUtf8());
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
