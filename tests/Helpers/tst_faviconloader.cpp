/*
 * Runs the favicon loader against local HTTP servers and follows an icon: the site's home page,
 * the link in it or /favicon.ico, then the cache, a file named after the host, a date stamp and
 * the waiting targets. These are called by slot name, from the event loop. Further tests cover
 * failures, the hold-off after a fetch, views that change or vanish while waiting, and how URLs
 * shrink to a site. Folder, settings, cache and loader are new for each run: the servers share one
 * local host, so a leftover icon file or stamp would answer for another.
 */
#include "Clock.h"
#include "FakeHttpServer.h"
#include "QVFaviconImageLoader.h"
#include "QVFaviconImageView.h"
#include "QVFaviconProvider.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One flat colour, so a single pixel read back later is enough to tell which icon arrived.
QByteArray pngOf(const QColor& colour) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QStringList paths(const FakeHttpServer& server) {
    QStringList list;
    for (const FakeHttpRequest& request : server.requests())
        list << request.path;
    return list;
}

// Drops the "/" as well, giving the form that the view's baseURL produces: scheme, host and port.
// Comparisons with imageURL and the arrival signals rely on that exact form.
QUrl siteOf(const FakeHttpServer& server) {
    QUrl site = server.url(QStringLiteral("/"));
    site.setPath(QString());
    return site;
}

} // namespace

Q_DECLARE_METATYPE(FakeHttpReply)

// Stands for a view: records what the loader sends it.
class Recorder : public QObject {
    Q_OBJECT
public:
    QList<QImage> images;
    // May hold a null error: a load that is held off calls the failure action with one.
    QList<Error> errors;
public slots:
    // The loader is given this slot's name as text, so a rename would not be caught by the
    // compiler.
    void setImageAnimated(const QImage& image) { images << image; }
    void loadFailed(const Error& error) { errors << error; }
};

// A favicon view that counts the icons delivered to it.
class CountingView : public QVFaviconImageView {
    Q_OBJECT
public:
    int deliveries = 0;
public slots:
    // Called by name in place of the view's own slot; it counts and then passes the image on, so
    // the view still changes as usual.
    void setImageAnimated(const QImage& image) {
        ++deliveries;
        QVFaviconImageView::setImageAnimated(image);
    }
};

class TestFaviconLoader : public QObject {
    Q_OBJECT

private:
    // The order matters on destruction too: members go in reverse, so the loader, which got a
    // reference to the settings, goes before them, and the folder goes last.
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<QVFaviconImageLoader> m_loader;

