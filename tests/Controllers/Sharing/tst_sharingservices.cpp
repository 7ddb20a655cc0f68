/*
 * Checks how the registry of sharing targets is stored and read back: plain state in the "Sharing"
 * setting, credentials in one keyring item per target. The program plays two roles. Normally
 * main() runs the tests; when withoutAKeyring() starts it again in a desktop without a keyring,
 * main() sees a child mode and runChild() prints lines of the form name=number|text, which the
 * parent parses and compares. The tests use one keyring service name in common, so cleanup()
 * removes the targets' items after each of them.
 */
#include "FakePinboardServer.h"
#include "KSKeychainQuery.h"
#include "KeyringProcess.h"
#include "LogCapture.h"
#include "NotificationCenter.h"
#include "SharingFixture.h"
#include "SharingTargets.h"
#include "SharingWindowController.h"
#include "TestServices.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <cstdio>

namespace {

// The order is not numeric, 10 stands before 8, and 2 and 4 belong to no target. The names in
// registryOrderAndTypes_data() run parallel to this list, so a new target has to be added at the
// same position in both.
const QList<quint64> RegistryOrder = {0, 1, 3, 5, 6, 7, 10, 8, 9, 11, 12, 13, 14};
// Kept in alphabetical order, because settingsTable() compares it with a sorted list of keys.
const QStringList EntryKeys = {QStringLiteral("enabled"), QStringLiteral("password"), QStringLiteral("secret"),
                               QStringLiteral("shortcut"), QStringLiteral("token"), QStringLiteral("username")};

// What a child in a desktop without a keyring reports.
int runChild(const QString& mode) {
    SettingsFolder home;
    // Set up before any registry exists, so that whatever is logged while one is built or saved is
    // caught.
    LogCapture log;
    if (mode == QLatin1String("startup")) {
        // Settings as a previous start left them, no one logged in.
        UserDefaults::setStandardUserDefaultsFile(QDir(home.path()).filePath(QStringLiteral("a.ini")));
        // The first registry writes the entries, and the second one, made over the same settings,
        // has to read them as a later start would.
        SharingServices first(UserDefaults::standardUserDefaults());
        const bool savedFirst = first.saveServices();
        SharingServices registry(UserDefaults::standardUserDefaults());
        int asked = 0;
        for (SharingService* service : registry.services()) {
            // One number carries two counts, the targets that ask for a login and those that can
            // be shown; the parent compares the sum.
            asked += service->isAuthenticationRequired() ? 1 : 0;
            asked += service->canVisible() ? 1 : 0;
        }
        const bool saved = registry.saveServices();
        std::printf("saved=%d|%d\n", savedFirst && saved ? 1 : 0, asked);
        std::printf("keyringLogged=%d|%s\n", log.text().contains(QLatin1String("keyring")) ? 1 : 0,
                    qPrintable(log.text().left(200)));
        return 0;
    }
    // A Pinboard login through the share sheet.
    FakePinboardServer fake;
    UserDefaults::setStandardUserDefaultsFile(QDir(home.path()).filePath(QStringLiteral("b.ini")));
    // The address has to be in the settings before the login below, which would otherwise not go
    // to the fake.
    UserDefaults::standardUserDefaults().setObject(fake.baseURL().toString(), QStringLiteral("PinboardBaseURL"));
    SharingServices registry(UserDefaults::standardUserDefaults());
    SharingWindowController sheet(SharingItem{QStringLiteral("https://larks.example/a"), QStringLiteral("A"), {}, {},
                                              {}, sharingtype::Pinboard},
                                  registry, nullptr);
    sheet.show();
    sheet.window()->findChild<QLineEdit*>(QStringLiteral("usernameTextField"))->setText(FakePinboardServer::Username);
    sheet.window()->findChild<QLineEdit*>(QStringLiteral("passwordTextField"))->setText(FakePinboardServer::Password);
    sheet.acceptClicked();
    auto* error = sheet.window()->findChild<QLabel*>(QStringLiteral("errorTextField"));
    // The right name and password are typed, so the error is expected from the keyring and not
    // from the service. The time limit lets the child print its lines even if no error shows up.
    const bool ended = QTest::qWaitFor([&] { return !error->isHidden(); }, 30000);
    std::printf("ended=%d|\n", ended ? 1 : 0);
    // Read from disk rather than through UserDefaults, so a token that had been written out in the
    // clear would be found.
    QFile settings(UserDefaults::standardUserDefaults().fileName());
    settings.open(QIODevice::ReadOnly);
    const QByteArray text = settings.readAll();
    std::printf("sheet=%d|%s\n", int(sheet.visibleView()), qPrintable(error->text()));
    // The number tells about the file and the text about memory: the token must be absent from
    // both after the failed login.
    std::printf("tokenInSettings=%d|%s\n", text.contains(FakePinboardServer::Token.toUtf8()) ? 1 : 0,
                qPrintable(registry.serviceForSharingServiceType(sharingtype::Pinboard)->token()));
    std::printf("loggedIn=%d|%s\n",
                registry.serviceForSharingServiceType(sharingtype::Pinboard)->canResetService() ? 1 : 0,
                qPrintable(registry.serviceForSharingServiceType(sharingtype::Pinboard)->username()));
    return 0;
}

} // namespace

