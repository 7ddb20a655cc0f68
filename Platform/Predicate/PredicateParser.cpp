/*
 * Parses predicate format strings into Predicate and Expression trees in two passes. tokenize()
 * first splits the whole format and binds the arguments to their specifiers; then a recursive
 * descent runs from parseOr() through parseAnd(), parseNot() and parsePrimaryPredicate() to
 * parseComparison(), whose two sides come from parseExpression() and the levels below it. The
 * descent shares the cursor m_pos, and a null result means failure, with the message kept by
 * failAt(). A '(' may open a predicate or an expression, so it can be read twice, with results
 * remembered per position. tokenize() appends to m_tokens without clearing it, so one parser
 * object serves one parse() call.
 */
#include "PredicateParser.h"

#include "PredicateValue.h"

#include <QSet>

#include <charconv>

namespace {

// Entries are in upper case because isReservedWord() raises its input before looking it up. A name
// in this set cannot stand bare at the start of a key path; it is written with '#', as in #size.
const QSet<QString>& reservedWords() {
    static const QSet<QString> words = {QStringLiteral("AND"),
                                        QStringLiteral("OR"),
                                        QStringLiteral("NOT"),
                                        QStringLiteral("IN"),
                                        QStringLiteral("CONTAINS"),
                                        QStringLiteral("BEGINSWITH"),
                                        QStringLiteral("ENDSWITH"),
                                        QStringLiteral("LIKE"),
                                        QStringLiteral("MATCHES"),
                                        QStringLiteral("BETWEEN"),
                                        QStringLiteral("ANY"),
                                        QStringLiteral("SOME"),
                                        QStringLiteral("ALL"),
                                        QStringLiteral("NONE"),
                                        QStringLiteral("TRUEPREDICATE"),
                                        QStringLiteral("FALSEPREDICATE"),
                                        QStringLiteral("NULL"),
                                        QStringLiteral("NIL"),
                                        QStringLiteral("SELF"),
                                        QStringLiteral("TRUE"),
                                        QStringLiteral("FALSE"),
                                        QStringLiteral("YES"),
                                        QStringLiteral("NO"),
                                        QStringLiteral("SUBQUERY"),
                                        QStringLiteral("FUNCTION"),
                                        QStringLiteral("CAST"),
                                        QStringLiteral("FIRST"),
                                        QStringLiteral("LAST"),
                                        QStringLiteral("SIZE")};
    return words;
}

// Function names as written in calls, and the names the tree keeps.
QString canonicalFunction(const QString& written) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("now"), QStringLiteral("now")},
        {QStringLiteral("count"), QStringLiteral("count:")},
        {QStringLiteral("sum"), QStringLiteral("sum:")},
        {QStringLiteral("max"), QStringLiteral("max:")},
        {QStringLiteral("min"), QStringLiteral("min:")},
        {QStringLiteral("average"), QStringLiteral("average:")},
        {QStringLiteral("castObject:toType:"), QStringLiteral("castObject:toType:")},
        {QStringLiteral("add:to:"), QStringLiteral("add:to:")},
        {QStringLiteral("from:subtract:"), QStringLiteral("from:subtract:")},
        {QStringLiteral("multiply:by:"), QStringLiteral("multiply:by:")},
        {QStringLiteral("divide:by:"), QStringLiteral("divide:by:")}};
    // A sole trailing colon is dropped, so "count:" and "count" both find the entry that gives
    // "count:"; "add:to:" has two colons and is looked up whole.
    QString key = written;
    if (key.endsWith(QLatin1Char(':')) && key.count(QLatin1Char(':')) == 1)
        key.chop(1);
    // The lookup is case-sensitive, unlike keywords. An unknown name gives an empty string, which
    // callers report as an unsupported function.
    return names.value(key);
}

// Counts one argument per colon of the canonical name: "add:to:" takes 2, "count:" takes 1. "now"
// has no colon and takes none.
int argumentCount(const QString& function) {
    if (function == QLatin1String("now"))
        return 0;
    return qMax<int>(1, function.count(QLatin1Char(':')));
}

