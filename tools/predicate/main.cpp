// predicate: parse a predicate format, print it back and archived, and evaluate it against JSON.
//
//   predicate FORMAT [ARGUMENTS_JSON_ARRAY [OBJECT_JSON]]
//
// Strings in ISO 8601 form ("2024-01-31", "2024-01-31T12:00:00Z") become dates, in the arguments
// and in the object; a time without a zone counts as UTC. Exit status: 0 success, 1 malformed
// format, 2 bad usage or JSON.

#include "Predicate.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdio>

// Turns command-line text into a parsed predicate and, when an object is given, a printed truth
// value. JSON passes through readJson, which parses it and hands the result to fromJson for
// recursive conversion of nulls and date strings. The arguments must be converted before the
// format is parsed, because parsing takes them as input. The object is read last, after the format
// and archive lines are printed.
static QVariant fromJson(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return QVariant();
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& v : value.toList())
            out.append(fromJson(v));
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out = value.toMap();
        for (auto it = out.begin(); it != out.end(); ++it)
            *it = fromJson(*it);
        return out;
    }
    case QMetaType::QString: {
        static const QRegularExpression iso(QStringLiteral(
            R"(^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?)?$)"));
        const QString text = value.toString();
        const QRegularExpressionMatch match = iso.match(text);
        if (!match.hasMatch())
            return value;
        QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
        // The pattern checks only the shape: "2024-13-01" matches, but has no month 13, so it
        // stays a string.
        if (!date.isValid())
            return value;
        // Without a zone the text is read as local time. Setting the zone keeps the clock reading,
        // so "2024-01-31T12:00:00" becomes 12:00 UTC, while "2024-01-31T12:00:00+02:00" skips this
        // step and becomes 10:00 UTC below.
        if (match.captured(1).isEmpty())
            date.setTimeZone(QTimeZone::utc());
        return date.toUTC();
    }
    default:
        return value;
    }
}

static bool readJson(const char* text, const char* what, QVariant* out) {
    QJsonParseError error;
    // The added brackets let a bare value such as 5 or "abc" parse as a one-element array, which
    // is unwrapped again below. Empty text becomes [] and yields an invalid QVariant.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
    if (error.error != QJsonParseError::NoError) {
        std::fprintf(stderr, "predicate: the %s is not valid JSON: %s\n", what,
                     qPrintable(error.errorString()));
        return false;
    }
    *out = fromJson(document.toVariant().toList().value(0));
    return true;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: predicate FORMAT [ARGUMENTS_JSON_ARRAY [OBJECT_JSON]]\n");
        return 2;
    }
    QVariant arguments = QVariantList();
    if (argc >= 3 && !readJson(argv[2], "argument list", &arguments))
        return 2;
    // Valid JSON of another type, such as {} or 5, gets past readJson and is stopped here.
    if (arguments.metaType().id() != QMetaType::QVariantList) {
        std::fprintf(stderr, "predicate: the arguments must be a JSON array\n");
        return 2;
    }
    Error error;
    const PredicatePtr predicate =
        Predicate::parse(QString::fromLocal8Bit(argv[1]), arguments.toList(), &error);
    if (!predicate) {
        std::fprintf(stderr, "predicate: %s: %s\n", qPrintable(error.localizedDescription()),
                     qPrintable(error.localizedFailureReason()));
        return 1;
    }
    std::printf("format: %s\n", qPrintable(predicate->format()));
    const QString archived = predicate->archive(&error);
    // An empty archive string counts as failure: the error text is printed in its place and the
    // exit status stays 0.
    std::printf("archive: %s\n", qPrintable(archived.isEmpty() ? error.localizedDescription() : archived));
    if (argc == 4) {
        QVariant object;
        if (!readJson(argv[3], "object", &object))
            return 2;
        std::printf("%s\n", predicate->evaluate(object) ? "true" : "false");
    }
    return 0;
}