// The registry of sharing targets: the "Sharing" setting it reads and writes, and the credentials
// it keeps in the keyring instead.
class TestSharingServices : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row, failed ones included. Most
    // targets have no item at that point, so removing a missing one has to be harmless.
    void cleanup() {
        for (quint64 type : RegistryOrder)
            SharingFixture::removeKeyringItem(SharingService::stringForSharingType(type));
    }

    void registryOrderAndTypes_data() {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QString>("typeString");
        const char* names[] = {"instapaper", "pocket", "pinboard", "twitter", "facebook", "buffer", "readinglist",
                               "messages", "mail", "evernote", "copylink", "browser", "chrome"};
        for (int i = 0; i < RegistryOrder.size(); ++i)
            QTest::addRow("%s", names[i]) << RegistryOrder[i] << QString::fromLatin1(names[i]);
        // 2 and 4 are gaps within the range of types, 15 and 10000 lie beyond it. These rows
        // expect an empty name and no service.
        for (quint64 missing : {2, 4, 15, 10000})
            QTest::addRow("no target %llu", missing) << missing << QString();
    }
    void registryOrderAndTypes() {
        QFETCH(quint64, type);
        QFETCH(QString, typeString);
        SharingFixture f;
        QList<quint64> order;
        for (SharingService* service : f.registry->services())
            order << service->sharingServiceType();
        QCOMPARE(order, RegistryOrder);
        QCOMPARE(SharingService::stringForSharingType(type), typeString);
        SharingService* service = f.service(type);
        // Name and target have to agree: a type has a service exactly when it has a name.
        QCOMPARE(service != nullptr, !typeString.isEmpty());
        if (service)
            QCOMPARE(service->stringForSharingType(), typeString);
    }

    // What a stored entry makes of a target, and the entry the next save writes for it.
    void settingsTable_data() {
        QTest::addColumn<QVariant>("stored"); // the "Sharing" setting; invalid: none
        QTest::addColumn<quint64>("type");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QVariantMap>("shortcut");
        const QVariantMap key{{QStringLiteral("keyCode"), 35}, {QStringLiteral("modifierFlags"), 1048576}};
        QTest::newRow("nothing stored, available") << QVariant() << quint64(sharingtype::Pinboard) << true << true
                                                   << QString() << QVariantMap();
        // Being enabled and being visible are separate: the target keeps its enabled state
        // although this desktop cannot offer it.
        QTest::newRow("nothing stored, not on this desktop")
            << QVariant() << quint64(sharingtype::Twitter) << true << false << QString() << QVariantMap();
        QTest::newRow("enabled NO hides it")
            << QVariant(QVariantMap{{QStringLiteral("mail"), QVariantMap({{QStringLiteral("enabled"), false}})}})
            << quint64(sharingtype::Mail) << false << false << QString() << QVariantMap();
        // A missing "enabled" counts as true, so an entry with other keys alone does not switch
        // the target off.
        QTest::newRow("no enabled key keeps it on")
            << QVariant(QVariantMap{{QStringLiteral("mail"), QVariantMap({{QStringLiteral("username"), QString()}})}})
            << quint64(sharingtype::Mail) << true << true << QString() << QVariantMap();
        QTest::newRow("user and shortcut read back")
            << QVariant(QVariantMap{{QStringLiteral("pinboard"),
                                     QVariantMap({{QStringLiteral("username"), QStringLiteral("pinner")},
                                            {QStringLiteral("enabled"), true},
                                            {QStringLiteral("shortcut"), key}})}})
            << quint64(sharingtype::Pinboard) << true << true << QStringLiteral("pinner") << key;
        // The token in the settings is ignored on reading, and the save further down overwrites it
        // with an empty string.
        QTest::newRow("a secret left in the clear is not taken")
            << QVariant(QVariantMap{{QStringLiteral("pinboard"),
                                     QVariantMap({{QStringLiteral("token"), QStringLiteral("plain-token")}})}})
            << quint64(sharingtype::Pinboard) << true << true << QString() << QVariantMap();
    }
    void settingsTable() {
        QFETCH(QVariant, stored);
        QFETCH(quint64, type);
        QFETCH(bool, enabled);
        QFETCH(bool, visible);
        QFETCH(QString, username);
        QFETCH(QVariantMap, shortcut);
        QVariantMap settings;
        if (stored.isValid()) {
            // Each row with stored settings also gets an entry that belongs to no target, which
            // the next save has to drop.
            QVariantMap withForeign = stored.toMap();
            withForeign.insert(QStringLiteral("foreign"), QVariantMap{{QStringLiteral("username"), QStringLiteral("x")}});
            settings.insert(SharingServices::SettingsKey, withForeign);
        }
        SharingFixture f(settings);
        SharingService* service = f.service(type);
        QCOMPARE(service->isEnabled(), enabled);
        QCOMPARE(service->canVisible(), visible);
        QCOMPARE(service->username(), username);
        QCOMPARE(service->shortcut(), shortcut);
        QVERIFY(service->token().isEmpty());
        // Reads as an implication: if the target can be reset, it must have a user name, since no
        // token is held here.
        QVERIFY(!service->canResetService() || !username.isEmpty());

        QVERIFY(f.registry->saveServices());
        const QVariantMap written = f.sharingSetting();
        QCOMPARE(written.size(), 13); // every target, the foreign entry dropped
        QVERIFY(!written.contains(QStringLiteral("foreign")));
        for (quint64 t : RegistryOrder) {
            const QVariantMap e = written.value(SharingService::stringForSharingType(t)).toMap();
            QStringList keys = e.keys();
            keys.sort();
            // An entry is written with all six keys even for a target without any state. The
            // secret ones are present but empty, whatever was stored before.
            QCOMPARE(keys, EntryKeys);
            for (const char* secret : {"password", "token", "secret"})
                QCOMPARE(e.value(QString::fromLatin1(secret)).toString(), QString());
        }
        const QVariantMap mine = written.value(service->stringForSharingType()).toMap();
        QCOMPARE(mine.value(QStringLiteral("enabled")).toBool(), enabled);
        QCOMPARE(mine.value(QStringLiteral("username")).toString(), username);
        QCOMPARE(mine.value(QStringLiteral("shortcut")).toMap(), shortcut);
        // Looks at the file itself, to show that the save has replaced the plain token on disk and
        // not just in memory.
        QVERIFY(!f.settingsText().contains("plain-token"));
    }

    // Secrets go to one keyring item per target; the next start finds them there, the settings
    // never hold them, and a save writes only what changed.
    void credentialsLiveInTheKeyring() {
        SKIM_REQUIRE_SECRET_SERVICE();
        SharingFixture f;
        SharingService* pinboard = f.service(sharingtype::Pinboard);
        SharingService* instapaper = f.service(sharingtype::Instapaper);
        pinboard->setUsername(QStringLiteral("pinner"));
        pinboard->setToken(QStringLiteral("pin-token-1"));
        instapaper->setUsername(QStringLiteral("reader"));
        instapaper->setToken(QStringLiteral("ip-token"));
        instapaper->setSecret(QStringLiteral("ip-secret"));
        Error error;
        QVERIFY2(f.registry->saveServices(&error), qPrintable(error.debugDescription()));
        const QByteArray text = f.settingsText();
        for (const char* secret : {"pin-token-1", "ip-token", "ip-secret"})
            QVERIFY2(!text.contains(secret), secret);
        // Searched with contains() because a target's secrets share one item: Instapaper's holds
        // its secret next to its token.
        QVERIFY(f.keyringItem(QStringLiteral("pinboard")).contains(QLatin1String("pin-token-1")));
        QVERIFY(f.keyringItem(QStringLiteral("instapaper")).contains(QLatin1String("ip-secret")));
        QVERIFY(f.keyringItem(QStringLiteral("pocket")).isNull());

        // The new registry starts with nothing in memory, so the secrets found below come from the
        // keyring. The pointers taken above belong to the replaced registry, which is why the
        // targets are fetched again.
        f.makeRegistry();
        QCOMPARE(f.service(sharingtype::Pinboard)->token(), QStringLiteral("pin-token-1"));
        QVERIFY(!f.service(sharingtype::Pinboard)->isAuthenticationRequired());
        QCOMPARE(f.service(sharingtype::Instapaper)->secret(), QStringLiteral("ip-secret"));
        QVERIFY(!f.service(sharingtype::Instapaper)->isAuthenticationRequired());

        // Unchanged: the save leaves the keyring alone (an item taken away stays away).
        f.removeKeyringItem(QStringLiteral("instapaper"));
        QVERIFY(f.registry->saveServices());
        QVERIFY(f.keyringItem(QStringLiteral("instapaper")).isNull());
        // Changed: written again.
        f.service(sharingtype::Pinboard)->setToken(QStringLiteral("pin-token-2"));
        QVERIFY(f.registry->saveServices());
        QVERIFY(f.keyringItem(QStringLiteral("pinboard")).contains(QLatin1String("pin-token-2")));
    }

    // A reset empties the entry's credentials and removes the keyring item.
    void clearedCredentials() {
        SKIM_REQUIRE_SECRET_SERVICE();
        SharingFixture f;
        SharingService* pocket = f.service(sharingtype::Pocket);
        pocket->setUsername(QStringLiteral("pocketeer"));
        pocket->setToken(QStringLiteral("pocket-token"));
        // Saved first, so that there is a keyring item for the reset to remove.
        QVERIFY(f.registry->saveServices());
        QVERIFY(pocket->canResetService());
        QVERIFY(!f.keyringItem(QStringLiteral("pocket")).isNull());

        QVERIFY(f.registry->reset(sharingtype::Pocket));
        QVERIFY(!pocket->canResetService());
        QVERIFY(pocket->isAuthenticationRequired());
        // The setting is read without another saveServices(), so reset() has to write the emptied
        // entry itself.
        const QVariantMap e = f.sharingSetting().value(QStringLiteral("pocket")).toMap();
        for (const char* key : {"username", "password", "token", "secret"}) {
            // An absent value would also convert to an empty string. Checking the type shows that
            // the key is present and holds one.
            QVERIFY2(e.value(QString::fromLatin1(key)).metaType().id() == QMetaType::QString, key);
            QCOMPARE(e.value(QString::fromLatin1(key)).toString(), QString());
        }
        Error error;
        QVERIFY(f.keyringItem(QStringLiteral("pocket"), &error).isNull());
        // A null result could also come from a failed lookup; the code tells that the item is
        // really gone.
        QCOMPARE(error.code(), int(KSKeychainQuery::ItemNotFound));
        // Built-in targets have nothing to log out of.
        QVERIFY(!f.service(sharingtype::Mail)->canResetService());
        QVERIFY(!f.registry->reset(sharingtype::Mail));
    }

    void changedNotificationFollowsTheWrite() {
        SharingFixture f;
        QVariantMap seen;
        // The setting is read inside the callback, so seen holds what had been written by the time
        // the notification arrived.
        const auto token = NotificationCenter::defaultCenter().addObserver(
            SharingServices::ChangedNotification, QVariant(), nullptr,
            [&](const Notification&) { seen = f.sharingSetting(); });
        f.service(sharingtype::Chrome)->setEnabled(false);
        QVERIFY(f.registry->saveServices());
        // The observer refers to local variables of this test, so it has to be gone before they
        // are.
        NotificationCenter::defaultCenter().removeObserver(token);
        QCOMPARE(seen.value(QStringLiteral("chrome")).toMap().value(QStringLiteral("enabled")).toBool(), false);
    }

    // In a desktop without a keyring: start-up asks nothing of it, and a login keeps nothing.
    void withoutAKeyring_data() {
        // The enum travels as an int, a type Qt Test can store in a column without registration,
        // and is cast back before use.
        QTest::addColumn<int>("desktop");
        QTest::newRow("no session bus") << int(keyringprocess::Desktop::NoSessionBus);
        QTest::newRow("no Secret Service") << int(keyringprocess::Desktop::NoSecretService);
    }
    void withoutAKeyring() {
        QFETCH(int, desktop);
        bool ok = false;
        const auto startup = keyringprocess::parse(
            keyringprocess::run(keyringprocess::Desktop(desktop), QStringLiteral("startup"), &ok));
        // Checked before the values, because a name missing from the output would read as 0 and
        // empty text, which is also what several comparisons expect.
        QVERIFY(ok);
        QCOMPARE(startup.value(QStringLiteral("saved")).first, 1);
        QCOMPARE(startup.value(QStringLiteral("saved")).second, QStringLiteral("12")); // 4 logins asked for, 8 targets shown
        QCOMPARE(startup.value(QStringLiteral("keyringLogged")).first, 0);

        const auto login = keyringprocess::parse(
            keyringprocess::run(keyringprocess::Desktop(desktop), QStringLiteral("login"), &ok));
        QVERIFY(ok);
        // The sheet stays on its login view with the keyring's own words.
        QCOMPARE(login.value(QStringLiteral("sheet")).first, int(SharingWindowController::LoginView));
        const QString shown = login.value(QStringLiteral("sheet")).second;
        QVERIFY2(!shown.isEmpty() && shown != QLatin1String("Authentication failed"), qPrintable(shown));
        // Not in the settings file, and on the next line not in memory either: a login that the
        // keyring cannot keep is dropped altogether.
        QCOMPARE(login.value(QStringLiteral("tokenInSettings")).first, 0);
        QCOMPARE(login.value(QStringLiteral("tokenInSettings")).second, QString());
        QCOMPARE(login.value(QStringLiteral("loggedIn")).first, 0);
    }
};

// Written out instead of using QTEST_MAIN, because the child mode has to be looked at before any
// test runs. The application is created first for both roles, since the child shows a sheet too.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString mode = keyringprocess::childMode();
    if (!mode.isEmpty())
        return runChild(mode);
    TestSharingServices t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_sharingservices.moc"
