/*
 * Turns QtKeychain's asynchronous jobs into calls that block. run() first checks that a keyring
 * can be reached, then queues a block on one long-lived thread and sleeps on a semaphore. On that
 * thread the block builds and starts the job, and the job's finished signal has replyFor()
 * translate the outcome and wake the caller. Both sides share one reference-counted record, so
 * either may be done with it first.
 */
#include "KeychainThread.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLibrary>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

constexpr int DefaultTimeout = 30000;
std::atomic<int> g_timeout{DefaultTimeout};

const QString SecretsName = QStringLiteral("org.freedesktop.secrets");

// Owned by both run() and the job's finished handler: when the caller has given up waiting, a late
// answer still lands in live memory. The reply is written before done is released and read only
// after it is acquired, so it needs no lock.
struct Pending {
    QSemaphore done;
    KeychainThread::Reply reply;
};

// A locked collection answers a lookup with "not found"; ask the default collection itself so a
// locked keyring is never taken for a missing secret.
bool defaultCollectionLocked() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        SecretsName, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    // This runs on the keychain thread while the caller still waits, so up to 5 seconds here come
    // out of the caller's own timeout.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    // Without a usable answer the collection counts as unlocked, and the status the job itself
    // gave stands.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return false;
    // Properties.Get wraps its result in a D-Bus variant, so there are two layers to open before
    // the boolean.
    return answer.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

KeychainThread::Reply replyFor(KeychainThread::Action action, QKeychain::Job* job) {
    KeychainThread::Reply reply;
    reply.message = job->errorString();
    switch (job->error()) {
    case QKeychain::NoError:
        reply.status = KeychainThread::Status::Ok;
        reply.message.clear();
        // Only a Read action created a ReadPasswordJob, so this test is what makes the static cast
        // valid.
        if (action == KeychainThread::Action::Read)
            reply.data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
        break;
    case QKeychain::EntryNotFound:
        reply.status =
            defaultCollectionLocked() ? KeychainThread::Status::Locked : KeychainThread::Status::NotFound;
        break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        reply.status =
            defaultCollectionLocked() ? KeychainThread::Status::Locked : KeychainThread::Status::AccessDenied;
        break;
    default: {
        // The service may have gone away since run() checked it. Asking again separates that case,
        // with its readable reason, from a plain failure that keeps the job's own text.
        const QString problem = KeychainThread::preflightProblem();
        if (!problem.isEmpty()) {
            reply.status = KeychainThread::Status::NoService;
            reply.message = problem;
        } else {
            reply.status = KeychainThread::Status::Failed;
        }
        break;
    }
    }
    return reply;
}

} // namespace

struct KeychainThread::Private {
    QThread thread;
    QObject* context = nullptr; // lives on the thread; jobs are started from its queue
};

KeychainThread& KeychainThread::instance() {
    static KeychainThread keychain;
    return keychain;
}

KeychainThread::KeychainThread() : d(new Private) {
    d->thread.setObjectName(QStringLiteral("Keychain"));
    // Created without a parent, because moveToThread() refuses an object that has one.
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();
}

KeychainThread::~KeychainThread() {
    // The loop must end and the thread be joined before the context is deleted, or a block could
    // still be running against it. A QThread must not be destroyed while it runs either.
    d->thread.quit();
    d->thread.wait();
    // Deleted here, not by deleteLater: at exit the ended thread has no loop left to run it.
    delete d->context;
    delete d;
}

void KeychainThread::post(std::function<void()> block) {
    QMetaObject::invokeMethod(d->context, std::move(block), Qt::QueuedConnection);
}

int KeychainThread::answerTimeout() {
    return g_timeout.load();
}

void KeychainThread::setAnswerTimeout(int milliseconds) {
    g_timeout.store(milliseconds > 0 ? milliseconds : DefaultTimeout);
}

QString KeychainThread::preflightProblem() {
    // Version 0 asks for the runtime library, libsecret-1.so.0. The load is tried once per
    // process, while the bus checks below are made on each call, so a keyring started later is
    // found.
    static const bool libsecret = QLibrary(QStringLiteral("secret-1"), 0).load();
    if (!libsecret)
        return QStringLiteral(
            "The Secret Service library (libsecret) is not installed, so Skimlark cannot keep "
            "account passwords. Install libsecret and a keyring such as GNOME Keyring or "
            "KWallet, then try again.");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return QStringLiteral("No D-Bus session bus is running, so Skimlark cannot reach a keyring to keep "
                              "account passwords. Log in to a desktop session, then try again.");
    // A keyring that is not running yet still passes if D-Bus can start it on demand.
    if (!bus.interface()->isServiceRegistered(SecretsName).value() &&
        !bus.interface()->activatableServiceNames().value().contains(SecretsName))
        return QStringLiteral(
            "No keyring answers on this desktop (the Secret Service org.freedesktop.secrets "
            "is not running), so Skimlark cannot keep account passwords. Start a keyring "
            "such as GNOME Keyring or KWallet, then try again.");
    return QString();
}

KeychainThread::Reply KeychainThread::run(Action action, const QString& service, const QString& key,
                                          const QByteArray& data) {
    // Waiting here would block the very loop that has to run the job, so the call returns at once
    // with Reply's default status, Failed.
    if (QThread::currentThread() == &d->thread) {
        Reply reply;
        reply.message = QStringLiteral("A keychain call was made from the keychain thread itself.");
        return reply;
    }
    const QString problem = preflightProblem();
    if (!problem.isEmpty()) {
        Reply reply;
        reply.status = Status::NoService;
        reply.message = problem;
        return reply;
    }
    auto pending = std::make_shared<Pending>();
    // Everything is captured by value, since the caller may have timed out and returned before the
    // block runs.
    post([pending, action, service, key, data] {
        QKeychain::Job* job = nullptr;
        switch (action) {
        case Action::Read:
            job = new QKeychain::ReadPasswordJob(service);
            break;
        case Action::Write: {
            auto* write = new QKeychain::WritePasswordJob(service);
            write->setBinaryData(data);
            job = write;
            break;
        }
        case Action::Delete:
            job = new QKeychain::DeletePasswordJob(service);
            break;
        }
        job->setKey(key);
        job->setInsecureFallback(false); // never keep a secret in the clear
        job->setAutoDelete(true);
        // Connected before start() so that the end of the job cannot be missed.
        QObject::connect(job, &QKeychain::Job::finished, job, [pending, action](QKeychain::Job* finished) {
            pending->reply = replyFor(action, finished);
            pending->done.release();
        });
        job->start();
    });
    // The time spent queued behind earlier jobs counts too. A timeout does not cancel the job: a
    // write or delete may still take effect after TimedOut was returned.
    if (!pending->done.tryAcquire(1, answerTimeout())) {
        Reply reply;
        reply.status = Status::TimedOut;
        // Dividing by 1000.0 keeps fractions: 30000 reads as 30, 1500 as 1.5.
        reply.message =
            QStringLiteral("The keyring did not answer within %1 seconds. Check that the keyring is "
                           "unlocked and responding, then try again.")
                .arg(answerTimeout() / 1000.0);
        return reply;
    }
    return pending->reply;
}
