/*
 * Lets one running process per socket name serve later starts: a lock file decides who is primary,
 * and a local socket beside it carries one-line messages from the others. The primary must hold
 * the lock through tryToBecomePrimary before listen will open the socket; another start connects,
 * checks who owns the far end, sends its line and waits for the reply. Incoming lines become
 * signals. An empty server name means there is no meeting place: every start then counts as
 * primary, and listening and forwarding both return false.
 */
#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both ends of the conversation use these constants, sendMessage to write and readMessage to
// compare, so a change here also affects talking to a process already running with the old text.
const QByteArray RaiseMessage = QByteArrayLiteral("raise");
const QByteArray SyncMessage = QByteArrayLiteral("sync");
const QByteArray URLPrefix = QByteArrayLiteral("url ");
const QByteArray Reply = QByteArrayLiteral("ok\n");
// A message is one line; anything longer is not ours.
constexpr qint64 MaximumMessageLength = 64 * 1024;

QString refusalReason(const QString& whyNot) {
    return QStringLiteral("Skimlark does not start: %1.").arg(whyNot);
}

QString lostAddressNote() {
    return QStringLiteral("The address it was given did not reach the running Skimlark.");
}

} // namespace

void SingleInstance::refuseStart(const QString& whyNot, const QUrl& url) {
    // Logged first and unconditionally, so the reason is recorded even where no dialog can be
    // shown.
    qCritical("%s", qPrintable(refusedStartMessage(whyNot, url)));
    // These platforms show nothing to anyone.
    const QString platform = QGuiApplication::platformName();
    // The cast gives null when there is no application object or only a console one, and a message
    // box needs a GUI application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    std::unique_ptr<QMessageBox> alert(refusedStartAlert(whyNot, url));
    alert->exec();
}

QString SingleInstance::refusedStartMessage(const QString& whyNot, const QUrl& url) {
    return url.isValid() ? refusalReason(whyNot) + QLatin1Char(' ') + lostAddressNote()
                         : refusalReason(whyNot);
}

// The box has no parent, so the caller owns it and must delete it; refuseStart does so through a
// unique_ptr.
QMessageBox* SingleInstance::refusedStartAlert(const QString& whyNot, const QUrl& url) {
    auto* alert = new QMessageBox(QMessageBox::Critical, QStringLiteral("Skimlark"), refusalReason(whyNot),
                                  QMessageBox::Ok);
    alert->setObjectName(QStringLiteral("refusedStartAlert"));
    // Folder names and addresses are text, never markup; the address can be selected and copied.
    alert->setTextFormat(Qt::PlainText);
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (url.isValid()) {
        const QString address =
            url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toDisplayString();
        alert->setInformativeText(lostAddressNote() + QStringLiteral(" Add it later:\n") + address);
        // The format set on the box does not reach this label, which Qt creates only once there is
        // informative text. It is found by Qt's internal object name, hence the null check.
        if (auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            informative->setTextFormat(Qt::PlainText);
            informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
    }
    return alert;
}

QString SingleInstance::defaultServerName() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        // The temp folder is shared: the folder must be ours alone, or another user could listen
        // in our place and be handed the URL (a sign-in redirect, say).
        folder = QDir::temp().filePath(QStringLiteral("skimlark-%1").arg(::getuid()));
        QString whyNot;
        if (!makePrivateFolder(folder, ::getuid(), &whyNot)) {
            qWarning("Not handing over to a running Skimlark: %s", qPrintable(whyNot));
            return QString();
        }
    }
    return QDir(folder).filePath(QStringLiteral("skimlark.socket"));
}

