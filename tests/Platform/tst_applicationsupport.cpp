/*
 * Tests the making of the support folders and the recovery from store errors on a real temporary
 * directory. Each test works under its own name inside that directory, so what one leaves on disk
 * doesn't disturb the next. Opening a folder is replaced by a callback that only records the path,
 * and the recovery test compares that record with what it expects.
 */
#include "ApplicationSupport.h"

#include <QtTest>

class TestApplicationSupport : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Filled by the callback in support() and emptied by init(), which Qt Test runs before each
    // test and each data row, so a row sees only its own calls.
    QStringList m_openedFolders;

    // The callback captures this, so the returned object must not outlive the test object.
    ApplicationSupport support(const QString& folder) {
        return ApplicationSupport(folder, [this](const QString& path) {
            m_openedFolders << path;
            return true;
        });
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { m_openedFolders.clear(); }

    void createsTheSupportFolders() {
        // The parent "fresh" doesn't exist either, so the call has to make the whole path.
        const QString folder = m_dir.filePath(QStringLiteral("fresh/Skimlark"));
        QVERIFY(support(folder).createApplicationSupportFolders().isEmpty());
        for (const char* name : {"favicon", "images", "services"})
            QVERIFY(QFileInfo(folder + u'/' + QLatin1String(name)).isDir());
        // Running again finds them and reports nothing.
        QVERIFY(support(folder).createApplicationSupportFolders().isEmpty());
    }

    void aFileInPlaceOfAFolderIsReportedAndTheOthersAreMade() {
        const QString folder = m_dir.filePath(QStringLiteral("blocked"));
        QVERIFY(QDir().mkpath(folder));
        QFile images(folder + QStringLiteral("/images"));
        QVERIFY(images.open(QIODevice::WriteOnly));
        images.close();
        const QList<Error> errors = support(folder).createApplicationSupportFolders();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].domain(), QStringLiteral("YOUR_ERROR_DOMAIN"));
        QCOMPARE(errors[0].code(), 101);
        QCOMPARE(errors[0].localizedDescription(),
                 QStringLiteral("Expected a folder to store some data, found a file (%1).")
                     .arg(images.fileName()));
        QVERIFY(QFileInfo(folder + QStringLiteral("/favicon")).isDir());
        QVERIFY(QFileInfo(folder + QStringLiteral("/services")).isDir());
    }

    void aFolderThatCannotBeMadeIsReportedForEach() {
        // The application files "folder" is a file, so nothing can be made inside it.
        const QString notAFolder = m_dir.filePath(QStringLiteral("plain-file"));
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QList<Error> errors = support(notAFolder).createApplicationSupportFolders();
        // One error for each of favicon, images and services: a failure must not stop the attempts
        // that follow.
        QCOMPARE(errors.size(), 3);
        for (const Error& error : errors) {
            QCOMPARE(error.domain(), Error::CocoaErrorDomain);
            QCOMPARE(error.code(), 512);
            // The slash makes sure that the error names a path inside the folder, not the folder
            // itself.
            QVERIFY(error.userInfo().value(Error::FilePathKey).toString().startsWith(notAFolder + u'/'));
        }
    }

    void recoveryShowsTheStoreFolder_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("option");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<bool>("shown");
        // Option 0 opens the folder and option 1 doesn't, yet both count as handled. An unknown
        // code is neither handled nor shown, even with option 0.
        QTest::newRow("513, show") << 513 << 0 << true << true;
        QTest::newRow("9999, show") << 9999 << 0 << true << true;
        QTest::newRow("513, close") << 513 << 1 << true << false;
        QTest::newRow("9999, close") << 9999 << 1 << true << false;
        QTest::newRow("other code") << 134100 << 0 << false << false;
    }
    void recoveryShowsTheStoreFolder() {
        QFETCH(int, code);
        QFETCH(int, option);
        QFETCH(bool, handled);
        QFETCH(bool, shown);
        // This folder is never made; the path is only passed to the callback and compared.
        const QString folder = m_dir.filePath(QStringLiteral("store"));
        QCOMPARE(support(folder).attemptRecoveryFromError(Error(Error::CocoaErrorDomain, code), option),
                 handled);
        // At once: the process ends right after a failed store open.
        QCOMPARE(m_openedFolders, shown ? QStringList{folder} : QStringList());
    }
};

QTEST_GUILESS_MAIN(TestApplicationSupport)
#include "tst_applicationsupport.moc"
