#pragma once

#include "KeyValueCoding.h"

#include <QVariantMap>

// An in-memory fixture row answering the key-value contract: attributes and transient keys as
// stored, relationships as object references resolved by the fixture.
class FixtureObject : public KeyValueCoding {
public:
    FixtureObject(QString entity, qint64 id) : m_entity(std::move(entity)), m_id(id) {}

    QVariant valueForKey(const QString& key) const override { return m_values.value(key); }
    bool hasKey(const QString& key) const override { return m_values.contains(key); }

    const QString& entity() const { return m_entity; }
    qint64 id() const { return m_id; }
    void setValue(const QString& key, const QVariant& value) { m_values.insert(key, value); }

private:
    QString m_entity;
    qint64 m_id;
    QVariantMap m_values;
};
