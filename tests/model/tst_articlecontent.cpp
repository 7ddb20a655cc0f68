/*
 * Follows an article's HTML through the model: setHtml() stores it with changes that depend on the
 * service, htmlContent() swaps video placeholders and cached images into the text to show,
 * downloadImages() fills the image cache, and deleting articles empties it again. The tests share
 * one fake video service and one image folder, which initTestCase() must set up first. Those that
 * need a bookmark build their own ModelFixture and get the bookmark from the bookmark() helper.
 * Cache files are found by the MD5 hash of the image URL, which lets a test place or look for a
 * file without going through the model.
 */
#include "ArticleHtml.h"
#include "Bookmark.h"
#include "BookmarkImage.h"
#include "Content.h"
#include "FakeHttpServer.h"
#include "FakeVideoInfoService.h"
#include "Folder.h"
#include "MD5.h"
#include "ModelFixture.h"
#include "QVYouTubeClient.h"
#include "Regex.h"

#include <QFile>
#include <QtTest>

namespace {

// The tests ask whether a cache file exists and not what it shows, so a few bytes are enough.
// QVERIFY returns from the function it stands in, which is why this one returns void.
void writeFile(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("GIF89a");
}

// Works out the cache path apart from BookmarkImage: the hash of the full URL is the file name,
// with no extension. If the naming rule changes, this has to change with it.
QString cachedFile(const QString& directory, const QString& url) {
    return QDir(directory).filePath(md5::MD5Hash(url));
}

} // namespace

class TestArticleContent : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void setHtmlPerService_data();
    void setHtmlPerService();
    void nilHtmlRemovesCachedImages();
    void imageRewrite_data();
    void imageRewrite();
    void escaping_data();
    void escaping();
    void videoPlayers_data();
    void videoPlayers();
    void mainThreadNeverAsksTheVideoService();
    void deletionRemovesUnsharedImagesOnceSaved_data();
    void deletionRemovesUnsharedImagesOnceSaved();
    void downloadFollowsTheAccountSetting_data();
    void downloadFollowsTheAccountSetting();

private:
    Bookmark* bookmark(ModelFixture& f, int type, bool inVideoFolder = false);

    SettingsFolder m_settingsDir;
    // The image folder for the whole run. One test switches to a folder of its own and then back
    // to this one.
    QTemporaryDir m_images;
    // Created in initTestCase(), which Qt Test runs before the data functions. videoPlayers_data()
    // relies on that, as it registers its videos here.
    std::unique_ptr<FakeVideoInfoService> m_videos;
};

void TestArticleContent::initTestCase() {
    QVERIFY(m_settingsDir.isValid() && m_images.isValid());
    m_videos = std::make_unique<FakeVideoInfoService>();
    // The shared client reads its endpoint once, on first use.
    UserDefaults::setStandardUserDefaultsFile(QDir(m_settingsDir.path()).filePath("settings.ini"));
    UserDefaults::standardUserDefaults().setObject(m_videos->url().toString(),
                                                   QVYouTubeClient::EndpointDefaultsKey);
    // Asking for the shared client here makes that first use happen while the settings above are
    // in force. Matching ports show that it took the fake service's address.
    QCOMPARE(QVYouTubeClient::sharedClient().baseURL().port(), m_videos->url().port());
    Bookmark::setImagesDirectory(m_images.path());
}

// Inserts a bookmark for an account of the given service type and leaves it unsaved. inVideoFolder
// has no effect for an account without a video folder. In the rows of this class, 1 is Instapaper,
// 2 Pocket, 4 Pinboard and 10 a feed service.
Bookmark* TestArticleContent::bookmark(ModelFixture& f, int type, bool inVideoFolder) {
    Account* a = f.account(type, "user");
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    b->setToOne("account", a);
    if (inVideoFolder && a->videoFolder())
        b->addToMany("folders", a->videoFolder());
    return b;
}

