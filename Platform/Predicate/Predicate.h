#pragma once

#include "Error.h"
#include "KeyValueCoding.h"

#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

// The predicate type: a syntax tree parsed from format strings, evaluated in memory through the
// key-value contract, translated to SQL with bound parameters by the object store, and archived as
// versioned text inside stored smart folders.

class Expression;
class Predicate;
class ValueIndex;
using ExpressionPtr = QSharedPointer<const Expression>;
using PredicatePtr = QSharedPointer<const Predicate>;

class Expression {
public:
    enum class Type {
        Constant,        // a value: string, number, boolean, date, nil, object reference, or a QVariantList
                         // (a {...} of constants reads as one)
        KeyPath,         // "title", "folders.title", "bookmarks.@count"
        Variable,        // $VARIABLE, replaced by withSubstitutionVariables
        EvaluatedObject, // SELF
        Function,        // "now", "castObject:toType:", "add:to:", "from:subtract:", "multiply:by:",
                         // "divide:by:", "count:", "sum:", "max:", "min:", "average:"
        Aggregate,       // { e1, e2, ... }
        Subquery,        // SUBQUERY(collection, $x, predicate)
    };

    Type type() const { return m_type; }

    static ExpressionPtr constant(const QVariant& value);
    // A dotted key path; with an operand ($variable, SUBQUERY(...), a function) it is read from the
    // operand's value ("$folder.title", "SUBQUERY(...).@count"), else from the evaluated object.
    static ExpressionPtr keyPath(const QString& keyPath, const ExpressionPtr& operand = {});
    static ExpressionPtr variable(const QString& name);
    static ExpressionPtr evaluatedObject();
    static ExpressionPtr function(const QString& name, const QList<ExpressionPtr>& arguments);
    static ExpressionPtr aggregate(const QList<ExpressionPtr>& elements);
    static ExpressionPtr subquery(const ExpressionPtr& collection, const QString& variable,
                                  const PredicatePtr& predicate);

    const QVariant& constantValue() const { return m_constant; }
    const QString& keyPathValue() const { return m_name; } // KeyPath
    const QString& variableName() const { return m_name; } // Variable, Subquery's iteration variable
    const QString& functionName() const { return m_name; } // Function
    const QList<ExpressionPtr>& arguments() const { return m_arguments; } // Function, Aggregate elements
    // Subquery's collection; the operand of a KeyPath (null for a key path of the evaluated object).
    const ExpressionPtr& collection() const { return m_collection; }
    const PredicatePtr& subpredicate() const { return m_predicate; } // Subquery

    // Value against an object; variables bind names used by SUBQUERY and templates.
    QVariant evaluate(const QVariant& object, const QVariantMap& variables = {}) const;

    QString format() const; // in format-string syntax
    bool operator==(const Expression& other) const;

private:
    Type m_type = Type::Constant;
    QVariant m_constant;
    QString m_name;
    QList<ExpressionPtr> m_arguments;
    ExpressionPtr m_collection;
    PredicatePtr m_predicate;
    QSharedPointer<const ValueIndex> m_index; // hashed elements of a long constant list, for IN
    friend class Predicate;
};

class Predicate {
public:
    static inline const QString ErrorDomain = QStringLiteral("SkimlarkPredicateErrorDomain");
    enum ErrorCode { ParseError = 1, ArchiveError = 2, SqlTranslationError = 3 };

    enum class Type { True, False, Comparison, And, Or, Not };
    enum class Operator {
        LessThan,
        LessThanOrEqualTo,
        GreaterThan,
        GreaterThanOrEqualTo,
        EqualTo,
        NotEqualTo,
        Matches,
        Like,
        BeginsWith,
        EndsWith,
        In,
        Contains,
        Between
    };
    enum class Modifier { Direct, Any, All }; // NONE is written as NOT ANY
    enum Option { CaseInsensitive = 1, DiacriticInsensitive = 2 };

    Type type() const { return m_type; }

    static PredicatePtr truePredicate();
    static PredicatePtr falsePredicate();
    static PredicatePtr comparison(const ExpressionPtr& left, Operator op, const ExpressionPtr& right,
                                   Modifier modifier = Modifier::Direct, int options = 0);
    static PredicatePtr compound(Type type, const QList<PredicatePtr>& subpredicates); // And, Or, Not

    // Parses a format string; %@ takes the next argument (a value, or an object reference through kvc::wrap),
    // %K the next argument as a key path, %d/%i/%f/%lf numbers. Nothing and an error on a malformed format.
    static PredicatePtr parse(const QString& format, const QVariantList& arguments = {},
                              Error* error = nullptr);

