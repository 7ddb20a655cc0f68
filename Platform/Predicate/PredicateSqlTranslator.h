#pragma once

#include "Predicate.h"

// Builds the WHERE fragment of predicateToSql. Every value is bound; key paths become SQL only
// through the schema, so nothing from a predicate reaches the SQL text itself. NULL stands for
// false inside the fragment; NOT turns NULL into false first, so results match in-memory evaluation.
class PredicateSqlTranslator {
public:
    explicit PredicateSqlTranslator(SqlSchema& schema) : m_schema(schema) {}

    bool translate(const Predicate& predicate, const QString& alias, SqlFragment* out, Error* error);

    struct Sql {
        QString text;
        QVariantList bindings;
    };
    enum class Kind { Unknown, Number, String, Date, Object, Nil, List, Other };
    struct Scope {
        QString alias;
        QHash<QString, QString> variables; // SUBQUERY variables and the alias of their rows
    };
    // A side of a comparison: a bound value, a scalar SQL expression, or a to-many key path.
    struct Operand {
        enum class Form { Value, Scalar, ToMany } form = Form::Value;
        QVariant value;
        Sql sql;
        Kind kind = Kind::Unknown;
        QString alias;      // ToMany: rows the path starts from
        QString path;       // ToMany: the to-many part of the key path
        QString rest;       // ToMany: what is read from each related row (empty: the row itself)
        QString rootEntity; // Scalar row ids: the hierarchy they belong to (empty: unknown)
    };

private:
    bool predicate(const Predicate& p, const Scope& scope, Sql* out);
    bool comparison(const Predicate& p, const Scope& scope, Sql* out);
    bool quantified(const Operand& collection, bool all, Predicate::Operator op, const Operand& right,
                    int options, Sql* out);
    bool direct(Operand left, Predicate::Operator op, Operand right, int options, Sql* out);
    bool scalar(const Operand& left, Predicate::Operator op, const Operand& right, int options, Sql* out);
    bool inList(const Operand& left, const QVariantList& values, int options, Sql* out);

    bool resolve(const ExpressionPtr& e, const Scope& scope, Operand* out);
    bool resolvePath(const QString& alias, const QString& path, Operand* out);
    bool relatedRows(const QString& alias, const QString& path, QString* innerAlias, QString* fromAndWhere);
    bool element(const Operand& toMany, const QString& innerAlias, Operand* out);
    // `rootEntity`: the hierarchy of the row ids an object value is compared with.
    Sql term(const Operand& o, int options, bool* ok, const QString& rootEntity = QString());
    // What term() binds for a value operand.
    QVariant boundValue(const Operand& o, int options, bool* ok, const QString& rootEntity);
    static void fromColumn(const SqlSchema::Column& column, Operand* out);

    Kind valueKind(const QVariant& value);
    bool failWith(const QString& message);
    QString nextAlias();

    SqlSchema& m_schema;
    QString m_error;
    int m_aliases = 0;
};