// The key in the videos map is the number in the marker: entry "1" belongs to <!--VIDEO_1-->. Its
// type picks the result: 1 gives a YouTube placeholder, 3 a Vimeo one, 5 one with the source
// address, and 7 none at all.
void TestArticleContent::setHtmlPerService_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariantMap>("videos");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("preview");
    // The same marker stands here twice, so replacing just the first occurrence would be noticed.
    const QString marked = "<p>a</p><!--VIDEO_1--><p>b</p><!--VIDEO_1-->";
    auto video = [](int type, const QString& vid, const QString& src = {}) {
        return QVariantMap{{"1", QVariantMap{{"type", type}, {"vid", vid}, {"src", src}}}};
    };
    QTest::newRow("Pocket YouTube marker, every occurrence")
        << 2 << video(1, "XYZ") << marked
        << "<p>a</p><!--VIDEO_YOUTUBE_ID_XYZ--><p>b</p><!--VIDEO_YOUTUBE_ID_XYZ-->"
        << "";
    QTest::newRow("Pocket Vimeo marker (type given as text)")
        << 2 << QVariantMap{{"1", QVariantMap{{"type", "3"}, {"vid", "77"}}}} << marked
        << "<p>a</p><!--VIDEO_VIMEO_ID_77--><p>b</p><!--VIDEO_VIMEO_ID_77-->"
        << "";
    // This type has no vid. The placeholder is built from src instead.
    QTest::newRow("Pocket source marker") << 2 << video(5, "", "http://v.example/a.mp4") << "<!--VIDEO_1-->"
                                          << "<!--VIDEO_ID_http://v.example/a.mp4-->"
                                          << "";
    QTest::newRow("Pocket unknown type removes the marker")
        << 2 << video(7, "XYZ") << marked << "<p>a</p><p>b</p>"
        << "";
    QTest::newRow("Pocket marker of another key stays") << 2 << video(1, "XYZ") << "<!--VIDEO_2-->"
                                                        << "<!--VIDEO_2-->"
                                                        << "";
    // The navigation and the page around the story go, while the story's own div tag stays.
    QTest::newRow("Instapaper page cut to its story")
        << 1 << QVariantMap()
        << "<html><body><div id=\"nav\">menu</div><div id=\"story\"><p>text</p></div></body></html>"
        << "<div id=\"story\"><p>text</p></div>"
        << "";
    // With no element whose id is exactly "story", the HTML is stored uncut.
    QTest::newRow("Instapaper id must match exactly")
        << 1 << QVariantMap() << "<div id=\"story-x\"><p>text</p></div>"
        << "<div id=\"story-x\"><p>text</p></div>"
        << "";
    QTest::newRow("Pinboard keeps its preview") << 4 << QVariantMap() << "<p>new words</p>"
                                                << "<p>new words</p>"
                                                << "from the service";
    // The stored HTML keeps its entities, whereas the preview is plain text with the entities
    // decoded and the tags gone.
    QTest::newRow("feed service preview from the HTML")
        << 10 << QVariantMap() << "<p>Caf&eacute; &amp; more</p>"
        << "<p>Caf&eacute; &amp; more</p>"
        << "Café & more";
}

void TestArticleContent::setHtmlPerService() {
    QFETCH(int, type);
    QFETCH(QVariantMap, videos);
    QFETCH(QString, html);
    QFETCH(QString, stored);
    QFETCH(QString, preview);
    ModelFixture f;
    Bookmark* b = bookmark(f, type);
    // The preview and the videos must be set before setHtml(), which replaces the markers from the
    // videos and either keeps or overwrites the preview.
    b->setPreview_text("from the service");
    b->setVideos(videos);
    b->setHtml(html);
    QCOMPARE(b->html(), stored);
    // Reading by key has to give the same text as the accessor.
    QCOMPARE(b->valueForKey("html").toString(), stored);
    // Empty: the preview derived from the stored HTML.
    QCOMPARE(b->preview_text().trimmed(),
             preview.isEmpty() ? Bookmark::previewTextFromHtml(stored).trimmed() : preview);
    // One Content for the bookmark, however often it is written.
    b->setHtml(html);
    // Nothing is saved in this test, so a second Content made by the repeated setHtml() would
    // still be among the inserted objects.
    int contents = 0;
    for (ManagedObject* o : f.main->insertedObjects())
        contents += o->isEntity("Content") ? 1 : 0;
    QCOMPARE(contents, 1);
}

void TestArticleContent::nilHtmlRemovesCachedImages() {
    ModelFixture f;
    Bookmark* b = bookmark(f, 10);
    const QString url = "http://img.example/a.png";
    b->setHtml(QString("<p>x</p><img alt=\"\" src=\"%1\">").arg(url));
    // The file is written after the HTML was set, yet the image has to count as cached: isCached()
    // must go by the file's presence at the time of the call.
    writeFile(cachedFile(m_images.path(), url));
    QCOMPARE(b->images().size(), 1);
    QVERIFY(b->images().first().isCached());
    // A null string clears the article. The cache file is named after a URL that stands in the old
    // HTML alone, so the images must be known before that text is dropped.
    b->setHtml(QString());
    QVERIFY(!QFile::exists(cachedFile(m_images.path(), url)));
    QVERIFY(!b->valueForKey("html").isValid());
    QVERIFY(b->preview_text().isEmpty());
    QVERIFY(b->images().isEmpty());
}

