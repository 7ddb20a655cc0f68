#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// The one thread that talks to the Secret Service. QtKeychain's jobs are asynchronous objects that
// need a running event loop of their own thread; running them all here lets any thread, the GUI
// thread included, wait for an answer without needing its own loop to turn. Every call waits at
// most answerTimeout() and then fails.
class KeychainThread {
public:
    enum class Status {
        Ok,
        NotFound,
        Locked,       // the collection is locked: a read said "not found" or access was refused
        NoService,    // no libsecret, no session bus, or nobody owns org.freedesktop.secrets
        AccessDenied, // a write or delete was refused
        TimedOut,
        Failed,
    };
    struct Reply {
        Status status = Status::Failed;
        QByteArray data;
        QString message; // what the keyring or the pre-flight check said
    };
    enum class Action { Read, Write, Delete };

    static KeychainThread& instance();

    // Runs one keychain job for the item (service, key) and waits for its answer.
    Reply run(Action action, const QString& service, const QString& key, const QByteArray& data = {});

    // Runs a block on the keychain thread, without waiting.
    void post(std::function<void()> block);

    static int answerTimeout();
    // Tests shorten the wait; 0 or less restores the 30 s default.
    static void setAnswerTimeout(int milliseconds);

    // Why no keyring can be reached, or an empty text when one can. Checked before every job, so
    // the user reads a clear reason instead of a D-Bus error after a long wait.
    static QString preflightProblem();

    ~KeychainThread();

private:
    KeychainThread();
    struct Private;
    Private* d;
};
