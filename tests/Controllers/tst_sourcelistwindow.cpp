#include "Account.h"
#include "AppController.h"
#include "ArticlePaneLoader.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "OutlineRows.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "QVServicesOutlineView.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Opens a menu of the window's menu bar as the user does (its items are validated then).
QAction* openMenuItem(const QString& menu, const QString& title) {
    QAction* item = QVMenuHelper::menuItemWithTitle(title, menu);
    if (item)
        Q_EMIT QVMenuHelper::menuForTitle(menu)->aboutToShow();
    return item;
}

bool chooseMenuItem(const QString& menu, const QString& title) {
    QAction* item = openMenuItem(menu, title);
    if (!item || !item->isEnabled())
        return false;
    item->trigger();
    return true;
}

QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// The source list's commands in the running program: the real controller, store and window over a
// temporary home holding a built-in feed account with two folders and three feeds.
class TestSourceListWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;
    Account* m_account = nullptr;
    FeedFolder* m_zeta = nullptr;   // Sun (one unread story), Moon (none), in that order
    FeedFolder* m_alpha = nullptr;  // Star (one read story)

    MainWindowController* window() const { return m_controller->mainWindowController(); }
    QVServicesOutlineView* outlineView() const {
        return qobject_cast<QVServicesOutlineView*>(window()->servicesPanelView());
    }
    ServicesOutlineViewController* outline() const { return window()->servicesOutline(); }
    QModelIndex rowTitled(const QString& title, const QModelIndex& parent = QModelIndex()) const {
        for (int r = 0; r < outline()->rowCount(parent); ++r) {
            const QModelIndex index = outline()->index(r, 0, parent);
            if (index.data().toString() == title)
                return index;
            if (const QModelIndex found = rowTitled(title, index); found.isValid())
                return found;
        }
        return QModelIndex();
    }
    QStringList childTitles(const QModelIndex& parent) const {
        QStringList titles;
        for (int r = 0; r < outline()->rowCount(parent); ++r)
            titles.append(outline()->index(r, 0, parent).data().toString());
        return titles;
    }

    Feed* addFeed(const QString& title, qint64 pos, FeedFolder* folder, int unread, int read) {
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(title);
        feed->setPos(pos);
        feed->setFolder_id(QStringLiteral("http://127.0.0.1:9/%1.xml").arg(title));
        m_account->addToMany(QStringLiteral("folders"), feed);
        folder->addToMany(QStringLiteral("feeds"), feed);
        for (int i = 0; i < unread + read; ++i) {
            auto* story = context->insertNewObject<FeedStory>(FeedStory::EntityName);
            story->setFeed(feed);
            story->setToOne(QStringLiteral("account"), m_account);
            story->setTitle(QStringLiteral("%1 story %2").arg(title).arg(i));
            story->setUrl(QStringLiteral("http://127.0.0.1:9/%1/%2").arg(title).arg(i));
            story->setDate_added(QDateTime::currentDateTime().addSecs(-60 * (i + 1)));
            story->ManagedObject::setValueForKey(i >= unread, QStringLiteral("is_archived"));
        }
        return feed;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        m_dataManager = std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        m_account = context->insertNewObject<Account>(Account::EntityName);
        m_account->setTitle(QStringLiteral("Feeds"));
        m_account->setServiceType(7);
        m_account->setPos(1);
        m_account->setIs_expanded(true);
        m_zeta = m_account->addFeedFolderWithTitle(QStringLiteral("Zeta"), 0, QStringLiteral("zeta"));
        m_alpha = m_account->addFeedFolderWithTitle(QStringLiteral("Alpha"), 1, QStringLiteral("alpha"));
        m_zeta->setIs_expanded(true);
        m_alpha->setIs_expanded(true);
        addFeed(QStringLiteral("Sun"), 0, m_zeta, 1, 0);
        addFeed(QStringLiteral("Moon"), 1, m_zeta, 0, 0);
        addFeed(QStringLiteral("Star"), 0, m_alpha, 0, 1);
        QVERIFY(context->save());

        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
        m_controller = std::make_shared<AppController>(*m_dataManager, UserDefaults::standardUserDefaults());
        m_controller->setStartupDelays({0, 24 * 3600 * 1000, 24 * 3600 * 1000});
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        m_controller->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(window()->mainWindow()));
        QVERIFY(outlineView());
        QTRY_VERIFY(rowTitled(QStringLiteral("Star")).isValid());
    }

    void cleanup() {
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void hideReadItemsShowTagsAndSortThroughTheMenus() {
        // View > Hide Read Items: feeds without unread articles leave the list, and the item is checked.
        QVERIFY(chooseMenuItem(QStringLiteral("View"), QStringLiteral("Hide Read Items")));
        QTRY_VERIFY(!rowTitled(QStringLiteral("Moon")).isValid());
        QVERIFY(!rowTitled(QStringLiteral("Star")).isValid());
        QVERIFY(rowTitled(QStringLiteral("Sun")).isValid());
        QVERIFY(openMenuItem(QStringLiteral("View"), QStringLiteral("Hide Read Items"))->isChecked());
        QVERIFY(chooseMenuItem(QStringLiteral("View"), QStringLiteral("Hide Read Items")));
        QTRY_VERIFY(rowTitled(QStringLiteral("Moon")).isValid());
        QVERIFY(!openMenuItem(QStringLiteral("View"), QStringLiteral("Hide Read Items"))->isChecked());

        // View > Show Tag List, then Show Folder List, each checked while shown.
        QVERIFY(chooseMenuItem(QStringLiteral("View"), QStringLiteral("Show Tag List")));
        QVERIFY(outline()->displayTokens());
        QVERIFY(!rowTitled(QStringLiteral("Zeta")).isValid());
        QVERIFY(openMenuItem(QStringLiteral("View"), QStringLiteral("Show Tag List"))->isChecked());
        QVERIFY(!openMenuItem(QStringLiteral("View"), QStringLiteral("Show Folder List"))->isChecked());
        QVERIFY(chooseMenuItem(QStringLiteral("View"), QStringLiteral("Show Folder List")));
        QVERIFY(!outline()->displayTokens());
        QTRY_VERIFY(rowTitled(QStringLiteral("Zeta")).isValid());
        QVERIFY(openMenuItem(QStringLiteral("View"), QStringLiteral("Show Folder List"))->isChecked());

        // Folder > Sort Alphabetically on the selected folder: its feeds by title, in the list and the store.
        outlineView()->expandAll();
        const QModelIndex zeta = rowTitled(QStringLiteral("Zeta"));
        clickRow(outlineView(), zeta);
        QTRY_COMPARE(outlineView()->itemForMenu(), static_cast<ManagedObject*>(m_zeta));
        QCOMPARE(childTitles(zeta), (QStringList{"Sun", "Moon"}));
        QVERIFY(chooseMenuItem(QStringLiteral("Folder"), QStringLiteral("Sort Alphabetically")));
        QTRY_COMPARE(childTitles(rowTitled(QStringLiteral("Zeta"))), (QStringList{"Moon", "Sun"}));
        // Stored: the folder's feeds share one position, so their titles order them.
        for (ManagedObject* feed : m_zeta->toMany(QStringLiteral("feeds")))
            QCOMPARE(feed->valueForKey(QStringLiteral("pos")).toLongLong(), qint64(0));
    }

    void deleteAFeedThroughTheContextMenu() {
        outlineView()->expandAll();
        const QModelIndex star = rowTitled(QStringLiteral("Star"));
        QVERIFY(star.isValid());
        auto* feed = reinterpret_cast<Feed*>(star.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>());
        const ManagedObjectID id = feed->objectID();
        outlineView()->scrollTo(star);
        const QPoint position = outlineView()->visualRect(star).center();

        // The menu opens on a right click; its Delete item is picked with the mouse.
        QStringList shownItems;
        bool picked = false;
        QTimer::singleShot(100, this, [&] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!popup)
                return;
            QAction* remove = nullptr;
            for (QAction* item : popup->actions()) {
                if (item->isVisible() && !item->isSeparator())
                    shownItems.append(item->text());
                if (menutags::tag(item) == 407)
                    remove = item;
            }
            if (remove && remove->isEnabled()) {
                QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(remove).center());
                picked = true;
            }
            if (popup->isVisible())
                popup->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, outlineView()->viewport()->mapToGlobal(position));
        QApplication::sendEvent(outlineView()->viewport(), &event);
        QVERIFY2(picked, qPrintable(shownItems.join(u'|')));
        QVERIFY(!shownItems.contains(QStringLiteral("Previous Folder")));
        QVERIFY(!shownItems.contains(QStringLiteral("Next Folder")));
        QVERIFY(shownItems.contains(QStringLiteral("Rename Feed...")));
        // The right click selected the feed.
        QCOMPARE(outline()->selectedNode()->representedObject(), static_cast<ManagedObject*>(feed));

        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = shownBox()) != nullptr);
        QCOMPARE(box->text(), QStringLiteral("Are you sure want to delete: 'Star'?"));
        QCOMPARE(box->parentWidget(), window()->mainWindow());
        QAbstractButton* ok = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("OK"))
                ok = b;
        QVERIFY(ok);
        QTest::mouseClick(ok, Qt::LeftButton);

        QTRY_VERIFY(!rowTitled(QStringLiteral("Star")).isValid());
        QTRY_VERIFY(!shownBox());
        ManagedObject* stored = m_dataManager->managedObjectContext()->existingObjectWithID(id);
        QVERIFY(!stored || stored->isDeleted());
        QVERIFY(rowTitled(QStringLiteral("Sun")).isValid());
    }
};

int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    TestSourceListWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sourcelistwindow.moc"