    // Comparison parts.
    const ExpressionPtr& leftExpression() const { return m_left; }
    const ExpressionPtr& rightExpression() const { return m_right; }
    Operator predicateOperator() const { return m_operator; }
    Modifier comparisonPredicateModifier() const { return m_modifier; }
    int options() const { return m_options; }
    // Compound parts.
    const QList<PredicatePtr>& subpredicates() const { return m_subpredicates; }

    bool evaluate(const QVariant& object, const QVariantMap& variables = {}) const;
    bool evaluate(const KeyValueCoding* object) const { return evaluate(kvc::wrap(object)); }

    PredicatePtr withSubstitutionVariables(const QVariantMap& variables) const;

    // Format-string syntax; parse(format()) gives an equal predicate.
    QString format() const;

    // Versioned, stable text for storing; fromArchive reads every version written so far.
    // Object references and other values without a text form cannot be archived: empty text and an error.
    QString archive(Error* error = nullptr) const;
    static PredicatePtr fromArchive(const QString& text, Error* error = nullptr);

    bool operator==(const Predicate& other) const;

private:
    Type m_type = Type::True;
    ExpressionPtr m_left, m_right;
    Operator m_operator = Operator::EqualTo;
    Modifier m_modifier = Modifier::Direct;
    int m_options = 0;
    QList<PredicatePtr> m_subpredicates;
};

// SQL translation, used by the object store. The store describes its schema through SqlSchema; the
// translation emits a WHERE fragment with '?' placeholders and the values to bind in order. A key
// the schema does not store is never spliced into SQL: the translation fails with an error and the
// caller evaluates that predicate in memory.
class SqlSchema {
public:
    virtual ~SqlSchema();
    struct Column {
        QString sql; // qualified column expression, e.g. "t0.title"
        // QMetaType id of the stored value: QString, bool, qint64, double, QDateTime (stored as REAL
        // seconds since 1970 UTC), or KeyValueCoding* for a to-one's row id column; 0 when unknown.
        int valueType = 0;
        // A row id column: the root entity of the hierarchy whose ids it holds (row ids are counted
        // per hierarchy, so equal ids of two hierarchies are different objects); empty when unknown.
        QString rootEntity;
    };
    // Resolves a key path from the entity aliased `alias`: plain attributes and to-one paths give a
    // column (adding joins as needed); returns false for keys that are not stored.
    virtual bool columnForKeyPath(const QString& alias, const QString& keyPath, Column* column) = 0;
    // Resolves a to-many key path (for ANY/ALL, @count, SUBQUERY): gives the SQL that selects the
    // related rows (with `innerAlias` as their alias, correlated to `alias`); false when not stored.
    // `fromAndWhere` reads "FROM ... WHERE <correlation>"; the translation appends " AND (...)".
    virtual bool toManyForKeyPath(const QString& alias, const QString& keyPath, const QString& innerAlias,
                                  QString* fromAndWhere, QString* relatedEntity) = 0;
    // A to-many key path held in pairs of row ids, for "ANY path == object": `fromAndWhere` selects the
    // correlated pairs alone ("FROM ... WHERE <correlation>") and `member` is their column of related
    // row ids; `relatedRow` ("FROM ... WHERE ...", one '?' for a row id) selects the related row of
    // the path's kinds with that id, and `relatedRoot` names the related rows' root entity. Read as
    // toManyForKeyPath reads the path. False when the path is not held in pairs: the translation then
    // joins the related rows.
    struct Pairs {
        QString fromAndWhere, member, relatedRow, relatedRoot;
    };
    virtual bool pairsForKeyPath(const QString& alias, const QString& keyPath, const QString& pairAlias,
                                 Pairs* out) {
        return false;
    }
    // The row id of an object reference constant, or false for objects of another store or, with a
    // `rootEntity`, of another hierarchy (such an object equals no row of that column).
    virtual bool objectReference(const QVariant& object, const QString& rootEntity, qint64* rowId) = 0;
    // The row id column of rows aliased `alias` (what SELF and object references compare with).
    virtual Column idColumn(const QString& alias) {
        return Column{alias + QStringLiteral(".id"), qMetaTypeId<KeyValueCoding*>(), {}};
    }
};

struct SqlFragment {
    QString sql;
    QVariantList bindings;
};

// Translates `predicate` for rows aliased `alias`. On failure returns false with an error naming
// what could not be translated.
bool predicateToSql(const Predicate& predicate, SqlSchema& schema, const QString& alias, SqlFragment* out,
                    Error* error = nullptr);

// The SQL functions the translation uses for [c]/[d] folding and MATCHES; the store calls this on
// each connection it opens.
struct sqlite3;
bool registerPredicateSqlFunctions(sqlite3* db);