// '@' may begin a name, for keys such as @count, but isIdentifierPart() leaves it out, so it
// cannot occur later in one.
bool isIdentifierStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@');
}
bool isIdentifierPart(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

PredicateParser::PredicateParser(const QString& format, const QVariantList& arguments)
    : m_format(format), m_arguments(arguments) {}

// Raising the case makes "and", "And" and "AND" equally reserved, in line with isKeyword().
bool PredicateParser::isReservedWord(const QString& word) {
    return reservedWords().contains(word.toUpper());
}

// Mirrors the name rules of tokenize(), and the two must change together, or format() writes keys
// that read back differently. "title" and "@count" are Plain, "2nd" and "size" are Escaped, "my
// key" is Quoted.
PredicateParser::KeyForm PredicateParser::keyForm(const QString& key) {
    // What the tokenizer reads as one name: an optional '@', then letters, digits and '_'.
    const qsizetype start = key.startsWith(QLatin1Char('@')) ? 1 : 0;
    // Catches the empty key and a lone "@", which tokenize() rejects as names; in quotes they are
    // accepted.
    if (key.size() == start)
        return KeyForm::Quoted;
    for (qsizetype i = start; i < key.size(); ++i)
        if (!isIdentifierPart(key.at(i)))
            return KeyForm::Quoted;
    if (start == 0 && !isIdentifierStart(key.at(0)))
        return KeyForm::Escaped; // a leading digit would read as a number
    return isReservedWord(key) ? KeyForm::Escaped : KeyForm::Plain;
}

// The failure furthest into the input is the one reported: earlier ones are alternatives that
// were given up.
bool PredicateParser::failAt(int offset, const QString& message) {
    // The comparison is strict, so of several failures at one offset the first message stays.
    if (m_error.isEmpty() || offset > m_errorOffset) {
        m_error = message;
        m_errorOffset = offset;
    }
    // The constant false lets tokenizer methods report and leave in one return statement.
    return false;
}

// Reports at the current token, so a caller that has already stepped past the offending one must
// move m_pos back first. The nullptr_t result converts to both pointer types, so predicate and
// expression methods alike can return it.
std::nullptr_t PredicateParser::fail(const QString& message) {
    failAt(peek().offset, message);
    return nullptr;
}

PredicatePtr PredicateParser::parse(Error* error) {
    PredicatePtr result;
    // The descent needs the closing token that a successful tokenize() appends, because peek()
    // indexes m_tokens without checking for an empty list.
    if (tokenize()) {
        result = parseOr();
        // A valid predicate followed by more tokens is an error: without this test "a == 1 b"
        // would quietly parse as "a == 1".
        if (result && peek().kind != TokenKind::End)
            result = fail(QStringLiteral("unexpected '%1'").arg(peek().text));
    }
    if (!result) {
        // The reason is filled by one two-argument arg() call, so a "%2" that came into m_error
        // from the format's own text is not replaced by the offset.
        setError(
            error,
            Error(
                Predicate::ErrorDomain, Predicate::ParseError,
                {{Error::LocalizedDescriptionKey,
                  QStringLiteral("Unable to parse the format string \"%1\"").arg(m_format)},
                 {Error::LocalizedFailureReasonKey,
                  QStringLiteral("%1 at offset %2").arg(m_error, QString::number(qMax(0, m_errorOffset)))}}));
    }
    return result;
}

// ---- Tokens ----

bool PredicateParser::tokenize() {
    // Arguments are taken here, in text order, before any parsing. The parser can therefore go
    // back and read tokens again without taking an argument twice.
    const int n = m_format.size();
    int i = 0;
    while (i < n) {
        const QChar c = m_format.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        Token t;
        t.offset = i;
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            if (!readString(i, c, &t))
                return false;
        } else if (c.isDigit()) {
            // Only digits reach readNumber(): a sign is a separate symbol that parseUnary() or
            // parseExpressionOnce() interprets, so "a-1" is a subtraction.
            if (!readNumber(i, &t))
                return false;
        } else if (c == QLatin1Char('%')) {
            if (!readSpecifier(i, &t))
                return false;
        } else if (c == QLatin1Char('#') && i + 1 < n &&
                   (m_format.at(i + 1) == QLatin1Char('"') || m_format.at(i + 1) == QLatin1Char('\''))) {
            // #"any text" is a key, whatever it holds.
            int j = i + 1;
            // j stands on the quote, not on the '#', as readString() requires; i moves only after
            // success.
            if (!readString(j, m_format.at(j), &t))
                return false;
            // Overrides the String kind set by readString(). Being escaped, the name matches no
            // keyword and may hold colons or spaces.
            t.kind = TokenKind::Identifier;
            t.escaped = true;
            i = j;
        } else if (c == QLatin1Char('$') || c == QLatin1Char('#') || isIdentifierStart(c)) {
            t.kind = c == QLatin1Char('$') ? TokenKind::Variable : TokenKind::Identifier;
            // isKeyword() refuses escaped tokens, which is what makes #size or #in a key.
            t.escaped = c == QLatin1Char('#');
            int j = (c == QLatin1Char('$') || c == QLatin1Char('#')) ? i + 1 : i;
            const int start = j;
            if (j < n && m_format.at(j) == QLatin1Char('@'))
                ++j;
            while (j < n && isIdentifierPart(m_format.at(j)))
                ++j;
            // Selector-style function names: "castObject:toType:", "count:" ('#' names are keys).
            while (t.kind == TokenKind::Identifier && !t.escaped && j < n &&
                   m_format.at(j) == QLatin1Char(':')) {
                // Takes the colon and the word after it into the same token, so
                // "castObject:toType:" arrives in one piece. parsePrimary() later rejects such a
                // name unless '(' follows.
                ++j;
                while (j < n && isIdentifierPart(m_format.at(j)))
                    ++j;
            }
            t.text = m_format.mid(start, j - start);
            // Reached by a lone '#', '$' or '@', or by one of them before a character that cannot
            // be part of a name.
            if (t.text.isEmpty() || t.text == QLatin1String("@"))
                return failAt(i, QStringLiteral("expected a name after '%1'").arg(c));
            i = j;
        } else {
            // The first match wins, so the two-character symbols must stay ahead of their
            // one-character beginnings; otherwise "<=" would split into "<" and "=".
            static const char* const symbols[] = {"==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||",
                                                  "(",  ")",  "{",  "}",  ",",  ".",  "<",  ">",  "=",
                                                  "!",  "+",  "-",  "*",  "/",  "[",  "]"};
            t.kind = TokenKind::Symbol;
            for (const char* s : symbols) {
                const QLatin1String sym(s);
                if (QStringView(m_format).mid(i).startsWith(sym)) {
                    t.text = sym;
                    break;
                }
            }
            if (t.text.isEmpty())
                return failAt(i, QStringLiteral("unexpected character '%1'").arg(c));
            i += t.text.size();
        }
        m_tokens.append(t);
    }
    // Gives peek() a real token to stop at, and places errors about a premature end at offset n.
    Token end;
    end.offset = n;
    m_tokens.append(end);
    m_pos = 0;
    return true;
}

