#include "ArticlePaneLoader.h"
#include "ArticleTagsBar.h"
#include "BookmarkActions.h"
#include "LoopbackPinboard.h"
#include "PageFinder.h"
#include "QVSearchView.h"
#include "ReadingPositionWatch.h"
#include "ReadingWindow.h"

#include <QApplication>
#include <QLineEdit>

namespace {

// The real window reading one feed: find in the shown page, its tags bar, its reading position.
struct FindTagsWindow : ReadingWindow {
    UserDefaults defaults{store.dir.filePath(QStringLiteral("window.ini"))};
    Feed* feed = store.feed(account, QStringLiteral("Field notes"));

    QAction* menuItem(const QString& menu, int tag) const {
        for (QAction* item : menuBar->findChild<QMenu*>(menu)->actions())
            if (menutags::tag(item) == tag)
                return item;
        return nullptr;
    }
    // The story in the article list, as a click would; true once its page is filled.
    bool show(FeedStory* story) {
        outlineView()->selectionModel()->setCurrentIndex(sourceRow(story->feed()),
                                                         QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
        if (!articlepagetest::waitInEventLoop([&] { return list()->rowOfBookmark(story) >= 0; }, 20000))
            return false;
        table()->selectRowIndexes({list()->rowOfBookmark(story)});
        return readMarksDone() && pageShows(story->title());
    }
    QModelIndex sourceRow(const ManagedObject* object) const {
        for (QModelIndex i = outlineView()->model()->index(0, 0); i.isValid(); i = outlineView()->indexBelow(i))
            if (i.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() == quintptr(object))
                return i;
        return {};
    }
    QVariant js(const QString& script) { return articlepagetest::evaluate(articleView()->page(), script); }
    bool findIdle() {
        return articlepagetest::waitInEventLoop([&] { return js(PageFinder::idleScript()).toBool(); }, 20000);
    }
    int marks() {
        return js(QStringLiteral("document.querySelectorAll('[%1=\"mark\"]').length").arg(PageFinder::markAttribute()))
            .toInt();
    }
    double pagePosition() {
        return js(QStringLiteral("(function () { var e = document.scrollingElement;"
                                 " return window.scrollY / (e.scrollHeight - window.innerHeight); })()"))
            .toDouble();
    }
};

} // namespace

class TestFindTagsWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
        BookmarkActions::setReachabilityCheck([] { return true; });
    }
    void cleanupTestCase() { BookmarkActions::setReachabilityCheck({}); }

    // A word typed into View > Search Articles is marked in the shown page once per occurrence;
    // clearing the field gives the page back as it was.
    void searchMarksTheShownPage() {
        FindTagsWindow w;
        FeedStory* story = w.addStory(w.feed, QStringLiteral("Larks at dawn"), QUrl(QStringLiteral("https://example.com/l")),
                                      1, 4);
        w.open(w.defaults);
        SKIM_REQUIRE_SERVICE(w.show(story), "The web engine");
        const QString before = w.js(QStringLiteral("document.body.innerHTML")).toString();
        const int occurrences =
            w.js(QStringLiteral("(document.body.textContent.match(/larks/gi) || []).length")).toInt();
        QCOMPARE(occurrences, 5); // the title and four paragraphs

        QAction* search = nullptr;
        for (QAction* item : w.menuBar->findChild<QMenu*>(QStringLiteral("View"))->actions())
            if (item->text() == u"Search Articles")
                search = item;
        QVERIFY(search);
        w.menu->validateAll();
        search->trigger();
        QLineEdit* field = w.window->bookmarksPanel()->searchView()->searchField();
        QVERIFY(articlepagetest::waitInEventLoop([&] { return field->isVisible() && field->hasFocus(); }, 10000));
        QTest::keyClicks(field, QStringLiteral("larks"));
        QVERIFY(articlepagetest::waitInEventLoop([&] { return w.findIdle() && w.marks() == occurrences; }, 20000));
        QCOMPARE(w.controller()->bookmark(), static_cast<Bookmark*>(story));

        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(articlepagetest::waitInEventLoop([&] { return w.findIdle() && w.marks() == 0; }, 20000));
        QCOMPARE(w.js(QStringLiteral("document.body.innerHTML")).toString(), before);
    }

    // Item > Display Tags opens the bar over the article; "news, Mac" and Return tag the item and
    // reach its Pinboard account.
    void displayTagsCommitsToPinboard() {
        FakePinboardServer pinboard;
        FindTagsWindow w;
        LoopbackPinboard::routeTo(pinboard);
        FeedStory* story = w.addStory(w.feed, QStringLiteral("A feed story"), QUrl(QStringLiteral("https://example.com/f")),
                                      1, 2);
        Account* pinAccount = w.store.account(4, FakePinboardServer::Username);
        auto* item = dynamic_cast<Bookmark*>(w.store.main->insertNewObjectForEntityForName(Bookmark::EntityName));
        item->setToOne(QStringLiteral("account"), pinAccount);
        item->setTitle(QStringLiteral("Pinned page"));
        item->setUrl(QStringLiteral("http://example.org/pinned"));
        item->setPreview_text(QStringLiteral("A pinned page."));
        w.open(w.defaults);
        SKIM_REQUIRE_SERVICE(w.show(story), "The web engine");

        QAction* displayTags = w.menuItem(QStringLiteral("Item"), 509);
        QVERIFY(displayTags);
        // A feed item has no tags to edit.
        w.menu->validateAll();
        QVERIFY(!displayTags->isEnabled());

        // The Pinboard item, as the article list hands it to the window.
        w.window->showBookmark(item);
        QVERIFY(w.pageShows(item->title()));
        w.menu->validateAll();
        QVERIFY(displayTags->isEnabled());
        QCOMPARE(displayTags->text(), QStringLiteral("Display Tags"));
        displayTags->trigger();
        ArticleTagsBar* bar = w.window->tagsBar();
        QVERIFY(articlepagetest::waitInEventLoop([&] { return bar->isVisible() && !bar->isAnimating(); }, 5000));
        QVERIFY(articlepagetest::waitInEventLoop([&] { return bar->tagsField()->hasFocus(); }, 5000));
        // While the bar shows, the same item hides it.
        w.menu->validateAll();
        QCOMPARE(displayTags->text(), QStringLiteral("Hide Tags"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("news, Mac"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(item->tagsArray(), (QStringList{"news", "mac"}));
        QVERIFY(articlepagetest::waitInEventLoop([&] { return pinboard.post(item->url()).has_value(); }, 20000));
        QCOMPARE(pinboard.post(item->url())->value(QStringLiteral("tags")).toString(), QStringLiteral("news Mac"));
        QVERIFY(articlepagetest::waitInEventLoop([&] { return !bar->isVisible(); }, 5000));
        w.menu->validateAll();
        QCOMPARE(displayTags->text(), QStringLiteral("Display Tags"));
        w.close();
        Account::setServiceFactory({});
    }

    // Scrolled to the middle, left for another article and picked again, an article comes back to
    // where it was.
    void readingPositionComesBack() {
        FindTagsWindow w;
        w.defaults.setBool(true, QStringLiteral("SaveAndRestoreReadingPositions"));
        FeedStory* first = w.addStory(w.feed, QStringLiteral("Long climb"), QUrl(QStringLiteral("https://example.com/1")),
                                      1, 150);
        FeedStory* second = w.addStory(w.feed, QStringLiteral("Short hop"), QUrl(QStringLiteral("https://example.com/2")),
                                       2, 3);
        w.open(w.defaults);
        // The pane comes a little after the window; its restores are watched from before the first one.
        SKIM_REQUIRE_SERVICE(
            articlepagetest::waitInEventLoop([&] { return w.controller() != nullptr; }, 60000),
            "The article pane");
        ReadingPositionWatch restores(w.controller());
        SKIM_REQUIRE_SERVICE(w.show(first), "The web engine");
        // Past the restore and the half second after it in which no position is kept.
        QVERIFY(restores.waitForRestore(first));
        ReadingPositionWatch::waitPastSettle();
        w.js(QStringLiteral("var e = document.scrollingElement;"
                            "window.scrollTo(0, (e.scrollHeight - window.innerHeight) / 2); true"));
        QVERIFY(articlepagetest::waitInEventLoop([&] { return ReadingWindow::scrollY(w.articleView()) > 0; },
                                                 30000));
        const double before = w.pagePosition();
        QVERIFY(qAbs(before - 0.5) < 0.02);
        // What quitting asks of the pane: the position is stored from the page's cached values.
        w.window->articlePane()->saveReadingPosition();
        QVERIFY2(qAbs(first->progress() - before) < 0.01, qPrintable(QString::number(first->progress())));

        QVERIFY(w.show(second));
        restores.clear();
        QVERIFY(w.show(first));
        QVERIFY(restores.waitForRestore(first));
        const double after = w.pagePosition();
        QVERIFY2(qAbs(after - before) < 0.01, qPrintable(QStringLiteral("%1 then %2").arg(before).arg(after)));
    }
};

int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    TestFindTagsWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_findtagswindow.moc"
