/*
 * Drives the folder sheet with simulated keys and clicks, then checks the model, the delegate and
 * the requests a fake server received. A sheet is opened either on an existing folder without an
 * account, to rename it, or on an account without a folder, to make a new one. The fixture sends
 * NewsBlur accounts to the fake through the static service factory on Account, and registers the
 * usual one again when it goes. A service may answer later, so tests wait for the delegate, an
 * alert or the closing sheet before comparing results.
 */
#include "FakeNewsBlur.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FolderEditorViewController.h"
#include "ModelFixture.h"
#include "NewsBlurService.h"
#include "QVNewsBlurClient.h"
#include "WindowSheets.h"

#include <QDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

// The folder sheet: the name it shows, Save following the name and the service, a refused rename
// shown under "Failed to create folder", and one folder made however often Save is pressed.

namespace {

// Account types: the fixture's factory compares serviceType() with the first, and the tests pass
// both when making accounts.
constexpr int NewsBlur = 6;
constexpr int BuiltIn = 7;

// NewsBlur accounts talk to the loopback fake.
class LoopbackNewsBlur : public NewsBlurService {
public:
    LoopbackNewsBlur(Account* account, QUrl base) : NewsBlurService(account), m_base(std::move(base)) {}

protected:
    // The name and password have to match the account that the fixture adds to the fake.
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return std::make_shared<QVNewsBlurClient>(QStringLiteral("u"), QStringLiteral("p"), m_base);
    }

private:
    QUrl m_base;
};

// Keeps each reported folder in order, so a test can tell one report from two, and a refused save
// from a finished one.
struct Recorder : FolderEditorViewControllerDelegate {
    QList<FeedFolder*> finished;
    void folderEditor(FolderEditorViewController*, FeedFolder* folder) override { finished.append(folder); }
};

// Tests declare the fixture before the editor, so the window and recorder the editor points to
// outlive it.
struct FolderFixture : ModelFixture {
    FakeNewsBlur fake;
    QMainWindow window;
    Recorder recorder;

