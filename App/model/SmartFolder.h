#pragma once

#include "DateIntervalPredicate.h"
#include "FetchRequest.h"
#include "Folder.h"
#include "ManagedObjectID.h"
#include "Predicate.h"

#include <QDateTime>
#include <QSet>
#include <functional>
#include <optional>

// A saved search: its members (the inherited `bookmarks`) are the articles its predicate matches,
// kept current from the context's change notifications and rebuilt by a fetch. Folders of the
// smart-folders account search every Bookmark, those of other accounts their FeedStory objects.
// Used on its context's queue only.
class SmartFolder : public Folder {
public:
    static inline const QString EntityName = QStringLiteral("SmartFolder");

    // Where new matching items are announced (title, subtitle, text). The sync library registers
    // its notification collector at start-up; the model does not link it.
    using NotificationCollector =
        std::function<void(const QString& title, const QString& subtitle, const QString& text)>;
    static void setNotificationCollector(NotificationCollector collector);

    // The relative-date conditions on "date_added" the editor's date row builds.
    static const DateIntervalPredicate& dateIntervalRowTemplate();

    // Never null: nothing stored (or unreadable text) is the always-true predicate.
    PredicatePtr predicate() const;
    // Stores the predicate when it differs from the current one (null: always true) and drops the
    // cached fetch predicate and request. False with the error when it cannot be archived.
    bool setPredicate(const PredicatePtr& predicate, Error* error = nullptr);
    bool showNotification() const { return valueForKey(QStringLiteral("showNotification")).toBool(); }
    void setShowNotification(bool show) { setValueForKey(show, QStringLiteral("showNotification")); }
    qint64 badgeIndex() const { return valueForKey(QStringLiteral("badgeIndex")).toLongLong(); }
    void setBadgeIndex(qint64 index) { setValueForKey(index, QStringLiteral("badgeIndex")); }
    qint64 groupIndex() const { return valueForKey(QStringLiteral("groupIndex")).toLongLong(); }
    void setGroupIndex(qint64 index) { setValueForKey(index, QStringLiteral("groupIndex")); }
    qint64 sortIndex() const { return valueForKey(QStringLiteral("sortIndex")).toLongLong(); }
    void setSortIndex(qint64 index) { setValueForKey(index, QStringLiteral("sortIndex")); }

    // "Bookmark" for the smart-folders account, "FeedStory" otherwise; made once.
    FetchRequest fetchRequest() const;
    // The predicate with each relative date turned into a fixed one counted back from now.
    PredicatePtr fetchPredicate() const;
    // Whether a comparison at any depth is a relative-date condition.
    bool hasRelativeDateCondition() const;

    // The members plus the selected items kept in view; filled from the members when absent.
    QSet<ManagedObject*> visibleBookmarks() const;
    QSet<ManagedObjectID> visibleBookmarkIDs() const;
    // The selected items kept in view when they left the members while the folder was shown (some
    // may have come back or gone since): what a reading of the stored members does not give.
    QSet<ManagedObjectID> keptInViewIDs() const { return m_keptInView; }
    // A selected item listed while the folder is shown that left the members before the items in
    // view were read (a large list reads its rows from the store): it stays in view.
    void keepInView(const ManagedObjectID& id);
    void clearBookmarkCache();
    // Rebuilds the members by a fetch.
    void rearrangeContent();
    // Rebuilds a folder with a relative-date condition unless that already happened today.
    void rearrangeIfHasDatePredicate();
    QDateTime lastRearrangeDate() const { return m_lastRearrange; }

    // Announces "bookmarks" and "bookmarkCount".
    void refresh() override;
    QString iconName() const { return QStringLiteral("smartFolderTemplate"); }
    qint64 bookmarkCount() const override;
    // The member count the badge follows without asking the store, when it holds one.
    std::optional<qint64> keptMemberCount() const;
    bool isBadgeVisible() const override;
    QString badgeValue() const override;

    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void prepareForDeletion() override;
    void didTurnIntoFault() override;
    void didSave() override;

protected:
    // The live update of the members.
    void refresh(const ContextNotification& notification) override;

private:
    void dropFetchCaches();
    // In the context over the store, a saved folder's members are kept by the store through every
    // batch (see PersistentStore::setMembershipRule); set again when the predicate changes.
    // rearrangeContent's members made in the store, for a saved folder whose rule it keeps: false when
    // it cannot (the members are then arranged here).
    bool arrangeInStore();
    void keepMembersInStore();
    // After a batch whose members the store kept: the items in view, the count and the new items'
    // announcements follow, from one query; no object here changes.
    void followStoredMembers(const ContextNotification& notification);
    bool matches(ManagedObject* bookmark) const;
    // Which of these items, as the store holds them, the folder takes in; one query.
    // With readRows the matching rows are read into their objects by the same fetch.
    QSet<ManagedObjectID> matchingAmong(const QList<ManagedObjectID>& ids, bool readRows = false) const;
    // The same from what the batch found when it kept the members, when it checked them all.
    QSet<ManagedObjectID> matchingInBatch(const ContextNotification& n,
                                          const QList<ManagedObjectID>& ids) const;
    void notifyNewItem(ManagedObject* bookmark) const;
    // The same for new items of a batch, in this order, from their stored titles: no object is made.
    void notifyNewItems(const QList<ManagedObjectID>& ids) const;
    // Whether an account has synced before: the first sync of an account notifies nothing.
    bool someAccountPastFirstSync() const;
    QSet<ManagedObjectID> selectedVisible() const;
    void removeMembers(const QList<ManagedObject*>& objects);
    void addMembers(const QList<ManagedObject*>& objects);

    // The parsed stored predicate, kept while the stored text is the same.
    mutable QString m_predicateText;
    mutable PredicatePtr m_predicate;
    mutable std::optional<FetchRequest> m_fetchRequest;
    mutable PredicatePtr m_fetchPredicate;
    // The stored predicate the fetch predicate was made from.
    mutable PredicatePtr m_fetchPredicateSource;
    // Ids, so an item that goes away never leaves a dangling pointer behind.
    mutable std::optional<QSet<ManagedObjectID>> m_visible;
    QSet<ManagedObjectID> m_keptInView;
    // The store's count of the members it keeps, followed through batches that only add items; any
    // other change forgets it.
    mutable std::optional<qint64> m_keptCount;
    QDateTime m_lastRearrange;
    bool m_membersKeptInStore = false;
};
