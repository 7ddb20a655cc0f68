/*
 * Stores bookmarks for several account types, downloads their articles from local fake servers,
 * and checks the resulting HTML, title, error, loading flag and image cache. The fakes start once
 * for the whole run, while each download test builds a fresh ModelFixture, points the clients at
 * the fakes, and only then stores bookmarks and downloads. The table-driven test runs its cases
 * both with a completion callback on the main thread and with the blocking form inside a child
 * context. Two further tests cover overlapping begin/end downloads and the blocking form being
 * turned down on the main thread.
 */
#include "Bookmark.h"
#include "BookmarkImage.h"
#include "CompletionWaiter.h"
#include "FakeHttpServer.h"
#include "FakeInstapaperServer.h"
#include "FakeMercuryServer.h"
#include "FakePocketArticleViewServer.h"
#include "FeedStory.h"
#include "ModelFixture.h"
#include "QVAccountPreferences.h"
#include "TestServices.h"

#include <QFile>
#include <QtTest>

namespace {

// Differs from the titles the fakes send, so a row expecting it back proves that the download left
// the title alone.
const QString StoredTitle = QStringLiteral("Stored title");
// Stands for the stored article in the expected HTML.
const QString Kept = QStringLiteral("<kept>");

// The key comes first here, while setObject takes the value first.
void setSetting(const QString& key, const QString& value) {
    UserDefaults::standardUserDefaults().setObject(value, key);
}

// Counts property notifications by the thread they arrive on. The counters are atomic because
// observers may run on a worker while the test reads the totals on the main thread.
struct Announcements {
    std::atomic<int> onMain{0};
    std::atomic<int> elsewhere{0};
};

} // namespace

class TestArticleDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void download_data();
    void download();
    void waitingDownloadsSideBySideInASync();
    void waitingFormRefusedOnMainThread();

private:
    // Any name works, since the images fake answers everything under /img/ with the same small
    // GIF.
    QString image(const QString& name) const { return m_images->url("/img/" + name).toString(); }
    // Looks in the same directory that initTestCase hands to Bookmark, so it sees what a download
    // has cached.
    bool isCached(const QString& url) const { return BookmarkImage(url, m_imagesDir.path()).isCached(); }
    // The settings of a fresh fixture pointing every client at its fake.
    void pointClientsAtFakes();
    // Returns null when storing the token, writing the image or saving fails, so callers must
    // check the result before using it.
    Bookmark* storedBookmark(ModelFixture& f, int type, const QString& entity, const QString& id,
                             const QString& url, const QString& storedImage);

    // Shared by all tests of the run. A file cached by one row is still there for the next, which
    // is why image names are kept distinct.
    QTemporaryDir m_imagesDir;
    std::unique_ptr<FakeInstapaperServer> m_instapaper;
    std::unique_ptr<FakePocketArticleViewServer> m_articleView;
    // Its request count grows over the whole run, so tests take the count beforehand and compare
    // against that.
    std::unique_ptr<FakeMercuryServer> m_mercury;
    std::unique_ptr<FakeHttpServer> m_images;
};

void TestArticleDownload::initTestCase() {
    QVERIFY(m_imagesDir.isValid());
    Bookmark::setImagesDirectory(m_imagesDir.path());
    m_instapaper = std::make_unique<FakeInstapaperServer>();
    m_articleView = std::make_unique<FakePocketArticleViewServer>();
    m_mercury = std::make_unique<FakeMercuryServer>();
    m_images = std::make_unique<FakeHttpServer>();
    m_images->route("GET", "/img/*", FakeHttpReply::text("GIF89a", "image/gif"));

    // Each form gets its own image names. With shared names the second form would find the images
    // of the first already cached, and download() insists that they are absent at the start.
    for (const QString form : {"async", "waiting"}) {
        // The J delimiter is needed because the text contains a closing parenthesis followed by a
        // quote, in alert(1)", which would end a plain raw string. The answer has no title, and
        // its second image has a script address that must not end up in an img tag.
        m_articleView->setArticle(
            "http://example.org/pocket-images/" + form,
            QStringLiteral(R"J({"article":"<div><!--IMG_1--><!--IMG_2--></div>",)J"
                           R"J("images":{"1":{"src":"%1"},"2":{"src":"javascript:alert(1)"}}})J")
                .arg(image(form + "-p1.gif"))
                .toUtf8());
        // In a raw string the backslashes reach the JSON unchanged, where they escape the quotes
        // inside content. The title "Parsed" is there to be ignored: the Pinboard row expects the
        // stored title.
        m_mercury->setArticle(
            "http://example.org/readable/" + form,
            QStringLiteral(R"J({"title":"Parsed","content":"<p>Readable<img src=\"%1\"></p>"})J")
                .arg(image(form + "-m1.gif"))
                .toUtf8());
    }
    m_articleView->setArticle(
        "http://example.org/pocket-video",
        R"J({"title":"Viewed title","article":"<p><!--VIDEO_1--></p>","videos":{"1":{"type":"1","vid":"xyz"}}})J");
}