// Expects i on the opening quote. On success the token holds the text with escapes undone and i is
// just past the closing quote; on failure i is unchanged.
bool PredicateParser::readString(int& i, QChar quote, Token* token) {
    token->kind = TokenKind::String;
    const int n = m_format.size();
    int j = i + 1;
    QString text;
    while (j < n && m_format.at(j) != quote) {
        QChar c = m_format.at(j++);
        // A backslash as the very last character is not an escape; the loop then ends without a
        // closing quote and the string is reported as unterminated.
        if (c == QLatin1Char('\\') && j < n) {
            const QChar e = m_format.at(j++);
            switch (e.unicode()) {
            case 'n':
                c = QLatin1Char('\n');
                break;
            case 't':
                c = QLatin1Char('\t');
                break;
            case 'r':
                c = QLatin1Char('\r');
                break;
            case '0':
                c = QChar(0);
                break;
            case 'u': {
                bool ok = false;
                const uint code = m_format.mid(j, 4).toUInt(&ok, 16);
                // mid() returns fewer than four characters near the end of the format, and these
                // could still convert, so the length is tested as well. The offset j - 2 is that
                // of the backslash.
                if (!ok || j + 4 > n)
                    return failAt(j - 2, QStringLiteral("bad \\u escape"));
                c = QChar(char16_t(code));
                j += 4;
                break;
            }
            // Any other escaped character stands for itself, which covers both quotes and the
            // backslash.
            default:
                c = e;
            }
        }
        text.append(c);
    }
    if (j >= n)
        return failAt(i, QStringLiteral("unterminated string"));
    token->text = text;
    i = j + 1;
    return true;
}

