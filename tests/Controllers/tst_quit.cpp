#include "Account.h"
#include "AppController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedStory.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "OutlineRows.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "QVSettingsDefaults.h"
#include "QVSyncManager.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

// Quitting the program, idle, while (or just after) a sync or while a long article list fills: the
// process ends with status 0 and leaves the store as one file holding what was saved. The program runs in a child process (this
// one started with SKIM_QUIT_CHILD=<folder> and SKIM_QUIT_WHEN); it quits through the File menu's
// Quit key and ends as the program does.

namespace {

constexpr int SmartFoldersType = 0;
constexpr int LocalRSSType = 7;
constexpr int FeedCount = 12;
constexpr int Stories = 20;

QByteArray feedDocument(int feed) {
    QByteArray out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>F</title>";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < Stories; ++n) {
        const QByteArray link = "http://127.0.0.1/" + QByteArray::number(feed) + "/" + QByteArray::number(n);
        out += "<item><title>S</title><link>" + link + "</link><guid>" + link + "</guid><pubDate>" +
               QLocale::c()
                   .toString(now.addSecs(-3600 * (n + 1)), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                   .toUtf8() +
               "</pubDate><description>" + QByteArray(500, 'x') + "</description></item>";
    }
    return out + "</channel></rss>";
}

QAction* fileMenuItem(const QString& action) {
    QMenu* file = QVMenuHelper::menuForTitle(QStringLiteral("File"));
    if (!file)
        return nullptr;
    Q_EMIT file->aboutToShow();
    for (QAction* item : file->actions())
        if (MainMenu::actionName(item) == action)
            return item;
    return nullptr;
}

// The program with one feed account over a local server: syncs (unless idle) through the File
// menu, then quits through the Quit key, "during" the sync, "after" it, while "idle" or, after it,
// "listing" a feed whose list is still filling. Prints whether a sync was running when it quit.
int runChild(const QString& folder, const QString& when) {
    UserDefaults::setStandardUserDefaultsFile(QDir(folder).filePath(QStringLiteral("Skimlark.ini")));
    FakeHttpServer server;
    for (int i = 0; i < FeedCount; ++i)
        server.route("GET", QStringLiteral("/f%1.xml").arg(i),
                     FakeHttpReply::text(feedDocument(i), "application/rss+xml")
                         .withDelay(when == QLatin1String("during") ? 300 : 0));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    QVDataManager& data = QVDataManager::sharedInstance();
    ManagedObjectContext* context = data.managedObjectContext();
    auto* smart = context->insertNewObject<Account>(Account::EntityName);
    smart->setServiceType(SmartFoldersType);
    smart->setTitle(QStringLiteral("Smart Folders"));
    smart->setPos(-99);
    auto* account = context->insertNewObject<Account>(Account::EntityName);
    account->setServiceType(LocalRSSType);
    account->setTitle(QStringLiteral("Feeds"));
    account->setIs_expanded(true);
    Feed* first = nullptr;
    for (int i = 0; i < FeedCount; ++i) {
        auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
        first = first ? first : feed;
        feed->setTitle(QStringLiteral("Feed %1").arg(i));
        feed->setFolder_id(server.url(QStringLiteral("/f%1.xml").arg(i)).toString());
        feed->setToOne(QStringLiteral("account"), account);
    }
    if (!context->save())
        return 3;

    auto controller = std::make_shared<AppController>(data, UserDefaults::standardUserDefaults());
    controller->setStartupDelays({0, 600000, 600000});
    controller->setReachabilityCheck([] { return true; }); // nothing leaves this machine
    controller->setupApp();

    bool syncStarted = false;
    bool quitting = false;
    QTimer drive;
    QObject::connect(&drive, &QTimer::timeout, [&] {
        MainWindowController* window = controller ? controller->mainWindowController() : nullptr;
        // Keys reach the window's shortcuts once it is the active window.
        if (quitting || !window || !window->mainWindow()->isActiveWindow())
            return;
        QVSyncManager* syncs = controller->syncManager();
        if (when != QLatin1String("idle") && !syncStarted) {
            QAction* sync = fileMenuItem(QStringLiteral("startSync"));
            if (!sync || !sync->isEnabled())
                return;
            sync->trigger();
            syncStarted = syncs->isSyncing();
            return;
        }
        if (when == QLatin1String("during") && server.requestCount() < 2)
            return;
        const bool listing = when == QLatin1String("listing");
        if ((when == QLatin1String("after") || listing) && syncs->isSyncing())
            return;
        QAction* quit = fileMenuItem(QStringLiteral("terminate"));
        if (!quit)
            return;
        if (listing) {
            // A row a pass: the list is still filling when the Quit key comes, right after the click.
            BookmarksPanelViewController::setLoadInPasses(1, 1);
            clickRow(qobject_cast<QAbstractItemView*>(window->servicesPanelView()),
                     outlineRowOf(window->servicesOutline(), first));
            if (!window->bookmarksPanel()->bookmarksPanelViewController()->isLoading())
                std::printf("not loading\n");
        }
        quitting = true;
        std::printf("syncing=%d\n", syncs->isSyncing() ? 1 : 0);
        std::fflush(stdout);
        // The offscreen platform binds no standard Quit key; the desktop ones bind Ctrl+Q.
        if (quit->shortcut().isEmpty())
            quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        QTest::keySequence(window->mainWindow(), quit->shortcut());
    });
    drive.start(5);
    return AppController::exec(controller);
}

} // namespace

class TestQuit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quitLeavesTheStoreClosed_data();
    void quitLeavesTheStoreClosed();
};

void TestQuit::quitLeavesTheStoreClosed_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("syncing");
    QTest::newRow("idle") << QStringLiteral("idle") << 0;
    QTest::newRow("during a sync") << QStringLiteral("during") << 1;
    QTest::newRow("just after a sync") << QStringLiteral("after") << 0;
    QTest::newRow("while a list fills") << QStringLiteral("listing") << 0;
}

void TestQuit::quitLeavesTheStoreClosed() {
    QFETCH(QString, when);
    QFETCH(int, syncing);
    SettingsFolder dir;
    QVERIFY(useTemporaryHome(dir));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SKIM_QUIT_CHILD"), dir.path());
    env.insert(QStringLiteral("SKIM_QUIT_WHEN"), when);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForFinished(90000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("syncing=") + QByteArray::number(syncing));

    QVDataManager written;
    const QFileInfo store(written.storeURL());
    QCOMPARE(store.dir().entryList({store.fileName() + QLatin1Char('*')}, QDir::Files),
             QStringList{store.fileName()});

    // The file alone, in another folder, holds what was saved.
    QTemporaryDir copyDir;
    QVERIFY(QFile::copy(store.filePath(), QDir(copyDir.path()).filePath(store.fileName())));
    QVDataManager copy(copyDir.path());
    ManagedObjectContext* context = copy.managedObjectContext();
    QCOMPARE(context->countForFetchRequest(FetchRequest(Feed::EntityName)), FeedCount);
    const qint64 stories = context->countForFetchRequest(FetchRequest(FeedStory::EntityName));
    if (when == QLatin1String("after") || when == QLatin1String("listing"))
        QCOMPARE(stories, qint64(FeedCount) * Stories);
    else if (when == QLatin1String("idle"))
        QCOMPARE(stories, 0);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = qEnvironmentVariable("SKIM_QUIT_CHILD");
    if (!folder.isEmpty())
        return runChild(folder, qEnvironmentVariable("SKIM_QUIT_WHEN"));
    TestQuit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit.moc"
