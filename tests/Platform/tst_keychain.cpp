/*
 * Stores, reads and deletes secrets through KSKeychain and KSKeychainQuery and checks the error
 * each failure gives. The executable has two roles: main either runs the tests or, when
 * keyringprocess names a child mode, runs one probe and prints its errors. The tests for a missing
 * or locked keyring start that child on a prepared desktop and parse what it printed. The other
 * tests call the keychain in this process, under accounts made afresh for each use.
 */
#include "Dispatch.h"
#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "KeychainThread.h"
#include "KeyringProcess.h"
#include "TestServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSemaphore>
#include <QtTest>
#include <cstdio>

namespace {

const QString Service = QStringLiteral("com.corvalen.Skimlark.test-keychain");

// Joins the tag, the process id and a counter, so "empty" in process 4242 may give "empty-4242-3".
// Tests and parallel runs therefore do not meet each other's items. The counter has no lock; the
// calls here are all made outside the blocks given to other threads.
QString uniqueAccount(const char* tag) {
    static int counter = 0;
    return QStringLiteral("%1-%2-%3")
        .arg(QLatin1String(tag))
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

// Runs a block on a worker thread and waits for it (the worker, not the test, blocks on the keyring).
void onWorker(const std::function<void()>& block) {
    DispatchQueue worker(QStringLiteral("keychain-test-worker"));
    QSemaphore done;
    // The block and the semaphore are captured by reference, which holds because acquire() does
    // not return before the block has run.
    worker.async([&] {
        block();
        done.release();
    });
    done.acquire();
}

// Writes one line per result, such as "read=5|text", which keyringprocess::parse turns into a code
// and a text under that name. The names must match those the tests look up.
void printError(const char* what, const Error& error) {
    std::printf("%s=%d|%s\n", what, error.code(), qPrintable(error.localizedRecoverySuggestion()));
}

// What the child reports from a desktop without a keyring, or with a locked one.
int runChild(const QString& mode) {
    // Failures are the child's result, not a reason to exit with another code: it returns 0 on
    // every path and leaves the judgement to the parent.
    Error writeError, readError;
    if (mode == QLatin1String("locked")) {
        if (!KSKeychain::setPassword(QStringLiteral("kept"), Service, QStringLiteral("locked"),
                                     &writeError)) {
            printError("setup", writeError);
            return 0;
        }
        // The item is saved first and the keyring locked afterwards, so the read meets an item
        // that exists but cannot be opened. The call blocks until the service replies or the call
        // fails, which keeps the read behind it.
        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath>{
            QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
        QDBusConnection::sessionBus().call(lock);
        const QString value = KSKeychain::passwordForService(Service, QStringLiteral("locked"), &readError);
        printError("read", readError);
        std::printf("value=%s\n", qPrintable(value));
        return 0;
    }
    // The read is tried even when the write failed, because the parent expects a line for both.
    // The return values are dropped since the errors carry the outcome.
    KSKeychain::setPassword(QStringLiteral("s3cret"), Service, QStringLiteral("probe"), &writeError);
    KSKeychain::passwordForService(Service, QStringLiteral("probe"), &readError);
    printError("write", writeError);
    printError("read", readError);
    return 0;
}

} // namespace

class TestKeychain : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void badArgumentsChangeNothing_data();
    void badArgumentsChangeNothing();
    void emptySecretReadsAsAbsent();
    void unansweredCallFailsClearly();
    void noKeyringGivesClearError_data();
    void noKeyringGivesClearError();
    void lockedKeyringIsNotAbsent();
};

void TestKeychain::roundTrip_data() {
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("GUI thread") << false;
    QTest::newRow("worker thread") << true;
}

void TestKeychain::roundTrip() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, fromWorker);
    const QString account = uniqueAccount("round-trip");
    // A failed check returns from this lambda only. That still ends the test, as nothing follows
    // the call to it.
    auto body = [&] {
        Error error;
        QVERIFY(KSKeychain::setPassword(QStringLiteral("first"), Service, account, &error));
        // Saving again under the same service and account must replace the first value, and the
        // non-ASCII letter must come back unchanged.
        QVERIFY2(KSKeychain::setPassword(QStringLiteral("zweite \u00e9"), Service, account, &error),
                 qPrintable(error.debugDescription()));
        QCOMPARE(KSKeychain::passwordForService(Service, account, &error), QStringLiteral("zweite \u00e9"));
        QVERIFY(KSKeychain::deletePasswordForService(Service, account, &error));

        // Fresh error objects, so the codes checked can only come from these calls and not from an
        // earlier one.
        Error missing;
        QVERIFY(KSKeychain::passwordForService(Service, account, &missing).isNull());
        QCOMPARE(missing.domain(), KSKeychainQuery::ErrorDomain);
        QCOMPARE(missing.code(), int(KSKeychainQuery::ItemNotFound));
        Error deleteMissing;
        QVERIFY(!KSKeychain::deletePasswordForService(Service, account, &deleteMissing));
        QCOMPARE(deleteMissing.code(), int(KSKeychainQuery::ItemNotFound));
    };
    if (fromWorker)
        onWorker(body);
    else
        body();
}

// Each row leaves out one attribute and sets the others: "save without data" has a service and an
// account but no password.
void TestKeychain::badArgumentsChangeNothing_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("noService");
    QTest::addColumn<bool>("noAccount");
    QTest::addColumn<bool>("noData");
    QTest::newRow("save without service") << "save" << true << false << false;
    QTest::newRow("save without account") << "save" << false << true << false;
    QTest::newRow("save without data") << "save" << false << false << true;
    QTest::newRow("fetch without account") << "fetch" << false << true << false;
    QTest::newRow("delete without service") << "delete" << true << false << false;
}