// Call it after building the fixture and before the first download. The fakes keep their addresses
// for the whole run, so a client that holds on to the first values it read still reaches the right
// server in later tests.
void TestArticleDownload::pointClientsAtFakes() {
    setSetting("InstapaperBaseURL", m_instapaper->baseURL().toString());
    setSetting("InstapaperConsumerKey", FakeInstapaperServer::ConsumerKey);
    setSetting("InstapaperConsumerSecret", FakeInstapaperServer::ConsumerSecret);
    // The shared clients read theirs once, on first use.
    setSetting("PocketArticleViewBaseURL", m_articleView->baseURL().toString());
    setSetting("PocketArticleViewAPIKey", FakePocketArticleViewServer::APIKey);
    setSetting("MercuryBaseURL", m_mercury->baseURL().toString());
    setSetting("MercuryAPIKey", FakeMercuryServer::APIKey);
}

// Leaves a bookmark that looks as if it had been downloaded before: it has a title, HTML with one
// image, and that image in the cache. Tests can then tell a kept article from a replaced one.
Bookmark* TestArticleDownload::storedBookmark(ModelFixture& f, int type, const QString& entity,
                                              const QString& id, const QString& url,
                                              const QString& storedImage) {
    Account* a = f.account(type, type == 1 ? FakeInstapaperServer::Username : QStringLiteral("downloader"));
    // The rows that expect downloaded images in the cache depend on this preference.
    a->preferences()->setValueForKey(true, "cacheImages");
    // Only type 1 signs in with a token and secret, and these must match the user the fake knows.
    if (type == 1) {
        if (!a->setToken(FakeInstapaperServer::tokenFor(FakeInstapaperServer::Username)) ||
            !a->setTokenSecret(FakeInstapaperServer::tokenSecretFor(FakeInstapaperServer::Username)))
            return nullptr;
    }
    auto* b = f.main->insertNewObject<Bookmark>(entity);
    b->setToOne("account", a);
    b->setBookmark_id(id);
    b->setUrl(url);
    b->setTitle(StoredTitle);
    b->setHtml(QStringLiteral("<p>Stored<img src=\"%1\"></p>").arg(storedImage));
    // Writing straight to the cache path makes the image count as cached without any request to
    // the images fake.
    QFile file(BookmarkImage(storedImage, m_imagesDir.path()).cachedFilePath());
    if (!file.open(QIODevice::WriteOnly) || file.write("GIF89a") != 6)
        return nullptr;
    file.close();
    return f.main->save() ? b : nullptr;
}

// Ten cases for each of the two forms give twenty rows. Kept in the html column means that the
// stored article must survive.
void TestArticleDownload::download_data() {
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("bookmarkId");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("errorTitle"); // empty: success
    QTest::addColumn<int>("errorCode");      // 0: any
    QTest::addColumn<QString>("suggestion"); // empty: any
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("cached");

    for (const QString form : {"async", "waiting"}) {
        const bool waiting = form == u"waiting";
        // Fills the waiting column and returns the row, so each use chains the ten remaining
        // values in column order. A name comes out as, for example, "async: instapaper text".
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(form + ": " + name)) << waiting;
        };
        const QString none;
        const QStringList noImages;
        // The accented letter must survive UTF-8 decoding, while the entity must stay escaped in
        // the stored HTML.
        row("instapaper text") << 1 << "Bookmark"
                               << "41"
                               << "http://example.org/i" << none << 0 << none
                               << QString::fromUtf8("<html><body><p>Caf\u00e9 &amp; text</p></body></html>")
                               << StoredTitle << noImages;
        // The HTTP status alone does not decide success: an error record in the body counts as a
        // failure too.
        row("instapaper error record in a 200 answer")
            << 1 << "Bookmark"
            << "666"
            << "http://example.org/i"
            << "Instapaper: Failed to get article" << 0 << "Invalid or missing bookmark_id" << Kept
            << StoredTitle << noImages;
        row("instapaper server error")
            << 1 << "Bookmark"
            << "1500"
            << "http://example.org/i"
            << "Instapaper: Failed to get article" << 0 << "Encountered an unexpected error." << Kept
            << StoredTitle << noImages;

        const QString pocketPage = "http://example.org/pocket-images/" + form;
        // IMG_1 becomes an img tag and its file is cached, while the IMG_2 placeholder stays as it
        // was. With no title in the answer, the page address becomes the title.
        row("pocket article view: images in, script address out, url as title")
            << 2 << "Bookmark"
            << "7" << pocketPage << none << 0 << none
            << QStringLiteral(R"(<div><img src="%1" /><!--IMG_2--></div>)").arg(image(form + "-p1.gif"))
            << pocketPage << QStringList{image(form + "-p1.gif")};
        // The VIDEO_1 placeholder is rewritten from the entry in the videos map, so vid "xyz"
        // gives VIDEO_YOUTUBE_ID_xyz. This answer does have a title, and it replaces the stored
        // one.
        row("pocket videos stored before the article")
            << 2 << "Bookmark"
            << "8"
            << "http://example.org/pocket-video" << none << 0 << none << "<p><!--VIDEO_YOUTUBE_ID_xyz--></p>"
            << "Viewed title" << noImages;
        row("pocket failure keeps the article")
            << 2 << "Bookmark"
            << "9"
            << "http://example.org/gone"
            << "Failed to download article for bookmark" << 0
            << "Cannot download article for url: http://example.org/gone." << Kept << StoredTitle << noImages;

        row("pinboard through mercury")
            << 4 << "Bookmark"
            << "p1"
            << "http://example.org/readable/" + form << none << 0 << none
            << QStringLiteral(R"(<p>Readable<img src="%1"></p>)").arg(image(form + "-m1.gif")) << StoredTitle
            << QStringList{image(form + "-m1.gif")};
        row("pinboard failure keeps the article and its images")
            << 4 << "Bookmark"
            << "p2"
            << "http://example.org/fails/string"
            << "Failed to parse URL" << 0 << "Resource not found" << Kept << StoredTitle << noImages;

        // Types 10 and 7 fail without ever loading, and theirs are the rows that also fix the
        // error code.
        row("feed story: not supported")
            << 10 << "FeedStory"
            << "f1"
            << "http://example.org/f"
            << "Failed to download article" << 3328 << none << Kept << StoredTitle << noImages;
        row("built-in feeds: not supported")
            << 7 << "FeedStory"
            << "f2"
            << "http://example.org/f"
            << "Failed to download article" << 3328 << none << Kept << StoredTitle << noImages;
    }
}

