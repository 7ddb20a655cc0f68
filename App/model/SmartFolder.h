#pragma once

#include "Folder.h"
#include "Predicate.h"

// A saved query over the articles. Its evaluation comes with the smart-folder logic; for now it
// answers its stored values.
class SmartFolder : public Folder {
public:
    static inline const QString EntityName = QStringLiteral("SmartFolder");

    // The stored predicate (archived text), none when absent or unreadable.
    PredicatePtr predicate() const;
    // False with the error when the predicate cannot be archived.
    bool setPredicate(const PredicatePtr& predicate, Error* error = nullptr);
    bool showNotification() const { return valueForKey(QStringLiteral("showNotification")).toBool(); }
    void setShowNotification(bool show) { setValueForKey(show, QStringLiteral("showNotification")); }
    qint64 badgeIndex() const { return valueForKey(QStringLiteral("badgeIndex")).toLongLong(); }
    void setBadgeIndex(qint64 index) { setValueForKey(index, QStringLiteral("badgeIndex")); }
    qint64 groupIndex() const { return valueForKey(QStringLiteral("groupIndex")).toLongLong(); }
    void setGroupIndex(qint64 index) { setValueForKey(index, QStringLiteral("groupIndex")); }
    qint64 sortIndex() const { return valueForKey(QStringLiteral("sortIndex")).toLongLong(); }
    void setSortIndex(qint64 index) { setValueForKey(index, QStringLiteral("sortIndex")); }
};