void TestKeychain::badArgumentsChangeNothing() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(QString, call);
    QFETCH(bool, noService);
    QFETCH(bool, noAccount);
    QFETCH(bool, noData);
    const QString account = uniqueAccount("bad-arguments");
    KSKeychainQuery query;
    if (!noService)
        query.setService(Service);
    if (!noAccount)
        query.setAccount(account);
    if (!noData)
        query.setPassword(QStringLiteral("value"));
    Error error;
    // Anything but "save" and "fetch" runs the delete, so a misspelt call in a row would test the
    // wrong operation.
    const bool ok = call == QLatin1String("save")    ? query.save(&error)
                    : call == QLatin1String("fetch") ? query.fetch(&error)
                                                     : query.deleteItem(&error);
    QVERIFY(!ok);
    QCOMPARE(error.domain(), KSKeychainQuery::ErrorDomain);
    QCOMPARE(error.code(), int(KSKeychainQuery::BadArguments));
    // The empty string is a name, not a missing one, so nothing may have been stored under it either.
    Error readError;
    QVERIFY(KSKeychain::passwordForService(Service, account, &readError).isNull());
    QCOMPARE(readError.code(), int(KSKeychainQuery::ItemNotFound));
}

// An empty secret is stored as an item, so the fetch succeeds, yet the password it yields is null.
// A missing item differs in that it fails with ItemNotFound.
void TestKeychain::emptySecretReadsAsAbsent() {
    SKIM_REQUIRE_SECRET_SERVICE();
    const QString account = uniqueAccount("empty");
    Error error;
    QVERIFY(KSKeychain::setPassword(QStringLiteral(""), Service, account, &error));
    KSKeychainQuery query;
    query.setService(Service);
    query.setAccount(account);
    QVERIFY2(query.fetch(&error), qPrintable(error.debugDescription()));
    QVERIFY(query.password().isNull());
    QVERIFY(KSKeychain::deletePasswordForService(Service, account));
}

void TestKeychain::unansweredCallFailsClearly() {
    SKIM_REQUIRE_SECRET_SERVICE();
    // Holds the keychain thread so the call cannot be answered.
    QSemaphore held, release;
    // Two semaphores order the threads: held tells the test that the block occupies the keychain
    // thread, and release lets that thread go on. No check stands between the post and
    // release.release(), since a failing one would return and leave the thread blocked.
    KeychainThread::instance().post([&] {
        held.release();
        release.acquire();
    });
    held.acquire();
    KeychainThread::setAnswerTimeout(200);
    Error error;
    const QString value = KSKeychain::passwordForService(Service, uniqueAccount("stalled"), &error);
    // Put back before the later calls, which would otherwise have only 200 to be answered in.
    KeychainThread::setAnswerTimeout(0);
    release.release();
    QVERIFY(value.isNull());
    QCOMPARE(error.code(), int(KSKeychainQuery::NotAvailable));
    QVERIFY2(error.localizedRecoverySuggestion().contains(QLatin1String("did not answer")),
             qPrintable(error.localizedRecoverySuggestion()));
    // The thread serves the next call once it is free again.
    const QString account = uniqueAccount("after-stall");
    QVERIFY(KSKeychain::setPassword(QStringLiteral("v"), Service, account, &error));
    QVERIFY(KSKeychain::deletePasswordForService(Service, account));
}

// The desktop travels as an int, a type QTest columns take without a metatype declaration, and is
// cast back in the test.
void TestKeychain::noKeyringGivesClearError_data() {
    QTest::addColumn<int>("desktop");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no session bus") << int(keyringprocess::Desktop::NoSessionBus) << "No D-Bus session bus";
    QTest::newRow("no Secret Service")
        << int(keyringprocess::Desktop::NoSecretService) << "org.freedesktop.secrets is not running";
}

void TestKeychain::noKeyringGivesClearError() {
    QFETCH(int, desktop);
    QFETCH(QString, reason);
    bool ok = false;
    const auto found = keyringprocess::parse(
        keyringprocess::run(keyringprocess::Desktop(desktop), QStringLiteral("probe"), &ok));
    QVERIFY(ok);
    // The write and the read must each report NotAvailable and name the cause, so neither may pass
    // for a missing item.
    for (const char* what : {"write", "read"}) {
        QVERIFY2(found.contains(QLatin1String(what)), what);
        QCOMPARE(found.value(QLatin1String(what)).first, int(KSKeychainQuery::NotAvailable));
        QVERIFY2(found.value(QLatin1String(what)).second.contains(reason),
                 qPrintable(found.value(QLatin1String(what)).second));
    }
}

// A caller that took a locked keyring for an absent item could treat a stored secret as lost, so
// the two need different codes.
void TestKeychain::lockedKeyringIsNotAbsent() {
    SKIM_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty(),
                         "gnome-keyring-daemon");
    bool ok = false;
    const QByteArray output =
        keyringprocess::run(keyringprocess::Desktop::LockedKeyring, QStringLiteral("locked"), &ok);
    QVERIFY2(ok, output.constData());
    const auto found = keyringprocess::parse(output);
    // If the child could not save its item, it printed a "setup" line and no "read" line. The test
    // then stops here and shows that output.
    QVERIFY2(found.contains(QStringLiteral("read")), output.constData());
    QCOMPARE(found.value(QStringLiteral("read")).first, int(KSKeychainQuery::InteractionNotAllowed));
    QVERIFY(found.value(QStringLiteral("read")).second.contains(QLatin1String("Unlock your keyring")));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The mode is asked for before any test runs; otherwise the child would run the whole suite
    // and start children of its own.
    const QString mode = keyringprocess::childMode();
    if (!mode.isEmpty())
        return runChild(mode);
    TestKeychain t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_keychain.moc"
