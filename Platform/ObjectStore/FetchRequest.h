/*
 * Carries the settings of one fetch as plain values: setters store what they are given without
 * checking it, and nothing is looked up until FetchExecutor runs the request. A request can be
 * copied and altered freely, which the executor uses to ask for the same matches without the
 * window.
 */
#pragma once

#include "ExpressionDescription.h"
#include "Predicate.h"
#include "SortDescriptor.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

// What to fetch: an entity (with its sub-entities unless told not to), an optional predicate,
// sort order, limit and offset, and the shape of the result.
class FetchRequest {
public:
    // FetchExecutor doesn't consult this value: the method called on it decides the form of the
    // result.
    enum class ResultType { ManagedObject, ManagedObjectID, Dictionary, Count };
    using Property = std::variant<QString, ExpressionDescription>;

    // A request made this way needs setEntityName before it is run, because the executor resolves
    // the entity first.
    FetchRequest() = default;
    explicit FetchRequest(const QString& entityName) : m_entityName(entityName) {}
    static FetchRequest fetchRequestWithEntityName(const QString& entityName) {
        return FetchRequest(entityName);
    }

    const QString& entityName() const { return m_entityName; }
    void setEntityName(const QString& name) { m_entityName = name; }
    const PredicatePtr& predicate() const { return m_predicate; }
    // A null predicate lets every object of the entity match.
    void setPredicate(const PredicatePtr& predicate) { m_predicate = predicate; }
    const QList<SortDescriptor>& sortDescriptors() const { return m_sortDescriptors; }
    // The first descriptor decides, and later ones only break its ties.
    void setSortDescriptors(const QList<SortDescriptor>& sorts) { m_sortDescriptors = sorts; }
    int fetchLimit() const { return m_fetchLimit; } // 0: no limit
    void setFetchLimit(int limit) { m_fetchLimit = limit; }
    int fetchOffset() const { return m_fetchOffset; }
    // Counted in sorted matches and skipped before the limit applies: offset 10 with limit 5 gives
    // the eleventh to the fifteenth.
    void setFetchOffset(int offset) { m_fetchOffset = offset; }
    int fetchBatchSize() const { return m_fetchBatchSize; } // accepted; results are loaded whole
    void setFetchBatchSize(int size) { m_fetchBatchSize = size; }
    bool includesSubentities() const { return m_includesSubentities; }
    void setIncludesSubentities(bool include) { m_includesSubentities = include; }
    bool returnsObjectsAsFaults() const { return m_returnsObjectsAsFaults; } // accepted; rows are cached
    void setReturnsObjectsAsFaults(bool faults) { m_returnsObjectsAsFaults = faults; }
    bool includesPropertyValues() const { return m_includesPropertyValues; }
    void setIncludesPropertyValues(bool include) { m_includesPropertyValues = include; }
    ResultType resultType() const { return m_resultType; }
    void setResultType(ResultType type) { m_resultType = type; }
    // Dictionary results: attribute names and named expressions.
    const QList<Property>& propertiesToFetch() const { return m_propertiesToFetch; }
    // Aggregates and per-object properties don't mix: with one aggregate present, the result is a
    // single row holding the aggregates alone.
    void setPropertiesToFetch(const QList<Property>& properties) { m_propertiesToFetch = properties; }
    // To-many relationships to load for all results in one query each.
    const QStringList& relationshipKeyPathsForPrefetching() const { return m_prefetch; }
    // Keys that don't name a to-many of a result's entity are skipped for that object.
    void setRelationshipKeyPathsForPrefetching(const QStringList& keys) { m_prefetch = keys; }

private:
    QString m_entityName;
    PredicatePtr m_predicate;
    QList<SortDescriptor> m_sortDescriptors;
    int m_fetchLimit = 0;
    int m_fetchOffset = 0;
    int m_fetchBatchSize = 0;
    bool m_includesSubentities = true;
    bool m_returnsObjectsAsFaults = true;
    bool m_includesPropertyValues = true;
    ResultType m_resultType = ResultType::ManagedObject;
    QList<Property> m_propertiesToFetch;
    QStringList m_prefetch;
};