// Makes the folder or accepts one from an earlier start, then applies the same checks to both.
// `whyNot` must not be null and is written only on failure.
bool SingleInstance::makePrivateFolder(const QString& folder, uid_t owner, QString* whyNot) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) == 0) {
        ::chmod(path.constData(), 0700); // whatever the umask took away
    } else if (errno != EEXIST) {
        *whyNot = QStringLiteral("cannot make %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link planted under this name fails the folder
    // test below instead of being judged by its target.
    if (::lstat(path.constData(), &info) != 0) {
        *whyNot = QStringLiteral("cannot read %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *whyNot = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    if (info.st_uid != owner) {
        *whyNot = QStringLiteral("%1 belongs to another user (uid %2)").arg(folder).arg(info.st_uid);
        return false;
    }
    // The mask includes the setuid, setgid and sticky bits, so the mode must match exactly: 0755
    // is refused and reported as "0755", and 01700 is refused as well.
    if ((info.st_mode & 07777) != 0700) {
        *whyNot = QStringLiteral("%1 has mode %2 instead of 0700")
                      .arg(folder)
                      .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

SingleInstance::SingleInstance(const QString& serverName, QObject* parent)
    : QObject(parent), m_serverName(serverName) {}

SingleInstance::~SingleInstance() {
    // Closing in the destructor body stops the listening while m_lock still exists, as members are
    // destroyed afterwards.
    if (m_server)
        m_server->close();
}

bool SingleInstance::tryToBecomePrimary() {
    if (m_serverName.isEmpty())
        return true; // no safe place to meet: every start runs on its own
    // A repeated call keeps the lock already held; making a new ProcessLock would replace and
    // destroy it.
    if (m_lock && m_lock->isLocked())
        return true;
    m_lock = std::make_unique<ProcessLock>(m_serverName + QStringLiteral(".lock"));
    return m_lock->tryLock();
}

bool SingleInstance::listen() {
    if (m_serverName.isEmpty() || !m_lock || !m_lock->isLocked())
        return false;
    // The lock is ours, so a socket file left behind is a crashed run's.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    // Has to be set before listen, which applies it when creating the socket; it limits access to
    // the same user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        qWarning("Cannot listen for other starts: %s", qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // returns null.
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
            // Data may have arrived before readyRead was connected, and no further signal would
            // announce it, so the socket is read once by hand.
            readMessage(socket);
        }
    });
    return true;
}

// Runs each time bytes arrive and does nothing until a whole line is there. A sender that passes
// 65536 bytes without a newline is cut off, which bounds the memory it can take.
void SingleInstance::readMessage(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MaximumMessageLength)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(MaximumMessageLength).trimmed();
    // The reply goes out before any signal is emitted, so the sender is not kept waiting, perhaps
    // past its timeout, while the handlers work. It confirms that a line arrived, not that it was
    // understood: an unknown message gets "ok" too.
    socket->write(Reply);
    socket->flush();
    socket->disconnectFromServer();
    if (line == RaiseMessage) {
        Q_EMIT raiseRequested();
    } else if (line == SyncMessage) {
        Q_EMIT syncRequested();
    } else if (line.startsWith(URLPrefix)) {
        // Strict parsing rejects malformed text instead of repairing it, and an invalid address is
        // dropped without a signal.
        const QUrl url = QUrl::fromEncoded(line.mid(URLPrefix.size()), QUrl::StrictMode);
        if (url.isValid())
            Q_EMIT urlReceived(url);
    }
}

bool SingleInstance::forwardToRunningInstance(const QUrl& url, int timeoutMs) const {
    // Without an address the running process is only asked to come forward. The encoded form keeps
    // the address on one line, as the protocol requires.
    return sendMessage(url.isEmpty() ? RaiseMessage : URLPrefix + url.toEncoded(), timeoutMs);
}

bool SingleInstance::forwardSyncRequest(int timeoutMs) const {
    return sendMessage(SyncMessage, timeoutMs);
}

// Asks the kernel which user is behind the other end of the connected socket. A failed query
// counts as a stranger, so nothing is sent in doubt.
bool SingleInstance::peerIsOurUser(const QLocalSocket& socket) const {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        qWarning("Cannot tell who listens on %s: %s", qPrintable(m_serverName), strerror(errno));
        return false;
    }
    if (peer.uid != ::getuid()) {
        qWarning("%s is held by another user (uid %u): nothing handed over.", qPrintable(m_serverName),
                 unsigned(peer.uid));
        return false;
    }
    return true;
}

bool SingleInstance::sendMessage(const QByteArray& message, int timeoutMs) const {
    if (m_serverName.isEmpty())
        return false;
    // One deadline covers connecting, writing and waiting for the reply, so the steps share
    // `timeoutMs` rather than each getting it in full.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running process may still be starting up: try again until it listens.
    for (;;) {
        socket.connectToServer(m_serverName);
        // remainingTime falls to 0 at the deadline; qMax still grants 1 ms, so even a timeout of 0
        // makes one real attempt.
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return false;
        // The pause keeps the loop from spinning: when connections fail at once, a timeout of 200
        // ms allows about four tries.
        QThread::msleep(50);
    }
    // Must come before the write, since the message may hold an address meant only for our own
    // process.
    if (!peerIsOurUser(socket))
        return false;
    socket.write(message + '\n');
    if (!socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    // The reply may come in pieces, so it waits for a full line; a timeout or a closed connection
    // ends in false.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    // Both sides are trimmed because readLine keeps the newline that ends the reply.
    return socket.readLine().trimmed() == Reply.trimmed();
}
