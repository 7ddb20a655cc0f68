#include "TestServices.h"
#include "ApplicationSupport.h"

#include <QtDBus>
#include <QtTest>

namespace {

// Stands in for the desktop's file manager on the session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) { shown += uris; }
};

const QString FileManagerName = QStringLiteral("org.freedesktop.FileManager1");

} // namespace

class TestApplicationSupport : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    FakeFileManager m_fileManager;
    QStringList m_openedFolders;
    bool m_bus = false;

    ApplicationSupport support(const QString& folder) {
        return ApplicationSupport(folder, [this](const QString& path) {
            m_openedFolders << path;
            return true;
        });
    }
    QDBusConnection fakeConnection() {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("fake-file-manager"));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_bus = QDBusConnection::sessionBus().isConnected();
        if (!m_bus && testservices::onCI())
            QFAIL("CI=true but no D-Bus session bus: run the tests inside dbus-run-session");
        if (!m_bus)
            return;
        QDBusConnection connection = fakeConnection();
        QVERIFY(connection.isConnected());
        QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY2(connection.registerService(FileManagerName),
                 "another file manager owns the name on this bus");
    }
    void init() {
        m_openedFolders.clear();
        m_fileManager.shown.clear();
    }

    void createsTheSupportFolders() {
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
        QCOMPARE(errors.size(), 3);
        for (const Error& error : errors) {
            QCOMPARE(error.domain(), Error::CocoaErrorDomain);
            QCOMPARE(error.code(), 512);
            QVERIFY(error.userInfo().value(Error::FilePathKey).toString().startsWith(notAFolder + u'/'));
        }
    }

    void recoveryRevealsTheStoreFile_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("option");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<bool>("revealed");
        QTest::newRow("513, reveal") << 513 << 0 << true << true;
        QTest::newRow("9999, reveal") << 9999 << 0 << true << true;
        QTest::newRow("513, close") << 513 << 1 << true << false;
        QTest::newRow("9999, close") << 9999 << 1 << true << false;
        QTest::newRow("other code") << 134100 << 0 << false << false;
    }
    void recoveryRevealsTheStoreFile() {
        QFETCH(int, code);
        QFETCH(int, option);
        QFETCH(bool, handled);
        QFETCH(bool, revealed);
        const QString folder = m_dir.filePath(QStringLiteral("store"));
        const QString storeFile = folder + QStringLiteral("/Skimlark.storedata");
        QCOMPARE(support(folder).attemptRecoveryFromError(Error(Error::CocoaErrorDomain, code), option),
                 handled);
        if (!m_bus) {
            QCOMPARE(m_openedFolders, revealed ? QStringList{folder} : QStringList());
            return;
        }
        if (revealed)
            QTRY_COMPARE(m_fileManager.shown, QStringList{QUrl::fromLocalFile(storeFile).toString()});
        else
            QTest::qWait(50);
        QCOMPARE(m_fileManager.shown.size(), revealed ? 1 : 0);
        QVERIFY(m_openedFolders.isEmpty());
    }

    void withoutAFileManagerTheFolderIsOpened() {
        const QString folder = m_dir.filePath(QStringLiteral("store"));
        if (m_bus) {
            const QStringList activatable =
                QDBusConnection::sessionBus().interface()->activatableServiceNames().value();
            if (activatable.contains(FileManagerName))
                QSKIP("a file manager can be started on this bus");
            QVERIFY(fakeConnection().unregisterService(FileManagerName));
        }
        support(folder).attemptRecoveryFromError(Error(Error::CocoaErrorDomain, 513), 0);
        QTRY_COMPARE(m_openedFolders, QStringList{folder});
        QVERIFY(m_fileManager.shown.isEmpty());
        if (m_bus)
            QVERIFY(fakeConnection().registerService(FileManagerName));
    }
};

QTEST_GUILESS_MAIN(TestApplicationSupport)
#include "tst_applicationsupport.moc"
