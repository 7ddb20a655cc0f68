/*
 * Checks that the machine offers what the application needs: one test stores, reads and deletes a
 * keyring entry, the other loads a page in the web engine and asks it a question by script. Both
 * turn asynchronous answers into sequential steps by running the event loop until a signal or flag
 * arrives or a time limit passes. The keyring steps build on each other, each working on the entry
 * the last one left.
 */
#include "TestServices.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <unistd.h>
#include <qt6keychain/keychain.h>

class TestEnvironment : public QObject {
    Q_OBJECT

    // Runs one keychain job to its end and gives its error code.
    static QKeychain::Error run(QKeychain::Job* job) {
        // The job must outlive its finished signal, because error() is read after the wait; the
        // delete below takes the place of auto-deletion.
        job->setAutoDelete(false);
        QSignalSpy done(job, &QKeychain::Job::finished);
        job->start();
        if (!done.wait(20000))
            return QKeychain::OtherError;
        const QKeychain::Error e = job->error();
        delete job;
        return e;
    }

private Q_SLOTS:
    void keyringStoresReadsAndDeletes() {
        SKIM_REQUIRE_SECRET_SERVICE();
        const QString service = QStringLiteral("com.corvalen.Skimlark.test");
        const QString key = QStringLiteral("environment-check");

        auto* write = new QKeychain::WritePasswordJob(service);
        write->setKey(key);
        write->setTextData(QStringLiteral("s3cret"));
        QCOMPARE(run(write), QKeychain::NoError);

        // This job does not go through run(), which would delete it before textData() could be
        // read.
        auto* read = new QKeychain::ReadPasswordJob(service);
        read->setAutoDelete(false);
        read->setKey(key);
        QSignalSpy readDone(read, &QKeychain::Job::finished);
        read->start();
        QVERIFY(readDone.wait(20000));
        QCOMPARE(read->error(), QKeychain::NoError);
        QCOMPARE(read->textData(), QStringLiteral("s3cret"));
        delete read;

        auto* remove = new QKeychain::DeletePasswordJob(service);
        remove->setKey(key);
        QCOMPARE(run(remove), QKeychain::NoError);

        // Reading the key again proves the entry is gone, not merely that the delete job reported
        // success.
        auto* missing = new QKeychain::ReadPasswordJob(service);
        missing->setKey(key);
        QCOMPARE(run(missing), QKeychain::EntryNotFound);
    }

    void webEngineRendersAndRunsScript() {
        QWebEngineView view;
        view.resize(400, 300);
        view.show();
        QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
        view.setHtml(QStringLiteral("<html><body><p id='p'>Hello</p></body></html>"));
        const bool finished = loaded.wait(30000);
        SKIM_REQUIRE_SERVICE(finished, "The web engine");
        // The wait shows only that loading ended; the signal's argument says whether it succeeded.
        QCOMPARE(loaded.first().first().toBool(), true);
        QVariant text;
        // The script's result comes in a callback on a later turn of the event loop, so the flag
        // tells "not answered yet" from an empty answer.
        bool answered = false;
        view.page()->runJavaScript(QStringLiteral("document.getElementById('p').textContent"),
                                   [&](const QVariant& v) {
                                       text = v;
                                       answered = true;
                                   });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        QCOMPARE(text.toString(), QStringLiteral("Hello"));
    }
};

int main(int argc, char** argv) {
    // The web engine refuses a sandbox as root; tests run as root on CI.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    TestEnvironment t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_environment.moc"
