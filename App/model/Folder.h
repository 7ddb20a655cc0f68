#pragma once

#include "ManagedObject.h"

#include <QString>

class Account;
struct ContextNotification;

// One entry of an account's source list: a special or remote folder, and through its sub-entities a
// feed folder, a feed or a smart folder. Its badge follows its bookmarks by watching its context.
class Folder : public ManagedObject {
public:
    static inline const QString EntityName = QStringLiteral("Folder");
    static constexpr qint64 FolderEntityPos = std::numeric_limits<qint64>::min();

    ~Folder() override;

    QString title() const { return valueForKey(QStringLiteral("title")).toString(); }
    void setTitle(const QString& title) { setValueForKey(title, QStringLiteral("title")); }
    qint64 pos() const { return valueForKey(QStringLiteral("pos")).toLongLong(); }
    // Also drops the account's sorted folders.
    void setPos(qint64 pos);
    QString folder_id() const { return valueForKey(QStringLiteral("folder_id")).toString(); }
    void setFolder_id(const QString& id) { setValueForKey(id, QStringLiteral("folder_id")); }
    QString ext_id() const { return valueForKey(QStringLiteral("ext_id")).toString(); }
    void setExt_id(const QString& id) { setValueForKey(id, QStringLiteral("ext_id")); }
    Account* account() const;

    // A UUID made on first read, kept while the object lives.
    QString uniqueID() const;
    bool isSelected() const { return m_isSelected; }
    void setIsSelected(bool selected);

    // The name of the folder's template image ("unreadTemplate", "folderTemplate", ...).
    QString iconName() const;
    // Children in the source list; a plain folder has none.
    virtual QList<ManagedObject*> allFolders() const { return {}; }
    virtual qint64 bookmarkCount() const;
    virtual qint64 unreadCount() const;
    virtual bool isBadgeVisible() const;
    virtual QString badgeValue() const;
    // Announces "bookmarkCount" so bound badges read again.
    virtual void refresh();
    virtual qint64 entityPos() const { return FolderEntityPos; }
    // The entity name: "Folder", "FeedFolder", "Feed" or "SmartFolder".
    QString folderTypeIdentifier() const;
    QVariantMap folderAsDictionary() const;
    // The Instapaper "have" list of the folder's bookmarks.
    QString instapaperHaveString() const;

    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;

protected:
    // Feeds count their stories through the feed logic, so they need not watch the context.
    virtual bool watchesContext() const { return true; }
    // Badge refresh on the context's objects-did-change.
    virtual void refresh(const ContextNotification& notification);
    // Whether the setting "BookmarkCountDisplayIndex" hides every badge.
    static bool badgesHidden();

private:
    void observeContext();
    void stopObserving();

    mutable QString m_uniqueID;
    bool m_isSelected = false;
    int m_observerToken = 0;
};