    FolderFixture() {
        fake.addAccount(QStringLiteral("u"), QStringLiteral("p"));
        const QUrl base = fake.url(QStringLiteral("/"));
        // The address is captured by value because the factory is called long after this
        // constructor has returned. Other account types still get their usual service.
        Account::setServiceFactory([base](Account* a) -> std::unique_ptr<Service> {
            if (a->serviceType() == NewsBlur)
                return std::make_unique<LoopbackNewsBlur>(a, base);
            return ServiceFactory::createServiceForAccount(a);
        });
        window.resize(800, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    ~FolderFixture() {
        // An alert that a test leaves open is a child of the window. findChildren returns a
        // separate list, so deleting the boxes does not disturb the loop.
        for (QMessageBox* box : window.findChildren<QMessageBox*>())
            delete box;
        // Otherwise accounts made later would still be sent to a fake that no longer exists.
        ServiceFactory::registerWithAccounts();
    }

    // The folder is left unsaved; a test that goes on to check for pending changes has to save
    // first.
    FeedFolder* folder(Account* account, const QString& title) {
        auto* f = main->insertNewObject<FeedFolder>(FeedFolder::EntityName);
        f->setTitle(title);
        f->setFolder_id(QStringLiteral("folder-") + title);
        account->addToMany(QStringLiteral("folders"), f);
        return f;
    }

    // The caller owns the editor. Exactly one of the two arguments is null in these tests: the
    // folder for a new one, the account for a rename.
    std::unique_ptr<FolderEditorViewController> open(FeedFolder* folder, Account* account) {
        auto editor = std::make_unique<FolderEditorViewController>(folder, account);
        editor->setDelegate(&recorder);
        editor->loadView(&window);
        editor->showPanel();
        return editor;
    }

    // The relation can hold other kinds of object, so the entity is checked. Sorting keeps the
    // comparison free of the relation's order.
    QStringList folderTitles(Account* account) const {
        QStringList titles;
        for (ManagedObject* o : account->toMany(QStringLiteral("folders")))
            if (o->isEntity(FeedFolder::EntityName))
                titles << o->valueForKey(QStringLiteral("title")).toString();
        titles.sort();
        return titles;
    }
};

} // namespace

class TestFolderEditor : public QObject {
    Q_OBJECT
private slots:
    void nameShown_data();
    void nameShown();
    void saveFollowsName();
    void renameBuiltInFolder();
    void unchangedNameRenamesNothing_data();
    void unchangedNameRenamesNothing();
    void refusedRenameAlertsAndCloses();
    void saveTwiceMakesOneFolder_data();
    void saveTwiceMakesOneFolder();
};

// A NewsBlur title holds its whole path with " - " between the levels, and the sheet shows the
// last part: "A - B - C" shows "C". A built-in title is not split.
void TestFolderEditor::nameShown_data() {
    QTest::addColumn<int>("service");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("NewsBlur nested folder: its own part") << NewsBlur << "A - B" << "B";
    QTest::newRow("NewsBlur, deeper") << NewsBlur << "A - B - C" << "C";
    QTest::newRow("NewsBlur top-level folder") << NewsBlur << "Solo" << "Solo";
    QTest::newRow("built-in folder: the whole title") << BuiltIn << "A - B" << "A - B";
    // For NewsBlur the shown part also has its entities decoded and its tags dropped; the built-in
    // row below keeps the same text untouched.
    QTest::newRow("NewsBlur folder: its part as its row shows it") << NewsBlur << "A - R&amp;D <b>news</b>"
                                                                   << "R&D news";
    QTest::newRow("built-in folder: as typed") << BuiltIn << "R&amp;D <b>news</b>"
                                               << "R&amp;D <b>news</b>";
    QTest::newRow("new folder") << BuiltIn << "" << "";
}

void TestFolderEditor::nameShown() {
    QFETCH(int, service);
    QFETCH(QString, title);
    QFETCH(QString, shown);
    FolderFixture f;
    Account* account = f.account(service, QStringLiteral("u"));
    // An empty title stands for a new folder. For an existing one no account is passed, so the
    // check on account() shows that the editor takes it from the folder.
    FeedFolder* folder = title.isEmpty() ? nullptr : f.folder(account, title);
    auto editor = f.open(folder, folder ? nullptr : account);
    QCOMPARE(editor->account(), account);
    QCOMPARE(editor->folderNameTextField()->text(), shown);
    QCOMPARE(editor->saveButton()->isEnabled(), !shown.isEmpty());
    QDialog* sheet = editor->folderPanel();
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    QCOMPARE(WindowSheets::openSheets(&f.window), QList<QWidget*>{sheet});
}

void TestFolderEditor::saveFollowsName() {
    FolderFixture f;
    Account* account = f.account(BuiltIn);
    auto editor = f.open(f.folder(account, QStringLiteral("X")), nullptr);
    QLineEdit* name = editor->folderNameTextField();
    QVERIFY(editor->saveButton()->isEnabled());
    // The title is one character long, so a single Backspace empties the field.
    QTest::keyClick(name, Qt::Key_Backspace);
    QVERIFY(!editor->saveButton()->isEnabled());
    QVERIFY(!editor->canSaveFolder());
    QTest::keyClick(name, Qt::Key_Y);
    QVERIFY(editor->saveButton()->isEnabled());
}

void TestFolderEditor::renameBuiltInFolder() {
    FolderFixture f;
    Account* account = f.account(BuiltIn);
    FeedFolder* folder = f.folder(account, QStringLiteral("Old"));
    QVERIFY(f.main->save());
    auto editor = f.open(folder, nullptr);
    // Selecting first makes the typed name replace the old one instead of being added to it.
    editor->folderNameTextField()->selectAll();
    QTest::keyClicks(editor->folderNameTextField(), QStringLiteral("Renamed"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !f.recorder.finished.isEmpty(); }, 5000));
    QCOMPARE(f.recorder.finished, QList<FeedFolder*>{folder});
    QCOMPARE(folder->title(), QStringLiteral("Renamed"));
    QVERIFY(!editor->folderPanel()->isVisible());
    // A finished editor lets go of its folder, which tells it apart from one that has merely been
    // hidden.
    QVERIFY(editor->folder() == nullptr);
}

void TestFolderEditor::unchangedNameRenamesNothing_data() {
    QTest::addColumn<int>("service");
    QTest::addColumn<bool>("feed"); // a feed of the account, else a folder
    QTest::addColumn<QString>("title");
    QTest::newRow("built-in feed titled with markup") << BuiltIn << true << "Caf&eacute; &amp; <b>bar</b>";
    QTest::newRow("built-in folder") << BuiltIn << false << "R&amp;D";
    // By the rule in nameShown_data this shows as "B & C", so writing the shown text back would
    // lose the stored title.
    QTest::newRow("NewsBlur folder") << NewsBlur << false << "A - B &amp; C";
}

