#pragma once

#include "Error.h"
#include "NotificationCenter.h"
#include "Predicate.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// One account as the badge sees it.
struct DockBadgeAccount {
    // The account's own "showOnDock" preference.
    bool showOnDock = false;
    // The account's unread items that the badge counts (see QVDockBadge::unreadItemsPredicate).
    // Asked only for accounts shown on the dock; a failure sets the error.
    std::function<qint64(Error* error)> unreadCount;
};

// The unread count on the launcher icon: the "count" of the launcher-entry D-Bus convention
// (com.canonical.Unity.LauncherEntry "Update"), which docks and panels that know it show as a badge.
// Without a session bus, or where nobody listens, it does nothing visible. Main thread only.
class QVDockBadge : public QObject {
    Q_OBJECT
public:
    using AccountsProvider = std::function<QList<DockBadgeAccount>()>;

    static inline const QString NeedsUpdateNotification = QStringLiteral("QVDockIconNeedsUpdateNotification");
    static inline const QString ObjectPath = QStringLiteral("/com/corvalen/Skimlark");
    static inline const QString Interface = QStringLiteral("com.canonical.Unity.LauncherEntry");
    static inline const QString ApplicationURI =
        QStringLiteral("application://com.corvalen.Skimlark.desktop");

    // Recomputes the badge whenever QVDockIconNeedsUpdateNotification is posted, from any thread.
    explicit QVDockBadge(AccountsProvider accounts, QObject* parent = nullptr);
    ~QVDockBadge() override;

    // Recomputes the badge on the main queue, whichever thread asks.
    void updateDockIconBadge();
    // The label last shown: the count, or empty for none.
    const QString& badgeLabel() const { return m_badgeLabel; }

    // The unread items of one account that the badge counts: not archived, and not in a "sparks"
    // folder (an item in no folder counts). Over "Bookmark" with sub-entities.
    static PredicatePtr unreadItemsPredicate(const QVariant& account);

Q_SIGNALS:
    // After every update, with the label it set.
    void badgeUpdated(const QString& label);

private:
    void update();
    void show(const QString& label);

    AccountsProvider m_accounts;
    NotificationCenter::Token m_observer = 0;
    QString m_badgeLabel;
};