// Both forms leave their outcome in error and share the checks at the end. Those read the main
// context's bookmark, so for the waiting form they also show that the child's save arrived there.
void TestArticleDownload::download() {
    QFETCH(bool, waiting);
    QFETCH(int, type);
    QFETCH(QString, entity);
    QFETCH(QString, bookmarkId);
    QFETCH(QString, url);
    QFETCH(QString, errorTitle);
    QFETCH(int, errorCode);
    QFETCH(QString, suggestion);
    QFETCH(QString, html);
    QFETCH(QString, title);
    QFETCH(QStringList, cached);
    if (type == 1)
        SKIM_REQUIRE_SECRET_SERVICE();
    ModelFixture f;
    pointClientsAtFakes();
    // Gives every row its own stored image, stored-1.gif, stored-2.gif and so on, so a file left
    // by an earlier row cannot satisfy the check at the end.
    static int rowNumber = 0;
    const QString storedImage = image(QStringLiteral("stored-%1.gif").arg(++rowNumber));
    Bookmark* b = storedBookmark(f, type, entity, bookmarkId, url, storedImage);
    QVERIFY(b);
    // Taken before the download, because b itself changes when one succeeds.
    const QString storedHtml = b->html();
    const bool supported = type == 1 || type == 2 || type == 4;
    // Without this, the later check for cached images could pass on files that were already there.
    for (const QString& cachedImage : cached)
        QVERIFY(!isCached(cachedImage));

    Error error;
    if (!waiting) {
        CompletionWaiter<Error> done;
        // Starts as true, so the check below passes only if the callback ran and found the flag
        // already lowered.
        bool loadingAtCompletion = true;
        auto callback = done.callback();
        b->downloadArticle([&loadingAtCompletion, b, callback](const Error& e) {
            loadingAtCompletion = b->isLoading();
            callback(e);
        });
        // Read before the event loop runs again: a supported download is still under way, while an
        // unsupported type never raises the flag.
        QCOMPARE(b->isLoading(), supported);
        QVERIFY(done.wait());
        QCOMPARE(done.calls(), 1);
        QVERIFY(done.allOnMainThread());
        QVERIFY(!loadingAtCompletion);
        error = done.get<0>();
    } else {
        // As a sync does it: a worker holding the child context's queue waits for the download.
        auto child = f.child();
        Announcements announced;
        bool loadingAfter = true;
        bool saved = false;
        // Results leave the lambda through locals and are checked afterwards, because a failing
        // QVERIFY inside would return from the lambda only and let the test go on.
        QVERIFY(ModelFixture::inChild(child.get(), [&] {
            // The worker uses the child context's own object and leaves b to the main thread.
            auto* copy = dynamic_cast<Bookmark*>(child->objectWithID(b->objectID()));
            for (const char* key : {"html", "isLoading", "title"})
                child->observerRegistry().addObserver(copy, key, [&announced](const KeyValueChange&) {
                    ++(DispatchQueue::isMainThread() ? announced.onMain : announced.elsewhere);
                });
            error = copy->downloadArticleAndWait();
            loadingAfter = copy->isLoading();
            // Removed before the save, so the counts cover the download alone.
            child->observerRegistry().removeObservers(copy);
            saved = child->save();
        }));
        QVERIFY(saved);
        QVERIFY(!loadingAfter);
        // The worker must make the changes itself, even though replies arrive on the main queue.
        // Unsupported types must announce nothing at all, so 0 > 0 matches supported being false.
        QCOMPARE(announced.onMain.load(), 0);
        QCOMPARE(announced.elsewhere.load() > 0, supported);
    }

    if (errorTitle.isEmpty()) {
        QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    } else {
        QVERIFY(!error.isNull());
        QCOMPARE(error.localizedDescription(), errorTitle);
        if (errorCode)
            QCOMPARE(error.code(), errorCode);
        if (!suggestion.isEmpty())
            QCOMPARE(error.localizedRecoverySuggestion(), suggestion);
    }
    QCOMPARE(b->html(), html == Kept ? storedHtml : html);
    QCOMPARE(b->title(), title);
    QVERIFY(!b->isLoading());
    for (const QString& cachedImage : cached)
        QVERIFY2(isCached(cachedImage), qPrintable(cachedImage));
    // Only a new article replaces the images of the stored one.
    QCOMPARE(isCached(storedImage), true);
    if (type == 1) {
        f.main->deleteObject(b->account());
        QVERIFY(f.main->save());
    }
}

