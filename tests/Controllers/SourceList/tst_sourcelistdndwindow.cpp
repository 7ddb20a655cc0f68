#include "Account.h"
#include "AppController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "Bookmark.h"
#include "FakeNewsBlur.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "ProgressViewController.h"
#include "QVAccountPreferences.h"
#include "QVBookmarkTableView.h"
#include "QVDataManager.h"
#include "QVSyncManager.h"
#include "SkimlarkModel.h"
#include "ServicesOutlineViewController.h"
#include "SourceListFakes.h"
#include "SyncOperation.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDialog>
#include <QDrag>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTreeView>
#include <QtTest>

// The source list's drags in the real window of the real application controller, its services on
// loopback fakes. The offscreen platform ends QDrag::exec at once without a drop, so each drag is
// started by the mouse on its row as a user starts it, and its data, taken from the drag the view
// made, is then dropped with the drag events a window system would deliver to the target row.
namespace {

// Catches the data of the QDrag a view makes when a drag starts from it, before the drag goes.
struct DragCatcher : QObject {
    std::unique_ptr<QMimeData> data;
    void take(const QDrag* drag) {
        if (data || !drag->mimeData())
            return;
        data = std::make_unique<QMimeData>();
        for (const QString& format : drag->mimeData()->formats())
            data->setData(format, drag->mimeData()->data(format));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded)
            if (auto* d = qobject_cast<QDrag*>(static_cast<QChildEvent*>(event)->child()))
                d->installEventFilter(this);
        if (event->type() == QEvent::DeferredDelete)
            if (auto* d = qobject_cast<QDrag*>(watched))
                take(d);
        return false;
    }
};

QModelIndex indexOf(QAbstractItemModel* model, const ManagedObject* object, const QModelIndex& parent = {}) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex index = model->index(r, 0, parent);
        if (index.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() ==
            quintptr(object))
            return index;
        if (const QModelIndex found = indexOf(model, object, index); found.isValid())
            return found;
    }
    return {};
}

// A drag from `from` in the view's viewport, by the mouse: a press, a small move, a move past the
// drag distance. The drag's data (a copy), or null when no drag started.
std::unique_ptr<QMimeData> dragFrom(QAbstractItemView* view, QPoint from) {
    DragCatcher catcher;
    view->installEventFilter(&catcher);
    QWidget* viewport = view->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, from + QPoint(1, 0));
    QTest::mouseMove(viewport, from + QPoint(1, QApplication::startDragDistance() + 6));
    view->removeEventFilter(&catcher);
    if (!catcher.data)
        for (QDrag* drag : view->findChildren<QDrag*>())
            catcher.take(drag);
    return std::move(catcher.data);
}

// What the window system delivers for a drop on the point: enter, move, drop. True when the drop
// was taken as a copy.
bool dropOn(QAbstractItemView* view, QPoint at, const QMimeData* data) {
    QWidget* viewport = view->viewport();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

QMessageBox* openBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
        for (QMessageBox* box : w->findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
    }
    return nullptr;
}

QAction* menuItem(QMenuBar* bar, const QString& title) {
    for (QAction* top : bar->actions())
        if (top->menu())
            for (QAction* item : top->menu()->actions())
                if (item->text() == title)
                    return item;
    return nullptr;
}

} // namespace

class TestSourceListDndWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;
    FakeNewsBlur m_newsblur;
    FakeInstapaperServer m_instapaper{FakeInstapaperServer::Start::Empty};
    FakeHttpServer m_fever;
    QHash<QString, ManagedObject*> m_objects;

    ManagedObjectContext* context() const { return m_dataManager->managedObjectContext(); }

    Account* seedAccount(int type, const QString& title, qint64 pos) {
        auto* account = context()->insertNewObject<Account>(Account::EntityName);
        account->setServiceType(type);
        account->setTitle(title);
        account->setPos(pos);
        account->setIs_expanded(true);
        QVariantMap preferences = account->preferences()->preferences();
        preferences.insert(QStringLiteral("syncOnStart"), false);
        account->preferences()->setPreferences(preferences);
        m_objects.insert(title, account);
        return account;
    }
    FeedFolder* seedFolder(Account* account, const QString& title, qint64 pos) {
        FeedFolder* folder = account->addFeedFolderWithTitle(title, pos, title.toLower());
        folder->setIs_expanded(true);
        m_objects.insert(title, folder);
        return folder;
    }
    Feed* seedFeed(Account* account, const QString& title, const QString& id, FeedFolder* folder) {
        auto* feed = context()->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(title);
        feed->setFolder_id(id);
        account->addToMany(QStringLiteral("folders"), feed);
        folder->addToMany(QStringLiteral("feeds"), feed);
        m_objects.insert(title, feed);
        return feed;
    }

    // Feeds (built-in: folders A with Alpha and Gamma, B with Beta), Blur (NewsBlur: X with N1, Y),
    // Paper (Instapaper: Unread holding the article "Lark", Starred, Reading 300).
    AppController& start() {
        Account* feeds = seedAccount(7, QStringLiteral("Feeds"), 0);
        FeedFolder* a = seedFolder(feeds, QStringLiteral("A"), 0);
        seedFolder(feeds, QStringLiteral("B"), 1);
        seedFeed(feeds, QStringLiteral("Alpha"), QStringLiteral("https://alpha.example/feed"), a);
        seedFeed(feeds, QStringLiteral("Gamma"), QStringLiteral("https://gamma.example/feed"), a);
        seedFeed(feeds, QStringLiteral("Beta"), QStringLiteral("https://beta.example/feed"),
                 static_cast<FeedFolder*>(m_objects.value(QStringLiteral("B"))));
        Account* blur = seedAccount(6, QStringLiteral("Blur"), 1);
        FeedFolder* x = seedFolder(blur, QStringLiteral("X"), 0);
        seedFolder(blur, QStringLiteral("Y"), 1);
        seedFeed(blur, QStringLiteral("N1"), QStringLiteral("21"), x);
        m_newsblur.addAccount(QStringLiteral("u"), QStringLiteral("p"));
        m_newsblur.addFeed(21, QStringLiteral("N1"), QStringLiteral("X"));
        m_newsblur.addFolder(QStringLiteral("Y"));
        Account* paper = seedAccount(1, QStringLiteral("Paper"), 2);
        Folder* unread = paper->addFolderWithTitle(QStringLiteral("Unread"), 0, QStringLiteral("unread"));
        m_objects.insert(QStringLiteral("Paper/Starred"),
                         paper->addFolderWithTitle(QStringLiteral("Starred"), 1, QStringLiteral("starred")));
        m_objects.insert(QStringLiteral("Paper/Reading"),
                         paper->addFolderWithTitle(QStringLiteral("Reading"), 2, QStringLiteral("300")));
        m_objects.insert(QStringLiteral("Paper/Unread"), unread);
        m_instapaper.addFolder({QStringLiteral("300"), QStringLiteral("Reading"), 1});
        FakeInstapaperServer::Bookmark remote;
        remote.url = QStringLiteral("https://example.org/lark");
        remote.title = QStringLiteral("Lark");
        auto* lark = context()->insertNewObject<Bookmark>(Bookmark::EntityName);
        lark->setToOne(QStringLiteral("account"), paper);
        lark->setTitle(remote.title);
        lark->setUrl(remote.url);
        lark->setBookmark_id(m_instapaper.addBookmark(remote));
        lark->setDate_added(QDateTime::currentDateTime());
        unread->addToMany(QStringLiteral("bookmarks"), lark);
        m_objects.insert(QStringLiteral("Lark"), lark);
        Error error;
        if (!context()->save(&error))
            qFatal("seed: %s", qPrintable(error.debugDescription()));

        m_controller = std::make_shared<AppController>(*m_dataManager, UserDefaults::standardUserDefaults());
        m_controller->setStartupDelays({0, 0, 3600000});
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        // No syncs: the fakes hold only what the tests put there.
        m_controller->syncManager()->setOperationFactory(
            [](Account*) { return std::shared_ptr<SyncOperation>(); });
        QMainWindow* window = m_controller->mainWindowController()->mainWindow();
        window->resize(1100, 800);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            qFatal("window");
        outline()->expandAll();
        return *m_controller;
    }

    QTreeView* outline() const {
        return qobject_cast<QTreeView*>(m_controller->mainWindowController()->servicesPanelView());
    }
    QPoint rowCentre(QAbstractItemView* view, const QModelIndex& index) {
        view->scrollTo(index);
        return view->visualRect(index).center();
    }
    QPoint outlineRow(const QString& name) {
        const QModelIndex index = indexOf(outline()->model(), m_objects.value(name));
        if (!index.isValid())
            qFatal("no row %s", qPrintable(name));
        return rowCentre(outline(), index);
    }
    // The store's current object of a seeded one.
    template <class T> T* fetched(const QString& name) {
        return dynamic_cast<T*>(context()->existingObjectWithID(m_objects.value(name)->objectID()));
    }

