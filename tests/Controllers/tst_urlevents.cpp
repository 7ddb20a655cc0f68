/*
 * Hands URLs, sync requests, menu commands and a due default-reader question to an application
 * controller and checks what it opens, accepts or refuses. Most slots begin with start, which
 * seeds the store, makes the controller, sets it up and puts a recorder in place of real syncs;
 * slots that must act between these steps call seed and create themselves. The sign-in tests catch
 * the login address instead of opening a browser, take the state value from it and build the
 * redirect that must match the waiting flow. m_syncRequests collects the accounts to be synced,
 * and m_reachable is the network state the controller sees.
 */
#include "Account.h"
#include "AppController.h"
#include "DefaultFeedReader.h"
#include "FakeFeedly.h"
#include "FakePocketServer.h"
#include "Feed.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVFeedlyClient.h"
#include "QVMenuHelper.h"
#include "QVPocketClient.h"
#include "QVSyncManager.h"
#include "RSSQuestionScheduler.h"
#include "RSSQuestionViewController.h"
#include "ServiceFactory.h"
#include "SharingServices.h"
#include "SkimlarkModel.h"
#include "SubscriptionWindowController.h"
#include "SyncOperation.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"
#include "WindowSheets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace {

constexpr int SmartFoldersType = 0;
constexpr int LocalRSSType = 7;
// The name of a desktop entry. The question tests write a file of this name, so that the reader
// they register exists as an application.
const QString OurId = QStringLiteral("com.corvalen.Skimlark.desktop");
// Given to both the client and FakeFeedly, which have to agree on it.
const QString FeedlySecret = QStringLiteral("feedly-test-secret");

// The URL as a later start hands it over: read from the command line, sent over the local socket.
QUrl handedOver(const QString& raw) {
    // Text with a scheme stays a URL, while a bare name would become a local file. Encoding and
    // strict decoding then repeat the trip over the socket, which shows whether escapes survive
    // it.
    const QUrl typed = QUrl::fromUserInput(raw, QString(), QUrl::AssumeLocalFile);
    return QUrl::fromEncoded(typed.toEncoded(), QUrl::StrictMode);
}

