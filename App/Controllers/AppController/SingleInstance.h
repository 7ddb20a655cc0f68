#pragma once

#include "ProcessLock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <sys/types.h>

class QLocalServer;
class QMessageBox;

// Keeps the program to one process per user: the first start takes a lock and listens on a local
// socket only its user can reach; every later start hands over its URL (or asks for the window) and
// exits, so only one process ever opens the store.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket and its lock live in the user's runtime folder (a private folder under the temp
    // folder when the session has none). Empty, with the reason on stderr, when that folder is not
    // the user's alone: then every start runs on its own and nothing is handed over.
    static QString defaultServerName();
    // Makes `folder` with mode 0700 unless it exists; true only when it is then a real folder (not
    // a link) owned by `owner` with mode 0700, else false with the reason.
    static bool makePrivateFolder(const QString& folder, uid_t owner, QString* whyNot);

    // A start refused because another process holds the data folder says why on stderr and, when
    // there is a display, in an alert that names the address it was given, so that the user can add
    // it later (launched from the desktop, stderr is seen by nobody).
    static void refuseStart(const QString& whyNot, const QUrl& url);
    // What it says on stderr, and its alert (not shown yet).
    static QString refusedStartMessage(const QString& whyNot, const QUrl& url);
    static QMessageBox* refusedStartAlert(const QString& whyNot, const QUrl& url);

    explicit SingleInstance(const QString& serverName = defaultServerName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    const QString& serverName() const { return m_serverName; }
    // True when this process is now the running one (the lock is ours).
    bool tryToBecomePrimary();
    // Listens for later starts; the lock must be ours.
    bool listen();
    // Hands the URL (an empty one asks for the window) to the running process. False when no
    // running process took it within the time given.
    bool forwardToRunningInstance(const QUrl& url, int timeoutMs = 5000) const;
    // Asks the running process to sync (the launcher's Sync action).
    bool forwardSyncRequest(int timeoutMs = 5000) const;

Q_SIGNALS:
    void urlReceived(const QUrl& url);
    void raiseRequested();
    void syncRequested();

private:
    bool sendMessage(const QByteArray& message, int timeoutMs) const;
    // The listener must run as this user: anyone else gets nothing.
    bool peerIsOurUser(const class QLocalSocket& socket) const;
    void readMessage(class QLocalSocket* socket);

    QString m_serverName;
    std::unique_ptr<ProcessLock> m_lock;
    QPointer<QLocalServer> m_server;
};
