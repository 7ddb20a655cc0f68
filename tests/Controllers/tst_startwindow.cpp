/*
 * Brings up the real AppController over a store in a temporary home and checks what its window,
 * menus, hand-over and quitting do. init() makes a fresh folder and data manager before each test
 * function and each data row, and cleanup() ends the program again. Seeding helpers insert into
 * the data manager's context, so a test seeds and saves first and calls start() afterwards, which
 * lets setupApp() meet a filled store. The terminate handler set by start() only counts, which
 * keeps the process alive for the checks that follow a quit. The last test leaves that handler out
 * and lets the ending run for real.
 */
#include "Account.h"
#include "AppController.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "PaneLayoutRules.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "SingleInstance.h"
#include "SkimlarkModel.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <memory>

namespace {

// Service types the seeded accounts carry; account() passes them on to setServiceType().
constexpr int SmartFoldersType = 0;
constexpr int LocalRSSType = 7;

// Rows of the source list: title and unread count, children by the same rule.
struct Row {
    QString title;
    qint64 unread;
    QList<Row> children;
};

// Flattens a row tree into one string so that a whole level can be compared at once. A row News
// with 3 unread and two feeds below it becomes "News (3) [Alpha (3), Beta (0)]". Children go
// through the same function, a row without children gets no brackets, and an empty list gives an
// empty string. Row order is kept, so a wrong order fails a comparison too.
QString describe(const QList<Row>& rows) {
    QStringList out;
    for (const Row& row : rows)
        out.append(QStringLiteral("%1 (%2)%3")
                       .arg(row.title)
                       .arg(row.unread)
                       .arg(row.children.isEmpty()
                                ? QString()
                                : QStringLiteral(" [") + describe(row.children) + QLatin1Char(']')));
    return out.join(QStringLiteral(", "));
}

} // namespace

// The program's window as it comes up over a store that already holds accounts, folders, feeds and
// stories; its menus; the hand-over from a second start; and quitting while a sheet is open.
class TestStartWindow : public QObject {
    Q_OBJECT

private:
    // Declared first and so destroyed last: the store's files lie in this folder while the two
    // members below are in use.
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;
    // Raised by the handler start() installs, in place of ending the process. Set back to 0 in
    // init(), so each quit case counts from nothing.
    int m_terminations = 0;

    // Borrowed from the data manager, so it is usable only between init() and cleanup().
    ManagedObjectContext* context() { return m_dataManager->managedObjectContext(); }

    // Inserts an account without saving it; the caller saves the context once everything is
    // seeded. It is stored as expanded because shownRows() goes below expanded rows only.
    Account* account(int type, const QString& title, qint64 pos) {
        auto* a = context()->insertNewObject<Account>(Account::EntityName);
        a->setServiceType(type);
        a->setTitle(title);
        a->setPos(pos);
        a->setIs_expanded(true);
        return a;
    }

    // The lower-cased title serves as the folder's id ("News" gives "news"), so titles within a
    // test have to differ by more than case.
    FeedFolder* folder(Account* owner, const QString& title, qint64 pos, bool expanded) {
        auto* f = context()->insertNewObject<FeedFolder>(FeedFolder::EntityName);
        f->setTitle(title);
        f->setFolder_id(title.toLower());
        f->setPos(pos);
        f->setIs_expanded(expanded);
        owner->addToMany(QStringLiteral("folders"), f);
        return f;
    }

    // A feed with `unread` unread and `read` read stories, filed as the feed sync files them.
    void feed(Account* owner, FeedFolder* in, const QString& title, qint64 pos, int unread, int read) {
        auto* f = context()->insertNewObject<Feed>(Feed::EntityName);
        f->setTitle(title);
        f->setFolder_id(QStringLiteral("https://example.org/%1.xml").arg(title));
        f->setPos(pos);
        // Every feed joins its account's "folders", next to the real folders, and a feed inside a
        // folder joins that folder's "feeds" as well. With `in` null only the first link is made,
        // which is how Delta comes to stand beside News and Tech.
        owner->addToMany(QStringLiteral("folders"), f);
        if (in)
            in->addToMany(QStringLiteral("feeds"), f);
        // The unread stories come first: with 3 unread and 1 read, stories 0 to 2 get is_archived
        // false and story 3 gets true.
        for (int i = 0; i < unread + read; ++i) {
            auto* story = context()->insertNewObject<FeedStory>(FeedStory::EntityName);
            // Title and index together make the id unique, so two feeds seeded in one test need
            // different titles.
            const QString link = QStringLiteral("https://example.org/%1/%2").arg(title).arg(i);
            // The qualified call picks ManagedObject's own setter, whatever FeedStory declares
            // under that name. The value comes first and the key second.
            story->ManagedObject::setValueForKey(link, QStringLiteral("bookmark_id"));
            story->ManagedObject::setValueForKey(i >= unread, QStringLiteral("is_archived"));
            story->setToOne(QStringLiteral("account"), owner);
            story->setFeed(f);
        }
    }