private slots:
    void init() {
        routeToFakes(
            {{}, m_instapaper.baseURL(), m_newsblur.url(), m_fever.url(QStringLiteral("/fever/")), {}});
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        m_dataManager =
            std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
        m_objects.clear();
        m_instapaper.clearFailures();
    }
    void cleanup() {
        while (QMessageBox* box = openBox())
            box->done(0);
        QVERIFY(endProgram(m_controller, m_dataManager));
        ServiceFactory::registerWithAccounts();
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    // A feed dragged onto the other folder's row moves there in the outline and the store; in the
    // NewsBlur account the service hears one move.
    void dragFeedToOtherFolder_data() {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("serviceMoves");
        QTest::newRow("built-in") << "Alpha"
                                  << "A"
                                  << "B" << 0;
        QTest::newRow("NewsBlur") << "N1"
                                  << "X"
                                  << "Y" << 1;
    }
    void dragFeedToOtherFolder() {
        QFETCH(QString, feed);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, serviceMoves);
        start();
        const int movesBefore =
            int(m_newsblur.actions().filter(QStringLiteral("move_feed_to_folder")).size());
        std::unique_ptr<QMimeData> data = dragFrom(outline(), outlineRow(feed));
        QVERIFY(data);
        QVERIFY(dropOn(outline(), outlineRow(to), data.get()));
        auto* target = fetched<FeedFolder>(to);
        QVERIFY(QTest::qWaitFor(
            [&] { return fetched<Feed>(feed)->feedFolders() == QList<ManagedObject*>{target}; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !context()->hasChanges(); }, 5000));
        // The outline shows it under the new folder only.
        const QModelIndex row = indexOf(outline()->model(), fetched<Feed>(feed));
        QVERIFY(row.isValid());
        QCOMPARE(row.parent(), indexOf(outline()->model(), target));
        // What stayed behind still shows in the old folder (the dragged row was the selected one:
        // its removal moves the selection, whose reload must not run inside this one).
        const QModelIndex old = indexOf(outline()->model(), fetched<FeedFolder>(from));
        QCOMPARE(outline()->model()->rowCount(old), from == u"A" ? 1 : 0);
        if (from == u"A") {
            const QModelIndex gamma = indexOf(outline()->model(), m_objects.value(QStringLiteral("Gamma")));
            QCOMPARE(gamma.parent(), old);
            QVERIFY(outline()->isExpanded(old));
            QVERIFY(outline()->visualRect(gamma).isValid());
        }
        QCOMPARE(m_newsblur.actions().filter(QStringLiteral("move_feed_to_folder")).size() - movesBefore,
                 serviceMoves);
        QVERIFY(!openBox());
    }

    // An article dragged from the list onto an Instapaper folder: Starred stars it on the service,
    // another folder moves it there, and the article takes the service's record from the reply and
    // is saved; a failing move shows "Instapaper: failed to move folder".
    void dragArticleOntoFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("moveFails");
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<bool>("starred");
        QTest::addColumn<QString>("box");
        QTest::newRow("Starred") << "Paper/Starred" << false << "unread" << true << QString();
        QTest::newRow("Reading") << "Paper/Reading" << false << "300" << false << QString();
        QTest::newRow("Reading, move fails")
            << "Paper/Reading" << true << "unread" << false << "Instapaper: failed to move folder";
    }
    void dragArticleOntoFolder() {
        QFETCH(QString, folder);
        QFETCH(bool, moveFails);
        QFETCH(QString, remoteFolder);
        QFETCH(bool, starred);
        QFETCH(QString, box);
        start();
        if (moveFails)
            m_instapaper.failRoute("*", QStringLiteral("/api/1/bookmarks/move"), FakeHttpReply::status(500));
        const QString id = static_cast<Bookmark*>(m_objects.value(QStringLiteral("Lark")))->bookmark_id();
        // Retitled on the service since the last sync: the move's reply brings the new title.
        m_instapaper.updateBookmark(
            id, [](FakeInstapaperServer::Bookmark& b) { b.title = QStringLiteral("Lark, retitled"); });
        // The Unread folder's articles show in the list.
        QTest::mouseClick(outline()->viewport(), Qt::LeftButton, {},
                          outlineRow(QStringLiteral("Paper/Unread")));
        QVBookmarkTableView* table =
            m_controller->mainWindowController()->bookmarksPanel()->bookmarksTableView();
        BookmarksPanelViewController* list =
            m_controller->mainWindowController()->bookmarksPanel()->bookmarksPanelViewController();
        int articleRow = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (int r = 0; r < list->rowCount() && articleRow < 0; ++r)
                    if (!list->isGroupRow(r))
                        articleRow = r;
                return articleRow >= 0;
            },
            10000));
        const QPoint article = rowCentre(table, list->index(articleRow, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, article);
        std::unique_ptr<QMimeData> data = dragFrom(table, article);
        QVERIFY(data);
        QVERIFY(dropOn(outline(), outlineRow(folder), data.get()));
        if (!box.isEmpty()) {
            QVERIFY(QTest::qWaitFor([] { return openBox() != nullptr; }, 20000));
            QCOMPARE(openBox()->text(), box);
        } else if (starred) {
            QVERIFY(QTest::qWaitFor([&] { return m_instapaper.bookmark(id)->starred; }, 20000));
        } else {
            QVERIFY(
                QTest::qWaitFor([&] { return m_instapaper.bookmark(id)->folder == remoteFolder; }, 20000));
        }
        QCOMPARE(m_instapaper.bookmark(id)->folder, remoteFolder);
        QCOMPARE(m_instapaper.bookmark(id)->starred, starred);
        if (remoteFolder == u"300") {
            auto* lark = static_cast<Bookmark*>(m_objects.value(QStringLiteral("Lark")));
            QVERIFY(QTest::qWaitFor([&] { return lark->title() == u"Lark, retitled"; }, 5000));
            QVERIFY(!context()->hasChanges());
        }
        // The list loses the article only when it left the folder (moved here at once, before
        // the service answers); the drag itself took no row.
        const auto articles = [list] {
            int n = 0;
            for (int r = 0; r < list->rowCount(); ++r)
                n += !list->isGroupRow(r);
            return n;
        };
        QVERIFY(QTest::qWaitFor([&] { return articles() == (folder == u"Paper/Reading" ? 0 : 1); }, 5000));
    }

    // File > Import OPML... with a file of nested folders: the sheet shows over the window, then
    // the folders and feeds are in the outline.
    void importOPMLFromFileMenu() {
        AppController& app = start();
        QAction* import = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QMenuBar* bar : top->findChildren<QMenuBar*>())
                import = import ? import : menuItem(bar, QStringLiteral("Import OPML..."));
        QVERIFY(import);
        import->trigger();
        QFileDialog* panel = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                panel = app.mainWindowController()->mainWindow()->findChild<QFileDialog*>(
                    QStringLiteral("opmlImportPanel"));
                return panel && panel->isVisible();
            },
            5000));
        panel->selectFile(qEnvironmentVariable("SKIMLARK_SOURCE_DIR") +
                          QStringLiteral("/tests/Controllers/OPML/data/nested.opml"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Invalid url for feed")));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Invalid url for feed")));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Invalid url for feed")));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Invalid url for feed")));
        QMetaObject::invokeMethod(panel, "accept");
        // The sheet is up over the window as soon as the file was chosen.
        QVERIFY(app.opmlProgressViewController());
        QVERIFY(app.opmlProgressViewController()->progressPanel()->isVisible());
        QCOMPARE(app.opmlProgressViewController()->progressPanel()->parentWidget(),
                 app.mainWindowController()->mainWindow());
        QVERIFY(QTest::qWaitFor([&] { return !app.opmlProgressViewController(); }, 30000));
        QStringList shown;
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int r = 0; r < outline()->model()->rowCount(parent); ++r) {
                const QModelIndex index = outline()->model()->index(r, 0, parent);
                shown.append(index.data().toString());
                walk(index);
            }
        };
        outline()->expandAll();
        walk({});
        for (const char* title : {"News", "News - Tech", "Daily Paper", "Gadgets", "Top"})
            QVERIFY2(shown.contains(QString::fromUtf8(title)), qPrintable(shown.join(u'|')));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    TestSourceListDndWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sourcelistdndwindow.moc"
