/*
 * Converts between QVariant trees and XML property lists. Writing recurses through writeValue()
 * into a stream writer; reading has libxml2 build a tree, checks its outer structure, then
 * recurses through readValue(). In both directions the first bad value stops the recursion, and
 * its reason travels up through the failure string to the public function. That function turns it
 * into an Error and returns an empty result, never a partial one.
 */
#include "PropertyListSerialization.h"
#include "XMLResponseParser.h"

#include <QDateTime>
#include <QXmlStreamWriter>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>

namespace plist {
namespace {

// The user-facing text is the same for each failure; the specific reason goes under
// NSDebugDescription. In this code 3851 marks writing failures and 3840 reading failures.
Error plistError(int code, const QString& reason) {
    QVariantMap info;
    info.insert(
        Error::LocalizedDescriptionKey,
        QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."));
    info.insert(QStringLiteral("NSDebugDescription"), reason);
    return Error(Error::CocoaErrorDomain, code, info);
}

// Writes one value and its children. On false, *failure is set and elements may still be open, so
// the caller must discard the output.
bool writeValue(QXmlStreamWriter& w, const QVariant& v, QString* failure) {
    switch (v.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        w.writeStartElement(QStringLiteral("dict"));
        // A hash is converted to a map as well, so keys come out sorted and the same content gives
        // the same bytes.
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            w.writeTextElement(QStringLiteral("key"), it.key());
            if (!writeValue(w, it.value(), failure))
                return false;
        }
        w.writeEndElement();
        return true;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        w.writeStartElement(QStringLiteral("array"));
        for (const QVariant& e : v.toList())
            if (!writeValue(w, e, failure))
                return false;
        w.writeEndElement();
        return true;
    }
    case QMetaType::Bool:
        w.writeEmptyElement(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        w.writeTextElement(QStringLiteral("integer"), v.toString());
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest text that reads back to the same double: 0.1 is written as 0.1. A whole
        // number such as 2.0 becomes 2, and the real tag keeps it a double when read.
        w.writeTextElement(QStringLiteral("real"),
                           QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest));
        return true;
    case QMetaType::QString:
        w.writeTextElement(QStringLiteral("string"), v.toString());
        return true;
    case QMetaType::QByteArray:
        w.writeTextElement(QStringLiteral("data"), QString::fromLatin1(v.toByteArray().toBase64()));
        return true;
    case QMetaType::QDateTime:
        // Converted to UTC first, so 12:00 at +02:00 is written as 10:00 with a Z. Fractions of a
        // second are not kept.
        w.writeTextElement(QStringLiteral("date"), v.toDateTime().toUTC().toString(Qt::ISODate));
        return true;
    // An invalid variant ends up here too and is reported as null; one such value deep in a list
    // or map fails the whole write.
    default:
        *failure =
            QStringLiteral(
                "Property list invalid for format (property lists cannot contain objects of type '%1')")
                .arg(QString::fromLatin1(v.typeName() ? v.typeName() : "null"));
        return false;
    }
}

// Starts with n itself and skips the whitespace and comments between tags. To advance, callers
// must pass the next sibling, or they would get the same element again.
const xmlNode* firstElement(const xmlNode* n) {
    for (; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE)
            return n;
    return nullptr;
}

QString textOf(const xmlNode* n) {
    // xmlNodeGetContent() returns a fresh copy that the caller owns and must release with xmlFree.
    std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(n), xmlFree);
    return content ? QString::fromUtf8(reinterpret_cast<const char*>(content.get())) : QString();
}