    // Builds the controller over the current data manager and runs its setup. The delays, the
    // reachability answer and the terminate handler are set before setupApp(), so they are in
    // place when startup asks for them. The returned reference stays valid until cleanup() takes
    // m_controller.
    AppController& start() {
        m_controller = std::make_shared<AppController>(*m_dataManager, UserDefaults::standardUserDefaults());
        m_controller->setStartupDelays({0, 60000}); // no sync during the test
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setTerminateHandler([this] { ++m_terminations; });
        m_controller->setupApp();
        return *m_controller;
    }

    // What the outline view shows: every row, and below the expanded ones their rows.
    static QList<Row> shownRows(QTreeView* view, const QModelIndex& parent = QModelIndex()) {
        // Walks column 0 of the model level by level, calling itself for each expanded row. An
        // invalid parent index stands for the top level.
        QList<Row> rows;
        QAbstractItemModel* model = view->model();
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            // A row whose count role holds no number reads as 0, since toLongLong() falls back to
            // that.
            Row row{index.data().toString(),
                    index.data(ServicesOutlineViewController::BookmarkCountRole).toLongLong(),
                    {}};
            // A collapsed row keeps an empty child list even when the model has rows below it, so
            // the result tells what is on view and not what the model holds.
            if (view->isExpanded(index))
                row.children = shownRows(view, index);
            rows.append(row);
        }
        return rows;
    }

