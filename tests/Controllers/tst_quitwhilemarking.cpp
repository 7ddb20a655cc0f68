#include "Account.h"
#include "AppController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "Feed.h"
#include "FeedStory.h"
#include "FetchRequest.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "QuietController.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVSyncManager.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"
#include "SyncOperation.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int SmartFoldersType = 0;
constexpr int LocalRSSType = 7;
constexpr int Wait = 30000;

} // namespace

// Quitting while the article list's read marks are still on its worker: the quit (controller gone,
// then the store closed, as AppController::exec does) waits for them, queued or under way, and
// gives up after its time rather than hang; the store closes whole and keeps what was marked.
class TestQuitWhileMarking : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;
    // Holds the list's worker busy until released; set when it was.
    std::shared_ptr<QSemaphore> m_gate;
    std::atomic<bool> m_opened = false;
    std::thread m_opener;

    QString filesFolder() const { return QDir(m_dir->path()).filePath(QStringLiteral("files")); }

    // A feed account with one unread story, stored before the program starts.
    FeedStory* seed() {
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* smart = context->insertNewObject<Account>(Account::EntityName);
        smart->setServiceType(SmartFoldersType);
        smart->setTitle(QStringLiteral("Smart Folders"));
        smart->setPos(-99);
        auto* account = context->insertNewObject<Account>(Account::EntityName);
        account->setServiceType(LocalRSSType);
        account->setTitle(QStringLiteral("Feeds"));
        auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(QStringLiteral("Loopback Times"));
        feed->setFolder_id(QStringLiteral("http://127.0.0.1/times.xml"));
        feed->setToOne(QStringLiteral("account"), account);
        auto* story = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        story->setFeed(feed);
        story->setToOne(QStringLiteral("account"), account);
        story->setTitle(QStringLiteral("Morning light"));
        story->setBookmark_id(QStringLiteral("morning"));
        story->setDate_added(QDateTime::currentDateTime().addSecs(-3600));
        return context->save() ? story : nullptr;
    }

    // The program as it starts, its syncs kept away.
    BookmarksPanelViewController* start() {
        m_controller = quietController(*m_dataManager);
        m_controller->setupApp();
        m_controller->syncManager()->setOperationFactory(
            [](Account*) -> std::shared_ptr<SyncOperation> { return nullptr; });
        MainWindowController* window = m_controller->mainWindowController();
        return window ? window->bookmarksPanel()->bookmarksPanelViewController() : nullptr;
    }

    // Whether the story is read in the store as the next start finds it.
    bool storedAsRead(const QString& bookmarkId) {
        QVDataManager reopened(filesFolder());
        FetchRequest request(FeedStory::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("bookmark_id == %@"), {bookmarkId}));
        const QList<ManagedObject*> found = reopened.managedObjectContext()->executeFetchRequest(request);
        const bool read = found.size() == 1 && static_cast<FeedStory*>(found.first())->is_archived();
        return reopened.close() && read;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(m_dir->isValid());
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        m_dataManager = std::make_unique<QVDataManager>(filesFolder());
        m_gate = std::make_shared<QSemaphore>();
        m_opened = false;
    }

    void cleanup() {
        // A case that failed half-way lets its worker go before the store does.
        m_gate->release();
        if (m_opener.joinable())
            m_opener.join();
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void quitWaitsForTheReadMarks_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("storedRead");
        // The worker is busy with an earlier mark; it lets go a moment after the quit began.
        QTest::newRow("queued behind a busy worker") << QStringLiteral("queued") << false;
        // The worker stays busy past the quit's wait: the store stays open, the program ends.
        QTest::newRow("held past the quit's wait") << QStringLiteral("held") << false;
        // Marked and saved before the quit: it stays so.
        QTest::newRow("already marked") << QStringLiteral("marked") << true;
    }

    void quitWaitsForTheReadMarks() {
        QFETCH(QString, when);
        QFETCH(bool, storedRead);
        FeedStory* story = seed();
        QVERIFY(story);
        BookmarksPanelViewController* list = start();
        QVERIFY(list);

        const bool busy = when != QLatin1String("marked");
        if (busy)
            list->networkOperationQueue().async([gate = m_gate] { gate->acquire(); });
        list->markItemsIsArchived({story}, true, nullptr);
        if (!busy) {
            QTRY_VERIFY_WITH_TIMEOUT(story->is_archived(), Wait);
            QTRY_VERIFY(!m_dataManager->managedObjectContext()->hasChanges());
        }
        if (when == QLatin1String("queued"))
            m_opener = std::thread([this] {
                QThread::msleep(300);
                m_opened = true;
                m_gate->release();
            });

        // The quit as the program ends.
        m_controller.reset();
        if (when == QLatin1String("held")) {
            QElapsedTimer waited;
            waited.start();
            QVERIFY(!m_dataManager->close(300));
            QVERIFY(waited.elapsed() < Wait);
            m_gate->release();
        }
        QVERIFY(m_dataManager->close());
        // The mark still queued as the quit began ended before the store closed.
        if (when == QLatin1String("queued"))
            QVERIFY(m_opened);
        m_dataManager.reset();
        QCOMPARE(storedAsRead(QStringLiteral("morning")), storedRead);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    TestQuitWhileMarking test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quitwhilemarking.moc"
