#pragma once

#include "Error.h"
#include "Predicate.h"

#include <QString>
#include <QVariantList>

// A smart-stream search (words and quoted phrases, optionally joined by AND, OR, NOT and grouped with
// parentheses) as a store predicate over articles whose title or preview text contains the words.
// Adjacent words without a connective are joined by OR.
class QVSmartStreamExpression {
public:
    explicit QVSmartStreamExpression(const QString& expression = {});

    const QString& expression() const { return m_expression; }
    void setExpression(const QString& expression) { m_expression = expression; }

    // A new predicate built from the expression; null and the parse error when the expression does
    // not make a valid predicate (an empty one, a dangling connective, unbalanced parentheses).
    PredicatePtr predicate(Error* error = nullptr) const;

    // A term that begins with a double quote loses every double quote at both ends; any other term
    // (and a null one) comes back unchanged.
    static QString unquotedStringFromTerm(const QString& term);
    // The format with each %@ filled by the next element of the list, in order (%% is a percent sign);
    // a %@ past the end of the list is left empty.
    static QString stringWithFormat(const QString& format, const QVariantList& array);

private:
    QString m_expression;
};