// Expects i on a digit. Whole numbers are stored as 64-bit integers and the rest as doubles;
// parseUnary() relies on that difference and on the kept text.
bool PredicateParser::readNumber(int& i, Token* token) {
    token->kind = TokenKind::Number;
    const int n = m_format.size();
    const int start = i;
    int j = i;
    // "0x10" gives 16. "0x" without digits and values above 0x7fffffffffffffff are errors here,
    // with no fallback to a double as decimal numbers have.
    if (m_format.mid(i, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0) {
        j += 2;
        while (j < n && isxdigit(m_format.at(j).toLatin1()))
            ++j;
        bool ok = false;
        token->value = m_format.mid(i + 2, j - i - 2).toLongLong(&ok, 16);
        token->text = m_format.mid(i, j - i);
        i = j;
        return ok || failAt(start, QStringLiteral("bad hexadecimal number"));
    }
    bool real = false;
    while (j < n && m_format.at(j).isDigit())
        ++j;
    // The dot belongs to the number only when a digit follows; otherwise it stays behind as a
    // separate symbol.
    if (j + 1 < n && m_format.at(j) == QLatin1Char('.') && m_format.at(j + 1).isDigit()) {
        real = true;
        ++j;
        while (j < n && m_format.at(j).isDigit())
            ++j;
    }
    // The exponent is taken only when digits follow it: "2e5" is one number, while "2em" leaves
    // the name "em" as the next token.
    if (j < n && (m_format.at(j) == QLatin1Char('e') || m_format.at(j) == QLatin1Char('E'))) {
        int k = j + 1;
        if (k < n && (m_format.at(k) == QLatin1Char('+') || m_format.at(k) == QLatin1Char('-')))
            ++k;
        if (k < n && m_format.at(k).isDigit()) {
            real = true;
            j = k;
            while (j < n && m_format.at(j).isDigit())
                ++j;
        }
    }
    // Digits of other scripts pass isDigit() but make no number here.
    const QByteArray text = m_format.mid(i, j - i).toLatin1();
    token->text = QString::fromLatin1(text);
    i = j;
    bool ok = false;
    // Trying the integer first keeps large values exact: 9007199254740993 would lose its last
    // digit as a double.
    if (!real) {
        token->value = token->text.toLongLong(&ok);
        if (ok)
            return true;
    }
    // An integer beyond 64 bits reads as a double; a value no double holds is an error.
    double value = 0;
    // from_chars does not depend on the locale, and the pointer test demands that the whole text
    // was used. 9223372036854775808 becomes a double here, while 1e999 is out of range and fails.
    const auto result = std::from_chars(text.constData(), text.constData() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.constData() + text.size())
        return failAt(start, QStringLiteral("bad number"));
    token->value = value;
    return true;
}

// Reads one % specifier and binds the next argument to it. Errors are placed at the '%', since i
// moves only on success.
bool PredicateParser::readSpecifier(int& i, Token* token) {
    const auto failHere = [&](const QString& message) { return failAt(i, message); };
    int j = i + 1;
    // Length modifiers are read and ignored: arguments arrive as QVariants.
    while (j < m_format.size() && QStringLiteral("lqhzt").contains(m_format.at(j)))
        ++j;
    if (j >= m_format.size())
        return failHere(QStringLiteral("incomplete format specifier"));
    const QChar specifier = m_format.at(j);
    if (!QStringLiteral("@KdiufxXg").contains(specifier))
        return failHere(QStringLiteral("unknown format specifier '%%1'").arg(specifier));
    if (m_nextArgument >= m_arguments.size())
        return failHere(QStringLiteral("too few arguments for the format"));
    const QVariant argument = m_arguments.at(m_nextArgument++);
    if (specifier == QLatin1Char('K')) {
        // An empty or non-string argument would make no usable key path, so it is refused here
        // instead of at evaluation.
        if (predicatevalue::kindOf(argument) != predicatevalue::Kind::String || argument.toString().isEmpty())
            return failHere(QStringLiteral("%K needs a key path string"));
        token->kind = TokenKind::KeyPathArgument;
        // The argument bypasses the tokenizer and is a whole path as it stands: "folders.size"
        // needs no '#', and its dots still separate keys.
        token->text = argument.toString();
    } else if (specifier == QLatin1Char('@')) {
        token->kind = TokenKind::Argument;
        // The value goes into the tree as a constant and is never read as format text, so quotes
        // or operators inside a string argument have no effect on parsing.
        token->value = argument;
    } else {
        const predicatevalue::Kind kind = predicatevalue::kindOf(argument);
        if (kind != predicatevalue::Kind::Number)
            return failHere(QStringLiteral("%%1 needs a number").arg(specifier));
        token->kind = TokenKind::Argument;
        // f and g make a double and the other number specifiers a 64-bit integer, whatever numeric
        // type the caller passed in.
        token->value = (specifier == QLatin1Char('f') || specifier == QLatin1Char('g'))
                           ? QVariant(argument.toDouble())
                           : QVariant(argument.toLongLong());
    }
    i = j + 1;
    return true;
}

// Looking past the end gives the closing token again, so callers can look ahead without a bounds
// check.
const PredicateParser::Token& PredicateParser::peek(int ahead) const {
    const int index = qMin<int>(m_pos + ahead, m_tokens.size() - 1);
    return m_tokens.at(index);
}

bool PredicateParser::isKeyword(const Token& token, const char* word) const {
    return token.kind == TokenKind::Identifier && !token.escaped &&
           token.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool PredicateParser::isSymbol(const Token& token, const char* symbol) const {
    return token.kind == TokenKind::Symbol && token.text == QLatin1String(symbol);
}

// Moves the cursor only on a match, which lets callers chain several alternatives in one
// condition.
bool PredicateParser::acceptKeyword(const char* word) {
    if (!isKeyword(peek(), word))
        return false;
    ++m_pos;
    return true;
}

bool PredicateParser::acceptSymbol(const char* symbol) {
    if (!isSymbol(peek(), symbol))
        return false;
    ++m_pos;
    return true;
}

// Like acceptSymbol(), but a missing symbol is recorded as an error; use it where the grammar has
// no other choice.
bool PredicateParser::expectSymbol(const char* symbol) {
    if (acceptSymbol(symbol))
        return true;
    fail(QStringLiteral("expected '%1'").arg(QLatin1String(symbol)));
    return false;
}

// ---- Predicates ----

namespace {
// Bounds recursion, and with it stack use, on deeply nested input. A parenthesis around a
// predicate costs two levels, one in parseOrOnce() and one in parseNot(), so a simple comparison
// can sit inside 248 of them.
const int maximumDepth = 500;
// Gives back the level that enter() counts, on whichever path the method returns.
struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
};
} // namespace

// Call this once right after making a DepthGuard. It raises the depth even when it refuses, which
// is why the guard must exist first to keep the count balanced.
bool PredicateParser::enter() {
    ++m_steps;
    if (++m_depth <= maximumDepth && !m_tooDeep)
        return true;
    if (!m_tooDeep)
        fail(QStringLiteral("nesting deeper than %1 levels").arg(maximumDepth));
    // Stays set for the rest of the parse, so later calls fail too and the descent unwinds instead
    // of trying other readings of each '('.
    m_tooDeep = true;
    return false;
}

// parseOr and parseExpression run once per token position: a second attempt at the same place
// (the other reading of a '(') takes the first one's result and end.
template <typename T>
T PredicateParser::remembered(QHash<int, Attempt<T>>& attempts, T (PredicateParser::*parse)()) {
    ++m_steps;
    const auto known = attempts.constFind(m_pos);
    // Failures are remembered as well, as a null result with the position reached. Without this, a
    // SUBQUERY inside parentheses would have its inner predicate read once per reading of the '(',
    // doubling the work at each such nesting.
    if (known != attempts.constEnd()) {
        m_pos = known->end;
        return known->result;
    }
    const int start = m_pos;
    T result = (this->*parse)();
    // m_pos now stands after the parsed text; a later hit jumps there, so the caller continues as
    // if it had parsed the tokens itself.
    attempts.insert(start, {result, m_pos});
    return result;
}

// The entry point for a complete predicate, used at the top level, inside parentheses, for the
// parts of AND(...) and OR(...), and for the condition of a SUBQUERY.
PredicatePtr PredicateParser::parseOr() {
    return remembered(m_predicates, &PredicateParser::parseOrOnce);
}

PredicatePtr PredicateParser::parseOrOnce() {
    DepthGuard guard{m_depth};
    if (!enter())
        return nullptr;
    QList<PredicatePtr> operands;
    do {
        PredicatePtr p = parseAnd();
        if (!p)
            return nullptr;
        operands.append(p);
    } while (acceptKeyword("OR") || acceptSymbol("||"));
    // A single operand is returned without a wrapper, so "a == 1" is a plain comparison, while "a
    // OR b OR c" makes one flat Or of three.
    return operands.size() == 1 ? operands.first() : Predicate::compound(Predicate::Type::Or, operands);
}

// Sits below parseOrOnce() so that AND binds tighter: "a OR b AND c" becomes Or(a, And(b, c)). It
// counts no depth of its own because parseNot() does.
PredicatePtr PredicateParser::parseAnd() {
    QList<PredicatePtr> operands;
    do {
        PredicatePtr p = parseNot();
        if (!p)
            return nullptr;
        operands.append(p);
    } while (acceptKeyword("AND") || acceptSymbol("&&"));
    return operands.size() == 1 ? operands.first() : Predicate::compound(Predicate::Type::And, operands);
}

// NOT applies to the next primary only, so "NOT a AND b" is And(Not(a), b). The method calls
// itself for "NOT NOT a" without passing parseOr(), so it needs its own depth count.
PredicatePtr PredicateParser::parseNot() {
    DepthGuard guard{m_depth};
    if (!enter())
        return nullptr;
    if (acceptKeyword("NOT") || acceptSymbol("!")) {
        PredicatePtr p = parseNot();
        return p ? Predicate::compound(Predicate::Type::Not, {p}) : nullptr;
    }
    return parsePrimaryPredicate();
}

PredicatePtr PredicateParser::parsePrimaryPredicate() {
    if (acceptKeyword("TRUEPREDICATE"))
        return Predicate::truePredicate();
    if (acceptKeyword("FALSEPREDICATE"))
        return Predicate::falsePredicate();
    // AND(...) / OR(...): a compound of fewer than two predicates, as format() writes it.
    if ((isKeyword(peek(), "AND") || isKeyword(peek(), "OR")) && isSymbol(peek(1), "(")) {
        const auto type = isKeyword(peek(), "AND") ? Predicate::Type::And : Predicate::Type::Or;
        // Skips the word and its parenthesis together. AND() with nothing inside is valid and
        // gives a compound with no parts.
        m_pos += 2;
        QList<PredicatePtr> operands;
        if (!acceptSymbol(")")) {
            do {
                PredicatePtr p = parseOr();
                if (!p)
                    return nullptr;
                operands.append(p);
            } while (acceptSymbol(","));
            if (!expectSymbol(")"))
                return nullptr;
        }
        return Predicate::compound(type, operands);
    }
    if (isSymbol(peek(), "(")) {
        // A parenthesised predicate, or a comparison whose left side starts with '('.
        const int start = m_pos;
        ++m_pos;
        // Tries the predicate reading first. For "(a + b) * 2 > c" it fails at the ')', where an
        // operator was expected, and the comparison reading below takes over.
        PredicatePtr p = parseOr();
        if (p && acceptSymbol(")"))
            return p;
        if (p)
            fail(QStringLiteral("expected ')'"));
        // After the depth limit the second reading could only fail again, so it is not started.
        if (m_tooDeep)
            return nullptr;
        // Goes back to the '(' itself, because parseComparison() has to read it as part of the
        // left expression.
        m_pos = start;
    }
    return parseComparison();
}

// Reads one operator with its optional [cd] flags. Word operators match in any case, and synonyms
// such as "=" and "==" give the same value, so format() writes a single spelling.
bool PredicateParser::parseOperator(Predicate::Operator* op, int* options) {
    using O = Predicate::Operator;
    const Token& t = peek();
    static const QList<QPair<const char*, O>> symbols = {{"==", O::EqualTo},
                                                         {"=", O::EqualTo},
                                                         {"!=", O::NotEqualTo},
                                                         {"<>", O::NotEqualTo},
                                                         {"<=", O::LessThanOrEqualTo},
                                                         {"=<", O::LessThanOrEqualTo},
                                                         {">=", O::GreaterThanOrEqualTo},
                                                         {"=>", O::GreaterThanOrEqualTo},
                                                         {"<", O::LessThan},
                                                         {">", O::GreaterThan}};
    static const QList<QPair<const char*, O>> words = {{"IN", O::In},
                                                       {"CONTAINS", O::Contains},
                                                       {"BEGINSWITH", O::BeginsWith},
                                                       {"ENDSWITH", O::EndsWith},
                                                       {"LIKE", O::Like},
                                                       {"MATCHES", O::Matches},
                                                       {"BETWEEN", O::Between}};
    bool found = false;
    for (const auto& [text, value] : symbols)
        if (isSymbol(t, text)) {
            *op = value;
            found = true;
            break;
        }
    for (const auto& [text, value] : words)
        if (!found && isKeyword(t, text)) {
            *op = value;
            found = true;
        }
    if (!found) {
        fail(QStringLiteral("expected a comparison operator"));
        return false;
    }
    ++m_pos;
    *options = 0;
    if (acceptSymbol("[")) {
        const Token& flags = peek();
        // "[cd]" arrives as a single identifier between brackets; an empty "[]" has a symbol in
        // this place and is refused.
        if (flags.kind != TokenKind::Identifier) {
            fail(QStringLiteral("expected options such as [cd]"));
            return false;
        }
        // Letters may come in any order and case: "cd" gives 1 | 2 = 3. The letter n is accepted
        // but sets nothing.
        for (const QChar c : flags.text) {
            if (c == QLatin1Char('c') || c == QLatin1Char('C'))
                *options |= Predicate::CaseInsensitive;
            else if (c == QLatin1Char('d') || c == QLatin1Char('D'))
                *options |= Predicate::DiacriticInsensitive;
            else if (c != QLatin1Char('n') && c != QLatin1Char('N')) {
                fail(QStringLiteral("unknown comparison option '%1'").arg(c));
                return false;
            }
        }
        ++m_pos;
        if (!expectSymbol("]"))
            return false;
    }
    return true;
}

PredicatePtr PredicateParser::parseComparison() {
    auto modifier = Predicate::Modifier::Direct;
    bool none = false;
    if (acceptKeyword("ANY") || acceptKeyword("SOME"))
        modifier = Predicate::Modifier::Any;
    else if (acceptKeyword("ALL"))
        modifier = Predicate::Modifier::All;
    else if (acceptKeyword("NONE")) {
        modifier = Predicate::Modifier::Any;
        // NONE has no modifier of its own: "NONE x == 1" becomes Not(ANY x == 1), built once the
        // comparison is complete.
        none = true;
    }
    ExpressionPtr left = parseExpression();
    if (!left)
        return nullptr;
    Predicate::Operator op;
    int options = 0;
    if (!parseOperator(&op, &options))
        return nullptr;
    ExpressionPtr right = parseExpression();
    if (!right)
        return nullptr;
    if (op == Predicate::Operator::Between) {
        // {low, high} is an Aggregate when a bound is computed, as in {a, 5}, and a constant list
        // when both are constants or the list came through %@; either way it must hold exactly two
        // elements.
        const bool pair = (right->type() == Expression::Type::Aggregate && right->arguments().size() == 2) ||
                          (right->type() == Expression::Type::Constant &&
                           predicatevalue::kindOf(right->constantValue()) == predicatevalue::Kind::List &&
                           right->constantValue().toList().size() == 2);
        // Key paths, variables and functions have no known value yet, so they pass here unchecked.
        const bool computed =
            right->type() != Expression::Type::Constant && right->type() != Expression::Type::Aggregate;
        if (!pair && !computed)
            return fail(QStringLiteral("BETWEEN needs two bounds {low, high}"));
    }
    PredicatePtr p = Predicate::comparison(left, op, right, modifier, options);
    return none ? Predicate::compound(Predicate::Type::Not, {p}) : p;
}

// ---- Expressions ----

ExpressionPtr PredicateParser::parseExpression() {
    // These results are kept apart from those of parseOr(), since the same position can be read
    // both as a predicate and as an expression.
    return remembered(m_expressions, &PredicateParser::parseExpressionOnce);
}

ExpressionPtr PredicateParser::parseExpressionOnce() {
    DepthGuard guard{m_depth};
    if (!enter())
        return nullptr;
    ExpressionPtr left = parseTerm();
    // Wrapping the earlier result as the left argument makes the chain left-associative: 10 - 4 -
    // 3 is (10 - 4) - 3, which is 3, and not 10 - (4 - 3), which is 9.
    while (left && (isSymbol(peek(), "+") || isSymbol(peek(), "-"))) {
        const bool add = isSymbol(peek(), "+");
        ++m_pos;
        ExpressionPtr right = parseTerm();
        if (!right)
            return nullptr;
        left = Expression::function(add ? QStringLiteral("add:to:") : QStringLiteral("from:subtract:"),
                                    {left, right});
    }
    return left;
}

// Works as parseExpressionOnce() does, one level tighter, so 1 + 2 * 3 becomes add:to:(1,
// multiply:by:(2, 3)). Constants are not computed here; the function nodes stay in the tree.
ExpressionPtr PredicateParser::parseTerm() {
    ExpressionPtr left = parseUnary();
    while (left && (isSymbol(peek(), "*") || isSymbol(peek(), "/"))) {
        const bool multiply = isSymbol(peek(), "*");
        ++m_pos;
        ExpressionPtr right = parseUnary();
        if (!right)
            return nullptr;
        left = Expression::function(multiply ? QStringLiteral("multiply:by:") : QStringLiteral("divide:by:"),
                                    {left, right});
    }
    return left;
}

// The minus is a sign only directly before a number literal. There is no general negation, so
// "-title" fails in parsePrimary().
ExpressionPtr PredicateParser::parseUnary() {
    if (isSymbol(peek(), "-") && peek(1).kind == TokenKind::Number) {
        ++m_pos;
        const Token& number = peek();
        ++m_pos;
        const QVariant v = number.value;
        if (v.metaType().id() != QMetaType::Double)
            return Expression::constant(-v.toLongLong());
        // -9223372036854775808 is an integer, though its digits alone are not.
        bool integral = false;
        // readNumber() stored 9223372036854775808 as a double because it exceeds the positive
        // range; with the sign added the digits fit again. Text such as "1.5" or "1e3" does not
        // convert and is negated as a double.
        const qint64 negative = (QLatin1Char('-') + number.text).toLongLong(&integral);
        return Expression::constant(integral ? QVariant(negative) : QVariant(-v.toDouble()));
    }
    return parsePostfix();
}

// Reads a primary and then any ".key" parts after it. Consecutive keys merge into one KeyPath
// node: "a.b.c" is a single path, and "$x.a.b" is the path "a.b" with $x as its operand.
ExpressionPtr PredicateParser::parsePostfix() {
    ExpressionPtr e = parsePrimary();
    while (e && isSymbol(peek(), ".")) {
        ++m_pos;
        const Token& t = peek();
        // A reserved word is fine after a dot, where it can only be a key, so "folder.size" needs
        // no '#'. Selector names with colons are refused unless escaped.
        if (t.kind != TokenKind::Identifier || (!t.escaped && t.text.contains(QLatin1Char(':'))))
            return fail(QStringLiteral("expected a key after '.'"));
        ++m_pos;
        if (e->type() == Expression::Type::KeyPath)
            e = Expression::keyPath(e->keyPathValue() + QLatin1Char('.') + t.text, e->collection());
        else if (e->type() == Expression::Type::EvaluatedObject)
            e = Expression::keyPath(t.text); // SELF.title reads the same as title
        else
            e = Expression::keyPath(t.text, e);
    }
    return e;
}

// Reads a parenthesised, comma-separated list; "()" adds nothing and succeeds. After a failure the
// list may be partly filled, and callers discard it.
bool PredicateParser::parseArguments(QList<ExpressionPtr>* arguments) {
    if (!expectSymbol("("))
        return false;
    if (acceptSymbol(")"))
        return true;
    do {
        ExpressionPtr e = parseExpression();
        if (!e)
            return false;
        arguments->append(e);
    } while (acceptSymbol(","));
    return expectSymbol(")");
}

// Expects the canonical name, with its colons, because argumentCount() derives the number of
// arguments from them.
ExpressionPtr PredicateParser::parseFunctionCall(const QString& name) {
    QList<ExpressionPtr> args;
    if (!parseArguments(&args))
        return nullptr;
    if (args.size() != argumentCount(name))
        return fail(QStringLiteral("%1 takes %2 arguments").arg(name).arg(argumentCount(name)));
    // Folds a date written by format() back into a date constant, so a stored predicate reads back
    // equal. CAST(86400, "NSDate") is one day after the start of 2001. Casts of other operands or
    // to other types remain function nodes.
    if (name == QLatin1String("castObject:toType:") && args.at(0)->type() == Expression::Type::Constant &&
        args.at(1)->type() == Expression::Type::Constant &&
        args.at(1)->constantValue() == QVariant(QStringLiteral("NSDate"))) {
        // A date constant is written CAST(<seconds since 2001>, "NSDate").
        const QVariant v = args.at(0)->constantValue();
        const auto kind = predicatevalue::kindOf(v);
        if (kind == predicatevalue::Kind::Number) {
            const QDateTime d = predicatevalue::dateFromReferenceSeconds(v.toDouble());
            // Seconds outside what a date can hold become a nil constant and not a parse error.
            return Expression::constant(d.isValid() ? QVariant(d) : QVariant());
        }
        // The operand is already a date, for example one bound through %@, so the cast adds
        // nothing.
        if (kind == predicatevalue::Kind::Date)
            return args.at(0);
    }
    return Expression::function(name, args);
}

ExpressionPtr PredicateParser::parsePrimary() {
    const Token t = peek();
    switch (t.kind) {
    case TokenKind::Argument:
        ++m_pos;
        return Expression::constant(t.value);
    case TokenKind::KeyPathArgument:
        ++m_pos;
        // The path from %K becomes one node, and parsePostfix() can still extend it, as in
        // %K.title.
        return Expression::keyPath(t.text);
    case TokenKind::String:
        ++m_pos;
        return Expression::constant(t.text);
    case TokenKind::Number:
        ++m_pos;
        return Expression::constant(t.value);
    case TokenKind::Variable:
        ++m_pos;
        return Expression::variable(t.text);
    case TokenKind::End:
        return fail(QStringLiteral("unexpected end of format"));
    case TokenKind::Symbol:
        if (acceptSymbol("(")) {
            ExpressionPtr e = parseExpression();
            // Parentheses leave no node behind; the grouping survives only in the shape of the
            // tree.
            return e && expectSymbol(")") ? e : nullptr;
        }
        if (acceptSymbol("{")) {
            QList<ExpressionPtr> elements;
            // Stays true for an empty {}, which therefore becomes an empty constant list.
            bool constant = true;
            if (!acceptSymbol("}")) {
                do {
                    ExpressionPtr e = parseExpression();
                    if (!e)
                        return nullptr;
                    constant = constant && e->type() == Expression::Type::Constant;
                    elements.append(e);
                } while (acceptSymbol(","));
                if (!expectSymbol("}"))
                    return nullptr;
            }
            if (!constant)
                return Expression::aggregate(elements);
            // Braces holding only constants collapse into one list value, the same form a list
            // passed through %@ has, so {1, 2} and a bound list are handled alike later.
            QVariantList values;
            for (const ExpressionPtr& e : elements)
                values.append(e->constantValue());
            return Expression::constant(values);
        }
        return fail(QStringLiteral("unexpected '%1'").arg(t.text));
    case TokenKind::Identifier:
        break;
    }
    // The name is consumed before it is classified, so the branches below see what follows it.
    // Those that blame the name itself step back before calling fail().
    ++m_pos;
    if (!t.escaped) {
        if (isKeyword(t, "NULL") || isKeyword(t, "NIL"))
            return Expression::constant(QVariant());
        if (isKeyword(t, "YES") || isKeyword(t, "TRUE"))
            return Expression::constant(true);
        if (isKeyword(t, "NO") || isKeyword(t, "FALSE"))
            return Expression::constant(false);
        if (isKeyword(t, "SELF"))
            return Expression::evaluatedObject();
        if (isKeyword(t, "CAST"))
            return parseFunctionCall(QStringLiteral("castObject:toType:"));
        if (isKeyword(t, "FUNCTION")) {
            QList<ExpressionPtr> args;
            if (!parseArguments(&args))
                return nullptr;
            // The selector must be a constant string, because the function and its argument count
            // are settled while parsing.
            if (args.size() < 2 || args.at(1)->type() != Expression::Type::Constant ||
                predicatevalue::kindOf(args.at(1)->constantValue()) != predicatevalue::Kind::String)
                return fail(QStringLiteral("FUNCTION takes a target, a selector string and arguments"));
            const QString name = canonicalFunction(args.at(1)->constantValue().toString());
            if (name.isEmpty())
                return fail(
                    QStringLiteral("unsupported function '%1'").arg(args.at(1)->constantValue().toString()));
            // The target becomes the first argument and the selector is left out: FUNCTION(price,
            // "multiply:by:", 2) gives multiply:by:(price, 2), two arguments for two colons.
            QList<ExpressionPtr> callArgs = {args.at(0)};
            callArgs.append(args.mid(2));
            if (callArgs.size() != argumentCount(name))
                return fail(QStringLiteral("%1 takes %2 arguments").arg(name).arg(argumentCount(name)));
            return Expression::function(name, callArgs);
        }
        if (isKeyword(t, "SUBQUERY")) {
            if (!expectSymbol("("))
                return nullptr;
            ExpressionPtr collection = parseExpression();
            if (!collection || !expectSymbol(","))
                return nullptr;
            if (peek().kind != TokenKind::Variable)
                return fail(QStringLiteral("SUBQUERY needs a $variable"));
            // The token text excludes the '$', so the tree holds the bare name and Writer adds the
            // sign back.
            const QString variable = peek().text;
            ++m_pos;
            if (!expectSymbol(","))
                return nullptr;
            PredicatePtr p = parseOr();
            if (!p || !expectSymbol(")"))
                return nullptr;
            return Expression::subquery(collection, variable, p);
        }
        // Comes after the keywords with their own syntax, so CAST, FUNCTION and SUBQUERY do not
        // reach the function table.
        if (isSymbol(peek(), "(")) {
            const QString name = canonicalFunction(t.text);
            if (name.isEmpty())
                return fail(QStringLiteral("unknown function '%1'").arg(t.text));
            return parseFunctionCall(name);
        }
        // Reserved words with no meaning in this position, such as IN or FIRST, are refused as
        // keys. Stepping back makes the error point at the word.
        if (isReservedWord(t.text)) {
            --m_pos;
            return fail(QStringLiteral("unexpected '%1'").arg(t.text));
        }
    }
    // A selector name without '(' is no key. Escaped names are exempt, since #"a:b" may hold a
    // colon.
    if (!t.escaped && t.text.contains(QLatin1Char(':'))) {
        --m_pos;
        return fail(QStringLiteral("unexpected '%1'").arg(t.text));
    }
    return Expression::keyPath(t.text);
}
