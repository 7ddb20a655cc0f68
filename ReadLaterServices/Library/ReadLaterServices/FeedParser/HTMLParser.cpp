/*
 * Loads HTML through libxml2 into one document tree and hands out node views into it. Both
 * constructors end in the same parse step, and the file route feeds its bytes to the second one.
 */
#include "HTMLParser.h"

#include "XMLResponseParser.h"

#include <QFile>
#include <libxml/HTMLparser.h>

HTMLParser::HTMLParser(const QString& string, Error* error) {
    parse(string.toUtf8(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING, error);
}

HTMLParser::HTMLParser(const QByteArray& data, Error* error) {
    parse(data, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING, error);
}

void HTMLParser::parse(const QByteArray& bytes, int options, Error* error) {
    if (bytes.isEmpty()) {
        // m_doc stays null here, which the destructor allows for.
        setError(error, Error(ErrorDomain, 1));
        return;
    }
    XMLResponseParser::initializeLibrary();
    m_doc = htmlReadMemory(bytes.constData(), int(bytes.size()), "", "UTF-8", options | HTML_PARSE_NONET);
}

std::unique_ptr<HTMLParser> HTMLParser::fromContentsOfURL(const QUrl& url, Error* error) {
    QFile file(url.toLocalFile());
    // The short-circuit keeps a URL that is not local from being opened, so errorString is only
    // asked for after a failed open.
    if (!url.isLocalFile() || !file.open(QIODevice::ReadOnly)) {
        QVariantMap info;
        info[Error::LocalizedDescriptionKey] =
            url.isLocalFile() ? file.errorString() : QStringLiteral("Only local files can be read.");
        info[Error::URLErrorKey] = url.toString();
        setError(error, Error(Error::CocoaErrorDomain, 260, info));
        return nullptr;
    }
    // An empty file still returns a parser, with error 1 reported.
    return std::make_unique<HTMLParser>(file.readAll(), error);
}

HTMLParser::~HTMLParser() {
    if (m_doc)
        xmlFreeDoc(m_doc);
}

HTMLNode HTMLParser::doc() const {
    // libxml2 lays out the leading fields of a document and a node alike, so the tree root can be
    // walked as a node.
    return HTMLNode(reinterpret_cast<xmlNode*>(m_doc));
}
HTMLNode HTMLParser::html() const {
    return doc().findChildTag(QStringLiteral("html"));
}
HTMLNode HTMLParser::head() const {
    return doc().findChildTag(QStringLiteral("head"));
}
HTMLNode HTMLParser::body() const {
    return doc().findChildTag(QStringLiteral("body"));
}
