#pragma once

#include "Predicate.h"

#include <QHash>

// The test store's schema as the translation sees it: tables "account", "feed", "folder",
// "bookmark" and the join table "folder_bookmarks". To-one paths become correlated scalar
// subqueries, so no join is ever added to the outer query.
class FixtureSchema : public SqlSchema {
public:
    FixtureSchema(const QString& alias, const QString& entity) { m_aliases.insert(alias, entity); }

    bool columnForKeyPath(const QString& alias, const QString& keyPath, Column* column) override;
    bool toManyForKeyPath(const QString& alias, const QString& keyPath, const QString& innerAlias,
                          QString* fromAndWhere, QString* relatedEntity) override;
    bool objectReference(const QVariant& object, const QString& rootEntity, qint64* rowId) override;
    Column idColumn(const QString& alias) override;

    static QString createTables();

private:
    QHash<QString, QString> m_aliases; // alias -> entity
    int m_joins = 0;
};
