#pragma once

#include "Predicate.h"

#include <QHash>
#include <QList>

// Reads the format-string syntax into a predicate tree: tokens first (with %@, %K and the numeric
// specifiers replaced by their arguments), then recursive descent. A '(' may open a predicate or an
// expression; the parser tries the predicate first, and remembers what each attempt gave at each
// token, so no stretch of input is parsed twice the same way and hostile nesting stays linear.
class PredicateParser {
public:
    PredicateParser(const QString& format, const QVariantList& arguments);

    PredicatePtr parse(Error* error);

    // Words that stand for operators or constants; a key named like one is written with a leading '#'.
    static bool isReservedWord(const QString& word);

    // How a key (one part of a key path) is written to read back as itself: bare, after '#' (a
    // reserved word, or starting with a digit), or as '#' and a quoted string (anything else).
    enum class KeyForm { Plain, Escaped, Quoted };
    static KeyForm keyForm(const QString& key);

    // Parse steps taken so far: grows with the input's length, never with its nesting.
    qint64 steps() const { return m_steps; }

private:
    enum class TokenKind { Identifier, Variable, String, Number, Argument, KeyPathArgument, Symbol, End };
    struct Token {
        TokenKind kind = TokenKind::End;
        QString text;         // identifier, variable name, string contents or symbol
        QVariant value;       // numbers and arguments
        bool escaped = false; // '#' identifiers are never keywords
        int offset = 0;
    };

    bool tokenize();

    bool readString(int& i, QChar quote, Token* token);
    bool readNumber(int& i, Token* token);
    bool readSpecifier(int& i, Token* token);

    // What parsing from one token gave: the result (null when it failed) and where it ended.
    template <typename T> struct Attempt {
        T result;
        int end = 0;
    };
    template <typename T> T remembered(QHash<int, Attempt<T>>& attempts, T (PredicateParser::*parse)());

    PredicatePtr parseOr(); // remembered per token
    PredicatePtr parseOrOnce();
    PredicatePtr parseAnd();
    PredicatePtr parseNot();
    PredicatePtr parsePrimaryPredicate();
    PredicatePtr parseComparison();
    bool parseOperator(Predicate::Operator* op, int* options);
    ExpressionPtr parseExpression(); // remembered per token
    ExpressionPtr parseExpressionOnce();
    ExpressionPtr parseTerm();
    ExpressionPtr parseUnary();
    ExpressionPtr parsePostfix();
    ExpressionPtr parsePrimary();
    ExpressionPtr parseFunctionCall(const QString& name);
    bool parseArguments(QList<ExpressionPtr>* arguments);

    const Token& peek(int ahead = 0) const;
    bool isKeyword(const Token& token, const char* word) const;
    bool isSymbol(const Token& token, const char* symbol) const;
    bool acceptKeyword(const char* word);
    bool acceptSymbol(const char* symbol);
    bool expectSymbol(const char* symbol);
    std::nullptr_t fail(const QString& message);
    bool failAt(int offset, const QString& message); // while reading tokens
    bool enter();

    QString m_format;
    QVariantList m_arguments;
    int m_nextArgument = 0;
    QList<Token> m_tokens;
    int m_pos = 0;
    int m_depth = 0;        // nesting, bounded so hostile input cannot exhaust the stack
    bool m_tooDeep = false; // past the bound the whole parse fails, so remembered results stay true
    QHash<int, Attempt<PredicatePtr>> m_predicates;   // parseOr at a token
    QHash<int, Attempt<ExpressionPtr>> m_expressions; // parseExpression at a token
    qint64 m_steps = 0;
    QString m_error;
    int m_errorOffset = -1;
};
