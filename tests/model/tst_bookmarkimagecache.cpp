#include "BookmarkImageCache.h"
#include "FakeHttpServer.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

QByteArray pngBytes(char fill) {
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, fill);
}

QString md5Of(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Every file in the folder, hidden ones included.
QStringList filesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr int ManyImages = BookmarkImageCache::MaxConcurrentDownloads + 2;

} // namespace

class TestBookmarkImageCache : public QObject {
    Q_OBJECT
private:
    FakeHttpServer m_server;
    QHash<QString, QByteArray> m_bodies; // path -> body of the images that must end up cached
    QTemporaryDir m_root;

    // Sources starting with "/" are paths on the fake server; others are taken as they are.
    QString source(const QString& text) const {
        return text.startsWith(u'/') && !text.startsWith(QStringLiteral("//")) ? m_server.url(text).toString()
                                                                               : text;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        const auto serveImage = [&](const QString& path, const QByteArray& type, char fill) {
            m_bodies.insert(path, pngBytes(fill));
            m_server.route("GET", path, FakeHttpReply::text(pngBytes(fill), type));
        };
        serveImage(QStringLiteral("/a.png"), "image/png", 'a');
        serveImage(QStringLiteral("/b.jpg"), "image/jpeg; charset=binary", 'b');
        serveImage(QStringLiteral("/c.gif"), "IMAGE/GIF", 'c');
        // Ends well after the failures of the same article.
        m_bodies.insert(QStringLiteral("/slow.png"), pngBytes('s'));
        m_server.route("GET", "/slow.png", FakeHttpReply::text(pngBytes('s'), "image/png").withDelay(300));
        for (int i = 0; i < ManyImages; ++i)
            serveImage(QStringLiteral("/many/%1.png").arg(i), "image/png", char('A' + i));
        m_server.route("GET", "/page.html",
                       FakeHttpReply::text("<html><body>moved</body></html>", "text/html"));
        m_server.route("GET", "/missing.png", FakeHttpReply::text(pngBytes('x'), "image/png", 404));
        m_server.route("GET", "/cut.png",
                       FakeHttpReply::text(pngBytes('x'), "image/png").withCut(FakeHttpReply::Cut::MidBody));
        m_server.route("GET", "/empty.png", FakeHttpReply::text(QByteArray(), "image/png"));
        m_server.route("GET", "/bytes", FakeHttpReply::text(pngBytes('x'), "application/octet-stream"));
    }

    void imageNamesStayInsideTheCache_data() {
        QTest::addColumn<QString>("urlString");
        QTest::addColumn<bool>("validUrl");
        QTest::addColumn<bool>("downloadable");
        QTest::newRow("http") << "http://example.com/a.png" << true << true;
        QTest::newRow("https with query") << "https://example.com/a.png?w=10&h=20" << true << true;
        QTest::newRow("upper-case scheme") << "HTTP://EXAMPLE.COM/A.PNG" << true << true;
        QTest::newRow("file") << "file:///etc/passwd" << true << false;
        QTest::newRow("climbing path") << "../../../../etc/passwd" << true << false;
        QTest::newRow("absolute path") << "/images/a.png" << true << false;
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=" << true << false;
        QTest::newRow("script") << "javascript:alert(1)" << true << false;
        QTest::newRow("no host") << "http:///a.png" << true << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("not a url") << "http://exa mple.com/%zz" << false << false;
    }

    void imageNamesStayInsideTheCache() {
        QFETCH(QString, urlString);
        QFETCH(bool, validUrl);
        QFETCH(bool, downloadable);
        const QString folder = m_root.filePath(QStringLiteral("names"));
        const BookmarkImage image(urlString, folder);
        QCOMPARE(image.urlString(), urlString);
        QCOMPARE(image.url().isValid(), validUrl);
        QCOMPARE(image.isDownloadable(), downloadable);
        QCOMPARE(image.cachedFilename(), md5Of(urlString));
        QVERIFY(image.cachedImagePath().isLocalFile());
        const QFileInfo file(image.cachedImagePath().toLocalFile());
        QCOMPARE(file.absolutePath(), QDir(folder).absolutePath());
        QCOMPARE(file.fileName(), md5Of(urlString));
    }