// Saved as the sheet showed it, nothing is renamed: no request, the stored title kept, a feed not
// counted as renamed, and the sheet closed.
void TestFolderEditor::unchangedNameRenamesNothing() {
    QFETCH(int, service);
    QFETCH(bool, feed);
    QFETCH(QString, title);
    FolderFixture f;
    Account* account = f.account(service, QStringLiteral("u"));
    FeedFolder* folder = nullptr;
    if (feed) {
        auto* made = f.main->insertNewObject<Feed>(Feed::EntityName);
        made->setTitle(title);
        made->setFolder_id(QStringLiteral("http://127.0.0.1:9/feed.xml"));
        account->addToMany(QStringLiteral("folders"), made);
        folder = made;
    } else {
        folder = f.folder(account, title);
    }
    // Saved first, so the check on hasChanges at the end speaks only of what the sheet did.
    QVERIFY(f.main->save());
    auto editor = f.open(folder, nullptr);
    QVERIFY(editor->saveButton()->isEnabled());
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(!editor->folderPanel()->isVisible());
    QVERIFY(editor->folder() == nullptr);
    // Closing without a change is not reported as a finished edit.
    QVERIFY(f.recorder.finished.isEmpty());
    QCOMPARE(folder->title(), title);
    if (feed)
        QVERIFY(!static_cast<Feed*>(folder)->is_renamed());
    QVERIFY(!f.main->hasChanges());
    QCOMPARE(f.fake.requestCount(QStringLiteral("/reader/rename_folder")), 0);
}

void TestFolderEditor::refusedRenameAlertsAndCloses() {
    FolderFixture f;
    Account* account = f.account(NewsBlur, QStringLiteral("u"));
    FeedFolder* folder = f.folder(account, QStringLiteral("Missing"));
    QVERIFY(f.main->save());
    // Set before the sheet opens, so the only rename request meets this 400 answer.
    f.fake.failRoute("POST", QStringLiteral("/reader/rename_folder"),
                     FakeService::jsonReply(QJsonObject{{"message", "No such folder"}}, 400));
    auto editor = f.open(folder, nullptr);
    editor->folderNameTextField()->setText(QStringLiteral("Other"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    QVERIFY(!editor->saveButton()->isEnabled()); // until the service answers
    QVERIFY(editor->folderPanel()->isVisible());

    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The alert is searched for among the window's children, and the wait goes on until it
            // is visible as well as created.
            const auto boxes = f.window.findChildren<QMessageBox*>();
            box = boxes.isEmpty() ? nullptr : boxes.first();
            return box && box->isVisible();
        },
        10000));
    QCOMPARE(box->text(), QStringLiteral("Failed to create folder"));
    QVERIFY(!editor->folderPanel()->isVisible());
    QVERIFY(editor->folder() == nullptr);
    QVERIFY(f.recorder.finished.isEmpty());
    // The new name was in the field when Save was pressed, yet the stored title stays until the
    // service accepts it.
    QCOMPARE(folder->title(), QStringLiteral("Missing"));
    // One request means that the refused rename is not tried again.
    QCOMPARE(f.fake.requestCount(QStringLiteral("/reader/rename_folder")), 1);
}

void TestFolderEditor::saveTwiceMakesOneFolder_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("double click") << "double click";
    QTest::newRow("click and Return") << "click and Return";
}

void TestFolderEditor::saveTwiceMakesOneFolder() {
    QFETCH(QString, how);
    FolderFixture f;
    Account* account = f.account(NewsBlur, QStringLiteral("u"));
    QVERIFY(f.main->save());
    auto editor = f.open(nullptr, account);
    QTest::keyClicks(editor->folderNameTextField(), QStringLiteral("Work"));
    if (how == QLatin1String("double click")) {
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        // The last argument is a delay in milliseconds before the click, so events are handled
        // between the two presses.
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton, {}, {}, 50);
    } else {
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        // Return and the direct call do not go through the button, so disabling it would not be
        // enough to stop a second request.
        QTest::keyClick(editor->folderNameTextField(), Qt::Key_Return);
        editor->saveFolder();
    }
    QVERIFY(QTest::qWaitFor([&] { return !f.recorder.finished.isEmpty(); }, 10000));
    QTest::qWait(200); // a second request would have come by now
    QCOMPARE(f.fake.requestCount(QStringLiteral("/reader/add_folder")), 1);
    QCOMPARE(f.recorder.finished.size(), 1);
    // Duplicates are looked for on both sides: here among the account's local folders, above in
    // the fake's request count.
    QCOMPARE(f.folderTitles(account), QStringList{"Work"});
    QVERIFY(f.fake.folders().contains(QStringLiteral("Work")));
    QVERIFY(!editor->folderPanel()->isVisible());
}

QTEST_MAIN(TestFolderEditor)
#include "tst_foldereditor.moc"
