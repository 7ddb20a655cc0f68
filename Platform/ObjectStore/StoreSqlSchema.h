#pragma once

#include "ManagedObjectModel.h"
#include "Predicate.h"
#include "SortDescriptor.h"

#include <QHash>

// The store's tables as the predicate translation sees them. To-one paths become scalar
// sub-selects, so a path resolves the same inside and outside correlated sub-queries.
class StoreSqlSchema : public SqlSchema {
public:
    // Relationships walked in turn from the entity of alias t0.
    using RelationshipPath = QList<const EntityDescription::Property*>;

    explicit StoreSqlSchema(const ManagedObjectModel* model) : m_model(model) {}
    void setAlias(const QString& alias, const EntityDescription* entity) {
        m_aliases.insert(alias, entity);
        m_aliasPaths.insert(alias, {});
    }
    // What of a related row the translation read: the relationships walked to it and its property
    // read there. "content.preview_text" reads `preview_text` through `content`, "ANY folders.title"
    // `title` through `folders`, "feed.stories.@count" the to-many `stories` through `feed`.
    struct RelatedRead {
        RelationshipPath path;
        const EntityDescription::Property* property = nullptr;
        bool operator==(const RelatedRead& other) const = default;
    };
    // Each read once.
    const QList<RelatedRead>& relatedReads() const { return m_relatedReads; }
    // The properties of the t0 rows themselves the translation read, each once.
    const QList<const EntityDescription::Property*>& ownReads() const { return m_ownReads; }

    bool columnForKeyPath(const QString& alias, const QString& keyPath, Column* column) override;
    bool toManyForKeyPath(const QString& alias, const QString& keyPath, const QString& innerAlias,
                          QString* fromAndWhere, QString* relatedEntity) override;
    bool pairsForKeyPath(const QString& alias, const QString& keyPath, const QString& pairAlias,
                         Pairs* out) override;
    bool objectReference(const QVariant& object, const QString& rootEntity, qint64* rowId) override;
    Column idColumn(const QString& alias) override;

    // Over alias t0, translates what it can: an AND keeps its translatable parts in SQL; `complete`
    // says whether the whole predicate went to SQL (otherwise the caller evaluates it in memory on the
    // narrowed rows).
    void translateWhere(const PredicatePtr& predicate, SqlFragment* out, bool* complete);
    // The ORDER BY terms over alias t0; false when a sort cannot be done in SQL.
    bool sqlOrder(const QList<SortDescriptor>& sorts, QString* out);

private:
    // Walks the to-one part of a path; leaves the last key, the entity it applies to and the SQL of
    // that entity's row id ("t0.id" or a nested sub-select).
    bool walk(const QString& alias, const QStringList& keys, const EntityDescription** entity,
              QString* rowIdSql, QString* tableAlias, RelationshipPath* path);
    // The to-many (held in pairs, with `pairsOnly`) a key path ends in, its read noted; the SQL of the
    // owner's row id and the relationships walked to the related rows with it.
    const EntityDescription::Property* toMany(const QString& alias, const QString& keyPath, QString* rowIdSql,
                                              RelationshipPath* path, bool pairsOnly = false);
    // Notes a read of `property` (null: the row itself, its id or kind) of the rows at the path's end.
    void noteRead(RelationshipPath path, const EntityDescription::Property* property);
    QString columnOf(const EntityDescription* entity, const QString& tableAlias, const QString& rowIdSql,
                     const QString& column);
    // No entity of the table outside `entity` and its sub-entities has a property stored in `column`,
    // so a row with a value there is of one of those kinds.
    static bool onlyKindsOfEntityFill(const EntityDescription* entity, const QString& column);
    static const EntityDescription::Property* findProperty(const EntityDescription* entity,
                                                           const QString& key);

    const ManagedObjectModel* m_model;
    QHash<QString, const EntityDescription*> m_aliases;
    QHash<QString, RelationshipPath> m_aliasPaths; // from t0 to the rows of each alias
    QList<RelatedRead> m_relatedReads;
    QList<const EntityDescription::Property*> m_ownReads;
    int m_nextAlias = 0;
};
