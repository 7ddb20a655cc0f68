/*
 * Runs one window scenario (sync, read, mark read, delete online, delete offline) against three
 * services, chosen by data row. Each row builds its own ReadLaterFake, seeds it with four items,
 * points the program's settings at it and then opens the window, so the test body speaks only of
 * letters and asks the fake for ids, states and texts. The two text servers are shared by all rows
 * and outlive every fake, so a fake that changes one puts it back in its destructor. Each step
 * checks both sides: what the program stored and what the service now holds.
 */
#include "FakeInstapaperServer.h"
#include "FakeMercuryServer.h"
#include "FakePinboardServer.h"
#include "FakePocketArticleViewServer.h"
#include "FakePocketServer.h"
#include "Folder.h"
#include "SyncWindowSupport.h"
#include "TestServices.h"

#include <QtTest>

namespace {

// The texts' services: one each for the whole run, as the program's text clients read their
// addresses once.
std::unique_ptr<FakePocketArticleViewServer> articleView;
// Pinboard's texts come from this server, Pocket's from the one above; Instapaper's fake holds its
// own texts.
std::unique_ptr<FakeMercuryServer> mercury;

// Also the order of seeding, which gives Pocket and Instapaper items rising times, "a" being the
// oldest.
const QStringList Letters{"a", "b", "c", "d"};

// A read-later service's fakes as the window test drives them: four items "a" to "d", "c" read and
// the others unread, each with a text that its preview does not hold.
struct ReadLaterFake : ServiceFake {
    // The program's id of the item with that letter.
    virtual QString idOf(const QString& letter) const = 0;
    // Needs an item that still exists: the implementations read it without a null check, so ask
    // isGone first where it may have been deleted.
    virtual bool isUnread(const QString& letter) const = 0;
    virtual bool isGone(const QString& letter) const = 0;
    // Words of the downloaded text that the service's list (and so the preview made from it) lacks.
    virtual QString textOnlyWords(const QString& letter) const = 0;
    // Read from the fake at the time of the call, so it follows marks and deletes. Fresh from the
    // constructor it gives "a", "b" and "d".
    QStringList unreadLetters() const {
        QStringList out;
        for (const QString& letter : Letters)
            if (!isGone(letter) && isUnread(letter))
                out.append(letter);
        return out;
    }
};

// Here status 0 is unread, 1 is read and 2 counts as gone, just as an item that is missing
// altogether does.
struct Pocket : ReadLaterFake {
    FakePocketServer fake;

    Pocket() {
        type = 2;
        username = FakePocketServer::Username;
        secret = FakePocketServer::AccessToken;
        fake.clear();
        const qint64 now = fake.clock();
        // Seconds before the fake's clock, 60 less for each item: "a" is added at now - 600 and
        // "d" at now - 420. The fake's own clock is used so that the times agree with what it
        // reports.
        int age = 600;
        for (const QString& letter : Letters) {
            FakePocketServer::Item item;
            item.id = idOf(letter);
            item.url = QStringLiteral("http://example.org/pocket/%1").arg(letter);
            item.title = QStringLiteral("Item %1").arg(letter);
            item.status = letter == u"c" ? 1 : 0;
            item.timeAdded = item.timeUpdated = now - age;
            age -= 60;
            // The preview is the text's first 120 characters.
            item.html = QStringLiteral("<div><p>%1</p><p>%2</p></div>")
                            .arg(QString(130, u'x'), textOnlyWords(letter));
            fake.putItem(item);
        }
    }
    // The text source captures this object while the server lives on to the next row, so it must
    // be dropped before the fake goes.
    ~Pocket() override { articleView->setTextSource({}); }
    void configure() override {
        setSetting("PocketBaseURL", fake.baseURL().toString());
        setSetting("PocketConsumerKey", FakePocketServer::ConsumerKey);
        setSetting("PocketArticleViewBaseURL", articleView->baseURL().toString());
        setSetting("PocketArticleViewAPIKey", FakePocketArticleViewServer::APIKey);
        // The text server asks the fake for the article on each request, so both serve the same
        // items from one place.
        articleView->setTextSource([this](const QString& url) { return fake.articleFor(url); });
    }
    // The letter's character code after a 7: "a" is 97 and gives "797", "d" is 100 and gives
    // "7100".
    QString idOf(const QString& letter) const override { return QStringLiteral("7%1").arg(int(letter.at(0).unicode())); }
    bool isUnread(const QString& letter) const override { return fake.item(idOf(letter))->status == 0; }
    bool isGone(const QString& letter) const override {
        return !fake.item(idOf(letter)) || fake.item(idOf(letter))->status == 2;
    }
    QString textOnlyWords(const QString& letter) const override {
        return QStringLiteral("The kept text of item %1.").arg(letter);
    }
};

struct Pinboard : ReadLaterFake {
    FakePinboardServer fake;