void TestArticleContent::imageRewrite_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("cachedUrl"); // empty: nothing cached
    QTest::addColumn<QString>("expected");  // "@" stands for the cache file's URL
    // The whole tag is replaced, so class, width and alt are gone from the result and src alone
    // remains.
    QTest::newRow("single quotes, a query, attributes before")
        << "<p><img class=\"wide\" width=3 src='http://a.example/i.png?w=1&h=2' alt=\"x\"></p>"
        << "http://a.example/i.png?w=1&h=2"
        << "<p><img src=\"@\" /></p>";
    QTest::newRow("double quotes, self-closing, twice")
        << "<img src=\"http://a.example/b.gif\"/><img src=\"http://a.example/b.gif\" />"
        << "http://a.example/b.gif"
        << "<img src=\"@\" /><img src=\"@\" />";
    // The URL is full of characters with a meaning in patterns, and $1 and the backslash have one
    // in replacement texts. Using it unescaped in either place would miss the tag or garble the
    // result.
    QTest::newRow("pattern characters are literal") << "<img src=\"http://a.example/(x)+[1]*.png?$1\\\">"
                                                    << "http://a.example/(x)+[1]*.png?$1\\"
                                                    << "<img src=\"@\" />";
    // The file is cached for a.example while the page names aXexample. As a pattern, the dot would
    // match the X and the wrong tag would be rewritten.
    QTest::newRow("a dot matches only a dot") << "<img src=\"http://aXexample/b.gif\">"
                                              << "http://a.example/b.gif"
                                              << "<img src=\"http://aXexample/b.gif\">";
    QTest::newRow("not cached keeps its tag") << "<img src=\"http://a.example/c.gif\">"
                                              << ""
                                              << "<img src=\"http://a.example/c.gif\">";
}

void TestArticleContent::imageRewrite() {
    QFETCH(QString, html);
    QFETCH(QString, cachedUrl);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // The list is taken from the HTML itself, with the URL in capture group 1. A URL used twice is
    // therefore listed twice, and the second entry must not disturb tags that were already
    // replaced.
    QList<BookmarkImage> images;
    for (const QStringList& m :
         regex::arrayOfCaptureComponentsMatchedByRegex(html, "src=[\"']([^\"']+)[\"']"))
        images.append(BookmarkImage(m.at(1), dir.path()));
    QString fileUrl;
    if (!cachedUrl.isEmpty()) {
        const BookmarkImage image(cachedUrl, dir.path());
        writeFile(image.cachedFilePath());
        // Fully encoded, since this form is what the rewritten src has to contain.
        fileUrl = image.cachedImagePath().toString(QUrl::FullyEncoded);
        // The page shows exactly the cache folder: the file is a plain name inside it.
        QVERIFY(image.cachedImagePath().isLocalFile());
        QCOMPARE(QFileInfo(image.cachedFilePath()).absolutePath(), QDir(dir.path()).absolutePath());
    }
    QCOMPARE(articlehtml::replaceImagesWithCachedRepresentation(html, images),
             QString(expected).replace("@", fileUrl));
}

void TestArticleContent::escaping_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("poster");
    QTest::addColumn<QString>("expected");
    // The comparison is exact, so the leading space and the five spaces before the source tag are
    // part of the expected text.
    QTest::newRow("plain") << "https://v.example/a.mp4"
                           << "https://i.example/p.jpg"
                           << " <video poster=\"https://i.example/p.jpg\" controls>     <source "
                              "src=\"https://v.example/a.mp4\" type=\"video/mp4\"> </video>";
    // Both values end up in double-quoted attributes. A quote in the URL becomes &quot;, and the
    // poster's apostrophe and angle brackets become &#39;, &gt; and &lt;, so neither value can end
    // its attribute or open a tag.
    QTest::newRow("quotes and markup cannot leave the attribute")
        << "x\" onerror=\"alert(1)"
        << "p'><script>"
        << " <video poster=\"p&#39;&gt;&lt;script&gt;\" controls>     <source "
           "src=\"x&quot; onerror=&quot;alert(1)\" type=\"video/mp4\"> </video>";
    // An ampersand is written as &amp;, which a browser turns back into & when it reads the
    // attribute. An empty poster keeps its attribute with no value.
    QTest::newRow("ampersands") << "https://v.example/a?x=1&y=2"
                                << ""
                                << " <video poster=\"\" controls>     <source "
                                   "src=\"https://v.example/a?x=1&amp;y=2\" type=\"video/mp4\"> </video>";
}

