#pragma once

#include "Predicate.h"

#include <QList>

// Reads the format-string syntax into a predicate tree: tokens first (with %@, %K and the numeric
// specifiers replaced by their arguments), then recursive descent with backtracking over parentheses.
class PredicateParser {
public:
    PredicateParser(const QString& format, const QVariantList& arguments);

    PredicatePtr parse(Error* error);

    // Words that stand for operators or constants; a key named like one is written with a leading '#'.
    static bool isReservedWord(const QString& word);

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

    PredicatePtr parseOr();
    PredicatePtr parseAnd();
    PredicatePtr parseNot();
    PredicatePtr parsePrimaryPredicate();
    PredicatePtr parseComparison();
    bool parseOperator(Predicate::Operator* op, int* options);
    ExpressionPtr parseExpression();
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
    bool enter();

    QString m_format;
    QVariantList m_arguments;
    int m_nextArgument = 0;
    QList<Token> m_tokens;
    int m_pos = 0;
    int m_depth = 0; // nesting, bounded so hostile input cannot exhaust the stack
    QString m_error;
    int m_errorOffset = -1;
};
