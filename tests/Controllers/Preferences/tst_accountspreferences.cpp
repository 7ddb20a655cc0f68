/*
 * Runs the accounts preferences pane against a model context from ModelFixture and checks what it
 * shows, stores and reports. A test first fills m_accounts and saves, then calls pane(), which
 * builds the pane on first use and wires it to a recording delegate and two recording handlers.
 * User actions are played through the widgets or the pane's methods, and the results are read back
 * from the recorders, the accounts and the stored data. Tests about a running sync attach a real
 * scheduler through gateSyncs() and hold its operation at a semaphore, so the state during the
 * wait can be examined before the gate opens.
 */
#include "Account.h"
#include "AccountsPreferencesViewController.h"
#include "AccountsTableModel.h"
#include "Bookmark.h"
#include "Folder.h"
#include "KeyValueCoding.h"
#include "ModelFixture.h"
#include "NotificationCenter.h"
#include "QVSyncManager.h"
#include "ShownText.h"
#include "GatedSyncOperation.h"
#include "SyncOperation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

// Type numbers as accounts carry them. The data tables further down write the same numbers out, so
// 7, 8 and 10 in reloginFixesTheTab_data are the three service types here.
constexpr int SmartFoldersType = 0;
constexpr int LocalRSSType = 7;
constexpr int FeverType = 8;
constexpr int FeedbinType = 10;

// What the pane asks of the application controller, recorded; waits go to a real scheduler.
class RecordingDelegate : public AppControllerDelegate {
public:
    // The list is borrowed, not copied: adding or removing through the delegate changes the very
    // list the fixture holds, so it must outlive the delegate.
    explicit RecordingDelegate(QList<Account*>* accounts) : m_accounts(accounts) {}

    void syncOperationDidUpdateAccount(Account*) override {
        calls.append(QStringLiteral("update"));
        // The probe runs inside the call, so the number kept is the one true at the moment of the
        // notice, not after later batches. An empty function records the call alone.
        if (countAtUpdate)
            countsAtUpdate.append(countAtUpdate());
    }
    // Leaves no entry, so tests comparing the whole call list do not depend on whether a finished
    // sync was reported.
    void syncOperationDidCompletedForAccount(Account*) override {}
    void addAccount(Account* account) override {
        calls.append(QStringLiteral("add"));
        m_accounts->append(account);
    }
    // Takes only the pointer out of the list. The account object stays, and the removal test goes
    // on counting its bookmarks afterwards.
    void removeAccount(Account* account) override {
        calls.append(QStringLiteral("remove"));
        m_accounts->removeAll(account);
    }
    void accountsDidReordered() override { calls.append(QStringLiteral("reordered")); }
    void accountDidDeleted() override { calls.append(QStringLiteral("deleted")); }
    void bookmarksOrderDidChanged() override { calls.append(QStringLiteral("order")); }
    // Without a scheduler the continuation runs before this returns, so a test sees its effects
    // right after the click. With one, the continuation is handed on and may run later. The entry
    // is written first, so "wait" comes ahead of whatever the continuation records.
    void cancelAndWaitSyncOperationOfAccount(Account* account, std::function<void()> onComplete) override {
        calls.append(QStringLiteral("wait"));
        if (syncManager)
            syncManager->cancelAndWaitSyncOperationOfAccount(account, std::move(onComplete));
        else
            onComplete();
    }

    // Calls in order of arrival; several tests compare the complete list, so a new entry here
    // changes their expectations.
    QStringList calls;
    // Borrowed from the test that declares the scheduler as a local; null means that waits end at
    // once.
    QVSyncManager* syncManager = nullptr;
    // Optional probe, asked at each update notice; the removal test uses it to see the deletion's
    // progress.
    std::function<qint64()> countAtUpdate;
    QList<qint64> countsAtUpdate;

private:
    QList<Account*>* m_accounts;
};

// The arguments of one call to the pane's save handler. It is filled by position from a braced
// list, so the order of the fields must match the one used in pane().
struct SaveRequest {
    int serviceType = -1;
    AddAccountCredentials credentials;
    // Null when the login is for a new account, otherwise the account being logged in again.
    Account* accountToRelogin = nullptr;
};

} // namespace