void TestArticleContent::escaping() {
    QFETCH(QString, url);
    QFETCH(QString, poster);
    QFETCH(QString, expected);
    QCOMPARE(articlehtml::videoPlayer(url, poster), expected);
}

// Besides adding rows, this registers the videos that the fake service answers for. The id in a
// placeholder selects one of them, as in <!--VIDEO_YOUTUBE_ID_nourl-->.
void TestArticleContent::videoPlayers_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("inVideoFolder");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    using S = FakeVideoInfoService::Stream;
    FakeVideoInfoService::Video answered;
    // Stream 18 comes second on purpose, so taking the first stream would fail. Its signature is
    // appended to the URL as &signature=SIG and then escaped along with the rest.
    answered.streams = {S{"22", "https://v.example/hd", ""}, S{"18", "https://v.example/sd?a=1&b=2", "SIG"}};
    answered.iurlmaxres = "https://i.example/max.jpg";
    answered.iurlsd = "https://i.example/sd.jpg";
    m_videos->setVideo("answered", answered);
    FakeVideoInfoService::Video sdPoster;
    sdPoster.streams = {S{"18", "https://v.example/only", ""}};
    sdPoster.iurlsd = "https://i.example/sd.jpg";
    m_videos->setVideo("sdposter", sdPoster);
    FakeVideoInfoService::Video noUrl;
    noUrl.streams = {S{"18", "", "SIG"}};
    m_videos->setVideo("nourl", noUrl);
    FakeVideoInfoService::Video otherType;
    otherType.streams = {S{"22", "https://v.example/hd", ""}};
    m_videos->setVideo("othertype", otherType);

    const QString tail = "\" type=\"video/mp4\"> </video>";
    QTest::newRow("YouTube answered: stream 18 signed, the larger poster")
        << 2 << true << "<p>a</p><!--VIDEO_YOUTUBE_ID_answered-->"
        << "<p>a</p> <video poster=\"https://i.example/max.jpg\" controls>     <source "
           "src=\"https://v.example/sd?a=1&amp;b=2&amp;signature=SIG" +
               tail;
    QTest::newRow("YouTube answered with the small poster")
        << 2 << true << "<!--VIDEO_YOUTUBE_ID_sdposter-->"
        << " <video poster=\"https://i.example/sd.jpg\" controls>     <source src=\"https://v.example/only" +
               tail;
    QTest::newRow("YouTube stream without url stays a comment")
        << 2 << true << "<!--VIDEO_YOUTUBE_ID_nourl-->"
        << "<!--VIDEO_YOUTUBE_ID_nourl-->";
    QTest::newRow("YouTube without stream 18 stays a comment")
        << 2 << true << "<!--VIDEO_YOUTUBE_ID_othertype-->"
        << "<!--VIDEO_YOUTUBE_ID_othertype-->";
    // No video is registered under this id, so the service has nothing to offer and the
    // placeholder must survive.
    QTest::newRow("YouTube unknown video (status fail) stays a comment")
        << 2 << true << "<!--VIDEO_YOUTUBE_ID_unknown-->"
        << "<!--VIDEO_YOUTUBE_ID_unknown-->";
    // Two encodings follow each other: the id "12 3\"" is percent-encoded to 12%203%22 for the
    // URL, then the ampersands of the query are escaped for the attribute.
    QTest::newRow("Vimeo over https, id encoded")
        << 2 << true << "<!--VIDEO_VIMEO_ID_12 3\"-->"
        << " <iframe src=\"https://player.vimeo.com/video/12%203%22?title=0&amp;byline=0&amp;portrait=0\" "
           "id=\"vimeo_video\" height=\"350\"> </iframe>";
    QTest::newRow("source video escaped")
        << 2 << true << "<!--VIDEO_ID_http://v.example/a.mp4?x=\"1\"-->"
        << " <video poster=\"\" controls>     <source src=\"http://v.example/a.mp4?x=&quot;1&quot;" + tail;
    // The same kinds of placeholder are replaced in the rows above. Here the article is not in the
    // video folder, so both stay.
    QTest::newRow("Pocket item outside the video folder")
        << 2 << false << "<!--VIDEO_YOUTUBE_ID_answered--><!--VIDEO_VIMEO_ID_1-->"
        << "<!--VIDEO_YOUTUBE_ID_answered--><!--VIDEO_VIMEO_ID_1-->";
    QTest::newRow("placeholders of another service stay") << 1 << false << "<!--VIDEO_YOUTUBE_ID_answered-->"
                                                          << "<!--VIDEO_YOUTUBE_ID_answered-->";
    // The node goes whatever attributes follow the hash, and the text on both sides closes up to
    // "ab".
    QTest::newRow("feed service drops comment-hash nodes")
        << 10 << false << "<p>a<#comment hash=\"ab12\" x=\"1\">b</p>"
        << "<p>ab</p>";
}