    Pinboard() {
        type = 4;
        username = FakePinboardServer::Username;
        secret = FakePinboardServer::Token;
        // The server is shared, so this size stays in force until the destructor sets it back to
        // 0.
        mercury->setGeneratedTextSize(400);
        for (const QString& letter : Letters)
            fake.addPost({{"href", href(letter)},
                          {"description", QStringLiteral("Post %1").arg(letter)},
                          {"extended", QStringLiteral("Preview of %1").arg(letter)},
                          {"toread", letter == u"c" ? "no" : "yes"}});
    }
    ~Pinboard() override { mercury->setGeneratedTextSize(0); }
    static QString href(const QString& letter) { return QStringLiteral("http://example.com/%1").arg(letter); }
    void configure() override {
        setSetting("PinboardBaseURL", fake.baseURL().toString());
        setSetting("MercuryBaseURL", mercury->baseURL().toString());
        setSetting("MercuryAPIKey", FakeMercuryServer::APIKey);
    }
    // Posts are added without an id; it is derived from the address, so href must give the same
    // string here as when the post was added.
    QString idOf(const QString& letter) const override { return FakePinboardServer::hashOf(href(letter)); }
    bool isUnread(const QString& letter) const override {
        return fake.post(href(letter))->value("toread").toString() == u"yes";
    }
    bool isGone(const QString& letter) const override { return !fake.post(href(letter)); }
    // Contains the full address, while the post's "extended" text names only the letter, so
    // finding these words cannot be due to the preview.
    QString textOnlyWords(const QString& letter) const override {
        return QStringLiteral("Readable text of %1.").arg(href(letter));
    }
};

// Instapaper keeps each bookmark in one folder: Unread, Archives or one of the user's. Besides the
// four, a starred bookmark sits in the user folder "Work".
struct Instapaper : ReadLaterFake {
    // Starts empty because the folder counts expected of this service include only what the
    // constructor adds.
    FakeInstapaperServer fake{FakeInstapaperServer::Start::Empty};

    Instapaper() {
        type = 1;
        username = FakeInstapaperServer::Username;
        // Derived from the username, which must therefore be set first; signIn derives the token
        // from the same name.
        secret = FakeInstapaperServer::tokenSecretFor(username);
        fake.addFolder({QStringLiteral("300"), QStringLiteral("Work"), 1});
        // Raised by 60 before each use, so "a" gets now - 540 and "d" now - 360; the bookmark in
        // "Work" shares the time of "d".
        qint64 time = QDateTime::currentSecsSinceEpoch() - 600;
        for (const QString& letter : Letters)
            fake.addBookmark(
                bookmark(idOf(letter), letter, letter == u"c" ? "archive" : "unread", time += 60));
        // Its id stays clear of the letters' ids, which run from 1097 to 1100. It is not in
        // Letters, so unreadLetters leaves it out, but it accounts for both the starred count and
        // that of folder 300.
        FakeInstapaperServer::Bookmark work =
            bookmark(QStringLiteral("1200"), QStringLiteral("w"), "300", time);
        work.starred = true;
        work.starredTime = time;
        fake.addBookmark(work);
    }
    // The folder is "unread", "archive" or a user folder's id. The text opens with 130 filler
    // characters, which keeps the telling words away from its start.
    FakeInstapaperServer::Bookmark bookmark(const QString& id, const QString& letter, const char* folder,
                                            qint64 time) const {
        FakeInstapaperServer::Bookmark b;
        b.id = id;
        b.url = QStringLiteral("http://example.net/instapaper/%1").arg(letter);
        b.title = QStringLiteral("Bookmark %1").arg(letter);
        b.description = QStringLiteral("Summary of %1").arg(letter);
        b.folder = QString::fromLatin1(folder);
        b.time = time;
        b.text = QStringLiteral("<html><body><p>%1</p><p>%2</p></body></html>")
                     .arg(QString(130, u'x'), textOnlyWords(letter));
        return b;
    }
    void configure() override {
        setSetting("InstapaperBaseURL", fake.baseURL().toString());
        setSetting("InstapaperConsumerKey", FakeInstapaperServer::ConsumerKey);
        setSetting("InstapaperConsumerSecret", FakeInstapaperServer::ConsumerSecret);
    }
    // The access token beside its secret.
    bool signIn(Account* account) override {
        return account->setToken(FakeInstapaperServer::tokenFor(username));
    }
    QString idOf(const QString& letter) const override {
        return QString::number(1000 + letter.at(0).unicode());
    }
    bool isUnread(const QString& letter) const override {
        return fake.bookmark(idOf(letter))->folder == u"unread";
    }
    bool isGone(const QString& letter) const override { return !fake.bookmark(idOf(letter)); }
    QString textOnlyWords(const QString& letter) const override {
        return QStringLiteral("The downloaded text of bookmark %1.").arg(letter);
    }
};

// An unknown name gives null, which the test checks before using the fake.
std::unique_ptr<ReadLaterFake> makeFake(const QString& service) {
    if (service == u"pocket")
        return std::make_unique<Pocket>();
    if (service == u"pinboard")
        return std::make_unique<Pinboard>();
    if (service == u"instapaper")
        return std::make_unique<Instapaper>();
    return nullptr;
}

// Passes over folders already marked deleted but still in the relation, so a match is one the
// account still has. Null if there is none.
Folder* folderOf(Account* account, const QString& folderId) {
    for (ManagedObject* o : account->toMany(QStringLiteral("folders")))
        if (!o->isDeleted() && static_cast<Folder*>(o)->folder_id() == folderId)
            return static_cast<Folder*>(o);
    return nullptr;
}

} // namespace

