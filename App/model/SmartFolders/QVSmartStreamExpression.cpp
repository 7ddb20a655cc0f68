/*
 * Turns a typed search into a predicate by splitting it into tokens with a regex, then building a
 * format string and an argument list side by side for Predicate::parse. Operators go into the
 * format as they are, while each word adds a fixed clause and its text goes into the arguments.
 * The grammar itself is not checked here, so a malformed combination shows up as a parse error.
 */
#include "QVSmartStreamExpression.h"

#include "Regex.h"

namespace {

// One token per match: "(", ")", a quoted phrase, or a run of anything but white space and ")".
const QString TokenPattern = QStringLiteral("(\\(|\\)|\"[^\"]*\"|[^\\s)]+)");
// Two placeholders, so predicate() appends each word twice. The outer parentheses keep the OR
// together next to AND or NOT, and the trailing space separates the next token.
const QString WordClause = QStringLiteral("(title CONTAINS[cd] %@ OR content.preview_text CONTAINS[cd] %@) ");

// Only the upper-case forms count: "and" is searched for as a word, and so is a quoted AND, whose
// token still has its quotes.
bool isConnective(const QString& token) {
    return token == QLatin1String("AND") || token == QLatin1String("OR") || token == QLatin1String("NOT");
}

bool isOperator(const QString& token) {
    return token == QLatin1String("(") || token == QLatin1String(")") || isConnective(token);
}

} // namespace

QVSmartStreamExpression::QVSmartStreamExpression(const QString& expression) : m_expression(expression) {}

PredicatePtr QVSmartStreamExpression::predicate(Error* error) const {
    Error regexError;
    const QStringList tokens = regex::componentsMatchedByRegex(m_expression, TokenPattern, regex::NoOptions,
                                                               regex::WholeRange, 1, &regexError);
    if (regexError) {
        setError(error, regexError);
        return {};
    }

    // Only the fixed operator tokens and the clause go into the format; the words travel as arguments.
    QString format;
    QVariantList arguments;
    int wordCount = 0;
    // Parentheses leave this flag alone, so in "a AND (b" the AND still counts for b and no OR is
    // added.
    bool afterConnective = false;
    for (const QString& token : tokens) {
        if (isOperator(token)) {
            if (isConnective(token))
                afterConnective = true;
            format += token.toUpper() + QLatin1Char(' ');
            continue;
        }
        const QString word = unquotedStringFromTerm(token);
        arguments << word << word;
        if (wordCount > 0 && !afterConnective)
            format += QLatin1String("OR ");
        format += WordClause;
        ++wordCount;
        afterConnective = false;
    }
    return Predicate::parse(format, arguments, error);
}

// Both ends are trimmed separately, so an unclosed "abc gives abc, and a term of nothing but
// quotes gives an empty string.
QString QVSmartStreamExpression::unquotedStringFromTerm(const QString& term) {
    if (term.isEmpty() || !term.startsWith(QLatin1Char('"')))
        return term;
    qsizetype begin = 0, end = term.size();
    while (begin < end && term.at(begin) == QLatin1Char('"'))
        ++begin;
    while (end > begin && term.at(end - 1) == QLatin1Char('"'))
        --end;
    return term.mid(begin, end - begin);
}

QString QVSmartStreamExpression::stringWithFormat(const QString& format, const QVariantList& array) {
    QString out;
    qsizetype next = 0;
    // Inserted text is not scanned again, so a %@ inside an element stays literal. A percent sign
    // before any other character, or at the end, is copied as it is.
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar specifier = format.at(i + 1);
            if (specifier == QLatin1Char('@')) {
                if (next < array.size())
                    out += array.at(next++).toString();
                ++i;
                continue;
            }
            if (specifier == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}