void TestArticleContent::videoPlayers() {
    QFETCH(int, type);
    QFETCH(bool, inVideoFolder);
    QFETCH(QString, html);
    QFETCH(QString, expected);
    ModelFixture f;
    Bookmark* b = bookmark(f, type, inVideoFolder);
    // bookmark() skips the folder silently when the account has none. This makes sure that the
    // Pocket rows which ask for the folder really get it.
    QCOMPARE(bool(b->account()->videoFolder()), type == 2);
    // Stored as is: the markers of setHtml are not involved.
    b->setPreview_text({});
    b->content()->setHtml(html);
    int calls = 0;
    QString shown;
    // The result arrives through a callback that has to run on the main thread. The waiting loop
    // below keeps processing events so that it can be delivered there.
    b->htmlContent([&](const QString& result) {
        QVERIFY(DispatchQueue::isMainThread());
        ++calls;
        shown = result;
    });
    QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, 20000));
    // Gives a second callback the chance to arrive before the count is checked: exactly one call
    // is expected.
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
    QCOMPARE(shown, expected);
}

void TestArticleContent::mainThreadNeverAsksTheVideoService() {
    ModelFixture f;
    Bookmark* b = bookmark(f, 2, true);
    b->setPreview_text({});
    b->content()->setHtml("<!--VIDEO_YOUTUBE_ID_answered--><!--VIDEO_VIMEO_ID_5-->");
    // Drops requests logged by earlier tests, so that the count at the end belongs to this read
    // alone.
    m_videos->clearRequests();
    // This form returns its result directly, on the main thread. The YouTube player needs an
    // answer from the service, so its placeholder stays, while the Vimeo player is built from the
    // id alone and does appear.
    const QString shown = b->valueForKey("htmlContent").toString();
    QVERIFY(shown.startsWith("<!--VIDEO_YOUTUBE_ID_answered-->"));
    QVERIFY(shown.contains("https://player.vimeo.com/video/5?"));
    QCOMPARE(m_videos->requests().size(), 0);
}

void TestArticleContent::deletionRemovesUnsharedImagesOnceSaved_data() {
    QTest::addColumn<bool>("inChild"); // deleted in a child context (as the sync's clean-up does)
    QTest::addColumn<bool>("saved");   // the deletion reached the store
    QTest::newRow("saved") << false << true;
    QTest::newRow("not saved") << false << false;
    QTest::newRow("child, saved through") << true << true;
    // The child's save hands the deletion to the main context and no further. As the store still
    // has the article, its files must stay.
    QTest::newRow("child, saved into the main context only") << true << false;
}