    QString faviconFolder() const { return m_folder->filePath(QStringLiteral("favicon")); }
    // The host alone names the file, without the port, and the ending is .tiff whatever format the
    // bytes have.
    QString iconFile(const QString& host) const {
        return faviconFolder() + QLatin1Char('/') + host + QStringLiteral(".tiff");
    }

private slots:
    // Runs before each test and each data row. The icon folder is created up front, as one test
    // saves a file there before the loader does, and the empty "Favicons" map means that no host
    // has a date yet.
    void init() {
        m_folder = std::make_unique<SettingsFolder>();
        QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("favicon")));
        m_defaults = std::make_unique<UserDefaults>(m_folder->filePath(QStringLiteral("settings.ini")));
        m_defaults->registerDefaults({{QStringLiteral("Favicons"), QVariantMap()}});
        m_loader = std::make_unique<QVFaviconImageLoader>(m_folder->path(), *m_defaults,
                                                          std::make_shared<QVFaviconCache>());
    }
    void cleanup() {
        // The settings go before their folder: they write what they hold as they go.
        m_loader.reset();
        m_defaults.reset();
        m_folder.reset();
        // Otherwise the time fixed by one test would carry over into the next.
        Clock::setNow(QDateTime());
    }

    // Where the icon comes from, by what the home page holds.
    void iconRequest_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("iconPath");
        QTest::newRow("relative link, rel before href")
            << QByteArray("<html><head><link rel=\"shortcut icon\" href=\"/img/fav.png\"></head></html>")
            << "/img/fav.png";
        // The blanks around the address are trimmed, and it is resolved against the site's root: "
        // icons/a.png " becomes /icons/a.png.
        QTest::newRow("relative link without slash")
            << QByteArray("<head><link rel='icon' href=' icons/a.png '></head>") << "/icons/a.png";
        // PORT is filled in by the test, as the server's port is not known before it runs.
        QTest::newRow("absolute link, href before rel")
            << QByteArray("<head><link href=\"http://127.0.0.1:PORT/abs/i.png\" rel=\"icon\"></head>")
            << "/abs/i.png";
        // The stylesheet is passed over, and apple-touch-icon counts as an icon, so /touch.png
        // beats the plain icon link after it.
        QTest::newRow("first icon link wins")
            << QByteArray("<head><link rel=\"stylesheet\" href=\"/s.css\"><link rel=\"apple-touch-icon\" "
                          "href=\"/touch.png\"><link rel=\"icon\" href=\"/later.png\"></head>")
            << "/touch.png";
        QTest::newRow("no icon link")
            << QByteArray("<html><head><title>x</title></head></html>") << "/favicon.ico";
        // The link is well formed, but 0xff and 0xfe never occur in UTF-8; the page is then
        // treated as one without a link.
        QTest::newRow("not UTF-8") << QByteArray("<head><link rel=\"icon\" href=\"/a\xff\xfe.png\"></head>")
                                   << "/favicon.ico";
        QTest::newRow("empty page") << QByteArray() << "/favicon.ico";
        // This row and the next have a readable icon link; its scheme sends the loader to the
        // fallback.
        QTest::newRow("data link is not fetched")
            << QByteArray("<head><link rel=\"icon\" href=\"data:image/png;base64,AAAA\"></head>")
            << "/favicon.ico";
        QTest::newRow("file link is not fetched")
            << QByteArray("<head><link rel=\"icon\" href=\"file:///etc/passwd\"></head>") << "/favicon.ico";
    }
    void iconRequest() {
        QFETCH(QByteArray, page);
        QFETCH(QString, iconPath);
        FakeHttpServer server;
        page.replace("PORT", QByteArray::number(server.port()));
        server.route("GET", "/", FakeHttpReply::text(page, "text/html"));
        server.route("GET", iconPath, FakeHttpReply::text(pngOf(Qt::red), "image/png"));
        Recorder target;
        m_loader->loadImageWithURL(siteOf(server), &target, "setImageAnimated", "loadFailed");
        // Ends on an error as well as an image, so a failed load shows at once instead of after
        // ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!target.images.isEmpty() || !target.errors.isEmpty(), 10000);
        QCOMPARE(target.errors.size(), 0);
        QCOMPARE(target.images.first().pixelColor(8, 8), QColor(Qt::red));
        // The exact list shows that the fallback is not tried when the page names an icon.
        QCOMPARE(paths(server), QStringList({QStringLiteral("/"), iconPath}));
        QVERIFY(m_loader->connections().isEmpty());
        // The icon is kept on disk and stamped with the fetch date.
        QCOMPARE(QImage(iconFile(QStringLiteral("127.0.0.1"))).pixelColor(8, 8), QColor(Qt::red));
        QVERIFY(m_loader->faviconDateForURL(siteOf(server)).isValid());
    }

    // The 404 page neither ends the search nor counts as the icon; it is handled like a page
    // without a link. The icon's stated type is image/x-icon while its bytes are PNG, so the
    // content decides how it is read.
    void errorPageOnTheSiteStillGivesTheFallback() {
        FakeHttpServer server;
        server.route("GET", "/", FakeHttpReply::status(404, "<html>gone</html>", "text/html"));
        server.route("GET", "/favicon.ico", FakeHttpReply::text(pngOf(Qt::green), "image/x-icon"));
        Recorder target;
        m_loader->loadImageWithURL(siteOf(server), &target, "setImageAnimated", "loadFailed");
        QTRY_VERIFY_WITH_TIMEOUT(!target.images.isEmpty() || !target.errors.isEmpty(), 10000);
        QCOMPARE(target.images.size(), 1);
        QCOMPARE(paths(server), QStringList({QStringLiteral("/"), QStringLiteral("/favicon.ico")}));
    }

    // What is not an image fails, stamps the host and leaves no file.
    void notAnImage_data() {
        QTest::addColumn<FakeHttpReply>("reply");
        QTest::newRow("HTML page") << FakeHttpReply::text("<html><body>Not here</body></html>", "text/html");
        QTest::newRow("HTML typed as an image") << FakeHttpReply::text("<html></html>", "image/png");
        QTest::newRow("empty body") << FakeHttpReply::text(QByteArray(), "image/png");
        QTest::newRow("not found") << FakeHttpReply::status(404, "<h1>404</h1>", "text/html");
    }
    void notAnImage() {
        QFETCH(FakeHttpReply, reply);
        const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        Clock::setNow(now);
        FakeHttpServer server;
        server.route("GET", "/", FakeHttpReply::text("<html></html>", "text/html"));
        server.route("GET", "/favicon.ico", reply);
        Recorder target;
        m_loader->loadImageWithURL(siteOf(server), &target, "setImageAnimated", "loadFailed");
        QTRY_VERIFY_WITH_TIMEOUT(!target.images.isEmpty() || !target.errors.isEmpty(), 10000);
        QCOMPARE(target.images.size(), 0);
        QCOMPARE(target.errors.size(), 1);
        QCOMPARE(target.errors.first().domain(), QStringLiteral("AsyncImageLoader"));
        QCOMPARE(target.errors.first().code(), 0);
        QCOMPARE(target.errors.first().localizedDescription(), QStringLiteral("Invalid image data"));
        QVERIFY(!QFileInfo::exists(iconFile(QStringLiteral("127.0.0.1"))));
        // The stamp is set although the load failed; this starts the hold-off.
        QCOMPARE(m_loader->faviconDateForURL(siteOf(server)), now);
        QVERIFY(m_loader->connections().isEmpty());
    }

    void transportFailureCallsTheFailureAction() {
        QUrl site(QStringLiteral("http://127.0.0.1"));
        site.setPort(FakeHttpServer::closedPort());
        Recorder target;
        m_loader->loadImageWithURL(site, &target, "setImageAnimated", "loadFailed");
        QTRY_VERIFY_WITH_TIMEOUT(!target.errors.isEmpty(), 10000);
        // A real error, unlike the null one of a held-off load.
        QVERIFY(!target.errors.first().isNull());
        QVERIFY(target.images.isEmpty());
        QVERIFY(m_loader->faviconDateForURL(site).isValid());
    }

    // A failed or finished fetch holds the host off for a day while no icon file exists.
    void holdOff_data() {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("an hour ago") << qint64(3600) << false;
        // The limit is inclusive: at 86400 seconds the host is still held off, at 86401 it is
        // fetched again.
        QTest::newRow("exactly a day ago") << qint64(86400) << false;
        QTest::newRow("a day and a second ago") << qint64(86401) << true;
        QTest::newRow("never") << qint64(-1) << true;
    }
    void holdOff() {
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, fetched);
        // Half an hour earlier Central Europe went over to summer time, so a day measured in local
        // calendar time would be an hour short; the age has to be counted in elapsed seconds.
        const QDateTime now = QDateTime(QDate(2026, 3, 29), QTime(1, 30), Qt::UTC);
        Clock::setNow(now);
        FakeHttpServer server;
        server.route("GET", "/", FakeHttpReply::text("<html></html>", "text/html"));
        server.route("GET", "/favicon.ico", FakeHttpReply::text(pngOf(Qt::red), "image/png"));
        // Written under the bare host name, without the port the server listens on: stamps belong
        // to hosts.
        if (ageSeconds >= 0)
            m_defaults->setObject(QVariantMap{{QStringLiteral("127.0.0.1"), now.addSecs(-ageSeconds)}},
                                  QStringLiteral("Favicons"));
        Recorder target;
        m_loader->loadImageWithURL(siteOf(server), &target, "setImageAnimated", "loadFailed");
        QTRY_VERIFY_WITH_TIMEOUT(!target.images.isEmpty() || !target.errors.isEmpty(), 10000);
        QCOMPARE(!target.images.isEmpty(), fetched);
        QCOMPARE(server.requestCount() > 0, fetched);
        if (!fetched) {
            // Held off: the failure action without an error, nothing queued.
            QVERIFY(target.errors.first().isNull());
            QVERIFY(m_loader->connections().isEmpty());
        }
    }

    void diskHitWithoutRequest() {
        FakeHttpServer server;
        // PNG bytes under the .tiff name: the file is read by its content.
        QVERIFY(QImage::fromData(pngOf(Qt::blue)).save(iconFile(QStringLiteral("127.0.0.1")), "PNG"));
        // However old the stamp, the file is served.
        m_defaults->setObject(
            QVariantMap{{QStringLiteral("127.0.0.1"), QDateTime(QDate(2001, 1, 1), QTime())}},
            QStringLiteral("Favicons"));
        Recorder target;
        m_loader->loadImageWithURL(siteOf(server), &target, "setImageAnimated", "loadFailed");
        // Never inside the request call.
        QVERIFY(target.images.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(target.images.size(), 1, 10000);
        QCOMPARE(target.images.first().pixelColor(8, 8), QColor(Qt::blue));
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(m_loader->connections().isEmpty());
        // Reading from disk also fills the memory cache for the next request.
        QVERIFY(m_loader->cache()->contains(siteOf(server)));
    }

    void twoViewsShareOneFetch() {
        FakeHttpServer server;
        server.route("GET", "/", FakeHttpReply::text("<link rel=\"icon\" href=\"/i.png\">", "text/html"));
        server.route("GET", "/i.png", FakeHttpReply::text(pngOf(Qt::red), "image/png"));
        QSignalSpy arrivals(m_loader.get(), &QVFaviconImageLoader::faviconDidLoad);
        CountingView feedView, articleView;
        for (CountingView* view : {&feedView, &articleView}) {
            view->setLoader(m_loader.get());
            view->setCrossfadeImages(false);
        }
        // Two different pages, but both reduce to the same site, so the second view joins the
        // first one's load and the list holds one connection.
        feedView.setImageURL(server.url(QStringLiteral("/feed.xml?page=2")));
        articleView.setImageURL(server.url(QStringLiteral("/2026/03/article.html")));
        QCOMPARE(m_loader->connections().size(), 1);
        QCOMPARE(feedView.imageURL(), siteOf(server));
        QTRY_VERIFY_WITH_TIMEOUT(feedView.deliveries == 1 && articleView.deliveries == 1, 10000);
        QCOMPARE(paths(server), QStringList({QStringLiteral("/"), QStringLiteral("/i.png")}));
        QCOMPARE(arrivals.size(), 1);
        QCOMPARE(arrivals.first().first().toUrl(), siteOf(server));
        // Framed: a 22x22 tile with the icon inside.
        QCOMPARE(feedView.image().size(), QSize(22, 22));
        QCOMPARE(feedView.image().pixelColor(11, 11), QColor(Qt::red));
        QVERIFY(feedView.imageURL().isEmpty());
    }

    void severalSitesAtOnceEachFetchOnce() {
        FakeHttpServer a, b, c;
        for (FakeHttpServer* server : {&a, &b, &c}) {
            server->route("GET", "/", FakeHttpReply::text("<html></html>", "text/html"));
            server->route("GET", "/favicon.ico", FakeHttpReply::text(pngOf(Qt::red), "image/png"));
        }
        Recorder target;
        // The second round asks for the same sites with the same target while they are loading.
        // That adds no connection and no second delivery: six calls give three images, and two
        // requests per server, page and icon.
        for (int round = 0; round < 2; ++round)
            for (FakeHttpServer* server : {&a, &b, &c})
                m_loader->loadImageWithURL(siteOf(*server), &target, "setImageAnimated", "loadFailed");
        // The servers differ just in their port, which is enough to keep their loads apart.
        QCOMPARE(m_loader->connections().size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(target.images.size(), 3, 10000);
        QVERIFY(m_loader->connections().isEmpty());
        for (FakeHttpServer* server : {&a, &b, &c})
            QCOMPARE(server->requestCount(), 2);
    }

    void crossfadeFollowsTheSwitch() {
        QVFaviconImageView view;
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        // A new view fades by default, yet its image is the framed 22x22 tile at once, not when
        // the fade ends.
        view.setImageAnimated(icon);
        QVERIFY(view.isCrossfading());
        QCOMPARE(view.image().size(), QSize(22, 22));
        view.setCrossfadeImages(false);
        // A null image empties the view; with the switch off no fade starts, not even from the
        // icon shown before.
        view.setImageAnimated(QImage());
        QVERIFY(!view.isCrossfading());
        QVERIFY(view.image().isNull());
    }

    void reusedViewWithdrawsItsEarlierRequest() {
        FakeHttpServer first, second;
        first.route("GET", "/", FakeHttpReply::text("<html></html>", "text/html"));
        first.route("GET", "/favicon.ico", FakeHttpReply::text(pngOf(Qt::red), "image/png"));
        second.route("GET", "/", FakeHttpReply::text("<html></html>", "text/html"));
        second.route("GET", "/favicon.ico", FakeHttpReply::text(pngOf(Qt::blue), "image/png"));
        CountingView view;
        view.setLoader(m_loader.get());
        view.setCrossfadeImages(false);
        Recorder stillWaiting; // keeps the first site's load going
        m_loader->loadImageWithURL(siteOf(first), &stillWaiting, "setImageAnimated");
        view.setImageURL(first.url(QStringLiteral("/a")));
        // The new URL takes back the request for the first site, whose red icon still arrives for
        // the recorder.
        view.setImageURL(second.url(QStringLiteral("/b")));
        QCOMPARE(view.imageURL(), siteOf(second));
        // Waits until both sites have answered, so a wrongly kept request would show as a second
        // delivery.
        QTRY_VERIFY_WITH_TIMEOUT(stillWaiting.images.size() == 1 && view.deliveries >= 1, 10000);
        QCOMPARE(view.deliveries, 1);
        QCOMPARE(view.image().pixelColor(11, 11), QColor(Qt::blue));
    }

    // An empty URL is ignored: the picture stays and so does the pending request for the earlier
    // site. No route is set up, as the test ends before a reply is needed.
    void urlSetToNothingKeepsImageAndRequest() {
        FakeHttpServer server;
        CountingView view;
        view.setLoader(m_loader.get());
        view.setCrossfadeImages(false);
        view.setImage(QImage(22, 22, QImage::Format_ARGB32));
        view.setImageURL(server.url(QStringLiteral("/x")));
        view.setImageURL(QUrl());
        QCOMPARE(view.imageURL(), siteOf(server));
        QCOMPARE(view.image().size(), QSize(22, 22));
    }

    void deliveriesToTargetsThatAreGoneAreDropped() {
        FakeHttpServer server;
        server.route("GET", "/", FakeHttpReply::text("<html></html>", "text/html"));
        server.route("GET", "/favicon.ico", FakeHttpReply::text(pngOf(Qt::red), "image/png"));
        auto* gone = new Recorder;
        Recorder alive;
        // The target that will vanish is queued first, so the loader has to get past it to reach
        // the living one.
        m_loader->loadImageWithURL(siteOf(server), gone, "setImageAnimated");
        m_loader->loadImageWithURL(siteOf(server), &alive, "setImageAnimated");
        delete gone;
        QTRY_COMPARE_WITH_TIMEOUT(alive.images.size(), 1, 10000);
        QVERIFY(m_loader->connections().isEmpty());
        QVERIFY(QFileInfo::exists(iconFile(QStringLiteral("127.0.0.1"))));

        // A cached answer is sent later; its target may be gone by then.
        auto* late = new Recorder;
        m_loader->loadImageWithURL(siteOf(server), late, "setImageAnimated");
        // The answer is already on its way from the cache; processing the events then must not
        // touch the deleted target.
        delete late;
        QCoreApplication::processEvents();
        QCOMPARE(alive.images.size(), 1);
    }

    void destroyedViewWithdraws() {
        FakeHttpServer server;
        auto* view = new CountingView;
        view->setLoader(m_loader.get());
        view->setImageURL(server.url(QStringLiteral("/feed")));
        QCOMPARE(m_loader->connections().size(), 1);
        // This view is the sole waiter, so when it goes the connection goes too, within the
        // destructor and without the event loop.
        delete view;
        QVERIFY(m_loader->connections().isEmpty());
    }

    // URLs that name no web site reduce to nothing and queue nothing.
    void noSiteQueuesNothing_data() {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("empty") << QUrl();
        QTest::newRow("no scheme") << QUrl(QStringLiteral("example.com/feed"));
        QTest::newRow("file path") << QUrl::fromLocalFile(QStringLiteral("/tmp/feed.xml"));
        QTest::newRow("mail address") << QUrl(QStringLiteral("mailto:someone@example.com"));
        QTest::newRow("http without host") << QUrl(QStringLiteral("http:///feed"));
    }
    void noSiteQueuesNothing() {
        QFETCH(QUrl, url);
        QVERIFY(QVFaviconImageView::baseURL(url).isEmpty());
        CountingView view;
        view.setLoader(m_loader.get());
        view.setImageURL(url);
        Recorder target;
        m_loader->loadImageWithURL(url, &target, "setImageAnimated", "loadFailed");
        QVERIFY(m_loader->connections().isEmpty());
        QVERIFY(view.imageURL().isEmpty());
        QVERIFY(m_loader->imageFromCacheForURL(url).isNull());
    }

    void baseURL_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QUrl>("site");
        QTest::newRow("feed with path and query")
            << QUrl("http://Example.com/feed.xml?x=1#top") << QUrl("http://example.com");
        QTest::newRow("user part dropped")
            << QUrl("https://me:pw@example.com/a") << QUrl("https://example.com");
        QTest::newRow("port kept") << QUrl("http://example.com:8080/feed") << QUrl("http://example.com:8080");
        QTest::newRow("scheme in capitals") << QUrl("HTTPS://example.com/") << QUrl("https://example.com");
    }
    void baseURL() {
        QFETCH(QUrl, url);
        QFETCH(QUrl, site);
        QCOMPARE(QVFaviconImageView::baseURL(url), site);
    }

    // The icon file is always a plain file directly inside the "favicon" folder.
    void faviconPathStaysInFolder_data() {
        QTest::addColumn<QUrl>("url");
        // An empty name means that the URL gets no path at all.
        QTest::addColumn<QString>("fileName");
        QTest::newRow("plain host") << QUrl("http://example.com/") << "example.com.tiff";
        QTest::newRow("host in capitals") << QUrl("https://EXAMPLE.com") << "example.com.tiff";
        QTest::newRow("IPv6") << QUrl("http://[::1]:8080/") << "::1.tiff";
        // The file name uses the ASCII form of the host, so it does not depend on the file
        // system's encoding.
        QTest::newRow("international host") << QUrl("http://bücher.example/") << "xn--bcher-kva.example.tiff";
        QTest::newRow("dot-dot host") << QUrl("http://../") << QString();
        QTest::newRow("escaped slashes") << QUrl("http://a%2F..%2F..%2Fetc/") << QString();
        QTest::newRow("no host") << QUrl("http:///x") << QString();
    }
    void faviconPathStaysInFolder() {
        QFETCH(QUrl, url);
        QFETCH(QString, fileName);
        const QString path = m_loader->faviconPathForURL(url);
        if (fileName.isEmpty()) {
            QVERIFY2(path.isEmpty(), qPrintable(path));
            return;
        }
        // The folder is checked apart from the name: the file's parent has to be the icon folder
        // itself, not one below or beside it.
        QCOMPARE(QFileInfo(path).fileName(), fileName);
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(faviconFolder()).absoluteFilePath());
    }

    void providerAnnouncesArrivalOnce() {
        FakeHttpServer server;
        server.route("GET", "/", FakeHttpReply::text("<html></html>", "text/html"));
        server.route("GET", "/favicon.ico", FakeHttpReply::text(pngOf(Qt::red), "image/png"));
        QVFaviconProvider provider(m_loader.get());
        QSignalSpy arrivals(&provider, &QVFaviconProvider::faviconDidArrive);
        // Many rows of one site paint before the icon is there.
        QVERIFY(provider.faviconForURL(server.url(QStringLiteral("/a"))).isNull());
        QVERIFY(provider.faviconForURL(server.url(QStringLiteral("/b"))).isNull());
        QVERIFY(provider.faviconForURL(QUrl(QStringLiteral("no-site"))).isNull());
        // The first call started the load, the second joined it, and the third named no site.
        QCOMPARE(m_loader->connections().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 1, 10000);
        QCOMPARE(arrivals.first().first().toUrl(), siteOf(server));
        // A third page of the site is answered at once from the cache, framed; the request count
        // stays at two, page and icon.
        const QImage framed = provider.faviconForURL(server.url(QStringLiteral("/c")));
        QCOMPARE(framed.size(), QSize(22, 22));
        QCOMPARE(server.requestCount(), 2);
    }
};

QTEST_MAIN(TestFaviconLoader)
#include "tst_faviconloader.moc"