// Qt Test runs init() before and cleanup() after each test function and each of its data rows, so
// rows do not see one another's accounts or recordings.
class TestAccountsPreferences : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ModelFixture> m_model;
    // Kept in order of creation and including the smart folders, which the pane's table leaves
    // out. After standardAccounts() the Fever account is therefore m_accounts[2] but table row 1.
    QList<Account*> m_accounts;
    std::shared_ptr<RecordingDelegate> m_delegate;
    // Null until pane() is first called.
    std::unique_ptr<AccountsPreferencesViewController> m_pane;
    QList<Account*> m_reloaded;
    QList<SaveRequest> m_saves;

    // Creates the account in the model and lists it, but does not save; the caller follows up with
    // save() once its accounts are set up.
    Account* addAccount(int type, const QString& title, qint64 pos, const QString& username = QString()) {
        Account* account = m_model->account(type, username);
        account->setTitle(title);
        account->setPos(pos);
        m_accounts.append(account);
        return account;
    }

    // The smart folders, the built-in feeds (1), a Fever account (2) and a Feedbin account (3).
    void standardAccounts() {
        addAccount(SmartFoldersType, QStringLiteral("Smart Folders"), -99);
        addAccount(LocalRSSType, QStringLiteral("Feeds"), 1);
        addAccount(FeverType, QStringLiteral("Fever"), 2, QStringLiteral("jane"));
        addAccount(FeedbinType, QStringLiteral("Feedbin"), 3, QStringLiteral("joe"));
        save();
    }

    // A failing check in a helper marks the test as failed but returns only from the helper, so
    // the calling test still runs on.
    void save() {
        Error error;
        QVERIFY2(m_model->main->save(&error), qPrintable(error.debugDescription()));
    }

    // Syncs of the scheduler run until the gate is released; the pane's waits go to it.
    std::shared_ptr<QSemaphore> gateSyncs(QVSyncManager& syncManager) {
        syncManager.setManagedObjectContext(m_model->main.get());
        // Always answers reachable, so the machine's network state does not decide whether a sync
        // starts.
        syncManager.setReachabilityCheck([] { return true; });
        // Starts with no permits, which is what holds an operation back until the test calls
        // release(). The factory's lambda keeps its own share, so the gate lives as long as the
        // factory may need it.
        auto gate = std::make_shared<QSemaphore>();
        syncManager.setOperationFactory(
            [gate](Account* account) { return std::make_shared<GatedSyncOperation>(account, gate); });
        m_delegate->syncManager = &syncManager;
        return gate;
    }

    // Builds the pane on the first call and returns the same one afterwards. Accounts that must be
    // there at construction have to be added before anything that calls this, including
    // tableTitles() and child().
    AccountsPreferencesViewController& pane() {
        if (!m_pane) {
            m_pane = std::make_unique<AccountsPreferencesViewController>(m_accounts, m_model->main.get());
            m_pane->setAppControllerDelegate(m_delegate);
            m_pane->setReloadAccountHandler([this](Account* account) { m_reloaded.append(account); });
            m_pane->setSaveAccountHandler(
                [this](int type, const AddAccountCredentials& credentials, Account* relogin) {
                    // Only notes the request. No login takes place, and the pane hears nothing
                    // back unless the test itself calls the progress methods.
                    m_saves.append({type, credentials, relogin});
                });
            // Widgets inside a window that is not shown report isVisible() as false, so the
            // visibility checks need this.
            m_pane->view()->show();
        }
        return *m_pane;
    }

    // Reads the rows from the table's model, so the result has the displayed order and leaves out
    // the smart folders.
    QStringList tableTitles() {
        QStringList titles;
        for (Account* account : pane().accountsTableModel()->rows())
            titles.append(account->title());
        return titles;
    }

    // Searches the pane first and the add-account sheet second, so a name present in both yields
    // the pane's widget. Returns null when neither has it or when the type does not match.
    template <class T> T* child(const char* name) {
        T* widget = pane().view()->findChild<T*>(QString::fromLatin1(name));
        if (!widget && pane().addAccountWindow())
            widget = pane().addAccountWindow()->findChild<T*>(QString::fromLatin1(name));
        return widget;
    }

    // Asks the context with a predicate on the account relation, so the number follows the
    // deletions as they happen instead of relying on a list kept by the test.
    qint64 count(const QString& entity, Account* account) {
        FetchRequest request(entity);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account)}));
        return m_model->main->countForFetchRequest(request);
    }

    // The program's own image of that name, as a 32 px icon shows it.
    static QImage shippedImage(const QString& name) {
        // Both image helpers convert to one pixel format, because QImage treats images of
        // different formats as unequal even when they look the same.
        return QImage(QStringLiteral(":/images/%1.png").arg(name))
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // Size counts in the comparison too, so the result matches shippedImage() only if the icon
    // yields a pixmap of the same dimensions as the file.
    static QImage shownImage(const QIcon& icon) {
        return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    // Looks through the windows first, then through all widgets, which also finds a box shown as a
    // child of another widget. Returns null while none is visible, so it can be polled until the
    // question appears.
    static QMessageBox* openQuestion() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        return nullptr;
    }

private Q_SLOTS:
    // One test object serves the whole run, so the recordings of the previous row are emptied here
    // as well as the model being replaced.
    void init() {
        m_model = std::make_unique<ModelFixture>();
        m_accounts.clear();
        m_reloaded.clear();
        m_saves.clear();
        m_delegate = std::make_shared<RecordingDelegate>(&m_accounts);
    }

    void cleanup() {
        // The order matters: the pane was given the model's context and the delegate, so it goes
        // first, and the model, where the accounts came from, goes last.
        m_pane.reset();
        m_delegate.reset();
        m_accounts.clear();
        m_model.reset();
    }

    // The accounts are added out of order, with positions 3, -99 and 1, so a table that merely
    // kept the order of creation would fail. The smart folders get no row, which leaves Feeds at
    // row 0 and Feedbin at row 1.
    void tableListsAccountsByPosition() {
        addAccount(FeedbinType, QStringLiteral("Feedbin"), 3, QStringLiteral("joe"));
        addAccount(SmartFoldersType, QStringLiteral("Smart Folders"), -99);
        addAccount(LocalRSSType, QStringLiteral("Feeds"), 1);
        save();
        QCOMPARE(tableTitles(), (QStringList{QStringLiteral("Feeds"), QStringLiteral("Feedbin")}));
        QCOMPARE(pane().getLastAccountPos(), 3);
        const QModelIndex feedbin = pane().accountsTableModel()->index(1, 0);
        // The cell's text is two lines, the title and then the username.
        QCOMPARE(feedbin.data().toString(), QStringLiteral("Feedbin\njoe"));
        QVERIFY(!feedbin.data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!pane().selectedAccount());
        pane().accountsTableView()->selectRow(1);
        // Feedbin was created first, hence index 0 here although it stands in table row 1.
        QCOMPARE(pane().selectedAccount(), m_accounts[0]);
    }

    void lastPositionWithoutAccounts() {
        addAccount(SmartFoldersType, QStringLiteral("Smart Folders"), -99);
        save();
        // With only the smart folders present the answer is 0, not their own position of -99.
        QCOMPARE(pane().getLastAccountPos(), 0);
        QVERIFY(tableTitles().isEmpty());
    }

    // Each row must name a value the control does not already have on a fresh Fever account, as
    // the test stops otherwise. So a row with value 0 for a check box needs a box that starts out
    // checked.
    void settingWritesTheSelectedAccountOnly_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("value"); // a pop-up's index, or a check box's state
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("told"); // what else hears of the change
        QTest::newRow("sync interval")
            << QStringLiteral("autoSyncIntervalPopUp") << 3 << QStringLiteral("autoSyncIntervalIndex")
            << QVariant(qint64(3)) << QString();
        QTest::newRow("sync on start") << QStringLiteral("syncOnStartCheckBox") << 0
                                       << QStringLiteral("syncOnStart") << QVariant(false) << QString();
        QTest::newRow("cache images") << QStringLiteral("cacheImagesCheckBox") << 1
                                      << QStringLiteral("cacheImages") << QVariant(true) << QString();
        // The told column separates the side effects: "dock" expects a notification, "order" a
        // delegate call and "reload" a call of the reload handler. An empty text expects none of
        // the three.
        QTest::newRow("launcher count")
            << QStringLiteral("showOnDockCheckBox") << 0 << QStringLiteral("showOnDock") << QVariant(false)
            << QStringLiteral("dock");
        QTest::newRow("grouping") << QStringLiteral("groupPopUp") << 0 << QStringLiteral("groupIndex")
                                  << QVariant(qint64(0)) << QStringLiteral("order");
        QTest::newRow("sorting") << QStringLiteral("sortPopUp") << 2 << QStringLiteral("sortIndex")
                                 << QVariant(qint64(2)) << QStringLiteral("order");
        QTest::newRow("sparks") << QStringLiteral("syncFeverSparksCheckBox") << 1
                                << QStringLiteral("syncFeverSparks") << QVariant(true)
                                << QStringLiteral("reload");
        QTest::newRow("server refresh")
            << QStringLiteral("refreshOnFeverServerCheckBox") << 1 << QStringLiteral("refreshOnFeverServer")
            << QVariant(true) << QString();
    }

    // Takes a snapshot of the stored accounts, operates one control and compares again, so a write
    // to a wrong key or a wrong account shows up as well as a missing one.
    void settingWritesTheSelectedAccountOnly() {
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, told);
        standardAccounts();
        Account* fever = m_accounts[2];
        pane().accountsTableView()->selectRow(1);
        QCOMPARE(pane().selectedAccount(), fever);
        QVERIFY(pane().isFeverService());
        const QVariantMap before = m_model->storedAccounts();
        // Counted rather than flagged, so the launcher row also fails if one change posts the
        // notice twice.
        int dockNotices = 0;
        const auto token = NotificationCenter::defaultCenter().addObserver(
            AccountsPreferencesViewController::DockIconNeedsUpdateNotification, QVariant(), nullptr,
            [&dockNotices](const Notification&) { ++dockNotices; });

        QWidget* widget = child<QWidget>(control.toLatin1().constData());
        QVERIFY(widget);
        if (auto* popUp = qobject_cast<QComboBox*>(widget)) {
            QVERIFY(popUp->currentIndex() != value); // the row must change something
            popUp->setCurrentIndex(value);
            // QComboBox emits activated only for a user's choice, not for setCurrentIndex(), so
            // the signal is sent by hand to stand for the user picking the entry.
            Q_EMIT popUp->activated(value);
        } else {
            auto* box = qobject_cast<QCheckBox*>(widget);
            QVERIFY(box);
            // A click toggles the box, so it ends at the wanted state only if it starts at the
            // opposite one.
            QVERIFY(box->isChecked() != bool(value));
            box->click();
        }
        NotificationCenter::defaultCenter().removeObserver(token);

        const QVariantMap after = m_model->storedAccounts();
        const QString identifier = fever->uniqueIdentifier();
        QCOMPARE(identifier, QStringLiteral("jane:fever"));
        // The value is checked twice, in the stored data and in the live preferences object, so a
        // change that reaches only one of them fails.
        QCOMPARE(after.value(identifier).toMap().value(key), stored);
        QCOMPARE(fever->preferences()->valueForKey(key), stored);
        // Every other entry, and the account's other keys, stay as they were.
        for (const QString& other : before.keys())
            if (other != identifier)
                QCOMPARE(after.value(other), before.value(other));
        QVariantMap rest = after.value(identifier).toMap();
        QVariantMap restBefore = before.value(identifier).toMap();
        // With the changed key taken out of both maps, what remains of the account's entry must be
        // identical.
        rest.remove(key);
        restBefore.remove(key);
        QCOMPARE(rest, restBefore);

        QCOMPARE(dockNotices, told == QStringLiteral("dock") ? 1 : 0);
        QCOMPARE(m_delegate->calls.contains(QStringLiteral("order")), told == QStringLiteral("order"));
        // The whole list is compared, so the handler must be called exactly once and with the
        // selected account.
        QCOMPARE(m_reloaded, told == QStringLiteral("reload") ? QList<Account*>{fever} : QList<Account*>{});
    }

    // Visits the table from the bottom up: row 2 is Feedbin, row 1 Fever and row 0 the built-in
    // feeds. Each step changes the selection, so the controls have to be refreshed rather than
    // keep the previous account's state.
    void controlsFollowTheSelection() {
        standardAccounts();
        // Set before the first child() call builds the pane, and different from Feedbin's 0, so
        // the pop-up can show 4 only by reading the Fever account.
        m_accounts[2]->preferences()->setValueForKey(qint64(4), QStringLiteral("autoSyncIntervalIndex"));
        auto* interval = child<QComboBox>("autoSyncIntervalPopUp");
        auto* fever = child<QWidget>("feverSettingsView");
        auto* relogin = child<QWidget>("reloginButton");
        QVERIFY(!child<QWidget>("accountSettingsView")->isEnabled()); // nothing selected
        // A new account syncs only when asked.
        pane().accountsTableView()->selectRow(2);
        QCOMPARE(interval->currentIndex(), 0);
        QCOMPARE(interval->currentText(), QStringLiteral("Manually"));
        QCOMPARE(m_accounts[3]->preferences()->valueForKey(QStringLiteral("autoSyncIntervalIndex")),
                 QVariant(qint64(0)));
        // isHidden() tells whether the widget itself was hidden, whereas isVisible() would also
        // depend on its parents.
        QVERIFY(fever->isHidden());
        QVERIFY(!relogin->isHidden());
        pane().accountsTableView()->selectRow(1);
        QCOMPARE(interval->currentIndex(), 4);
        QVERIFY(!fever->isHidden());
        // The built-in account has nothing to log in to.
        pane().accountsTableView()->selectRow(0);
        QVERIFY(relogin->isHidden());
        QVERIFY(fever->isHidden());
        // Selecting accounts alone must not start a login.
        QVERIFY(m_saves.isEmpty());
    }

    // The row is the gap the drop lands in, counted while the dragged account is still in place.
    // Dragging 0 to gap 3 puts it after 1 and 2, giving 1, 2, 0, 3, 4. Gaps 1 and 2 both leave
    // account 1 where it is. The order column lists the original indexes from top to bottom.
    void dragReordersAccounts_data() {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("first above row 3") << 0 << 3 << QList<int>{1, 2, 0, 3, 4};
        QTest::newRow("last above row 0") << 4 << 0 << QList<int>{4, 0, 1, 2, 3};
        QTest::newRow("middle below the last") << 2 << 5 << QList<int>{0, 1, 3, 4, 2};
        QTest::newRow("first below the last") << 0 << 5 << QList<int>{1, 2, 3, 4, 0};
        QTest::newRow("onto its own place") << 1 << 1 << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("just below itself") << 1 << 2 << QList<int>{0, 1, 2, 3, 4};
    }

    void dragReordersAccounts() {
        QFETCH(int, dragged);
        QFETCH(int, row);
        QFETCH(QList<int>, order);
        Account* smart = addAccount(SmartFoldersType, QStringLiteral("Smart Folders"), -99);
        QList<Account*> five;
        for (int i = 0; i < 5; ++i)
            five.append(addAccount(FeedbinType, QStringLiteral("Account %1").arg(i), i + 1,
                                   QStringLiteral("u%1").arg(i)));
        save();
        AccountsTableModel* model = pane().accountsTableModel();
        // The caller owns the returned data, so it is kept in a unique_ptr for the length of the
        // test.
        std::unique_ptr<QMimeData> data(pane().tableViewWriteRowsWithIndexes({dragged}));
        QVERIFY(data->hasFormat(AccountsPreferencesViewController::AccountIndexPasteBoardType));
        // A drop onto a row is refused; between rows it is taken.
        QVERIFY(!model->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, model->index(row % 5, 0)));
        // Row and column of -1 with a valid parent are Qt's way of saying "onto this item". The
        // drop is tried directly as well, since a call to dropMimeData() does not pass through
        // canDropMimeData() by itself. The remainder turns gap 5, which has no item, into item 0.
        QVERIFY(!model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, model->index(row % 5, 0)));
        QVERIFY(m_delegate->calls.isEmpty());
        QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, row, 0, QModelIndex()));

        QStringList expected;
        // Translates the expected order to titles: with 1, 2, 0, 3, 4 the table must begin with
        // "Account 1", "Account 2", "Account 0".
        for (int index : order)
            expected.append(five[index]->title());
        QCOMPARE(tableTitles(), expected);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(five[order[i]]->pos(), i + 1); // renumbered 1 to n
        // The renumbering must pass over the smart folders, which keep their place ahead of the
        // others.
        QCOMPARE(smart->pos(), -99);
        QVERIFY(!m_model->main->hasChanges()); // and saved
        // Exactly one notice is expected in each data row, also where the drop leaves the order as
        // it was.
        QCOMPARE(m_delegate->calls, QStringList{QStringLiteral("reordered")});
    }

    // Follows a removal through its stages: the question, the immediate disappearance of the row,
    // the wait for the running sync, the deletion in batches and the clean-up after it. The second
    // account is there to show that its data survives and its position moves up.
    void removingASyncingAccountWaitsThenDeletesInBatches() {
        addAccount(SmartFoldersType, QStringLiteral("Smart Folders"), -99);
        Account* feeds = addAccount(LocalRSSType, QStringLiteral("Feeds"), 1);
        Account* feedbin = addAccount(FeedbinType, QStringLiteral("Feedbin"), 2, QStringLiteral("joe"));
        Folder* folder = feeds->addFolderWithTitle(QStringLiteral("News"), 0, QStringLiteral("news"));
        auto addBookmarks = [this](Account* account, int number, Folder* into) {
            for (int i = 0; i < number; ++i) {
                ManagedObject* bookmark =
                    m_model->main->insertNewObjectForEntityForName(Bookmark::EntityName);
                // The account's title and the running number together keep the identifiers
                // distinct across both accounts.
                bookmark->setValueForKey(
                    QStringLiteral("https://example.com/%1/%2").arg(account->title()).arg(i),
                    QStringLiteral("bookmark_id"));
                bookmark->setToOne(QStringLiteral("account"), account);
                // Only the first ten articles go into the folder; the other 240 belong to the
                // account alone, so the deletion has to cover both kinds.
                if (into && i < 10)
                    into->addToMany(QStringLiteral("bookmarks"), bookmark);
            }
        };
        // 250 is no multiple of the batch size: batches of 100, 100 and 50 leave 150, 50 and 0,
        // which are the counts expected at the update notices.
        addBookmarks(feeds, 250, folder);
        addBookmarks(feedbin, 5, nullptr);
        save();
        QCOMPARE(count(Bookmark::EntityName, feeds), 250);

        QVSyncManager syncManager;
        auto gate = gateSyncs(syncManager);
        // Lets the delegate take the number of remaining articles at each update notice, from the
        // same context the pane deletes in.
        m_delegate->countAtUpdate = [this, feeds] { return count(Bookmark::EntityName, feeds); };
        syncManager.syncAccounts({feeds});
        // The sync must be running before the removal starts, otherwise there would be nothing to
        // wait for.
        QTRY_VERIFY(syncManager.isSyncing());

        pane().accountsTableView()->selectRow(0);
        pane().removeAccount();
        QMessageBox* question = nullptr;
        // Polled, so the question may also appear after the event loop has turned.
        QTRY_VERIFY((question = openQuestion()));
        QVERIFY(m_delegate->calls.isEmpty()); // nothing before the answer
        QAbstractButton* remove = nullptr;
        // The button is found by its text, since the order of a message box's buttons differs
        // between platforms.
        for (QAbstractButton* button : question->buttons())
            if (button->text() == QStringLiteral("Remove"))
                remove = button;
        QVERIFY(remove);
        remove->click();

        // The row and the application's entry go at once; the data waits for the sync.
        QCOMPARE(m_delegate->calls, (QStringList{QStringLiteral("remove"), QStringLiteral("wait")}));
        QVERIFY(!m_accounts.contains(feeds));
        QCOMPARE(tableTitles(), QStringList{QStringLiteral("Feedbin")});
        auto* status = child<QLabel>("statusTextField");
        QCOMPARE(status->text(), AccountsPreferencesViewController::WaitingForSyncText);
        QVERIFY(!status->isHidden());
        // Keeps the event loop running for a while with the gate closed, so a deletion that did
        // not wait would have time to show in the count below.
        QTest::qWait(100);
        QCOMPARE(count(Bookmark::EntityName, feeds), 250);
        QCOMPARE(m_delegate->calls.size(), 2);

        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(m_delegate->calls.contains(QStringLiteral("deleted")), 60000);
        // Three batches of at most 100 articles, the source list told after each.
        QCOMPARE(m_delegate->countsAtUpdate, (QList<qint64>{150, 50, 0}));
        QCOMPARE(m_delegate->calls.last(), QStringLiteral("deleted"));
        // Polled separately, because the new position need not be in place when "deleted" is
        // recorded. Feedbin moves from 2 to 1.
        QTRY_COMPARE(feedbin->pos(), 1); // the rest renumbered
        FetchRequest accounts(Account::EntityName);
        // The smart folders and Feedbin remain.
        QCOMPARE(m_model->main->countForFetchRequest(accounts), 2);
        FetchRequest folders(Folder::EntityName);
        folders.setPredicate(Predicate::parse(QStringLiteral("title == %@"), {QStringLiteral("News")}));
        QCOMPARE(m_model->main->countForFetchRequest(folders), 0);
        QCOMPARE(count(Bookmark::EntityName, feedbin), 5);
        QVERIFY(!m_model->main->hasChanges());
        QVERIFY(status->isHidden());
    }

    void removingWithoutSelectionDoesNothing() {
        standardAccounts();
        pane().removeAccount();
        QVERIFY(!openQuestion());
        QVERIFY(m_delegate->calls.isEmpty());
        // Three rows for four accounts, as the smart folders are not listed.
        QCOMPARE(tableTitles().size(), 3);
    }

    // The user's own title and username show as typed in the settings' heading and the removal
    // question, also where they look like markup.
    void userTitlesShownAsTyped() {
        // Contains both an ampersand and a tag: read as markup or as a shortcut marker, either
        // would change the visible text.
        const QString title = QStringLiteral("Home & <b>Work</b>");
        addAccount(SmartFoldersType, QStringLiteral("Smart Folders"), -99);
        addAccount(FeedbinType, title, 1, QStringLiteral("<i>me</i>"));
        save();
        pane().accountsTableView()->selectRow(0);
        QCOMPARE(shownText(child<QLabel>("accountTitleLabel")), title + QStringLiteral(" (<i>me</i>)"));
        pane().removeAccount();
        QMessageBox* question = nullptr;
        QTRY_VERIFY((question = openQuestion()));
        // Qt gives the label holding a message box's text this object name.
        QCOMPARE(shownText(question->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))),
                 QStringLiteral("Remove the account \u201c%1\u201d?").arg(title));
        // Closes the question without removing the account, so no open box is left behind for
        // openQuestion() in a later test.
        question->reject();
    }

    // Service types do not follow the tab order, so each pair is spelled out: type 11 sits on tab
    // 3 and type 6 on tab 4.
    void reloginFixesTheTab_data() {
        QTest::addColumn<int>("serviceType");
        QTest::addColumn<int>("tabIndex"); // -1: nothing opens
        QTest::newRow("Instapaper") << 1 << 0;
        QTest::newRow("Pocket") << 2 << 1;
        QTest::newRow("Pinboard") << 4 << 2;
        QTest::newRow("Feedly") << 11 << 3;
        QTest::newRow("NewsBlur") << 6 << 4;
        QTest::newRow("Fever") << 8 << 5;
        QTest::newRow("Feed Wrangler") << 9 << 6;
        QTest::newRow("Feedbin") << 10 << 7;
        QTest::newRow("Built-in RSS") << 7 << -1;
    }

    // Walks through a whole repeated login for one account: the sheet opens on that service's tab
    // without a tab bar, Login passes the account on, and Cancel restores the normal sheet. For
    // the built-in account nothing may open.
    void reloginFixesTheTab() {
        QFETCH(int, serviceType);
        QFETCH(int, tabIndex);
        addAccount(SmartFoldersType, QStringLiteral("Smart Folders"), -99);
        Account* account = addAccount(serviceType, QStringLiteral("Mine"), 1,
                                      serviceType == LocalRSSType ? QString() : QStringLiteral("jane"));
        save();
        pane().accountsTableView()->selectRow(0);
        // Leaves the sheet on tab 2 beforehand, so for services on other tabs the right tab can
        // come only from the account.
        pane().selectTabAtIndex(2);
        pane().reauthenticateAccount();
        QDialog* sheet = pane().addAccountWindow();
        if (tabIndex < 0) {
            // The sheet object exists even when it is not opened, so its visibility is what tells.
            QVERIFY(!sheet->isVisible());
            QVERIFY(!pane().accountToRelogin());
            QVERIFY(!pane().tabBar()->isHidden());
            return;
        }
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(pane().panelWindow(), pane().view()->window());
        QCOMPARE(pane().accountToRelogin(), account);
        QCOMPARE(pane().selectedTabIndex(), tabIndex);
        QCOMPARE(pane().servicesTabView()->currentIndex(), tabIndex);
        QVERIFY(pane().tabBar()->isHidden());
        QCOMPARE(pane().loginButton()->text(), QStringLiteral("Login"));

        // Login hands the tab's service and the account to the flows.
        pane().loginButton()->click();
        // No scheduler is attached here, so the delegate ends the wait at once and the request is
        // there directly after the click.
        QCOMPARE(m_saves.size(), 1);
        QCOMPARE(m_saves[0].serviceType, serviceType);
        QCOMPARE(m_saves[0].accountToRelogin, account);
        QVERIFY(pane().loginButton()->isEnabled());

        // Cancel gives the sheet back its tabs, at the first one.
        pane().cancelButton()->click();
        QVERIFY(!sheet->isVisible());
        QVERIFY(!pane().accountToRelogin());
        QVERIFY(!pane().tabBar()->isHidden());
        QCOMPARE(pane().selectedTabIndex(), 0);
        // The button's checked state is tested besides the index, as the two could drift apart.
        QVERIFY(pane().tabBar()->findChildren<QToolButton*>().first()->isChecked());
    }

    void loginTitlePerTab_data() {
        QTest::addColumn<int>("tabIndex");
        QTest::addColumn<int>("identifier");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("tip");
        const QStringList tips{
            QStringLiteral("Instapaper"),    QStringLiteral("Pocket"),   QStringLiteral("Pinboard"),
            QStringLiteral("Feedly"),        QStringLiteral("NewsBlur"), QStringLiteral("Fever"),
            QStringLiteral("Feed Wrangler"), QStringLiteral("Feedbin"),  QStringLiteral("Built-in RSS")};
        // Tab identifiers are not service types: Feedly has identifier 6 but type 11, NewsBlur 7
        // but type 6, and the built-in feeds 11 but type 7. Do not swap one list for the other.
        const QList<int> identifiers{1, 2, 4, 6, 7, 8, 9, 10, 11};
        for (int i = 0; i < 9; ++i)
            QTest::addRow("%s", qPrintable(tips[i]))
                << i << identifiers[i] << (i == 8 ? QStringLiteral("Enable") : QStringLiteral("Login"))
                << tips[i];
    }

    void loginTitlePerTab() {
        QFETCH(int, tabIndex);
        QFETCH(int, identifier);
        QFETCH(QString, title);
        QFETCH(QString, tip);
        standardAccounts();
        pane().addAccount();
        // The tests index these buttons by tab, so they must come back in tab order.
        QList<QToolButton*> buttons = pane().tabBar()->findChildren<QToolButton*>();
        QCOMPARE(buttons.size(), 9);
        // Start elsewhere, so the click has something to change.
        buttons[(tabIndex + 4) % 9]->click();
        // The button pressed before is four further on, wrapping at nine, and so is never this
        // one: for tab 7 it is (7 + 4) % 9 = 2.
        buttons[tabIndex]->click();
        QCOMPARE(buttons[tabIndex]->toolTip(), tip);
        QCOMPARE(pane().selectedTabIdentifier(), identifier);
        QCOMPARE(pane().loginButton()->text(), title);
    }

    // Ctrl and a digit choose the sheet's tab of that number, as a press on its button would.
    void ctrlDigitSelectsTheTab_data() {
        // The digit counts from one and the tab index from zero, so Ctrl+3 leads to index 2.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("tabIndex");
        QTest::addColumn<QString>("field"); // shown on that tab
        QTest::newRow("Ctrl+1") << int(Qt::Key_1) << 0 << QStringLiteral("instapaperUsernameTextField");
        QTest::newRow("Ctrl+3") << int(Qt::Key_3) << 2 << QStringLiteral("pinboardUsernameTextField");
        QTest::newRow("Ctrl+8") << int(Qt::Key_8) << 7 << QStringLiteral("feedbinUsernameTextField");
    }

    void ctrlDigitSelectsTheTab() {
        QFETCH(int, key);
        QFETCH(int, tabIndex);
        QFETCH(QString, field);
        standardAccounts();
        pane().view()->show();
        pane().addAccount();
        QDialog* sheet = pane().addAccountWindow();
        sheet->activateWindow();
        // Keyboard shortcuts act in the active window, so the key is sent only after the sheet has
        // become active.
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QVERIFY(qobject_cast<TabBar*>(pane().tabBar()));
        // Start on another tab, so the key has something to change.
        pane().selectTabAtIndex(5);
        QTest::keyClick(sheet, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(pane().selectedTabIndex(), tabIndex);
        // The pane, the tab bar and the visible page are checked separately, since a shortcut
        // could move one without the others.
        QCOMPARE(pane().tabBar()->selectedIndex(), tabIndex);
        QVERIFY(pane().servicesTabView()->currentWidget()->findChild<QLineEdit*>(field));
    }

    void builtInTabOfferedOnlyWithoutTheBuiltInAccount_data() {
        QTest::addColumn<QList<int>>("types"); // accounts there when the sheet opens
        QTest::addColumn<bool>("offered");
        QTest::newRow("no account") << QList<int>{} << true;
        QTest::newRow("service accounts only") << QList<int>{FeverType, FeedbinType} << true;
        QTest::newRow("built-in account enabled") << QList<int>{LocalRSSType, FeedbinType} << false;
    }

    // Opens the sheet twice. The first time no built-in account exists and the last tab is chosen;
    // then accounts are added and the sheet is opened again, which must keep that choice or give
    // it up depending on whether the tab is still offered.
    void builtInTabOfferedOnlyWithoutTheBuiltInAccount() {
        QFETCH(QList<int>, types);
        QFETCH(bool, offered);
        addAccount(SmartFoldersType, QStringLiteral("Smart Folders"), -99);
        // The last tab was chosen in an earlier opening of the sheet.
        pane().addAccount();
        // The same pointers are used after the second opening, so the sheet must keep its buttons
        // and only show or hide them.
        QList<QToolButton*> buttons = pane().tabBar()->findChildren<QToolButton*>();
        QCOMPARE(buttons.size(), 9);
        QVERIFY(buttons.last()->isVisible());
        buttons.last()->click();
        // Hidden directly instead of through Cancel, which goes back to the first tab and would
        // lose the choice under test.
        m_pane->addAccountWindow()->hide();

        for (int i = 0; i < types.size(); ++i)
            addAccount(types[i], QStringLiteral("Account %1").arg(i), i + 1,
                       types[i] == LocalRSSType ? QString() : QStringLiteral("jane"));
        save();
        pane().addAccount();
        QVERIFY(pane().addAccountWindow()->isVisible());
        QCOMPARE(buttons.last()->toolTip(), QStringLiteral("Built-in RSS"));
        QCOMPARE(buttons.last()->isVisible(), offered);
        for (int i = 0; i < 8; ++i)
            QVERIFY(buttons[i]->isVisible());
        // When the chosen tab is no longer offered, the selection falls back to the first one,
        // with identifier 1, and the button's title follows it.
        QCOMPARE(pane().selectedTabIdentifier(),
                 offered ? int(AccountsPreferencesViewController::LocalRSSTabIdentifier) : 1);
        QCOMPARE(pane().loginButton()->text(), offered ? QStringLiteral("Enable") : QStringLiteral("Login"));
    }

    void servicesShownByTheirIcons() {
        standardAccounts();
        pane().addAccount();
        const QList<QToolButton*> buttons = pane().tabBar()->findChildren<QToolButton*>();
        const QList<AccountsPreferencesViewController::ServiceTab>& tabs =
            AccountsPreferencesViewController::serviceTabs();
        QCOMPARE(buttons.size(), tabs.size());
        for (int i = 0; i < tabs.size(); ++i) {
            const QImage shipped = shippedImage(tabs[i].iconName);
            // Two null images compare equal, so a wrong resource name would pass unnoticed without
            // this check.
            QVERIFY2(!shipped.isNull(), qPrintable(tabs[i].iconName));
            QCOMPARE(shownImage(buttons[i]->icon()), shipped);
        }
        // The accounts table shows each account's service by the same icon.
        const QList<QString> names{QStringLiteral("localRSSTemplate"), QStringLiteral("feverTemplate"),
                                   QStringLiteral("feedbinTemplate")};
        QCOMPARE(pane().accountsTableModel()->rowCount(), names.size());
        // The names stand in table order, positions 1 to 3 of the standard accounts.
        for (int row = 0; row < names.size(); ++row) {
            const QIcon shown =
                pane().accountsTableModel()->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
            QCOMPARE(shownImage(shown), shippedImage(names[row]));
        }
    }

    // Follows a new login from the typed fields to the save request, then plays the part of the
    // login flow by reporting a failure, a running attempt and the end.
    void loginHandsTheTypedFieldsOver() {
        standardAccounts();
        pane().addAccount();
        QVERIFY(!pane().accountToRelogin());
        pane().selectTabAtIndex(5); // Fever
        child<QLineEdit>("feverDomainTextField")->setText(QStringLiteral("fever.example.com"));
        child<QLineEdit>("feverUsernameTextField")->setText(QStringLiteral("jane@example.com"));
        child<QLineEdit>("feverPasswordTextField")->setText(QStringLiteral("s3cret"));
        QCOMPARE(child<QLineEdit>("feverPasswordTextField")->echoMode(), QLineEdit::Password);
        // Filled on a tab that is not selected, so the request shows whether the fields are taken
        // from the current tab alone.
        child<QLineEdit>("feedbinUsernameTextField")->setText(QStringLiteral("someone else"));
        pane().loginButton()->click();
        pane().selectTabAtIndex(8); // Built-in RSS
        pane().loginButton()->click();
        QCOMPARE(m_saves.size(), 2);
        QCOMPARE(m_saves[0].serviceType, FeverType);
        QCOMPARE(m_saves[0].credentials.domain, QStringLiteral("fever.example.com"));
        QCOMPARE(m_saves[0].credentials.username, QStringLiteral("jane@example.com"));
        QCOMPARE(m_saves[0].credentials.password, QStringLiteral("s3cret"));
        QVERIFY(!m_saves[0].accountToRelogin);
        QCOMPARE(m_saves[1].serviceType, LocalRSSType);
        // Nothing typed for Fever may carry over to the built-in service, which has no username.
        QVERIFY(m_saves[1].credentials.username.isEmpty());
        // What comes back is shown in the sheet, which stays open.
        pane().updateLoginProgressWithErrorText(
            QStringLiteral("Failed! Please check your username and password."), false);
        QVERIFY(pane().addAccountWindow()->isVisible());
        QVERIFY(pane().errorTextField()->isVisible());
        QCOMPARE(pane().errorTextField()->text(),
                 QStringLiteral("Failed! Please check your username and password."));
        QVERIFY(!pane().isLoginProgressRunning());
        // An empty text with the flag set means work in progress: the indicator runs and the
        // earlier error disappears. With the flag off, as before, the text is shown and the
        // indicator stands still.
        pane().updateLoginProgressWithErrorText(QString(), true);
        QVERIFY(pane().isLoginProgressRunning());
        QVERIFY(!pane().errorTextField()->isVisible());
        // The flows end the sheet on success; opening it again starts clean.
        pane().closeAddAccount();
        QVERIFY(!pane().addAccountWindow()->isVisible());
        // Checks that neither the running indicator nor the Fever or built-in tab survives the
        // closing; the sheet is back at tab 0.
        pane().addAccount();
        QVERIFY(!pane().isLoginProgressRunning());
        QVERIFY(pane().errorTextField()->isHidden());
        QCOMPARE(pane().selectedTabIndex(), 0);
    }

    // The login may be handed on only after the account's running sync has ended. Until then both
    // buttons are locked, the sheet says what it waits for, and no request is recorded.
    void loginWaitsForTheReloginAccountsSync() {
        standardAccounts();
        Account* feedbin = m_accounts[3];
        QVSyncManager syncManager;
        auto gate = gateSyncs(syncManager);
        syncManager.syncAccounts({feedbin});
        QTRY_VERIFY(syncManager.isSyncing());

        // Table row 2 is m_accounts[3], the account whose sync is held at the gate.
        pane().accountsTableView()->selectRow(2);
        pane().reauthenticateAccount();
        pane().loginButton()->click();
        QVERIFY(!pane().loginButton()->isEnabled());
        QVERIFY(!pane().cancelButton()->isEnabled());
        QCOMPARE(pane().errorTextField()->text(), AccountsPreferencesViewController::WaitingForSyncText);
        QVERIFY(pane().isLoginProgressRunning());
        QVERIFY(m_saves.isEmpty());
        gate->release();
        // Polled, because the continuation now comes through the scheduler after the operation has
        // finished, unlike the immediate call in the tests without one.
        QTRY_COMPARE(m_saves.size(), 1);
        QCOMPARE(m_saves[0].accountToRelogin, feedbin);
        QVERIFY(pane().loginButton()->isEnabled());
        QVERIFY(pane().cancelButton()->isEnabled());
        QVERIFY(!pane().isLoginProgressRunning());
    }
};

// Provides main() with the application object that the widgets need, and runs the private slots as
// tests. The moc output is included after it because the Q_OBJECT class is defined in this source
// file.
QTEST_MAIN(TestAccountsPreferences)
#include "tst_accountspreferences.moc"