void TestArticleContent::deletionRemovesUnsharedImagesOnceSaved() {
    QFETCH(bool, inChild);
    QFETCH(bool, saved);
    ModelFixture f;
    Bookmark* first = bookmark(f, 2);
    Bookmark* second = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    second->setToOne("account", first->account());
    const QString shared = "http://img.example/shared.png";
    const QString own = "http://img.example/own.png";
    // The first article shows both images and the second just the shared one, so deleting the
    // first leaves a single file without an article.
    first->setHtml(QString("<img src=\"%1\"><img src=\"%2\">").arg(shared, own));
    second->setHtml(QString("<p>logo</p><img src=\"%1\">").arg(shared));
    // No article refers to this file. It has to outlive each deletion, which shows that the
    // clean-up goes by an article's images and does not sweep the folder.
    const QString other = cachedFile(m_images.path(), "http://img.example/other.png");
    for (const QString& path : {cachedFile(m_images.path(), shared), cachedFile(m_images.path(), own), other})
        writeFile(path);
    QVERIFY(f.main->save());
    if (inChild) {
        auto child = f.child();
        // A managed object belongs to its own context, so the child gets the ID and looks up its
        // own instance to delete.
        const ManagedObjectID id = first->objectID();
        QVERIFY(ModelFixture::inChild(child.get(), [&] {
            child->deleteObject(child->objectWithID(id));
            QVERIFY(child->save());
        }));
    } else {
        f.main->deleteObject(first);
    }
    // Nothing goes before the deletion is saved.
    QVERIFY(QFile::exists(cachedFile(m_images.path(), own)));
    if (saved)
        QVERIFY(f.main->save());
    // The other article still shows the shared image; only the deleted one's own goes.
    QVERIFY(QFile::exists(cachedFile(m_images.path(), shared)));
    QCOMPARE(QFile::exists(cachedFile(m_images.path(), own)), !saved);
    QVERIFY(QFile::exists(other));
    // Once the last article showing it is deleted and saved, the shared image goes too.
    f.main->deleteObject(second);
    if (!saved)
        f.main->deleteObject(first);
    // In the rows without a save, this is the first time the deletion of the first article reaches
    // the store, so its own image goes now together with the shared one.
    QVERIFY(f.main->save());
    QVERIFY(!QFile::exists(cachedFile(m_images.path(), shared)));
    QVERIFY(!QFile::exists(cachedFile(m_images.path(), own)));
    QVERIFY(QFile::exists(other));
    // Removed by hand, since no article will ever take it along and the folder is shared with the
    // other tests.
    QFile::remove(other);
}

void TestArticleContent::downloadFollowsTheAccountSetting_data() {
    QTest::addColumn<bool>("cacheImages");
    QTest::newRow("cacheImages off") << false;
    QTest::newRow("cacheImages on") << true;
}

void TestArticleContent::downloadFollowsTheAccountSetting() {
    QFETCH(bool, cacheImages);
    FakeHttpServer server;
    // One image that loads and one that answers with an error, so a single run covers both
    // outcomes.
    server.route("GET", "/ok.png", FakeHttpReply::text("\x89PNG data", "image/png"));
    server.route("GET", "/broken.png", FakeHttpReply::status(500, "no"));
    const QString ok = server.url("/ok.png").toString();
    const QString broken = server.url("/broken.png").toString();
    // A separate, empty folder lets the file count further down see the results of this download
    // alone.
    QTemporaryDir images;
    Bookmark::setImagesDirectory(images.path());
    // Runs even when a failed check returns early. Being declared after the folder, it switches
    // the directory back before the folder is deleted.
    auto restore = qScopeGuard([this] { Bookmark::setImagesDirectory(m_images.path()); });
    ModelFixture f;
    Bookmark* b = bookmark(f, 2);
    // The setting must be stored before downloadImages() is called, as it decides whether anything
    // is fetched.
    b->account()->preferences()->setValueForKey(cacheImages, "cacheImages");
    b->setHtml(QString("<p><img src=\"%1\"><img src=\"%2\"></p>").arg(ok, broken));
    int calls = 0;
    // The callback is expected exactly once in both rows: when the setting is off and nothing is
    // fetched, and when one of the two images fails.
    b->downloadImages([&] { ++calls; });
    QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, 20000));
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
    // With the setting on, each image is requested once and the failed one is not tried again.
    // With it off, the server is not contacted at all.
    QCOMPARE(server.requestCount(), cacheImages ? 2 : 0);
    QCOMPARE(QFile::exists(cachedFile(images.path(), ok)), cacheImages);
    QVERIFY(!QFile::exists(cachedFile(images.path(), broken)));
    // Nothing half-written is left beside the cache files.
    QCOMPARE(QDir(images.path()).entryList(QDir::Files | QDir::Hidden).size(), cacheImages ? 1 : 0);
    // The article then shows the cached copy and still fetches the other.
    const QString shown = b->htmlContent();
    QCOMPARE(shown.contains(QUrl::fromLocalFile(cachedFile(images.path(), ok)).toString(QUrl::FullyEncoded)),
             cacheImages);
    // Holds in both rows: an image without a cache file keeps its original address.
    QVERIFY(shown.contains(broken));
    b->removeCachedImages();
}

QTEST_GUILESS_MAIN(TestArticleContent)
#include "tst_articlecontent.moc"
