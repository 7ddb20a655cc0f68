#include "AFHTTPClient.h"
#include "FakeHttpServer.h"

#include <QProcess>
#include <QSslSocket>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <openssl/crypto.h>

// A program that used TLS ends without OpenSSL's own clean-up at exit. A thread that used TLS (the
// access manager's, which ends as the application object goes; a test server's) still releases its
// OpenSSL state after a wait for it has returned; that clean-up then freed the same memory beside it
// and corrupted the heap as the program ended, now and then. Each row starts a process whose first
// use of TLS is one of the ways in; its last exit handler, registered before OpenSSL could register
// one, reports whether OpenSSL had been cleaned up by then.

namespace {

constexpr const char* FirstUseVariable = "SKIMLARK_TLS_FIRST_USE";
constexpr int TlsCleanedUp = 3;
constexpr int RequestUnexpected = 2;

void checkTlsStateKept() {
    // OpenSSL refuses to start again once cleaned up; started and kept, this changes nothing.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
        std::fputs("OpenSSL was cleaned up at exit\n", stderr);
        std::_Exit(TlsCleanedUp);
    }
}

// One request over TLS that the client refuses (a server nothing trusts) or that finds nothing
// listening; the access manager's thread then holds OpenSSL state until the application goes.
int runChild(const QString& firstUse) {
    std::atexit(checkTlsStateKept);
    Error error;
    if (firstUse == u"network layer") {
        AFHTTPClient client(
            QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(FakeHttpServer::closedPort())));
        client.synchronouslyGetPath(QStringLiteral("secure"), {}, 30, nullptr, &error);
        if (error.code() != -1004)
            return RequestUnexpected;
    } else {
        FakeHttpServer server(FakeHttpServer::Tls::SelfSigned);
        AFHTTPClient client(server.url());
        client.synchronouslyGetPath(QStringLiteral("secure"), {}, 30, nullptr, &error);
        if (error.code() != -1202)
            return RequestUnexpected;
    }
    // Qt's TLS is loaded now in any case.
    return QSslSocket::supportsSsl() ? 0 : RequestUnexpected;
}

} // namespace

class TestNetworkExit : public QObject {
    Q_OBJECT
private slots:
    void tlsStateKeptUntilExit_data() {
        QTest::addColumn<QString>("firstUse");
        QTest::newRow("the network layer's request") << "network layer";
        QTest::newRow("a TLS test server") << "test server";
    }

    void tlsStateKeptUntilExit() {
        QFETCH(QString, firstUse);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(FirstUseVariable), firstUse);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray errors = child.readAllStandardError();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(QStringLiteral("child ended with %1: %2")
                                                       .arg(child.exitCode())
                                                       .arg(QString::fromLocal8Bit(errors))));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(FirstUseVariable))
        return runChild(qEnvironmentVariable(FirstUseVariable));
    TestNetworkExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkexit.moc"
