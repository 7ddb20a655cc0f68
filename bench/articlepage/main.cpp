// From an article selected to its themed page painted with its cached images, for a 200 KB article
// body, against a bare QWebEngineView::setHtml of the same body in the same run. "Painted": the fill
// script's callback, then one animation frame. The article pane's views are made once and reused.
#include "ArticlePageSchemeHandler.h"
#include "ArticleViewController.h"
#include "BookmarkImage.h"
#include "FeedStory.h"
#include "QVWebView.h"
#include "../../tests/Controllers/SourceList/SourceListFixture.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int Rounds = 12;
constexpr int BodyBytes = 200 * 1024;
constexpr int Images = 8;

QString imageAddress(int n) {
    return QStringLiteral("https://images.example.com/picture-%1.png").arg(n);
}

// Paragraphs of text with a few pictures, about 200 KB; `salt` makes each article its own.
QString articleBody(int salt) {
    QString html;
    int paragraph = 0;
    while (html.size() < BodyBytes) {
        html += QStringLiteral("<p>Paragraph %1 of article %2: ").arg(paragraph).arg(salt);
        for (int w = 0; w < 60; ++w)
            html += QStringLiteral("word%1 ").arg((w * 7 + paragraph) % 97);
        html += QStringLiteral("<a href=\"https://example.com/%1\">a link</a></p>\n").arg(paragraph);
        if (paragraph % 40 == 0)
            html += QStringLiteral("<p><img src=\"%1\" alt=\"\"></p>\n")
                        .arg(imageAddress((paragraph / 40) % Images));
        ++paragraph;
    }
    return html;
}

// Runs the event loop until `done` or 60 s.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Asks for one animation frame and waits until it ran: the page has been painted once since.
bool waitForFrame(QWebEnginePage* page, int round) {
    const QString marker = QStringLiteral("painted-%1").arg(round);
    bool seen = false;
    auto connection = QObject::connect(page, &QWebEnginePage::titleChanged,
                                       [&](const QString& title) { seen = seen || title == marker; });
    page->runJavaScript(QStringLiteral("requestAnimationFrame(function(){document.title=%1;});true")
                            .arg(u'"' + marker + u'"'),
                        QWebEngineScript::ApplicationWorld);
    const bool ok = waitFor([&] { return seen; });
    QObject::disconnect(connection);
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ArticlePageSchemeHandler::registerUrlScheme();
    QApplication app(argc, argv);

    SourceListFixture store;
    QTemporaryDir images;
    Bookmark::setImagesDirectory(images.path());
    for (int n = 0; n < Images; ++n) {
        QImage picture(640, 360, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(n * 40, 120, 200));
        picture.save(BookmarkImage(imageAddress(n), images.path()).cachedImagePath().toLocalFile(), "PNG");
    }
    Account* account = store.feedAccount();
    Feed* feed = store.feed(account, QStringLiteral("Bench feed"));
    QList<Bookmark*> articles;
    for (int n = 0; n < 2; ++n) {
        auto* story = store.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        story->setFeed(feed);
        story->setToOne(QStringLiteral("account"), account);
        story->setTitle(QStringLiteral("Article %1").arg(n));
        story->setUrl(QStringLiteral("https://example.com/article-%1").arg(n));
        story->setDate_added(QDateTime::currentDateTime());
        story->setHtml(articleBody(n));
        articles << story;
    }

    UserDefaults defaults(store.dir.filePath(QStringLiteral("bench.ini")));
    // The fill path as a reader has it at its fullest: the list's search keyword marked in every
    // page, and reading positions kept and restored.
    defaults.setBool(true, QStringLiteral("SaveAndRestoreReadingPositions"));
    for (Bookmark* b : articles)
        b->setProgress(0.3);
    QWebEngineProfile profile;
    ArticleViewController controller(defaults, &profile);
    controller.setSearchKeyword(QStringLiteral("paragraph"));
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller.view());
    host.resize(1000, 800);
    host.show();
    controller.loadView();

    QWebEngineView bare;
    bare.resize(1000, 800);
    bare.show();
    // The bare view shows the same body with its cached pictures as the files they are.
    QStringList bodies;
    for (Bookmark* b : articles)
        bodies << b->htmlContent();
    const QUrl base = QUrl::fromLocalFile(images.path() + u'/');

    std::vector<double> ours, baseline;
    for (int round = 0; round <= Rounds; ++round) {
        Bookmark* article = articles[round % articles.size()];
        bool filled = false;
        auto connection =
            QObject::connect(&controller, &ArticleViewController::pageFilled,
                             [&](QVWebView* view) { filled = filled || view == controller.webView(); });
        QElapsedTimer clock;
        clock.start();
        controller.setBookmark(article);
        if (!waitFor([&] { return filled; }) || !waitForFrame(controller.webView()->page(), round)) {
            std::fprintf(stderr, "the article page never painted\n");
            return 1;
        }
        const double ourTime = clock.nsecsElapsed() / 1e9;
        QObject::disconnect(connection);

        bool loaded = false;
        auto loadConnection =
            QObject::connect(bare.page(), &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
        clock.restart();
        bare.setHtml(bodies[round % bodies.size()], base);
        if (!waitFor([&] { return loaded; }) || !waitForFrame(bare.page(), round)) {
            std::fprintf(stderr, "the bare view never painted\n");
            return 1;
        }
        const double bareTime = clock.nsecsElapsed() / 1e9;
        QObject::disconnect(loadConnection);
        if (round == 0)
            continue; // warm-up
        ours.push_back(ourTime);
        baseline.push_back(bareTime);
    }
    const double o = median(ours), b = median(baseline);
    std::printf("articlepage_200kb_s: ours=%.4f baseline=%.4f ratio=%.2f\n", o, b, b > 0 ? o / b : 0.0);
    return 0;
}