// Returns nullopt, with *failure set, when this element or one nested in it is malformed. Unlike
// the writer, it reports the line of the offending element.
std::optional<QVariant> readValue(const xmlNode* n, QString* failure) {
    const QByteArray name(reinterpret_cast<const char*>(n->name));
    if (name == "dict") {
        QVariantMap map;
        // Each pass consumes a key and its value. For key a, integer 1, key b, string x, the first
        // pass stores a = 1 and leaves c on the integer, so the loop step lands on key b.
        for (const xmlNode* c = firstElement(n->children); c; c = firstElement(c->next)) {
            if (qstrcmp(reinterpret_cast<const char*>(c->name), "key") != 0) {
                *failure = QStringLiteral("Found non-key inside <dict> at line %1").arg(c->line);
                return std::nullopt;
            }
            const QString key = textOf(c);
            const xmlNode* valueNode = firstElement(c->next);
            if (!valueNode) {
                *failure = QStringLiteral("Value missing for key inside <dict> at line %1").arg(c->line);
                return std::nullopt;
            }
            // Two keys in a row fail here, because the second is read as a value and key is not a
            // value tag.
            auto value = readValue(valueNode, failure);
            if (!value)
                return std::nullopt;
            // A repeated key replaces the earlier value.
            map.insert(key, *value);
            // Without this the loop step would return to the value and reject it as a non-key.
            c = valueNode;
        }
        return map;
    }
    if (name == "array") {
        QVariantList list;
        for (const xmlNode* c = firstElement(n->children); c; c = firstElement(c->next)) {
            auto value = readValue(c, failure);
            if (!value)
                return std::nullopt;
            list << *value;
        }
        return list;
    }
    if (name == "string")
        return QVariant(textOf(n));
    if (name == "true")
        return QVariant(true);
    if (name == "false")
        return QVariant(false);
    if (name == "integer") {
        bool ok = false;
        // Numbers outside the signed 64-bit range fail just like text that is no number.
        const qlonglong v = textOf(n).trimmed().toLongLong(&ok);
        if (!ok) {
            *failure = QStringLiteral("Encountered unknown integer at line %1").arg(n->line);
            return std::nullopt;
        }
        return QVariant(v);
    }
    if (name == "real") {
        bool ok = false;
        const double v = textOf(n).trimmed().toDouble(&ok);
        if (!ok) {
            *failure = QStringLiteral("Encountered unknown real at line %1").arg(n->line);
            return std::nullopt;
        }
        return QVariant(v);
    }
    // Characters outside the Base64 alphabet are skipped, so line breaks and indentation in the
    // data do no harm and this branch never fails.
    if (name == "data")
        return QVariant(QByteArray::fromBase64(textOf(n).toLatin1()));
    if (name == "date") {
        const QDateTime d = QDateTime::fromString(textOf(n).trimmed(), Qt::ISODate);
        if (!d.isValid()) {
            *failure = QStringLiteral("Could not interpret <date> at line %1").arg(n->line);
            return std::nullopt;
        }
        // Normalised to UTC, matching what writeValue() writes.
        return QVariant(d.toUTC());
    }
    *failure =
        QStringLiteral("Encountered unknown tag %1 at line %2").arg(QString::fromUtf8(name)).arg(n->line);
    return std::nullopt;
}

} // namespace

QByteArray dataWithPropertyList(const QVariant& value, Error* error) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    // A negative indent makes the writer use tabs, here one per level.
    w.setAutoFormattingIndent(-1);
    w.writeStartDocument();
    w.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    w.writeStartElement(QStringLiteral("plist"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    QString failure;
    // Whatever was already written to out is dropped on failure. A successful result is never
    // empty, since it holds at least the document header.
    if (!writeValue(w, value, &failure)) {
        setError(error, plistError(3851, failure));
        return {};
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

QVariant propertyListWithData(const QByteArray& data, Error* error) {
    // No network, no DTD loading, no entity substitution.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    XMLResponseParser::initializeLibrary();
    // The tree is freed on every return path. The values read from it are copies, so they outlive
    // it.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(data.constData(), int(data.size()), nullptr, nullptr, options), &xmlFreeDoc);
    if (!doc) {
        setError(error, plistError(3840, QStringLiteral("The data is not a property list")));
        return {};
    }
    // Declarations (entities among them) are refused outright.
    if (doc->intSubset && doc->intSubset->children) {
        setError(error, plistError(3840, QStringLiteral("Property lists may not declare entities")));
        return {};
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || qstrcmp(reinterpret_cast<const char*>(root->name), "plist") != 0) {
        setError(error, plistError(3840, QStringLiteral("The data is not an XML property list")));
        return {};
    }
    // The first element inside plist is taken as the value; elements after it are not looked at.
    const xmlNode* top = firstElement(root->children);
    if (!top) {
        setError(error, plistError(3840, QStringLiteral("The property list is empty")));
        return {};
    }
    QString failure;
    const auto value = readValue(top, &failure);
    // Tests the optional, not the value, so an empty string, list or map still counts as a
    // successful read.
    if (!value) {
        setError(error, plistError(3840, failure));
        return {};
    }
    return *value;
}

} // namespace plist
