#pragma once

#include "ManagedObject.h"

class Account;

// One tag of a tag account, shared by all its bookmarks that carry it; it stands in the source list
// beside the folders and removes itself once no bookmark carries it.
class Token : public ManagedObject {
public:
    static inline const QString EntityName = QStringLiteral("Token");

    QString title() const { return valueForKey(QStringLiteral("title")).toString(); }
    void setTitle(const QString& title) { setValueForKey(title, QStringLiteral("title")); }
    Account* account() const;
    bool isSelected() const { return m_isSelected; }
    void setIsSelected(bool selected);
    qint64 bookmarkCount() const { return toManyCount(QStringLiteral("bookmarks")); }

    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;

    void willSave() override;

private:
    bool m_isSelected = false;
};
