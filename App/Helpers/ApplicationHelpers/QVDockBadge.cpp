#include "QVDockBadge.h"

#include "Dispatch.h"
#include "UserDefaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QtDebug>

QVDockBadge::QVDockBadge(AccountsProvider accounts, QObject* parent)
    : QObject(parent), m_accounts(std::move(accounts)) {
    m_observer = NotificationCenter::defaultCenter().addObserver(
        NeedsUpdateNotification, nullptr, &DispatchQueue::main(),
        [this](const Notification&) { updateDockIconBadge(); });
}

QVDockBadge::~QVDockBadge() {
    NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void QVDockBadge::updateDockIconBadge() {
    // Posted from workers as well; the badge itself lives on the main thread.
    QPointer<QVDockBadge> self(this);
    DispatchQueue::main().async([self] {
        if (self)
            self->update();
    });
}

PredicatePtr QVDockBadge::unreadItemsPredicate(const QVariant& account) {
    return Predicate::parse(QStringLiteral("account == %@ AND is_archived != YES AND (folders.@count == 0 OR "
                                           "(NONE folders.folder_id == %@))"),
                            {account, QStringLiteral("sparks")});
}

void QVDockBadge::update() {
    if (UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("IconBadgeDisplayIndex")) != 1) {
        show(QString());
        return;
    }
    // Only the accounts that ask to be counted; two accounts of one service are told apart.
    qint64 count = 0;
    const QList<DockBadgeAccount> accounts = m_accounts ? m_accounts() : QList<DockBadgeAccount>();
    for (const DockBadgeAccount& account : accounts) {
        if (!account.showOnDock || !account.unreadCount)
            continue;
        Error error;
        const qint64 unread = account.unreadCount(&error);
        if (error) {
            qWarning().noquote()
                << QStringLiteral("Failed to update dock badge: %1").arg(error.debugDescription());
            show(QString());
            return;
        }
        count += unread;
    }
    show(count > 0 ? QString::number(count) : QString());
}

void QVDockBadge::show(const QString& label) {
    m_badgeLabel = label;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage message = QDBusMessage::createSignal(ObjectPath, Interface, QStringLiteral("Update"));
        const qint64 count = label.toLongLong();
        message << ApplicationURI
                << QVariantMap{{QStringLiteral("count"), count},
                               {QStringLiteral("count-visible"), count > 0}};
        bus.send(message);
    }
    Q_EMIT badgeUpdated(label);
}