    void imagesFolderOfTheApplication() {
        QCOMPARE(BookmarkImage::imagesDirectoryIn(QStringLiteral("/data/Skimlark")),
                 QStringLiteral("/data/Skimlark/images"));
    }

    void parseImages_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("sources");
        QTest::newRow("document order, repeats kept")
            << "<p><img src=\"http://h/1.png\"> text <img alt=\"x\" src=\"http://h/2.png?a=1&amp;b=2\" /></p>"
               "<img class=\"c\" src=\"http://h/1.png\">"
            << QStringList{"http://h/1.png", "http://h/2.png?a=1&amp;b=2", "http://h/1.png"};
        QTest::newRow("single quotes are not read")
            << "<img src='http://h/1.png'><img src=\"/r.png\">" << QStringList{"/r.png"};
        QTest::newRow("empty source") << "<img src=\"\"><img width=\"2\">" << QStringList{};
        QTest::newRow("no html") << "" << QStringList{};
    }

    void parseImages() {
        QFETCH(QString, html);
        QFETCH(QStringList, sources);
        QStringList found;
        for (const BookmarkImage& image : BookmarkImageCache(m_root.path()).parseImages(html))
            found.append(image.urlString());
        QCOMPARE(found, sources);
    }

    void downloadImages_data() {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("alreadyCached");
        QTest::addColumn<bool>("cacheImages");
        QTest::addColumn<bool>("fromWorker");
        QTest::addColumn<QStringList>("cached");
        QTest::addColumn<int>("requests");

        const QStringList two{"/a.png", "/b.jpg"};
        QTest::newRow("preference off") << two << QStringList{} << false << false << QStringList{} << 0;
        QTest::newRow("no images") << QStringList{} << QStringList{} << true << false << QStringList{} << 0;
        QTest::newRow("all fetched") << QStringList{"/a.png", "/b.jpg", "/c.gif"} << QStringList{} << true
                                     << false << QStringList{"/a.png", "/b.jpg", "/c.gif"} << 3;
        QTest::newRow("one cached, one fails")
            << QStringList{"/a.png", "/b.jpg", "/missing.png"} << QStringList{"/a.png"} << true << false
            << QStringList{"/b.jpg"} << 2;
        QTest::newRow("only failures leave nothing")
            << QStringList{"/page.html", "/missing.png", "/cut.png", "/empty.png", "/bytes", "/nowhere.png"}
            << QStringList{} << true << false << QStringList{} << 6;
        QTest::newRow("failures end before a slow image")
            << QStringList{"/slow.png", "/missing.png", "/cut.png"} << QStringList{} << true << false
            << QStringList{"/slow.png"} << 3;
        QTest::newRow("a cut body among good ones")
            << QStringList{"/a.png", "/cut.png", "/b.jpg"} << QStringList{} << true << false
            << QStringList{"/a.png", "/b.jpg"} << 3;
        QTest::newRow("same url twice, one file") << QStringList{"/a.png", "/a.png"} << QStringList{} << true
                                                  << false << QStringList{"/a.png"} << 1;
        QTest::newRow("everything cached") << two << two << true << false << QStringList{} << 0;
        QTest::newRow("only http and https")
            << QStringList{"file:///etc/hostname", "data:image/png;base64,iVBORw0KGgo=", "/relative.png",
                           "../../etc/passwd", "javascript:alert(1)"}
            << QStringList{} << true << false << QStringList{} << 0;
        QTest::newRow("called from a worker") << QStringList{"/a.png", "/missing.png"} << QStringList{}
                                              << true << true << QStringList{"/a.png"} << 2;
        QTest::newRow("worker, nothing to fetch") << two << two << true << true << QStringList{} << 0;
        QStringList many;
        for (int i = 0; i < ManyImages; ++i)
            many.append(QStringLiteral("/many/%1.png").arg(i));
        QTest::newRow("more images than run at once")
            << many << QStringList{} << true << false << many << int(many.size());
    }

    void downloadImages() {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, alreadyCached);
        QFETCH(bool, cacheImages);
        QFETCH(bool, fromWorker);
        QFETCH(QStringList, cached);
        QFETCH(int, requests);

        // "/relative.png" names a path on the fake server, but stays relative in the article.
        const auto urlOf = [&](const QString& s) { return s == u"/relative.png" ? s : source(s); };
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const BookmarkImageCache cache(folder.path());
        QList<BookmarkImage> images;
        for (const QString& s : sources)
            images.append(cache.imageForUrl(urlOf(s)));
        QStringList expectedFiles;
        for (const QString& s : alreadyCached) {
            QFile old(cache.imageForUrl(urlOf(s)).cachedFilePath());
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("kept");
            expectedFiles.append(cache.imageForUrl(urlOf(s)).cachedFilename());
        }
        for (const QString& s : cached)
            expectedFiles.append(cache.imageForUrl(urlOf(s)).cachedFilename());
        expectedFiles.removeDuplicates();
        expectedFiles.sort();

        m_server.clearRequests();
        std::atomic<int> calls{0};
        std::atomic<bool> onMain{false};
        std::atomic<bool> onCaller{false};
        std::atomic<bool> returned{false};
        QStringList filesAtCompletion;
        const auto run = [&] {
            const std::thread::id caller = std::this_thread::get_id();
            BookmarkImageCache::downloadImages(images, cacheImages, [&, caller] {
                onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
                onCaller = std::this_thread::get_id() == caller;
                if (calls == 0)
                    filesAtCompletion = filesIn(folder.path());
                ++calls;
            });
            returned = true;
        };
        if (fromWorker) {
            std::thread worker(run);
            QVERIFY(QTest::qWaitFor([&] { return returned.load(); }, 30000));
            worker.join();
        } else {
            run();
        }
        QVERIFY(QTest::qWaitFor([&] { return calls.load() > 0; }, 30000));
        // Give a second call, if there were one, the chance to show.
        QTest::qWait(50);
        QCOMPARE(calls.load(), 1);
        QCOMPARE(m_server.requestCount(), requests);
        if (requests > 0)
            QVERIFY(onMain.load());
        else
            QVERIFY(onCaller.load());

        // Every download had ended when the completion ran.
        QCOMPARE(filesAtCompletion, expectedFiles);
        QCOMPARE(filesIn(folder.path()), expectedFiles);
        for (const QString& s : alreadyCached)
            QCOMPARE(contents(cache.imageForUrl(urlOf(s)).cachedFilePath()), QByteArray("kept"));
        for (const QString& s : cached)
            QCOMPARE(contents(cache.imageForUrl(urlOf(s)).cachedFilePath()), m_bodies.value(s));
    }

    void removeCachedImages() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const BookmarkImageCache cache(folder.path());
        const QString html = QStringLiteral("<img src=\"http://h/1.png\"><img src=\"http://h/2.png\">"
                                            "<img src=\"http://h/never-cached.png\">");
        for (const QString& url : {QStringLiteral("http://h/1.png"), QStringLiteral("http://h/2.png"),
                                   QStringLiteral("http://h/other.png")}) {
            QFile file(cache.imageForUrl(url).cachedFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        cache.removeCachedImagesOfHtml(html);
        QCOMPARE(filesIn(folder.path()), QStringList{md5Of(QStringLiteral("http://h/other.png"))});
    }
};

QTEST_GUILESS_MAIN(TestBookmarkImageCache)
#include "tst_bookmarkimagecache.moc"