// A read-later account synced in the program's window from its loopback fakes: File > Sync fills its
// default folders, an item reads with its downloaded text, and marking read and deleting in the
// window reach the service, at once or, offline, with the next sync, and outlast the syncs after.
class TestReadLaterSyncWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Made once, before the first row, since the fakes' constructors and configure already use
    // them.
    void initTestCase() {
        articleView = std::make_unique<FakePocketArticleViewServer>();
        mercury = std::make_unique<FakeMercuryServer>();
    }
    void cleanupTestCase() {
        articleView.reset();
        mercury.reset();
    }

    void syncReadAndDeleteInTheWindow_data() {
        QTest::addColumn<QString>("service");
        // "folder id:count" of each default folder after the first sync, in the list's order.
        QTest::addColumn<QStringList>("folders");
        // Three unread are "a", "b" and "d", the one archived is "c", and all four count as
        // articles.
        QTest::newRow("pocket") << QStringLiteral("pocket")
                                << QStringList{"unread:3", "starred:0", "archive:1", "article:4", "video:0",
                                               "image:0"};
        QTest::newRow("pinboard") << QStringLiteral("pinboard")
                                  << QStringList{"unread:3", "archive:1", "private:4", "shared:0"};
        // Starred and 300 each count the same bookmark, the one in "Work".
        QTest::newRow("instapaper") << QStringLiteral("instapaper")
                                    << QStringList{"unread:3", "starred:1", "archive:1", "300:1"};
    }

    void syncReadAndDeleteInTheWindow() {
        QFETCH(QString, service);
        QFETCH(QStringList, folders);
        SKIM_REQUIRE_SECRET_SERVICE();
        SyncWindow w;
        std::unique_ptr<ReadLaterFake> fake = makeFake(service);
        QVERIFY(fake);
        // Comes before the account is added and the window starts, so that the program finds the
        // loopback addresses from its first request.
        fake->configure();
        Account* account = w.addAccount(*fake);
        QVERIFY(account);
        QVERIFY(w.start());
        // Looks the item up anew on each call, so a pointer from before a sync or a delete is not
        // relied on; null means the store no longer has it.
        const auto stored = [&](const QString& letter) { return account->findBookmarkWithId(fake->idOf(letter)); };

        // File > Sync: the default folders under the account with their counts.
        QVERIFY(w.sync());
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));
        QVERIFY(!w.errorShown(account));
        for (const QString& expected : std::as_const(folders)) {
            // "300:1" splits into the folder id "300" and the count 1.
            Folder* folder = folderOf(account, expected.section(u':', 0, 0));
            QVERIFY2(folder, qPrintable(expected));
            QVERIFY2(w.rowOf(folder).isValid(), qPrintable(expected));
            QCOMPARE(w.rowOf(folder).data().toString(), folder->title());
            QTRY_COMPARE_WITH_TIMEOUT(w.countShown(folder), expected.section(u':', 1).toLongLong(),
                                      SyncWindow::Wait);
        }

        // Unread lists the fake's unread items; one shows its downloaded text.
        QVERIFY(w.clickRowOf(account->unreadFolder()));
        QStringList wanted;
        for (const QString& letter : fake->unreadLetters())
            wanted.append(fake->idOf(letter));
        // Both sides are sorted as strings, so this compares which items are listed, not their
        // order. For Pocket that gives 7100, 797, 798.
        wanted.sort();
        const auto listedIds = [&] {
            QStringList ids;
            for (Bookmark* b : w.listed())
                ids.append(b->bookmark_id());
            ids.sort();
            return ids;
        };
        QTRY_COMPARE_WITH_TIMEOUT(listedIds(), wanted, SyncWindow::Wait);
        Bookmark* item = stored(QStringLiteral("a"));
        QVERIFY(item);
        ArticleViewController* page = w.page();
        QVERIFY2(page, qPrintable(w.window()->articlePaneError()));
        SKIM_REQUIRE_SERVICE(articlepagetest::waitInEventLoop([page] { return page->isViewLoaded(); }, SyncWindow::Wait),
                             "The web engine");
        // Set up before the click, so that it is already listening when the page fills.
        QSignalSpy filled(page, &ArticleViewController::pageFilled);
        QVERIFY(w.clickListed(item));
        SKIM_REQUIRE_SERVICE(filled.wait(SyncWindow::Wait), "The web engine");
        QCOMPARE(page->bookmark(), item);
        QVERIFY2(SyncWindow::pageBody(page).contains(fake->textOnlyWords(QStringLiteral("a"))),
                 qPrintable(SyncWindow::pageBody(page)));

        // Item > Mark as Read archives it on the service; it stays read (and archived) after a sync.
        QCOMPARE(w.itemText(QStringLiteral("Item"), SyncWindow::ReadTag), QStringLiteral("Mark as Read"));
        QVERIFY(w.choose(QStringLiteral("Item"), SyncWindow::ReadTag));
        // Waited for before the next sync, which shows that the mark reached the service without
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(!fake->isUnread(QStringLiteral("a")), SyncWindow::Wait);
        QVERIFY(w.sync());
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));
        item = stored(QStringLiteral("a"));
        QVERIFY(item);
        QVERIFY(item->is_archived());
        // Checked only for an account that has an archive folder.
        if (Folder* archive = account->archiveFolder())
            QVERIFY(item->isInFolder(archive));

        // Edit > Delete, confirmed: gone on the service, and the next sync does not bring it back.
        const auto deleteInWindow = [&](const QString& letter) {
            // Selects Unread again for each delete, then waits until the item is both stored and
            // listed. The wait leaves the item in b for the click, and any step that fails ends
            // the chain with false.
            if (!w.clickRowOf(account->unreadFolder()))
                return false;
            Bookmark* b = nullptr;
            if (!QTest::qWaitFor([&] { return (b = stored(letter)) && w.listed().contains(b); }, SyncWindow::Wait))
                return false;
            return w.clickListed(b) && w.choose(QStringLiteral("Edit"), SyncWindow::DeleteTag) &&
                   SyncWindow::answerQuestion(QStringLiteral("OK"));
        };
        QVERIFY(deleteInWindow(QStringLiteral("b")));
        QTRY_VERIFY_WITH_TIMEOUT(fake->isGone(QStringLiteral("b")), SyncWindow::Wait);
        QVERIFY(!stored(QStringLiteral("b")));
        QVERIFY(w.sync());
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));
        QVERIFY(!stored(QStringLiteral("b")));

        // Offline the delete waits in the queue; the sync once online sends it.
        w.setOnline(false);
        QVERIFY(deleteInWindow(QStringLiteral("d")));
        QTRY_COMPARE_WITH_TIMEOUT(w.offlineOperations(account), 1, SyncWindow::Wait);
        QVERIFY(!stored(QStringLiteral("d")));
        // The item has left the store but is still on the service, so the delete exists only as
        // the one queued operation.
        QVERIFY(!fake->isGone(QStringLiteral("d")));
        w.setOnline(true);
        QVERIFY(w.sync());
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));
        // Checked without a further wait: the delete must have arrived by the time the sync
        // returns.
        QVERIFY(fake->isGone(QStringLiteral("d")));
        QCOMPARE(w.offlineOperations(account), 0);
        QVERIFY(!stored(QStringLiteral("d")));
        // The read item was never touched, so the deletes and syncs removed only what was asked.
        QVERIFY(stored(QStringLiteral("c")));

        QVERIFY(w.end());
    }
};

SYNCWINDOW_TEST_MAIN(TestReadLaterSyncWindow)

#include "tst_readlatersyncwindow.moc"
