/*
 * Checks in a live article page that a video placeholder turns into a player when the lookup
 * succeeds, and that the text stays alone when it does not. One fake service is started for the
 * whole run, and its address is stored in the defaults before the shared client is first used.
 * Each row then builds a window over a single saved item, reaches it through the outline and the
 * list, and follows the result from two sides: the fake's request log and scripts run in the page.
 */
#include "ReadingWindow.h"

#include "ArticlePaneLoader.h"
#include "Content.h"
#include "FakeVideoInfoService.h"
#include "QVYouTubeClient.h"
#include "ServicesOutlineViewController.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QApplication>

namespace {

constexpr int PocketType = 2;

// The real window over a Pocket account whose Videos folder holds one item with a YouTube video.
struct VideoWindow : ReadingWindow {
    UserDefaults defaults{store.dir.filePath(QStringLiteral("window.ini"))};
    Bookmark* item = nullptr;

    // Replaces the account inherited from ReadingWindow before linking the item to it, so the rest
    // of the window works on this one.
    explicit VideoWindow(const QString& videoId) {
        account = store.account(PocketType, QStringLiteral("reader"));
        account->setTitle(QStringLiteral("Pocket"));
        account->setIs_expanded(true);
        item = store.main->insertNewObject<Bookmark>(Bookmark::EntityName);
        item->setToOne(QStringLiteral("account"), account);
        item->setTitle(QStringLiteral("Larks on film"));
        item->setUrl(QStringLiteral("http://127.0.0.1:9/larks-on-film"));
        item->setDate_added(QDateTime::currentDateTime().addSecs(-60));
        item->addToMany(QStringLiteral("folders"), account->videoFolder());
        item->setPreview_text({});
        // The placeholder is an HTML comment and draws nothing itself. For the id lark1 it reads
        // VIDEO_YOUTUBE_ID_lark1.
        item->content()->setHtml(
            QStringLiteral("<p>Watch them climb.</p><!--VIDEO_YOUTUBE_ID_%1-->").arg(videoId));
    }
    // Finds the folder by the object pointer its row carries, not by title. If no row matches,
    // nothing gets selected here and the method can return false only after the wait runs out.
    bool show() {
        QAbstractItemModel* model = outlineView()->model();
        // indexBelow steps only through rows whose parents are expanded, so a folder under a
        // collapsed account would not be met.
        for (QModelIndex i = model->index(0, 0); i.isValid(); i = outlineView()->indexBelow(i))
            if (i.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() ==
                quintptr(account->videoFolder()))
                outlineView()->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect |
                                                                        QItemSelectionModel::Rows);
        if (!articlepagetest::waitInEventLoop([&] { return list()->rowOfBookmark(item) >= 0; }, 20000))
            return false;
        table()->selectRowIndexes({list()->rowOfBookmark(item)});
        return pageShows(item->title());
    }
    QVariant js(const QString& script) { return articlepagetest::evaluate(articleView()->page(), script); }
};

} // namespace

// A Pocket video in the real article pane: the page shows at once, and its YouTube placeholder
// becomes a player once the video-information service (a fake on 127.0.0.1) has answered.
class TestVideoWindow : public QObject {
    Q_OBJECT

    SettingsFolder m_settings;
    // Shared by the rows, so each row registers its video and clears the request log itself.
    std::unique_ptr<FakeVideoInfoService> m_videos;

private Q_SLOTS:
    void initTestCase() {
        ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
        m_videos = std::make_unique<FakeVideoInfoService>();
        // The shared client reads its endpoint once, on first use.
        UserDefaults::setStandardUserDefaultsFile(
            QDir(m_settings.path()).filePath(QStringLiteral("settings.ini")));
        UserDefaults::standardUserDefaults().setObject(m_videos->url().toString(),
                                                       QVYouTubeClient::EndpointDefaultsKey);
        // This is also the client's first use, made only after the endpoint is stored; a client
        // reading another endpoint fails here and not in a later wait.
        QCOMPARE(QVYouTubeClient::sharedClient().baseURL().port(), m_videos->url().port());
    }

    void videoBecomesAPlayer_data() {
        QTest::addColumn<bool>("known"); // the service knows the video
        QTest::newRow("answered") << true;
        QTest::newRow("unknown video stays as it was") << false;
    }

    void videoBecomesAPlayer() {
        QFETCH(bool, known);
        FakeVideoInfoService::Video video;
        video.streams = {{QStringLiteral("18"), QStringLiteral("http://127.0.0.1:9/lark1.mp4"), QString()}};
        video.iurlmaxres = QStringLiteral("http://127.0.0.1:9/lark1.jpg");
        // Registered in both rows; the unknown row asks for a different id.
        m_videos->setVideo(QStringLiteral("lark1"), video);
        // The log outlives a row, so without this the count of 1 below would include the previous
        // row's request.
        m_videos->clearRequests();

        VideoWindow w(known ? QStringLiteral("lark1") : QStringLiteral("unknown"));
        w.open(w.defaults);
        QVERIFY(w.show());
        // The text is there whatever the lookup does.
        QCOMPARE(w.js(QStringLiteral("document.querySelector('#ir_text_content p').textContent")).toString(),
                 QStringLiteral("Watch them climb."));
        // The lookup goes out for an unknown video too. Waiting for it matters there, as a page
        // that has not asked yet would have no player either.
        QVERIFY(articlepagetest::waitInEventLoop([&] { return m_videos->requests().size() == 1; }, 20000));
        QCOMPARE(m_videos->requests().first().path, QStringLiteral("/get_video_info"));
        const QString players = QStringLiteral("document.querySelectorAll('#ir_text_content video').length");
        if (!known) {
            // The page gives no sign that a lookup failed, so the test allows half a second in
            // which a player could still appear.
            QTest::qWait(500);
            QCOMPARE(w.js(players).toInt(), 0);
            return;
        }
        QVERIFY(articlepagetest::waitInEventLoop([&] { return w.js(players).toInt() == 1; }, 20000));
        // Both addresses come from the fake's answer: the stream's goes to the source element and
        // iurlmaxres becomes the poster.
        QCOMPARE(w.js(QStringLiteral(
                          "document.querySelector('#ir_text_content video source').getAttribute('src')"))
                     .toString(),
                 QStringLiteral("http://127.0.0.1:9/lark1.mp4"));
        QCOMPARE(
            w.js(QStringLiteral("document.querySelector('#ir_text_content video').getAttribute('poster')"))
                .toString(),
            QStringLiteral("http://127.0.0.1:9/lark1.jpg"));
        QCOMPARE(w.js(QStringLiteral("document.querySelector('#ir_text_content p').textContent")).toString(),
                 QStringLiteral("Watch them climb."));
        // Asked once for the article.
        QCOMPARE(m_videos->requests().size(), 1);
    }
};

// The test object is declared after the application, so it and its fake service are destroyed
// first.
int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    TestVideoWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_videowindow.moc"