private Q_SLOTS:
    // The home is switched before the account preferences are reset and before the data manager is
    // given its folder, so both steps work with the new home in place.
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(m_dir->isValid());
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        m_dataManager =
            std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
        m_terminations = 0;
    }

    // The controller and the data manager are ended together before the folder is released,
    // because the store lies inside it.
    void cleanup() {
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    // Seeds two folders and four feeds and follows the unread counts up to the window. News gets 3
    // + 0 from Alpha and Beta, Tech gets 2 from Gamma, and Delta has 1 of its own, which makes 6
    // over the whole account. The read stories (1, 2, 5 and 0) must not show in any count.
    void seededStoreFillsTheWindow() {
        // Position -99 against the other account's 0 is what the checks on rows[0] and rows[1]
        // rely on: smart folders come first.
        account(SmartFoldersType, QStringLiteral("Smart Folders"), -99);
        Account* feeds = account(LocalRSSType, QStringLiteral("Feeds"), 0);
        FeedFolder* news = folder(feeds, QStringLiteral("News"), 0, true);
        FeedFolder* tech = folder(feeds, QStringLiteral("Tech"), 1, false);
        feed(feeds, news, QStringLiteral("Alpha"), 0, 3, 1);
        feed(feeds, news, QStringLiteral("Beta"), 1, 0, 2);
        feed(feeds, tech, QStringLiteral("Gamma"), 0, 2, 5);
        feed(feeds, nullptr, QStringLiteral("Delta"), 2, 1, 0);
        Error error;
        QVERIFY2(context()->save(&error), qPrintable(error.debugDescription()));
        Account::dropUnreadFeedCounts(); // counted afresh from the store, as at a start

        MainWindowController* window = start().mainWindowController();
        QVERIFY(QTest::qWaitForWindowExposed(window->mainWindow()));
        // The window is two nested splitters: the outer one holds the source list and the inner
        // splitter, and the inner one holds the article list and the article view. The casts fail
        // with a null pointer if that nesting changes.
        auto* outer = qobject_cast<QSplitter*>(window->mainWindow()->centralWidget());
        QVERIFY(outer);
        QCOMPARE(outer->count(), 2);
        auto* inner = qobject_cast<QSplitter*>(outer->widget(1));
        QVERIFY(inner);
        QCOMPARE(inner->count(), 2);
        auto* outline = qobject_cast<QTreeView*>(outer->widget(0));
        QVERIFY(outline);
        QCOMPARE(inner->widget(0), window->bookmarksPanelView());
        QCOMPARE(inner->widget(1), window->articleView());
        // Retried, as the layout may still be settling after the window is exposed. The two inner
        // widths are read once the source list has reached its minimum.
        QTRY_VERIFY(outline->width() >= panelayout::SourceListMinimumWidth);
        QVERIFY(inner->widget(0)->width() >= panelayout::ArticleListMinimumWidth);
        QVERIFY(inner->widget(1)->width() >= panelayout::ArticleViewMinimumWidth);

        // One row per account, its folders and folderless feeds below it with their unread counts (a
        // folder's is its feeds'), an expanded folder's feeds below that.
        outline->grab(); // paints every shown row, counts included
        const QList<Row> rows = shownRows(outline);
        QCOMPARE(rows.size(), 2);
        // Compared in capitals, so the check holds whether the view shows account titles as stored
        // or in upper case.
        QCOMPARE(rows[0].title.toUpper(), QStringLiteral("SMART FOLDERS"));
        QCOMPARE(rows[1].title.toUpper(), QStringLiteral("FEEDS"));
        // Keyed by title, so the order of the folders and the folderless feed is left open; titles
        // and counts alone decide.
        QMap<QString, qint64> sources;
        QMap<QString, QString> below;
        for (const Row& row : rows[1].children) {
            sources.insert(row.title, row.unread);
            below.insert(row.title, describe(row.children));
        }
        const QMap<QString, qint64> expected{
            {QStringLiteral("News"), 3}, {QStringLiteral("Tech"), 2}, {QStringLiteral("Delta"), 1}};
        QCOMPARE(sources, expected);
        // Inside the folder the order does count, as describe() joins the rows as they stand:
        // Alpha at position 0 before Beta at 1.
        QCOMPARE(below.value(QStringLiteral("News")), QStringLiteral("Alpha (3), Beta (0)"));
        // value() gives an empty string for a missing title as well, but the comparison of sources
        // above has already shown that Tech is there.
        QCOMPARE(below.value(QStringLiteral("Tech")), QString()); // collapsed as stored
        // The smart folders count across the accounts.
        QCOMPARE(describe(rows[0].children), QStringLiteral("Read Later (0), RSS News (6), RSS Starred (0)"));
    }

    // An item's text alone does not identify a row: "Delete" has tag 202 under Edit and 407 under
    // Folder, while "Add Feed Subscription..." has 102 in both of its menus. Each row therefore
    // names its menu too.
    void tagTable_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("tag");
        // Written out here, not taken from the program's table, so a row lost there shows.
        const struct {
            const char* menu;
            const char* item;
            int tag;
        } rows[] = {
            {"File", "Sync", 101},
            {"File", "Add Feed Subscription...", 102},
            {"File", "Add Smart Folder...", 103},
            {"File", "Import OPML...", 104},
            {"File", "Export OPML...", 105},
            {"Edit", "Remove local content", 201},
            {"Edit", "Delete", 202},
            {"View", "Enter Focus Mode", 301},
            {"View", "Show Folder List", 302},
            {"View", "Show Tag List", 303},
            {"View", "Hide Read Items", 304},
            {"View", "Close Browser", 305},
            {"Folder", "Mark All as Read...", 401},
            {"Folder", "Clear Read Items", 402},
            {"Folder", "Add Feed Subscription...", 102},
            {"Folder", "Add Smart Folder...", 103},
            {"Folder", "Edit Folder...", 403},
            {"Folder", "Previous Folder", 404},
            {"Folder", "Next Folder", 405},
            {"Folder", "Sort Alphabetically", 406},
            {"Folder", "Delete", 407},
            {"Item", "Previous Item", 501},
            {"Item", "Next Item", 502},
            {"Item", "Mark as Favorite", 503},
            {"Item", "Mark as Read", 504},
            {"Item", "View Original", 505},
            {"Item", "Open in Default Browser", 506},
            {"Item", "View with Mercury Parser", 507},
            {"Item", "Redownload Article", 508},
            {"Item", "Display Tags", 509},
            {"Sharing", "Send to Instapaper", 10000},
            {"Sharing", "Send to Pocket", 10001},
            {"Sharing", "Send to Pinboard...", 10003},
            {"Sharing", "Post on Twitter...", 10005},
            {"Sharing", "Post on Facebook...", 10006},
            {"Sharing", "Post on Buffer...", 10007},
            {"Sharing", "Send by Messages...", 10008},
            {"Sharing", "E-mail Link...", 10009},
            {"Sharing", "Save to Safari Reading List", 10010},
            {"Sharing", "Save to Evernote", 10011},
            {"Sharing", "Copy Link", 10012},
            {"Sharing", "Open in Browser", 10013},
            {"Sharing", "Open in Chrome", 10014},
        };
        // Menu and item together form the row's name, which keeps "Edit Delete" and "Folder
        // Delete" apart in the test output.
        for (const auto& row : rows)
            QTest::addRow("%s %s", row.menu, row.item)
                << QString::fromLatin1(row.menu) << QString::fromLatin1(row.item) << row.tag;
    }

    // Runs once per table row, each time with a newly started controller and window.
    void tagTable() {
        QFETCH(QString, menu);
        QFETCH(QString, item);
        QFETCH(int, tag);
        // Looked up in the shown window's own menu bar.
        QMenuBar* bar = start().mainWindowController()->mainWindow()->menuBar();
        QMenu* found = nullptr;
        for (QAction* top : bar->actions())
            if (top->menu() && top->text() == menu)
                found = top->menu();
        QVERIFY2(found, qPrintable(menu));
        // Gathers the tag of every item with this text. A missing item leaves the list empty and a
        // doubled one gives two entries, so the comparison with a single tag catches both.
        // Submenus are not searched.
        QList<int> tags;
        for (QAction* action : found->actions())
            if (action->text() == item)
                tags.append(menutags::tag(action));
        QCOMPARE(tags, QList<int>{tag});
    }

    // The empty QUrl marks the case without a link; the test takes it to mean that no opening may
    // be reported.
    void secondStartHandsOver_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("no URL raises the window") << QStringList{} << QUrl();
        QTest::newRow("feed link") << QStringList{QStringLiteral("feed://example.org/rss.xml")}
                                   << QUrl(QStringLiteral("feed://example.org/rss.xml"));
    }

    void secondStartHandsOver() {
        QFETCH(QStringList, arguments);
        QFETCH(QUrl, url);
        AppController& app = start();
        // Wired as the program wires its running process.
        SingleInstance running;
        // This process has to be the primary one before the second program starts; otherwise that
        // program would find nobody to hand over to.
        QVERIFY(running.tryToBecomePrimary());
        connect(&running, &SingleInstance::urlReceived, &app, &AppController::handleOpenURL);
        connect(&running, &SingleInstance::raiseRequested, &app, &AppController::reopen);
        QVERIFY(running.listen());
        // Set up after start(), so it records only openings that follow the startup.
        QSignalSpy opened(&app, &AppController::urlOpened);
        QMainWindow* window = app.mainWindowController()->mainWindow();
        // Minimized on purpose: coming back from that state is the visible proof that the
        // hand-over raised the window, with a link or without.
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());

        QProcess second;
        second.start(QStringLiteral(SKIMLARK_BINARY), arguments);
        QVERIFY(second.waitForStarted());
        // qWaitFor() keeps this process's event loop turning, so it can answer the second one.
        // QProcess::waitForFinished() would block that loop while the second program waits for its
        // answer.
        QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QTRY_VERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());
        // A start with a link reports exactly one opening, carrying the same URL; a start without
        // one reports none.
        QCOMPARE(opened.size(), url.isEmpty() ? 0 : 1);
        if (!url.isEmpty())
            QCOMPARE(opened.at(0).at(0).toUrl(), url);
    }

    // The string picks the branch in the test; "close" is what its final else handles.
    void quitWithASheetOpen_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+Q") << QStringLiteral("shortcut");
        QTest::newRow("File menu") << QStringLiteral("menu");
        QTest::newRow("closing the window") << QStringLiteral("close");
    }

    // Quits in three ways while a window-modal sheet blocks the main window. Each way has to get
    // past the sheet, close it and reach the terminate handler once.
    void quitWithASheetOpen() {
        QFETCH(QString, how);
        // A first launch opens the add-account sheet on the window.
        AppController& app = start();
        // Nothing is seeded here and init() has reset the accounts, so the controller starts
        // without any and puts up this sheet.
        QDialog* sheet = app.addAccountPanel();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QMainWindow* window = app.mainWindowController()->mainWindow();
        QVERIFY(QApplication::activeModalWidget() == sheet);

        QMenu* file = nullptr;
        for (QAction* top : window->menuBar()->actions())
            if (top->text() == QLatin1String("File"))
                file = top->menu();
        QVERIFY(file);
        QAction* quit = nullptr;
        // Found by its action name and not by its text, so the label may change without breaking
        // the test.
        for (QAction* item : file->actions())
            if (MainMenu::actionName(item) == QLatin1String("terminate"))
                quit = item;
        QVERIFY(quit);

        if (how == QLatin1String("shortcut")) {
            // The offscreen platform binds no standard Quit key; the desktop ones bind Ctrl+Q.
            if (quit->shortcut().isEmpty())
                quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
            // The keys go to the sheet, the active window, though the shortcut belongs to an
            // action in the blocked window's menu.
            QTest::keySequence(sheet, quit->shortcut());
        } else if (how == QLatin1String("menu")) {
            // The menu is not really opened, so its signal is sent by hand; whatever is connected
            // to it has run before the enabled states are read.
            Q_EMIT file->aboutToShow();
            QVERIFY(quit->isEnabled());
            // The window's own commands wait behind the sheet.
            for (QAction* item : file->actions())
                if (!item->isSeparator() &&
                    app.mainWindowController()->respondsToAction(MainMenu::actionName(item)))
                    QVERIFY2(!item->isEnabled(), qPrintable(item->text()));
            // Triggering a disabled action does nothing, which is why isEnabled() is checked
            // first.
            quit->trigger();
        } else {
            // close() returns false because the window refuses to close by itself, yet the attempt
            // still has to start the quit counted below.
            QVERIFY(!window->close());
        }
        // Exactly one: a quit that reached the handler twice, say once from the sheet closing and
        // once from the request, would fail here.
        QCOMPARE(m_terminations, 1);
        QVERIFY(app.isTerminating());
        QVERIFY(!sheet->isVisible());
    }

    // Builds the controller by hand and not through start(), since the counting terminate handler
    // would take the place of the real ending.
    void quitEndsTheProgram() {
        // The program's own ending: the main window refuses a close (the shut-down path decides),
        // which must not hold up the end once that path has finished. Last: the ending marks the
        // thread's event loops as done for the rest of the process.
        m_controller = std::make_shared<AppController>(*m_dataManager, UserDefaults::standardUserDefaults());
        m_controller->setStartupDelays({0, 60000});
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setupApp();
        QVERIFY(QTest::qWaitForWindowExposed(m_controller->mainWindowController()->mainWindow()));
        QEventLoop loop;
        // With a delay of 0 this fires on the first turn of loop.exec(), so the quit happens
        // inside the running loop. The controller as context drops the call if it is destroyed
        // before.
        QTimer::singleShot(0, m_controller.get(),
                           [this] { m_controller->performAction(QStringLiteral("terminate"), nullptr); });
        QTimer::singleShot(60000, &loop, [&loop] { loop.exit(2); }); // only so a failure cannot hang
        // The program's ending makes exec() return 0, while the guard timer would make it return
        // 2, so the value tells which of them ended the loop.
        QCOMPARE(loop.exec(), 0);
        QVERIFY(m_controller->isTerminating());
    }
};

// Written out in place of QTEST_MAIN because entity classes and services are registered before any
// test opens a store. The test object is declared after the application and so is destroyed before
// it, along with any widgets it still holds.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    TestStartWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startwindow.moc"
