/*
 * Turns predicate and expression trees back into format-string text, and wraps that text in a
 * versioned form for storage. Writer walks the tree recursively: predicate() calls expression()
 * for the two sides of a comparison, and expression() calls predicate() again for a SUBQUERY. The
 * text has to read back through PredicateParser as an equal tree, so the parentheses, key escapes
 * and string escapes written here follow what its tokenizer and grammar accept. A value with no
 * text form still yields a placeholder but clears Writer's archivable flag; format() ignores that
 * flag, while archive() rejects the text because of it. fromArchive() checks the version prefix
 * and hands the rest to parse().
 */
#include "Predicate.h"

#include "PredicateParser.h"
#include "PredicateValue.h"

#include <cmath>

using predicatevalue::Kind;

namespace {

// Writing stops at the first value that has no text form; `archivable` then turns false.
struct Writer {
    // Starts true and is not set back once refuse() clears it, so a Writer serves a single walk of
    // one tree.
    bool archivable = true;
    QString unarchivable;

    QString number(const QVariant& v) {
        // Booleans come before the integer test and print as words, because the parser reads YES
        // and NO as booleans but 1 and 0 as integers.
        if (v.metaType().id() == QMetaType::Bool)
            return v.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
        if (const std::optional<qint64> integer = predicatevalue::integerValue(v))
            return QString::number(*integer);
        const double d = v.toDouble();
        // The grammar has no literal for infinity or NaN: "inf" would read back as a key path. The
        // value is refused for archiving and the returned word serves format() alone.
        if (!std::isfinite(d)) {
            refuse(QStringLiteral("a number that is not finite"));
            return std::isnan(d) ? QStringLiteral("nan")
                                 : (d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
        }
        return predicatevalue::doubleText(d);
    }

    // Seconds of a date constant: whole ones as an integer (CAST reads either as the same date).
    QString seconds(double s) {
        // Below 2^53 in magnitude a whole double is exact and fits qint64, so 86400.0 prints as
        // 86400 with nothing lost. Infinity fails the bound and NaN fails the equality, so both go
        // on to number(), which refuses them.
        if (s == std::floor(s) && std::fabs(s) < 9007199254740992.0)
            return QString::number(qint64(s));
        return number(s);
    }

    // The result is delimited by double quotes, so a single quote inside needs no escape. Use only
    // escapes that PredicateParser::readString undoes, or stored text stops reading back as the
    // same string.
    static QString string(const QString& s) {
        QString out = QStringLiteral("\"");
        for (const QChar c : s) {
            switch (c.unicode()) {
            case '"':
                out += QLatin1String("\\\"");
                break;
            case '\\':
                out += QLatin1String("\\\\");
                break;
            case '\n':
                out += QLatin1String("\\n");
                break;
            case '\t':
                out += QLatin1String("\\t");
                break;
            case '\r':
                out += QLatin1String("\\r");
                break;
            default:
                if (c.unicode() < 0x20)
                    out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
                else
                    out += c;
            }
        }
        return out + QLatin1Char('"');
    }

    // Keeps the first reason only, so the archive error names the first offending value in walking
    // order.
    void refuse(const QString& what) {
        if (archivable)
            unarchivable = what;
        archivable = false;
    }

    QString constant(const QVariant& v) {
        switch (predicatevalue::kindOf(v)) {
        case Kind::Nil:
            return QStringLiteral("nil");
        case Kind::Number:
            return number(v);
        case Kind::String:
            return string(v.toString());
        case Kind::Date:
            return QStringLiteral("CAST(%1, \"NSDate\")")
                .arg(seconds(predicatevalue::referenceSeconds(v.toDateTime())));
        case Kind::List: {
            // Elements can be lists themselves, hence the recursion. An empty list gives {}, which
            // the parser reads as an empty constant list again.
            QStringList parts;
            for (const QVariant& e : v.toList())
                parts.append(constant(e));
            return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
        }
        case Kind::Object:
            refuse(QStringLiteral("an object reference"));
            // The address only helps a person reading the output: it means nothing in another run,
            // and the parser accepts no operand that starts with '<'.
            return QStringLiteral("<object 0x%1>").arg(quintptr(kvc::object(v)), 0, 16);
        case Kind::Other:
            break;
        }
        refuse(QStringLiteral("a value of type %1").arg(QLatin1String(v.typeName())));
        return QStringLiteral("<%1>").arg(QLatin1String(v.typeName()));
    }

    // Each key of a path prints so that it reads back as the same key: bare when it is a plain
    // identifier, '#' before one that would read as a word or a number, '#"..."' for any other text.
    static QString keyPath(const QString& path) {
        // The dot separates keys, so each key is judged on its own: "folders.size" becomes
        // folders.#size because SIZE is reserved, and "my key.2nd" becomes #"my key".#2nd.
        QStringList parts = path.split(QLatin1Char('.'));
        for (QString& part : parts) {
            switch (PredicateParser::keyForm(part)) {
            case PredicateParser::KeyForm::Plain:
                break;
            case PredicateParser::KeyForm::Escaped:
                part.prepend(QLatin1Char('#'));
                break;
            case PredicateParser::KeyForm::Quoted:
                part = QLatin1Char('#') + string(part);
                break;
            }
        }
        return parts.join(QLatin1Char('.'));
    }

    // Arithmetic binds + - loosest, then * /; everything else is a primary.
    static int precedence(const Expression& e) {
        if (e.type() != Expression::Type::Function)
            return 3;
        const QString& n = e.functionName();
        if (n == QLatin1String("add:to:") || n == QLatin1String("from:subtract:"))
            return 1;
        if (n == QLatin1String("multiply:by:") || n == QLatin1String("divide:by:"))
            return 2;
        return 3;
    }

    // Adds parentheses when the operator of e binds more loosely than the place it is put in:
    // minimum 1 accepts sums, 2 accepts products, 3 accepts primaries only.
    QString operand(const ExpressionPtr& e, int minimum) {
        const QString text = expression(*e);
        return precedence(*e) < minimum ? QLatin1Char('(') + text + QLatin1Char(')') : text;
    }

    QString expression(const Expression& e) {
        using T = Expression::Type;
        switch (e.type()) {
        case T::Constant:
            return constant(e.constantValue());
        case T::KeyPath:
            if (!e.collection())
                return keyPath(e.keyPathValue());
            // A minimum of 3 puts arithmetic in parentheses, as in (a + b).title; without them the
            // key would attach to b alone.
            return operand(e.collection(), 3) + QLatin1Char('.') + keyPath(e.keyPathValue());
        case T::Variable:
            return QLatin1Char('$') + e.variableName();
        case T::EvaluatedObject:
            return QStringLiteral("SELF");
        case T::Aggregate: {
            QStringList parts;
            for (const ExpressionPtr& a : e.arguments())
                parts.append(expression(*a));
            return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
        }
        case T::Subquery:
            // The three-argument arg() replaces all places in one pass, so a "%2" inside a string
            // constant of the collection is left alone.
            return QStringLiteral("SUBQUERY(%1, $%2, %3)")
                .arg(expression(*e.collection()), e.variableName(), predicate(*e.subpredicate()));
        case T::Function:
            break;
        }
        const QString& name = e.functionName();
        const QList<ExpressionPtr>& args = e.arguments();
        const int p = precedence(e);
        // For a - (b - c) the level is 1, so the right operand needs 2 and keeps its parentheses;
        // (a - b) - c prints as a - b - c. Arithmetic names with another argument count fall
        // through to the call form.
        if (p < 3 && args.size() == 2) {
            static const QHash<QString, QString> symbols = {
                {QStringLiteral("add:to:"), QStringLiteral(" + ")},
                {QStringLiteral("from:subtract:"), QStringLiteral(" - ")},
                {QStringLiteral("multiply:by:"), QStringLiteral(" * ")},
                {QStringLiteral("divide:by:"), QStringLiteral(" / ")}};
            // Left-associative: the right operand needs parentheses at the same level.
            return operand(args.at(0), p) + symbols.value(name) + operand(args.at(1), p + 1);
        }
        QStringList parts;
        for (const ExpressionPtr& a : args)
            parts.append(expression(*a));
        if (name == QLatin1String("castObject:toType:"))
            return QStringLiteral("CAST(%1)").arg(parts.join(QLatin1String(", ")));
        QString written = name;
        if (written.count(QLatin1Char(':')) == 1 && written.endsWith(QLatin1Char(':')))
            written.chop(1); // count: is written count(...)
        return written + QLatin1Char('(') + parts.join(QLatin1String(", ")) + QLatin1Char(')');
    }

    static QString operatorText(Predicate::Operator op) {
        using O = Predicate::Operator;
        switch (op) {
        case O::LessThan:
            return QStringLiteral("<");
        case O::LessThanOrEqualTo:
            return QStringLiteral("<=");
        case O::GreaterThan:
            return QStringLiteral(">");
        case O::GreaterThanOrEqualTo:
            return QStringLiteral(">=");
        case O::EqualTo:
            return QStringLiteral("==");
        case O::NotEqualTo:
            return QStringLiteral("!=");
        case O::Matches:
            return QStringLiteral("MATCHES");
        case O::Like:
            return QStringLiteral("LIKE");
        case O::BeginsWith:
            return QStringLiteral("BEGINSWITH");
        case O::EndsWith:
            return QStringLiteral("ENDSWITH");
        case O::In:
            return QStringLiteral("IN");
        case O::Contains:
            return QStringLiteral("CONTAINS");
        case O::Between:
            return QStringLiteral("BETWEEN");
        }
        return QString();
    }

    QString predicate(const Predicate& p) {
        using T = Predicate::Type;
        switch (p.type()) {
        case T::True:
            return QStringLiteral("TRUEPREDICATE");
        case T::False:
            return QStringLiteral("FALSEPREDICATE");
        case T::Not:
            // The parentheses are unconditional because NOT binds tighter than AND and OR. A Not
            // without a part prints as NOT (TRUEPREDICATE).
            return QStringLiteral("NOT (%1)")
                .arg(predicate(*p.subpredicates().value(0, Predicate::truePredicate())));
        case T::And:
        case T::Or: {
            const QString word = p.type() == T::And ? QStringLiteral("AND") : QStringLiteral("OR");
            QStringList parts;
            for (const PredicatePtr& s : p.subpredicates()) {
                // Parentheses go around a nested compound even of the same type, which keeps the
                // tree's shape: without them (a AND b) AND c would read back as one And of three
                // parts. A compound of fewer than two parts brings its own parentheses.
                const bool nested =
                    (s->type() == T::And || s->type() == T::Or) && s->subpredicates().size() >= 2;
                parts.append(nested ? QLatin1Char('(') + predicate(*s) + QLatin1Char(')') : predicate(*s));
            }
            // A compound of fewer than two parts keeps its type through AND(...) / OR(...).
            if (parts.size() < 2)
                return word + QLatin1Char('(') + parts.join(QString()) + QLatin1Char(')');
            return parts.join(QLatin1Char(' ') + word + QLatin1Char(' '));
        }
        case T::Comparison:
            break;
        }
        QString text;
        if (p.comparisonPredicateModifier() == Predicate::Modifier::Any)
            text = QStringLiteral("ANY ");
        else if (p.comparisonPredicateModifier() == Predicate::Modifier::All)
            text = QStringLiteral("ALL ");
        text += expression(*p.leftExpression()) + QLatin1Char(' ') + operatorText(p.predicateOperator());
        // Zero options print no brackets at all, since the parser does not accept an empty [].
        if (p.options()) {
            text += QLatin1Char('[');
            if (p.options() & Predicate::CaseInsensitive)
                text += QLatin1Char('c');
            if (p.options() & Predicate::DiacriticInsensitive)
                text += QLatin1Char('d');
            text += QLatin1Char(']');
        }
        return text + QLatin1Char(' ') + expression(*p.rightExpression());
    }
};

// Stored text begins with this, and fromArchive() turns down any other beginning, so text already
// stored depends on both the prefix and the grammar behind it staying readable.
const QString archivePrefix = QStringLiteral("v1:");

} // namespace

QString Expression::format() const {
    return Writer().expression(*this);
}

QString Predicate::format() const {
    return Writer().predicate(*this);
}

QString Predicate::archive(Error* error) const {
    Writer writer;
    const QString text = writer.predicate(*this);
    // The flag is known only after the whole tree has been written, so the text is built first and
    // dropped if any part was refused.
    if (writer.archivable)
        return archivePrefix + text;
    setError(
        error,
        Error(ErrorDomain, ArchiveError,
              {{Error::LocalizedDescriptionKey,
                QStringLiteral("The predicate cannot be archived: it holds %1").arg(writer.unarchivable)}}));
    return QString();
}

PredicatePtr Predicate::fromArchive(const QString& text, Error* error) {
    if (!text.startsWith(archivePrefix)) {
        setError(
            error,
            Error(ErrorDomain, ArchiveError,
                  {{Error::LocalizedDescriptionKey,
                    QStringLiteral("Unknown archived predicate version in \"%1\"").arg(text.left(40))}}));
        return nullptr;
    }
    // No arguments are passed, so an archive can hold no % specifiers. A percent sign within a
    // quoted string is plain text to the tokenizer.
    return parse(text.mid(archivePrefix.size()), {}, error);
}