// Creates the missing folders too. A failure ends the whole run, since a test without its input
// file would prove nothing.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Returns the first message box on screen or null; tests use the null to show that nothing was
// reported.
QMessageBox* visibleMessageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// The application controller's URLs ("feed" links and sign-in redirects), the launcher's sync
// request, the default feed reader question and the OPML menu commands.
class TestURLEvents : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    // Built on *m_dataManager in create, so it is declared after it and destroyed before it.
    std::shared_ptr<AppController> m_controller;
    // One entry for each sync operation asked for, in order. The accounts belong to the current
    // test's store, so init empties the list.
    QList<Account*> m_syncRequests;
    // Read through the reachability check on each call, so a test can go offline and back while
    // the controller runs.
    bool m_reachable = true;

    QString path(const QString& name) const { return QDir(m_dir->path()).filePath(name); }
    UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

    // Without the feed account the store holds the smart folders alone, which the program treats
    // as a first launch and answers with the add-account sheet.
    void seed(bool withFeedAccount) {
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* smart = context->insertNewObject<Account>(Account::EntityName);
        smart->setServiceType(SmartFoldersType);
        smart->setTitle(QStringLiteral("Smart Folders"));
        smart->setPos(-99);
        if (withFeedAccount) {
            auto* local = context->insertNewObject<Account>(Account::EntityName);
            local->setServiceType(LocalRSSType);
            local->setTitle(QStringLiteral("Feeds"));
        }
        QVERIFY(context->save());
    }

    // Makes the controller and stops short of setupApp, so that a caller can still ask for
    // something or attach a signal spy before the launch. By default the question is a day away,
    // in milliseconds, and does not come up in a test.
    AppController& create(int rssQuestionDelay = 24 * 3600 * 1000) {
        m_controller = std::make_shared<AppController>(*m_dataManager, defaults());
        // No sync by itself: the tests count the syncs they ask for.
        m_controller->setStartupDelays({0, 24 * 3600 * 1000, rssQuestionDelay});
        m_controller->setReachabilityCheck([this] { return m_reachable; });
        // terminate then closes the program's windows without ending the test process.
        m_controller->setTerminateHandler([] {});
        // No xdg-mime here: the answers come from the test's own mimeapps.list files.
        m_controller->setDefaultFeedReader(DefaultFeedReader(OurId, QString()));
        return *m_controller;
    }

    // Replaces the maker of sync operations with one that notes the account and returns null, so a
    // requested sync is counted and no feed is fetched.
    void recordSyncs() {
        m_controller->syncManager()->setOperationFactory(
            [this](Account* account) -> std::shared_ptr<SyncOperation> {
                m_syncRequests.append(account);
                return nullptr;
            });
    }

    // The usual beginning of a slot. The recorder goes in after setupApp, which can run before it
    // because the start-up sync is a day away.
    AppController& start(bool withFeedAccount = true, int rssQuestionDelay = 24 * 3600 * 1000) {
        seed(withFeedAccount);
        AppController& app = create(rssQuestionDelay);
        app.setupApp();
        recordSyncs();
        return app;
    }

    // Looked up in the store on each call, and so no pointer is left over from an earlier test.
    Account* localAccount() { return Account::localRSSAccount(m_controller->managedObjectContext()); }
    QMainWindow* mainWindow() { return m_controller->mainWindowController()->mainWindow(); }

    // The menu item as the user picks it: validated, then triggered.
    void choose(int tag) {
        // Tags are the menu items' fixed numbers. The tests use 102 for subscribing, 104 for the
        // OPML import and 105 for the export.
        QAction* item = QVMenuHelper::menuItemWithTag(tag, QStringLiteral("File"));
        QVERIFY(item);
        // An item's enabled state is worked out on validation. Triggering a disabled action does
        // nothing, so without this step the command might silently not run.
        m_controller->mainMenu()->validateAll();
        QVERIFY2(item->isEnabled(), qPrintable(item->text()));
        item->trigger();
    }

    void answerFileDialog(const QString& name, const QString& file) {
        QFileDialog* panel = nullptr;
        // The panel is found by its object name among the main window's children and has to be
        // visible, since a child can exist before it is shown.
        QTRY_VERIFY((panel = mainWindow()->findChild<QFileDialog*>(name)) && panel->isVisible());
        QCOMPARE(panel->windowModality(), Qt::WindowModal);
        panel->selectFile(file);
        // accept is protected in QFileDialog, so it is called by name through the meta object. The
        // result tells whether such a slot was found.
        QVERIFY(QMetaObject::invokeMethod(panel, "accept")); // as the Open or Save button does
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(m_dir->isValid());
        // Data, settings and the lists of default applications are looked up through these
        // variables. Pointing them at the test's folder keeps the user's own files out of the
        // answers and out of reach of the writes.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                 "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
            QDir().mkpath(path(QString::fromLatin1(name)));
            qputenv(name, path(QString::fromLatin1(name)).toLocal8Bit());
        }
        // Comes before anything that reads a setting, so that accounts, store and controller share
        // this test's file.
        UserDefaults::setStandardUserDefaultsFile(path(QStringLiteral("Skimlark.ini")));
        QVAccountPreferences::resetAccounts();
        m_dataManager = std::make_unique<QVDataManager>(path(QStringLiteral("files")));
        m_syncRequests.clear();
        m_reachable = true;
    }

    void cleanup() {
        // Some tests leave their message box open after checking it, and a failed one may do so
        // too. It is closed before the controller goes.
        if (QMessageBox* box = visibleMessageBox())
            box->done(0);
        // As at quit: work still reading and saving through the main context (an import the
        // controller cancelled) ends before the store goes.
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void feedAddress_data() {
        // The link is a string because the test reads it in three ways, as plain text and as two
        // kinds of URL.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("address");
        QTest::newRow("scheme and host") << "feed://example.com/rss.xml"
                                         << "http://example.com/rss.xml";
        QTest::newRow("query kept") << "feed://example.com/f?id=3&t=a"
                                    << "http://example.com/f?id=3&t=a";
        QTest::newRow("complete https after the colon") << "feed:https://example.com/rss"
                                                        << "https://example.com/rss";
        QTest::newRow("complete http after the colon") << "feed:http://example.com/rss"
                                                       << "http://example.com/rss";
        // After the two slashes a URL parser takes "https:" for host and port, so this row and the
        // next check that the inner address still comes out whole.
        QTest::newRow("slashes before https") << "feed://https://example.com/rss"
                                              << "https://example.com/rss";
        QTest::newRow("slashes before http") << "feed://http://example.com:8080/rss"
                                             << "http://example.com:8080/rss";
        // Escapes are decoded first and plus signs replaced afterwards: %2B becomes + and then a
        // blank. The other order would leave a plus in the address.
        QTest::newRow("escaped address with escaped plus") << "feed:http%3A%2F%2Fexample.com%2Fa%2Bb"
                                                           << "http://example.com/a b";
        QTest::newRow("plus becomes a blank") << "feed://example.com/a+b"
                                              << "http://example.com/a b";
        QTest::newRow("escaped slashes") << "feed:%2F%2Fexample.com%2Fx"
                                         << "http://example.com/x";
        QTest::newRow("utf-8 escapes") << "feed://example.com/caf%C3%A9"
                                       << "http://example.com/café";
        QTest::newRow("port") << "feed://localhost:8080/rss"
                              << "http://localhost:8080/rss";
    }

    void feedAddress() {
        // The address must be the same from the raw text, from a QUrl, which may have normalized
        // it, and from the form that a second start sends.
        QFETCH(QString, link);
        QFETCH(QString, address);
        QCOMPARE(AppController::normalizedFeedAddress(link), address);
        QCOMPARE(AppController::feedAddressFromURL(QUrl(link)), address);
        // As a second start hands it over.
        QCOMPARE(AppController::feedAddressFromURL(handedOver(link)), address);
    }

    void feedLinkOpensTheSubscribeSheet() {
        AppController& app = start();
        // Minimized first, so that the check further down can tell whether the link brings the
        // window back.
        mainWindow()->showMinimized();
        // The signal has to come once for the link, which shows that it was not opened twice.
        QSignalSpy opened(&app, &AppController::urlOpened);
        app.handleOpenURL(handedOver(QStringLiteral("feed://127.0.0.1:9/news.xml")));
        QCOMPARE(opened.size(), 1);
        SubscriptionWindowController* sheet = app.mainWindowController()->subscriptionWindowController();
        QVERIFY(sheet);
        QVERIFY(sheet->window()->isVisible());
        // The main window is the parent, so this is its sheet and not a window of its own.
        QCOMPARE(sheet->window()->parentWidget(), mainWindow());
        QCOMPARE(sheet->urlTextField()->text(), QStringLiteral("http://127.0.0.1:9/news.xml"));
        QCOMPARE(sheet->selectedAccount(), localAccount());
        QVERIFY(!mainWindow()->isMinimized()); // brought to the front
        QVERIFY(!visibleMessageBox());
    }

    void feedLinkWithoutFeedAccount() {
        AppController& app = start(false);
        // The result says that the link was recognized, not that a subscription was possible: it
        // is true although a message box follows.
        QVERIFY(app.handleURL(QUrl(QStringLiteral("feed://example.com/rss"))));
        QVERIFY(!app.mainWindowController()->subscriptionWindowController());
        // Found without waiting, so the box does not block handleURL. It stays open, and cleanup
        // closes it.
        QMessageBox* box = visibleMessageBox();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Could not subscribe to feed"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Sorry, there is no account that could accept feed subscriptions."));
    }

    void otherSchemesAreIgnored() {
        AppController& app = start();
        // A refused URL gives false and leaves no trace: neither a sheet nor a message.
        QVERIFY(!app.handleURL(QUrl(QStringLiteral("https://example.com/rss"))));
        QVERIFY(!app.handleURL(QUrl(QStringLiteral("mailto:someone@example.com"))));
        QVERIFY(!app.mainWindowController()->subscriptionWindowController());
        QVERIFY(!visibleMessageBox());
    }

    void pocketRedirects_data() {
        QTest::addColumn<bool>("clientSet");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("redirect"); // STATE: the pending flow's state
        QTest::addColumn<bool>("taken");
        QTest::newRow("pending flow") << true << true << "skimlark://pocket/auth?state=STATE" << true;
        // Host names are compared without regard to case, since QUrl turns them into lower case
        // itself.
        QTest::newRow("host in capitals") << true << true << "skimlark://POCKET/auth?state=STATE" << true;
        // Nothing has opened a login page, so STATE is replaced by an empty text and no flow waits
        // for it.
        QTest::newRow("no flow started") << true << false << "skimlark://pocket/auth?state=STATE" << false;
        QTest::newRow("no client") << false << false << "skimlark://pocket/auth?state=STATE" << false;
        QTest::newRow("forged state") << true << true << "skimlark://pocket/auth?state=forged" << false;
        // This path belongs to the sharing sign-in. The account flow must leave it alone although
        // the state is the right one.
        QTest::newRow("sharing sign-in, mixed case")
            << true << true << "skimlark://Pocket/Sharing-Auth?state=STATE" << false;
        QTest::newRow("buffer") << true << true << "skimlark://buffer/auth?state=STATE" << false;
        QTest::newRow("unknown host") << true << true << "skimlark://other/auth?state=STATE" << false;
    }

    void pocketRedirects() {
        QFETCH(bool, clientSet);
        QFETCH(bool, pending);
        QFETCH(QString, redirect);
        QFETCH(bool, taken);
        AppController& app = start();
        FakePocketServer fake;
        // The client talks to the fake server, and its login page would be on another host, which
        // is never visited because openURL just records the address.
        auto client = QVPocketClient::initWithConsumerKey(fake.baseURL(), FakePocketServer::ConsumerKey);
        client->webURL = QUrl(QStringLiteral("https://web.example.org"));
        QList<QUrl> opened;
        client->openURL = [&opened](const QUrl& url) {
            opened << url;
            return true;
        };
        int finished = 0;
        QString token;
        if (pending) {
            client->authenticate([&](const QString& accessToken, const QString&, const Error&) {
                ++finished;
                token = accessToken;
            });
            // The client first asks the fake for a request token, so the login address arrives
            // through the event loop.
            QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 15000);
        }
        if (clientSet)
            app.setSharedPocketClient(client);
        // The login address carries the client's own redirect address as an escaped parameter.
        // Without a flow, value(0) is an empty URL and the callback is empty too.
        const QUrl callback(
            QUrlQuery(opened.value(0)).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        const QString state = QUrlQuery(callback).queryItemValue(QStringLiteral("state"));
        // STATE is replaced in the fetched copy, so "state=STATE" becomes the state of the waiting
        // flow, while the forged row has no such place and stays as it is.
        QCOMPARE(app.handleURL(QUrl(redirect.replace(QStringLiteral("STATE"), state))), taken);
        if (taken) {
            QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
            QCOMPARE(token, FakePocketServer::AccessToken);
        } else if (pending) {
            // The refused URL left the flow waiting for its own redirect.
            QCOMPARE(finished, 0);
            QVERIFY(app.handleURL(callback));
            QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
        }
        QVERIFY(!app.mainWindowController()->subscriptionWindowController());
    }

    // A sharing target's browser login takes its own redirect, and only while it waits.
    void sharingRedirects_data() {
        // The mirror image of pocketRedirects_data: here the sharing-auth path is taken and the
        // account flow's path is refused.
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("redirect"); // STATE: the pending login's state
        QTest::addColumn<bool>("taken");
        QTest::newRow("pending login") << true << "skimlark://pocket/sharing-auth?state=STATE" << true;
        QTest::newRow("host in capitals") << true << "skimlark://POCKET/sharing-auth?state=STATE" << true;
        QTest::newRow("no login started") << false << "skimlark://pocket/sharing-auth?state=STATE" << false;
        QTest::newRow("forged state") << true << "skimlark://pocket/sharing-auth?state=forged" << false;
        QTest::newRow("the account flow's path") << true << "skimlark://pocket/auth?state=STATE" << false;
        QTest::newRow("buffer, no login waits") << true << "skimlark://buffer/auth?code=c&state=STATE" << false;
    }

    void sharingRedirects() {
        QFETCH(bool, pending);
        QFETCH(QString, redirect);
        QFETCH(bool, taken);
        AppController& app = start();
        FakePocketServer fake;
        // The addresses and the key are stored before the sign-in begins, so that its requests go
        // to the fake.
        defaults().setObject(fake.baseURL().toString(), QStringLiteral("PocketBaseURL"));
        defaults().setObject(fake.baseURL().toString(), QStringLiteral("PocketWebURL"));
        defaults().setObject(FakePocketServer::ConsumerKey, QStringLiteral("PocketConsumerKey"));
        // Shared by the whole process, so the opener and the credentials set here would carry over
        // to later tests. The end of this slot takes both back.
        SharingServices& sharing = SharingServices::sharedClient();
        QList<QUrl> opened;
        sharing.setDesktopOpener([&opened](const QUrl& url) {
            opened << url;
            return true;
        });
        SharingService* pocket = sharing.serviceForSharingServiceType(sharingtype::Pocket);
        pocket->clearCredentials(); // in memory: nothing here reaches the keyring
        int finished = 0;
        Error failure;
        // Stands in the redirect when no login was started, so that the URL has a state that
        // nobody waits for.
        QString state = QStringLiteral("none");
        QUrl callback;
        if (pending) {
            pocket->authenticate([&](const Error& error) {
                ++finished;
                failure = error;
            });
            QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 15000);
            callback = QUrl(
                QUrlQuery(opened.first()).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            state = QUrlQuery(callback).queryItemValue(QStringLiteral("state"));
        }
        QCOMPARE(app.handleURL(QUrl(redirect.replace(QStringLiteral("STATE"), state))), taken);
        if (taken) {
            QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
            // A finished login may also have failed, so the error is looked at before the token.
            QVERIFY2(failure.isNull(), qPrintable(failure.debugDescription()));
            QCOMPARE(pocket->token(), FakePocketServer::AccessToken);
        } else if (pending) {
            // The refused URL left the login waiting for its own redirect.
            QCOMPARE(finished, 0);
            QVERIFY(app.handleURL(callback));
            QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
        }
        pocket->clearCredentials();
        // The opener refers to the local list, which ends with this slot.
        sharing.setDesktopOpener({});
    }

    void feedlyRedirects_data() {
        QTest::addColumn<bool>("clientSet");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("taken");
        // The second row has a client but no waiting flow, and the third a waiting flow whose
        // client the controller was never given; both are refused.
        QTest::newRow("pending flow") << true << true << true;
        QTest::newRow("no flow started") << true << false << false;
        QTest::newRow("no client") << false << true << false;
    }

    void feedlyRedirects() {
        QFETCH(bool, clientSet);
        QFETCH(bool, pending);
        QFETCH(bool, taken);
        AppController& app = start();
        FakeFeedly fake(QVFeedlyClient::ClientId, FeedlySecret, QVFeedlyClient::redirectURL());
        QUrl consent;
        // Set for the whole class, not for one client, and reset at the end because the function
        // refers to the local consent.
        QVFeedlyClient::setURLOpener([&consent](const QUrl& url) {
            consent = url;
            return true;
        });
        auto client = std::make_shared<QVFeedlyClient>(FeedlySecret, fake.url(QStringLiteral("/")));
        int finished = 0;
        Error failure;
        if (pending)
            client->authenticate([&](const QString&, const QString&, const QDateTime&, const Error& error) {
                ++finished;
                failure = error;
            });
        if (clientSet)
            app.setSharedFeedlyClient(client);
        // Read without waiting, so authenticate has to hand over the consent page before it
        // returns. Without a flow the state is empty and the redirect carries "none".
        const QString state = QUrlQuery(consent).queryItemValue(QStringLiteral("state"));
        // The code is one the fake really issued, so a refusal comes from the missing client or
        // flow and not from a bad code.
        const QUrl redirect(QStringLiteral("skimlark://feedly/auth?code=%1&state=%2")
                                .arg(fake.issueAuthCode(), state.isEmpty() ? QStringLiteral("none") : state));
        QCOMPARE(app.handleURL(redirect), taken);
        if (taken) {
            QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
            QVERIFY2(!failure, qPrintable(failure.debugDescription()));
        }
        QVFeedlyClient::setURLOpener(nullptr);
    }

    void syncRequest() {
        // Asked for while the program starts: runs once the window is up.
        seed(true);
        AppController& app = create();
        app.requestSync();
        app.setupApp();
        // The recorder is installed after setupApp and still sees the request, so the early
        // request has to wait for the event loop and not run inside setupApp.
        recordSyncs();
        QTRY_COMPARE(m_syncRequests.size(), 1);
        QCOMPARE(m_syncRequests.first(), localAccount());

        // Offline it is ignored, like the disabled Sync item.
        m_reachable = false;
        app.requestSync();
        // Gives a request that was wrongly queued the chance to show up before the count is
        // checked.
        QTest::qWait(0);
        QCOMPARE(m_syncRequests.size(), 1);
        m_reachable = true;
        app.requestSync();
        // The count goes from 1 to 2 and not to 3: the offline request was dropped, not put off.
        // It is compared at once, as a request to a running program does not wait.
        QCOMPARE(m_syncRequests.size(), 2);
    }

    void subscriptionFromTheMenu() {
        AppController& app = start();
        // The same sheet as for a feed link, but with an empty address field, as the menu command
        // has no address to offer.
        choose(102);
        SubscriptionWindowController* sheet = app.mainWindowController()->subscriptionWindowController();
        QVERIFY(sheet);
        QVERIFY(sheet->window()->isVisible());
        QVERIFY(sheet->urlTextField()->text().isEmpty());
    }

    void opmlImportAndExportFromTheMenu() {
        AppController& app = start();
        const QString source = path(QStringLiteral("in.opml"));
        // One feed sits in a group and one at the top level, one names itself by text and the
        // other by title, and the addresses use http and https. The group is not a feed, so two
        // feeds are expected.
        writeFile(source, "<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>x</title></head><body>"
                          "<outline text=\"News\"><outline type=\"rss\" text=\"One\" "
                          "xmlUrl=\"http://one.example/rss\"/></outline>"
                          "<outline type=\"rss\" title=\"Two\" xmlUrl=\"https://two.example/feed\"/>"
                          "</body></opml>");
        choose(104);
        answerFileDialog(QStringLiteral("opmlImportPanel"), source);
        Account* account = localAccount();
        // The import's feeds reach the main context before its save does.
        QTRY_COMPARE(account->feeds().size(), 2);
        QTRY_VERIFY(!app.managedObjectContext()->hasChanges()); // saved
        // Comparing the whole list shows that the two new feeds lead to a single sync of their
        // account.
        QTRY_COMPARE(m_syncRequests, QList<Account*>{account}); // and synced
        QVERIFY(!visibleMessageBox());

        const QString target = path(QStringLiteral("out/Exported.opml"));
        QDir().mkpath(QFileInfo(target).absolutePath());
        // Exports what was just imported, so the group and both addresses have to survive the way
        // through the store.
        choose(105);
        answerFileDialog(QStringLiteral("opmlExportPanel"), target);
        QTRY_VERIFY(QFile::exists(target));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        // The whole file is the failure message, which shows what was written in place of the
        // group.
        QVERIFY2(written.contains("<outline text=\"News\">"), written.constData());
        QVERIFY(written.contains("xmlUrl=\"http://one.example/rss\""));
        QVERIFY(written.contains("xmlUrl=\"https://two.example/feed\""));
    }

    void opmlImportOfABrokenFileSaysSo() {
        start();
        const QString source = path(QStringLiteral("broken.opml"));
        // Cut off in the middle of a tag, so that the parser meets an error and not merely an
        // empty list.
        writeFile(source, "<opml><body><outline");
        choose(104);
        answerFileDialog(QStringLiteral("opmlImportPanel"), source);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = visibleMessageBox()));
        QCOMPARE(box->text(), QStringLiteral("Cannot import OPML"));
        QCOMPARE(box->informativeText(), QStringLiteral("Invalid file format"));
        // A refused file must change nothing: no feed is added and no sync is asked for.
        QVERIFY(localAccount()->feeds().isEmpty());
        QVERIFY(m_syncRequests.isEmpty());
    }

    void rssQuestion_data() {
        QTest::addColumn<bool>("alreadyDefault");
        QTest::addColumn<bool>("doNotAsk");
        QTest::addColumn<bool>("asked");
        // Asked in this row alone: being the default already, or having been told not to ask, is
        // each enough to keep the question away.
        QTest::newRow("another reader, may ask") << false << false << true;
        QTest::newRow("another reader, asked not to") << false << true << false;
        QTest::newRow("already the default") << true << false << false;
    }

    void rssQuestion() {
        QFETCH(bool, alreadyDefault);
        QFETCH(bool, doNotAsk);
        QFETCH(bool, asked);
        // Lies in the test's own data folder, where applications are looked up, so that
        // setAsDefault and the question have an existing application to name.
        writeFile(path(QStringLiteral("XDG_DATA_HOME/applications/") + OurId),
                  "[Desktop Entry]\nType=Application\nName=Skimlark\nExec=/bin/true %u\n");
        // A second reader with the same id. It works on the same files as the controller's, so it
        // can prepare the state and later see what the accept button changed.
        const DefaultFeedReader reader(OurId, QString());
        if (alreadyDefault)
            QVERIFY(reader.setAsDefault());
        defaults().setBool(doNotAsk, RSSQuestionViewController::DoNotShowAgainKey);

        seed(true);
        AppController& app = create(0); // asked right after start-up
        // Attached before setupApp, so a check that ends early is not missed. The signal comes
        // whether or not the question is shown, and its argument tells which.
        QSignalSpy checked(&app, &AppController::rssRegistrationChecked);
        app.setupApp();
        QTRY_COMPARE(checked.size(), 1);
        QCOMPARE(checked.first().first().toBool(), asked);
        QCOMPARE(app.rssQuestionViewController() != nullptr, asked);
        if (!asked)
            return;
        RSSQuestionViewController* question = app.rssQuestionViewController();
        QVERIFY(question->rssQuestionPanel()->isVisible());
        QCOMPARE(question->rssQuestionPanel()->parentWidget(), mainWindow());
        QVERIFY(!question->appImageView()->pixmap().isNull());

        // The check box writes its setting at once.
        QVERIFY(!question->doNotShowAgainCheckBox()->isChecked());
        question->doNotShowAgainCheckBox()->click();
        // A second UserDefaults object reads the file itself, so the setting must have been
        // written out and not just kept in memory.
        QVERIFY(UserDefaults(path(QStringLiteral("Skimlark.ini")))
                    .boolForKey(RSSQuestionViewController::DoNotShowAgainKey));

        QTest::mouseClick(question->acceptButton(), Qt::LeftButton);
        QVERIFY(!question->rssQuestionPanel()->isVisible());
        // Polled, because the registration may end after the panel has closed.
        QTRY_VERIFY(reader.isDefault());
    }

    void rssQuestionWaitsForTheLaunchSheet_data() {
        QTest::addColumn<bool>("quitFirst");
        QTest::newRow("launch sheet closed, then asked once") << false;
        QTest::newRow("quit with the launch sheet open, never asked") << true;
    }

    // On a first launch the add-account sheet is up when the question's delay ends: the question
    // waits for it instead of opening over it.
    void rssQuestionWaitsForTheLaunchSheet() {
        QFETCH(bool, quitFirst);
        writeFile(path(QStringLiteral("XDG_DATA_HOME/applications/") + OurId),
                  "[Desktop Entry]\nType=Application\nName=Skimlark\nExec=/bin/true %u\n");
        seed(false); // the smart folders alone: the launch sheet opens
        // With no delay the question falls due while the launch sheet is open, which is the clash
        // this test is about.
        AppController& app = create(0);
        QSignalSpy checked(&app, &AppController::rssRegistrationChecked);
        app.setupApp();
        // A guarded pointer, because the sheet may be deleted when it closes; it then reads as
        // null, and the quit branch allows for that.
        QPointer<QDialog> sheet = app.addAccountPanel();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->parentWidget(), mainWindow());

        // The delay has passed: the question waits, or (wrongly) opened over the sheet.
        QTRY_VERIFY(app.rssQuestionScheduler()->isWaiting() || !checked.isEmpty());
        // One more round of events, so that a question still queued behind the waiting state would
        // show itself.
        QCoreApplication::processEvents();
        QCOMPARE(checked.size(), 0);
        QVERIFY(app.rssQuestionScheduler()->isWaiting());
        QVERIFY(!app.rssQuestionViewController());
        QCOMPARE(WindowSheets::openSheets(mainWindow()), QList<QWidget*>{sheet.data()});

        if (quitFirst) {
            // The terminate handler from create does nothing, so the controller and its window can
            // still be examined afterwards.
            app.terminate(); // shutting down closes the sheet
            QTRY_VERIFY(!sheet || !sheet->isVisible());
            // Several rounds, because handling one event can queue another. The closing sheet must
            // not set off the waiting question during shutdown.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            QCOMPARE(checked.size(), 0);
            QVERIFY(!app.rssQuestionViewController());
            QVERIFY(WindowSheets::openSheets(mainWindow()).isEmpty());
            return;
        }

        // Closing the sheet is what the waiting question needs: the signal comes once, and the
        // question is then the window's one open sheet.
        sheet->reject();
        QTRY_COMPARE(checked.size(), 1);
        QVERIFY(checked.first().first().toBool());
        RSSQuestionViewController* question = app.rssQuestionViewController();
        QVERIFY(question);
        QVERIFY(question->rssQuestionPanel()->isVisible());
        QCOMPARE(WindowSheets::openSheets(mainWindow()), QList<QWidget*>{question->rssQuestionPanel()});

        // Once: closing the question asks nothing more.
        question->closePanel();
        QTRY_VERIFY(!question->rssQuestionPanel()->isVisible());
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // Still the single check from before, and nothing waits any more, so the question is not
        // put a second time.
        QCOMPARE(checked.size(), 1);
        QVERIFY(!app.rssQuestionScheduler()->isWaiting());
    }
};

// The entity classes and services are registered before qExec, because each slot inserts accounts
// into a store soon after it starts or relies on init making one.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    TestURLEvents test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_urlevents.moc"
