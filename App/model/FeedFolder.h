#pragma once

#include "Error.h"
#include "Folder.h"

#include <functional>
#include <optional>

// A folder of feed subscriptions: a remote tag or category, an imported folder, or a smart stream.
// Nested folders are one flat list whose titles hold the path joined by " - ".
class FeedFolder : public Folder {
public:
    static inline const QString EntityName = QStringLiteral("FeedFolder");
    static inline const QString PathSeparator = QStringLiteral(" - ");

    bool is_expanded() const { return valueForKey(QStringLiteral("is_expanded")).toBool(); }
    void setIs_expanded(bool expanded) { setValueForKey(expanded, QStringLiteral("is_expanded")); }
    using Folder::refresh;
    bool isSmartStream() const { return folder_id() == QLatin1String("smart-stream"); }

    QList<ManagedObject*> allFolders() const override;
    // A smart stream counts its own unread bookmarks; other feed folders the sum over their feeds,
    // added up again only once a feed's count or the folder's feeds changed.
    qint64 bookmarkCount() const override;
    bool isBadgeVisible() const override;
    // A smart stream's as any folder's; other feed folders show the feeds' sum.
    QString badgeValue() const override;
    qint64 entityPos() const override;

    QString titleOfLastComponent() const;
    QString titleOfParentComponent() const;
    QString titlePath() const;
    QString appendTitleToPath(const QString& title) const;

    // Removes the folder: at once for the built-in feed account; a NewsBlur folder on the service
    // first (the completion on the main queue, the folder kept when the service refused); the
    // other services complete (on the main queue) with an error saying it is not supported.
    // A feed asks its service instead.
    virtual void deleteFolder(std::function<void(const Error& error)> completion);
    // Removes the folder, when it still exists, from its account and its context, and saves that.
    // `done` runs on the context's queue once the context has heard of the removal: the store's
    // write of a folder over the context's store runs on a worker.
    void removeFromLocalStore(std::function<void()> done = {});
    void rearrangeItemsAlphabetically();

    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override;

protected:
    void refresh(const ContextNotification& notification) override;

private:
    // The feeds' sum as last added up, and what it was taken from.
    struct FeedsSum {
        quint64 generation = 0;
        QSet<ManagedObjectID> feeds;
        qint64 sum = 0;
    };
    mutable std::optional<FeedsSum> m_feedsSum;
};