// Two downloads begun together by a worker holding the child's queue, then ended in turn: both
// requests are out before the first reply is applied, and only the worker writes.
void TestArticleDownload::waitingDownloadsSideBySideInASync() {
    ModelFixture f;
    pointClientsAtFakes();
    Bookmark* first =
        storedBookmark(f, 4, "Bookmark", "s1", "http://example.org/side/1", image("side-1.gif"));
    Bookmark* second =
        storedBookmark(f, 4, "Bookmark", "s2", "http://example.org/side/2", image("side-2.gif"));
    QVERIFY(first && second);
    // Earlier tests have used the same fake, so only the increase from here on counts.
    const int before = m_mercury->server().requestCount();
    auto child = f.child();
    Error firstError, secondError;
    int requestsBeforeApplying = 0;
    bool saved = false;
    QVERIFY(ModelFixture::inChild(child.get(), [&] {
        auto* a = dynamic_cast<Bookmark*>(child->objectWithID(first->objectID()));
        auto* b = dynamic_cast<Bookmark*>(child->objectWithID(second->objectID()));
        // Begin only starts the request and hands back a handle, which goes to endArticleDownload
        // of the same bookmark later.
        const auto downloadA = a->beginArticleDownload();
        const auto downloadB = b->beginArticleDownload();
        downloadA->wait();
        downloadB->wait();
        // Counted after both waits and before either end call, so 2 shows that the second request
        // did not depend on the first reply being applied.
        requestsBeforeApplying = m_mercury->server().requestCount() - before;
        firstError = a->endArticleDownload(downloadA);
        secondError = b->endArticleDownload(downloadB);
        saved = child->save();
    }));
    QVERIFY(saved);
    QCOMPARE(requestsBeforeApplying, 2);
    QVERIFY2(firstError.isNull() && secondError.isNull(), qPrintable(firstError.debugDescription()));
    // No article was registered for these addresses, so this is the fake's default text. Finding
    // it in the main context's objects shows that both results passed through the single child
    // save.
    QCOMPARE(first->html(), QStringLiteral("<p>Readable</p>"));
    QCOMPARE(second->html(), QStringLiteral("<p>Readable</p>"));
}

// The replies arrive on the main queue, so the main thread waiting for one would wait forever.
void TestArticleDownload::waitingFormRefusedOnMainThread() {
    ModelFixture f;
    pointClientsAtFakes();
    Bookmark* b = storedBookmark(f, 4, "Bookmark", "m1", "http://example.org/main", image("main.gif"));
    QVERIFY(b);
    // An unchanged count afterwards shows that the call is turned down before any request goes
    // out, not after a failed one.
    const int before = m_mercury->server().requestCount();
    const Error error = b->downloadArticleAndWait();
    QVERIFY(!error.isNull());
    QVERIFY(!b->isLoading());
    QCOMPARE(m_mercury->server().requestCount(), before);
    // The refusal must leave the stored article as it was.
    QCOMPARE(b->html(), QStringLiteral("<p>Stored<img src=\"%1\"></p>").arg(image("main.gif")));
}

// Supplies a QCoreApplication, and so an event loop for the network replies, without needing a
// display. The .moc include is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestArticleDownload)
#include "tst_articledownload.moc"
