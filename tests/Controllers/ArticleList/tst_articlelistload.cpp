#include "Account.h"
#include "BatchRequest.h"
#include "BookmarksPanelViewController.h"
#include "Clock.h"
#include "Dispatch.h"
#include "ContextNotification.h"
#include "Feed.h"
#include "FeedStory.h"
#include "Folder.h"
#include "QVAccountPreferences.h"
#include "../SourceList/SourceListFixture.h"
#include "SmartFolder.h"

#include <QGuiApplication>
#include <QSemaphore>
#include <QtTest>
#include <ctime>
#include <memory>

namespace {

QDateTime fixedNow() {
    return QDateTime(QDate(2026, 5, 20), QTime(12, 0)).toUTC();
}

// Two feeds of a feed account, a folder and an unread smart folder over their stories, saved, and
// the lists read through a context of their own over the same store, as after a start. Titles and
// dates repeat, some stories have no date, some are read, so ties and every rule decide places.
struct LoadFixture : SourceListFixture {
    LoadFixture() {
        Clock::setNow(fixedNow());
        // The rows of the passes read ahead on workers, whatever the processors here.
        BookmarksPanelViewController::setReadsAhead(2);
        folder->setFolder_id(QStringLiteral("folder"));
        account->addToMany(QStringLiteral("folders"), folder);
        if (!smart->setPredicate(Predicate::parse(QStringLiteral("is_archived == NO"))))
            qFatal("predicate");
        for (int i = 0; i < 150; ++i) {
            FeedStory* s = story(i % 4 == 0 ? beta : alpha, QStringLiteral("Story %1").arg(i % 17),
                                 (qint64(i) * 7919) % 20000);
            if (i % 23 == 0)
                s->ManagedObject::setValueForKey(QVariant(), QStringLiteral("date_added"));
            s->ManagedObject::setValueForKey(i % 3 == 0, QStringLiteral("is_archived"));
            if (i % 5 == 0)
                s->ManagedObject::setValueForKey(QStringLiteral("news, story%1").arg(i % 3), QStringLiteral("tags"));
            folder->addToMany(QStringLiteral("bookmarks"), s);
        }
        if (!save())
            qFatal("save");
        smart->rearrangeContent();
        if (!save())
            qFatal("save");
        fresh = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh->setPersistentStoreCoordinator(coordinator.get());
    }
    ~LoadFixture() {
        BookmarksPanelViewController::setLoadInPasses(BookmarksPanelViewController::DefaultLoadFromArticles,
                                                      0);
        BookmarksPanelViewController::setReadsAhead(-1);
        fresh.reset();
        Clock::setNow(QDateTime());
    }

    FeedStory* story(Feed* feed, const QString& title, qint64 minutesAgo, ManagedObjectContext* context = nullptr) {
        context = context ? context : main.get();
        auto* s = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(static_cast<Feed*>(context->objectWithID(feed->objectID())));
        s->setToOne(QStringLiteral("account"), context->objectWithID(account->objectID()));
        s->setTitle(title);
        s->setUrl(QStringLiteral("https://example.org/%1").arg(title));
        s->setDate_added(fixedNow().addSecs(-60 * minutesAgo));
        s->setPreview_text(QStringLiteral("Preview of %1").arg(title));
        return s;
    }
    ManagedObject* source(const QString& name) const {
        ManagedObject* shown = name == QLatin1String("feed")     ? static_cast<ManagedObject*>(alpha)
                               : name == QLatin1String("folder") ? static_cast<ManagedObject*>(folder)
                                                                 : static_cast<ManagedObject*>(smart);
        return fresh->objectWithID(shown->objectID());
    }
    void setOrder(qint64 groupIndex, qint64 sortIndex) {
        account->preferences()->setValueForKey(groupIndex, QStringLiteral("groupIndex"));
        account->preferences()->setValueForKey(sortIndex, QStringLiteral("sortIndex"));
    }

    Account* account = [this] {
        Account* a = feedAccount();
        a->preferences()->setValueForKey(qint64(2), QStringLiteral("groupIndex"));
        a->preferences()->setValueForKey(qint64(0), QStringLiteral("sortIndex"));
        return a;
    }();
    Feed* alpha = feed(account, QStringLiteral("Alpha"), 0);
    Feed* beta = feed(account, QStringLiteral("Beta"), 1);
    Folder* folder = main->insertNewObject<Folder>(QStringLiteral("Folder"));
    SmartFolder* smart = smartFolder(account, QStringLiteral("Unread"));
    std::unique_ptr<ManagedObjectContext> fresh;
};

// The list's rows as text: headers in brackets, articles by id, so equal lists compare equal.
QStringList rowsOf(const BookmarksPanelViewController& list) {
    QStringList out;
    for (int row = 0; row < list.rowCount(); ++row) {
        if (list.isGroupRow(row))
            out.append(QLatin1Char('[') + list.data(list.index(row, 0)).toString() + QLatin1Char(']'));
        else
            out.append(list.bookmarkAtRow(row)->objectID().uriRepresentation());
    }
    return out;
}

// Runs the passes as the pane does, until the load and every noted change are placed; the number
// of passes it took.
int finishPasses(BookmarksPanelViewController& list) {
    int passes = 0;
    const bool done = QTest::qWaitFor(
        [&] {
            if (list.hasPendingChanges()) {
                list.refreshChangedSections();
                ++passes;
            }
            return !list.hasPendingChanges();
        },
        60000);
    return done ? passes : -1;
}

// Runs the window's queue until a whole turn of it reads nothing from the store. A save has its
// feeds counted again a slice at a time, each slice queued after the work then waiting, so on a
// loaded machine the counting goes on for several turns.
bool readsSettled(const PersistentStore& store) {
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        const quint64 before = store.selectCount();
        auto turned = std::make_shared<bool>(false);
        DispatchQueue::main().async([turned] { *turned = true; });
        if (!QTest::qWaitFor([&] { return *turned; }, int(deadline.remainingTime())))
            return false;
        if (store.selectCount() == before)
            return true;
    }
    return false;
}

// The fixture saved and its store once the counts the save asks for are read (they are not a
// load's); null when either fails.
PersistentStore* savedAndSettled(LoadFixture& f) {
    if (!f.save())
        return nullptr;
    PersistentStore* store = f.coordinator->firstStore();
    return readsSettled(*store) ? store : nullptr;
}

// Unread new stories of the first feed, in the folder too, as a sync's batch inserts them; their ids.
QList<ManagedObjectID> insertNewStories(LoadFixture& f, BatchRequest& batch, int count) {
    QList<ManagedObjectID> added;
    for (int i = 0; i < count; ++i) {
        const ManagedObjectID id = BatchRequest::newObjectID(f.main.get(), FeedStory::EntityName);
        batch.insert(id, {{QStringLiteral("title"), QStringLiteral("New %1").arg(i)},
                          {QStringLiteral("feed"), QVariant::fromValue(f.alpha->objectID())},
                          {QStringLiteral("account"), QVariant::fromValue(f.account->objectID())},
                          {QStringLiteral("date_added"), fixedNow().addSecs(-180 * i)},
                          {QStringLiteral("is_archived"), false}});
        batch.relate(f.folder->objectID(), QStringLiteral("bookmarks"), id);
        added.append(id);
    }
    return added;
}

// The sources whose read articles stay in view: a folder shown unread only, and an unread smart
// folder, which they leave as they are read.
// With whileLoading, each also while its list is still loading.
void keptInViewSources(bool whileLoading = false) {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("unreadOnly");
    QTest::addColumn<bool>("whileLoading");
    for (const bool loading : {false, true}) {
        if (loading && !whileLoading)
            break;
        const char* const when = loading ? ", while loading" : "";
        QTest::addRow("folder, unread only%s", when) << "folder" << true << loading;
        QTest::addRow("unread smart folder%s", when) << "smart" << false << loading;
    }
}

// The row's source, its list large.
ManagedObject* keptInViewSource(LoadFixture& f) {
    QFETCH(QString, source);
    QFETCH(bool, unreadOnly);
    UserDefaults::standardUserDefaults().setBool(unreadOnly, QStringLiteral("DisplayUnreadItemsOnly"));
    BookmarksPanelViewController::setLoadInPasses(1, 3);
    return f.source(source);
}

// A store-wide change that names every story to every context, as a batch does.
bool retitleEveryStory(LoadFixture& f) {
    const QList<ManagedObjectID> all =
        f.main->executeFetchRequestForObjectIDs(FetchRequest(FeedStory::EntityName));
    BatchRequest batch;
    batch.update({FeedStory::EntityName, {}, all, {{QStringLiteral("title"), "Retitled"}}});
    return f.main->executeBatchRequest(batch);
}

// A search typed and cleared, which lists the source again from the store.
bool searchedAndCleared(BookmarksPanelViewController& list) {
    list.setIsFilteredBySearch(true);
    list.setSearchText(QStringLiteral("story 1"));
    list.doSearch();
    if (finishPasses(list) < 0)
        return false;
    list.setSearchText(QString());
    list.doSearch();
    return finishPasses(list) >= 0;
}

// The rows of a list built at once (the load in passes off).
QStringList wholeRows(LoadFixture& f, ManagedObject* source, const QString& search = QString(),
                      int searchIndex = 0) {
    BookmarksPanelViewController::setLoadInPasses(0, 0);
    BookmarksPanelViewController list(f.fresh.get());
    if (!search.isNull()) {
        list.setIsFilteredBySearch(true);
        list.setSearchText(search);
        list.setSearchIndex(searchIndex);
    }
    list.setSelectedFolder(source);
    if (list.isLoading())
        return {QStringLiteral("loading")};
    return rowsOf(list);
}

} // namespace

class TestArticleListLoad : public QObject {
    Q_OBJECT
private slots:
    // A large source is listed in passes, a few rows a pass, and ends with the same rows, headers
    // and order as a list built at once, for every source kind, grouping and order.
    void passesListWhatAWholeLoadLists_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("groupIndex");
        QTest::addColumn<qint64>("sortIndex");
        QTest::addColumn<bool>("unreadOnly");
        for (const char* source : {"feed", "folder", "smart"})
            for (qint64 group : {0, 1, 2})
                for (qint64 sort : {0, 1, 2})
                    QTest::addRow("%s, group %lld, sort %lld", source, group, sort)
                        << QString::fromLatin1(source) << group << sort << false;
        QTest::newRow("feed, unread only") << "feed" << qint64(2) << qint64(0) << true;
        QTest::newRow("folder, unread only, by title") << "folder" << qint64(1) << qint64(2) << true;
    }
    void passesListWhatAWholeLoadLists() {
        QFETCH(QString, source);
        QFETCH(qint64, groupIndex);
        QFETCH(qint64, sortIndex);
        QFETCH(bool, unreadOnly);
        LoadFixture f;
        UserDefaults::standardUserDefaults().setBool(unreadOnly, QStringLiteral("DisplayUnreadItemsOnly"));
        f.setOrder(groupIndex, sortIndex);
        const QStringList expected = wholeRows(f, f.source(source));
        QVERIFY(expected.size() > 30);

        BookmarksPanelViewController::setLoadInPasses(1, 7);
        BookmarksPanelViewController list(f.fresh.get());
        QSignalSpy arrived(&list, &BookmarksPanelViewController::loadedRowsArrived);
        list.setSelectedFolder(f.source(source));
        QVERIFY(list.isLoading());
        // The worker's order is the list's: each pass's rows go in as insertions, never a re-layout
        // of the rows shown.
        QSignalSpy layouts(&list, &QAbstractItemModel::layoutChanged);
        // A list in date order shows its first rows first: the store reads them before the rest.
        QVERIFY(QTest::qWaitFor(
            [&] {
                list.refreshChangedSections();
                return list.rowCount() > 0;
            },
            60000));
        int passes = 0;
        if (groupIndex != 1 && sortIndex != 2) {
            const QStringList first = rowsOf(list);
            QCOMPARE(first, expected.mid(0, first.size()));
        }
        // The first screen, merged from the feeds' first articles, comes whole before the rest: every
        // pass shows the top of the list. (The merge leaves ties among the articles with no date to
        // the passes, but for a list by date, where the worker orders them by title.)
        if (groupIndex == 2 && sortIndex != 2) {
            QStringList wrong;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    if (list.hasPendingChanges()) {
                        list.refreshChangedSections();
                        ++passes;
                        if (const QStringList shown = rowsOf(list); shown != expected.mid(0, shown.size()))
                            wrong = shown;
                    }
                    return !list.hasPendingChanges() || !wrong.isEmpty();
                },
                60000));
            QCOMPARE(wrong, QStringList());
        }
        passes += finishPasses(list);
        QVERIFY(passes > 3);
        QVERIFY(arrived.count() >= 1);
        QCOMPARE(layouts.count(), 0);
        QCOMPARE(rowsOf(list), expected);
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
    }

    // A source over many feeds has its first screen read in as many statements as one over a few:
    // the store gives each feed's first articles and the articles with no date in one read each,
    // not one read per feed.
    void loadReadsDoNotGrowWithTheFeeds_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("groupIndex");
        QTest::newRow("smart folder, by date") << "smart" << qint64(2);
        QTest::newRow("smart folder, not grouped") << "smart" << qint64(0);
        QTest::newRow("folder, by date") << "folder" << qint64(2);
    }
    void loadReadsDoNotGrowWithTheFeeds() {
        QFETCH(QString, source);
        QFETCH(qint64, groupIndex);
        // The statements a whole load took with this many more feeds, each with a read story the
        // source does not list; the rows listed.
        const auto load = [&](int moreFeeds, qsizetype* rows) -> qint64 {
            LoadFixture f;
            f.setOrder(groupIndex, 0);
            for (int i = 0; i < moreFeeds; ++i) {
                Feed* feed = f.feed(f.account, QStringLiteral("More %1").arg(i), 2 + i);
                f.story(feed, QStringLiteral("More"), 30000 + i)
                    ->ManagedObject::setValueForKey(true, QStringLiteral("is_archived"));
            }
            PersistentStore* store = savedAndSettled(f);
            if (!store)
                return -1;
            BookmarksPanelViewController::setLoadInPasses(1, 7);
            const quint64 before = store->selectCount();
            BookmarksPanelViewController list(f.fresh.get());
            list.setSelectedFolder(f.source(source));
            if (!list.isLoading() || finishPasses(list) < 0)
                return -1;
            *rows = list.rowCount();
            return qint64(store->selectCount() - before);
        };
        qsizetype few = 0, many = 0;
        const qint64 fewReads = load(0, &few);
        const qint64 manyReads = load(40, &many);
        QVERIFY(fewReads > 0 && manyReads > 0);
        QCOMPARE(many, few);
        // A pass more or less as the worker's rows arrive; a read per feed would be 40 more.
        QVERIFY2(manyReads - fewReads < 10, qPrintable(QStringLiteral("%1 reads, %2 with 40 more feeds")
                                                           .arg(fewReads)
                                                           .arg(manyReads)));
    }

    // A feed whose first stories the source does not list (read ones, newest and oldest) still has
    // its listed ones placed where they belong in the first screen and after.
    void firstScreenReadsPastUnlistedFirstStories_data() {
        QTest::addColumn<qint64>("groupIndex");
        QTest::addColumn<qint64>("sortIndex");
        QTest::newRow("by date, newest first") << qint64(2) << qint64(0);
        QTest::newRow("not grouped, newest first") << qint64(0) << qint64(0);
        QTest::newRow("not grouped, oldest first") << qint64(0) << qint64(1);
    }
    void firstScreenReadsPastUnlistedFirstStories() {
        QFETCH(qint64, groupIndex);
        QFETCH(qint64, sortIndex);
        LoadFixture f;
        f.setOrder(groupIndex, sortIndex);
        Feed* gamma = f.feed(f.account, QStringLiteral("Gamma"), 2);
        for (int i = 0; i < 6; ++i)
            for (qint64 minutes : {qint64(i), qint64(30000 + i)})
                f.story(gamma, QStringLiteral("Read %1").arg(minutes), minutes)
                    ->ManagedObject::setValueForKey(true, QStringLiteral("is_archived"));
        QList<ManagedObjectID> unread;
        for (int i = 0; i < 3; ++i)
            for (qint64 minutes : {qint64(10 + i), qint64(29990 + i)})
                unread.append(f.story(gamma, QStringLiteral("Unread %1").arg(minutes), minutes)->objectID());
        QVERIFY(f.save());
        f.smart->rearrangeContent();
        QVERIFY(f.save());
        const QStringList expected = wholeRows(f, f.source(QStringLiteral("smart")));

        BookmarksPanelViewController::setLoadInPasses(1, 7);
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(f.source(QStringLiteral("smart")));
        QVERIFY(list.isLoading());
        QVERIFY(QTest::qWaitFor(
            [&] {
                list.refreshChangedSections();
                return list.rowCount() > 0;
            },
            60000));
        const QStringList first = rowsOf(list);
        QCOMPARE(first, expected.mid(0, first.size()));
        QVERIFY(finishPasses(list) >= 0);
        QCOMPARE(rowsOf(list), expected);
        for (const ManagedObjectID& id : std::as_const(unread))
            QVERIFY(list.rowOfBookmark(static_cast<Bookmark*>(f.fresh->objectWithID(id))) >= 0);
    }

    // A source over feeds that hold many stories it does not list (an unread smart folder over feeds
    // long read) has its first screen read without reading through those stories: the store's steps
    // for the whole load do not grow with them.
    void loadDoesNotReadThroughUnlistedStories_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("groupIndex");
        QTest::addColumn<qint64>("sortIndex");
        QTest::newRow("smart folder, by date") << "smart" << qint64(2) << qint64(0);
        QTest::newRow("smart folder, not grouped") << "smart" << qint64(0) << qint64(0);
        QTest::newRow("folder, by date") << "folder" << qint64(2) << qint64(0);
    }
    void loadDoesNotReadThroughUnlistedStories() {
        QFETCH(QString, source);
        QFETCH(qint64, groupIndex);
        QFETCH(qint64, sortIndex);
        // The steps a whole load took with this many read stories in each of four more feeds, older
        // than every listed one; the rows listed and the first screen.
        const auto load = [&](int readStories, QStringList* rows, QStringList* first) -> qint64 {
            LoadFixture f;
            f.setOrder(groupIndex, sortIndex);
            // More listed stories than a first screen holds, so it ends before the old ones.
            for (int i = 0; i < 160; ++i) {
                FeedStory* s = f.story(i % 2 ? f.alpha : f.beta, QStringLiteral("Recent %1").arg(i), i);
                f.folder->addToMany(QStringLiteral("bookmarks"), s);
            }
            for (int feed = 0; feed < 4; ++feed) {
                Feed* old = f.feed(f.account, QStringLiteral("Old %1").arg(feed), 2 + feed);
                for (int i = 0; i < readStories; ++i)
                    f.story(old, QStringLiteral("Old"), 40000 + i)
                        ->ManagedObject::setValueForKey(true, QStringLiteral("is_archived"));
            }
            if (!f.save())
                return -1;
            f.smart->rearrangeContent();
            PersistentStore* store = savedAndSettled(f);
            if (!store)
                return -1;
            BookmarksPanelViewController::setLoadInPasses(1, 7);
            const quint64 before = store->selectSteps();
            BookmarksPanelViewController list(f.fresh.get());
            list.setSelectedFolder(f.source(source));
            if (!list.isLoading() ||
                !QTest::qWaitFor(
                    [&] {
                        list.refreshChangedSections();
                        return list.rowCount() > 0;
                    },
                    60000))
                return -1;
            *first = rowsOf(list);
            if (finishPasses(list) < 0)
                return -1;
            *rows = rowsOf(list);
            return qint64(store->selectSteps() - before);
        };
        QStringList few, many, fewFirst, manyFirst;
        const qint64 fewSteps = load(0, &few, &fewFirst);
        const qint64 manySteps = load(400, &many, &manyFirst);
        QVERIFY(fewSteps > 0 && manySteps > 0);
        QVERIFY(few.size() > 150);
        QCOMPARE(many.size(), few.size());
        QCOMPARE(manyFirst.size(), fewFirst.size());
        QCOMPARE(manyFirst, many.mid(0, manyFirst.size()));
        // 1,600 stories read through would take tens of thousands of steps more.
        QVERIFY2(manySteps - fewSteps < 5000, qPrintable(QStringLiteral("%1 steps, %2 with 1,600 read stories more")
                                                              .arg(fewSteps)
                                                              .arg(manySteps)));
    }

    // A source being deleted is read no further: no more of its articles become objects and the
    // rows shown stand, changes and passes alike (the changes not even noted: a deleted folder's
    // half a million stories leave it), while another source's deletion leaves the load alone. A
    // source still there once the deletion has ended (it failed) is listed whole again.
    void sourceBeingDeletedStopsItsLoad() {
        LoadFixture f;
        const QStringList expected = wholeRows(f, f.source(QStringLiteral("folder")));
        BookmarksPanelViewController::setLoadInPasses(1, 7);
        BookmarksPanelViewController list(f.fresh.get());
        const int observer = f.fresh->addObserver(ContextNotification::Name::ObjectsDidChange,
                                                  [&](const ContextNotification& n) { list.noteChangedBookmarks(n); });
        ManagedObject* source = f.source(QStringLiteral("folder"));
        list.setSelectedFolder(source);
        QVERIFY(QTest::qWaitFor(
            [&] {
                list.refreshChangedSections();
                return list.rowCount() > 0;
            },
            60000));
        list.sourceDeletionStarted(f.source(QStringLiteral("feed")));
        QVERIFY(list.isLoading());
        const auto stories = [&] {
            int n = 0;
            for (ManagedObject* o : f.fresh->registeredObjects())
                n += o->isKindOfEntity(FeedStory::EntityName);
            return n;
        };
        list.sourceDeletionStarted(source);
        QVERIFY(!list.isLoading());
        const QStringList shown = rowsOf(list);
        QVERIFY(shown.size() < expected.size());
        const int made = stories();
        FeedStory* late = f.story(f.alpha, QStringLiteral("Late"), 1);
        f.folder->addToMany(QStringLiteral("bookmarks"), late);
        QVERIFY(f.save());
        // As the store's deletion names the stories it cut, to every context.
        BatchRequest batch;
        batch.update({FeedStory::EntityName, {}, {late->objectID()}, {{QStringLiteral("title"), "Later"}}});
        QVERIFY(f.main->executeBatchRequest(batch));
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            f.fresh->processPendingChanges();
            QVERIFY(!list.hasPendingChanges());
            list.refreshChangedSections();
        }
        QVERIFY(!list.hasPendingChanges());
        QCOMPARE(rowsOf(list), shown);
        QCOMPARE(stories(), made);
        f.fresh->removeObserver(observer);

        list.sourceDeletionEnded();
        QVERIFY(finishPasses(list) >= 0);
        BookmarksPanelViewController again(f.fresh.get());
        again.setSelectedFolder(source);
        QVERIFY(finishPasses(again) >= 0);
        QCOMPARE(rowsOf(list), rowsOf(again));
        QVERIFY(rowsOf(list).contains(late->objectID().uriRepresentation()));
    }

    // Changes that reach the list while it loads, saved or not, end up placed as a list built
    // after them places them: nothing lost, nothing twice, nothing out of place.
    // Changes of much of what the list will hold have it read again instead; a few, though many
    // against the rows placed so far, do not.
    void changesDuringALoadArePlaced_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("againFromChanges");
        QTest::addColumn<bool>("retitleAll");
        QTest::addColumn<bool>("readAgain");
        QTest::newRow("feed") << "feed" << 5000 << false << false;
        QTest::newRow("smart folder") << "smart" << 5000 << false << false;
        QTest::newRow("feed, few of what it will hold") << "feed" << 3 << false << false;
        QTest::newRow("smart folder, few of what it will hold") << "smart" << 3 << false << false;
        QTest::newRow("feed, read again") << "feed" << 3 << true << true;
        QTest::newRow("smart folder, read again") << "smart" << 3 << true << true;
    }
    void changesDuringALoadArePlaced() {
        QFETCH(QString, source);
        QFETCH(int, againFromChanges);
        QFETCH(bool, retitleAll);
        QFETCH(bool, readAgain);
        LoadFixture f;
        BookmarksPanelViewController::setLoadInPasses(1, 5, againFromChanges);
        BookmarksPanelViewController list(f.fresh.get());
        QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
        const int observer = f.fresh->addObserver(ContextNotification::Name::ObjectsDidChange,
                                                  [&](const ContextNotification& n) { list.noteChangedBookmarks(n); });
        list.setSelectedFolder(f.source(source));
        QVERIFY(QTest::qWaitFor(
            [&] {
                list.refreshChangedSections();
                return list.rowCount() > 10;
            },
            60000));
        QVERIFY(list.isLoading());

        // One listed article and one not listed yet change title, one of each is read, one not
        // listed yet goes, and a new story comes; some saved, some not.
        QList<Bookmark*> listed, notYet;
        for (const ManagedObjectID& id : f.fresh->executeFetchRequestForObjectIDs(FetchRequest(FeedStory::EntityName))) {
            auto* b = static_cast<Bookmark*>(f.fresh->objectWithID(id));
            if (list.rowOfBookmark(b) >= 0)
                listed.append(b);
            else if (static_cast<FeedStory*>(b)->feed() == f.source(QStringLiteral("feed")) && !b->is_archived())
                notYet.append(b);
        }
        QVERIFY(listed.size() >= 2 && notYet.size() >= 4);
        listed.at(0)->setTitle(QStringLiteral("Zz moved"));
        listed.at(0)->setDate_added(fixedNow().addSecs(-60 * 30000));
        notYet.at(0)->setTitle(QStringLiteral("Aa moved"));
        notYet.at(0)->setDate_added(fixedNow().addSecs(-60));
        f.fresh->processPendingChanges();
        list.refreshChangedSections();
        listed.at(1)->setIs_archived(true);
        notYet.at(1)->setIs_archived(true);
        f.fresh->deleteObject(notYet.at(2));
        QVERIFY(f.fresh->save());
        FeedStory* added = f.story(f.alpha, QStringLiteral("Added"), 5, f.fresh.get());
        added->setIs_archived(false);
        f.fresh->processPendingChanges();
        if (source == QLatin1String("smart"))
            QVERIFY(f.fresh->save());
        QVERIFY(list.isLoading());
        if (retitleAll)
            QVERIFY(retitleEveryStory(f));

        QVERIFY(finishPasses(list) > 0);
        QCOMPARE(resets.count() > 1, readAgain);
        const QStringList shown = rowsOf(list);
        f.fresh->removeObserver(observer);
        QCOMPARE(shown, wholeRows(f, f.source(source)));
        QVERIFY(list.rowOfBookmark(added) >= 0);
        QCOMPARE(list.rowOfBookmark(static_cast<Bookmark*>(notYet.at(2))), -1);
    }

    // A load started over this context's unsaved changes of much of the list (every story
    // retitled in memory, or a new smart folder's members related as its editor saves it) places
    // them once it has ended: it settles, read no more than once again, and lists what a list
    // built afterwards does.
    void aLoadSettlesOverUnsavedChanges_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("smartFolderSaved");
        for (const char* source : {"feed", "folder", "smart"}) {
            QTest::addRow("%s, every story retitled unsaved", source) << source << false;
            QTest::addRow("%s, smart folder saved", source) << source << true;
        }
    }
    void aLoadSettlesOverUnsavedChanges() {
        QFETCH(QString, source);
        QFETCH(bool, smartFolderSaved);
        LoadFixture f;
        BookmarksPanelViewController::setLoadInPasses(1, 5, 3);
        BookmarksPanelViewController list(f.fresh.get());
        const int observer = f.fresh->addObserver(ContextNotification::Name::ObjectsDidChange,
                                                  [&](const ContextNotification& n) { list.noteChangedBookmarks(n); });
        ManagedObject* shown = f.source(source);
        list.setSelectedFolder(shown);
        QVERIFY(finishPasses(list) > 0);
        QSignalSpy resets(&list, &QAbstractItemModel::modelReset);

        if (smartFolderSaved) {
            // As the editor's Save does: the folder saved, its members arranged, the list rebuilt.
            auto* account = static_cast<Account*>(f.fresh->objectWithID(f.account->objectID()));
            auto* added = f.fresh->insertNewObject<SmartFolder>(SmartFolder::EntityName);
            account->addToMany(QStringLiteral("folders"), added);
            added->setTitle(QStringLiteral("Unread too"));
            QVERIFY(added->setPredicate(Predicate::parse(QStringLiteral("is_archived == NO"))));
            QVERIFY(f.fresh->save());
            added->clearBookmarkCache();
            added->rearrangeContent();
            f.fresh->processPendingChanges();
            list.prepareTableSections();
        } else {
            for (const ManagedObjectID& id :
                 f.fresh->executeFetchRequestForObjectIDs(FetchRequest(FeedStory::EntityName)))
                static_cast<Bookmark*>(f.fresh->objectWithID(id))->setTitle(QStringLiteral("Unsaved title"));
            f.fresh->processPendingChanges();
        }

        QVERIFY(finishPasses(list) >= 0);
        QVERIFY(!list.isLoading());
        QVERIFY(!list.hasPendingChanges());
        QVERIFY2(resets.count() <= 2, qPrintable(QString::number(resets.count())));
        const QStringList rows = rowsOf(list);
        f.fresh->removeObserver(observer);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows, wholeRows(f, shown));
    }

    // Whether any listed article is unread follows the rows of a list of read ones as it loads and
    // as batches mark its articles, new or listed, unread and read again.
    void markAllAsReadFollowsTheListedRows_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("feed") << "feed";
        QTest::newRow("folder") << "folder";
    }
    void markAllAsReadFollowsTheListedRows() {
        QFETCH(QString, source);
        LoadFixture f;
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
        const QList<ManagedObjectID> all =
            f.main->executeFetchRequestForObjectIDs(FetchRequest(FeedStory::EntityName));
        const auto mark = [&](const QList<ManagedObjectID>& ids, bool read) {
            BatchRequest batch;
            batch.update({FeedStory::EntityName, {}, ids, {{QStringLiteral("is_archived"), read}}});
            return f.main->executeBatchRequest(batch);
        };
        QVERIFY(mark(all, true));
        BookmarksPanelViewController::setLoadInPasses(1, 5);
        BookmarksPanelViewController list(f.fresh.get());
        const int observer = f.fresh->addObserver(ContextNotification::Name::ObjectsDidChange,
                                                  [&](const ContextNotification& n) { list.noteChangedBookmarks(n); });
        list.setSelectedFolder(f.source(source));
        QVERIFY(finishPasses(list) > 0);
        QVERIFY(list.rowCount() > 20);
        QVERIFY(!list.canMarkAllAsRead());

        // A listed article, somewhere down the list, marked unread and read again.
        Bookmark* listed = list.bookmarkAtRow(list.rowCount() - 1);
        QVERIFY(listed);
        QVERIFY(mark({listed->objectID()}, false));
        QCoreApplication::processEvents();
        f.fresh->processPendingChanges();
        QVERIFY(finishPasses(list) >= 0);
        QVERIFY(list.canMarkAllAsRead());
        QVERIFY(mark({listed->objectID()}, true));
        QCoreApplication::processEvents();
        f.fresh->processPendingChanges();
        QVERIFY(finishPasses(list) >= 0);
        QVERIFY(!list.canMarkAllAsRead());

        // A new unread story comes.
        BatchRequest batch;
        insertNewStories(f, batch, 1);
        QVERIFY(f.main->executeBatchRequest(batch));
        QCoreApplication::processEvents();
        f.fresh->processPendingChanges();
        QVERIFY(finishPasses(list) >= 0);
        QVERIFY(list.canMarkAllAsRead());
        f.fresh->removeObserver(observer);
    }

    // Once a large source is left for another, the objects its rows made are let go: the context
    // holds the new source's articles and those with unsaved changes, nothing else of the old one.
    void aLeftSourceLetsGoOfItsArticles() {
        LoadFixture f;
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
        BookmarksPanelViewController::setLoadInPasses(1, 0);
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(f.source(QStringLiteral("folder")));
        QVERIFY(finishPasses(list) > 0);
        const auto heldStories = [&] {
            QList<Bookmark*> held;
            for (ManagedObject* o : f.fresh->registeredObjects())
                if (auto* b = dynamic_cast<Bookmark*>(o))
                    held.append(b);
            return held;
        };
        QCOMPARE(heldStories().size(), 150);
        // An article of the other feed, changed and not saved.
        Bookmark* changed = nullptr;
        ManagedObject* beta = f.fresh->objectWithID(f.beta->objectID());
        for (int row = 0; row < list.rowCount() && !changed; ++row)
            if (auto* b = dynamic_cast<FeedStory*>(list.bookmarkAtRow(row)); b && b->feed() == beta)
                changed = b;
        QVERIFY(changed);
        changed->setTitle(QStringLiteral("Changed, not saved"));

        ManagedObject* alpha = f.source(QStringLiteral("feed"));
        list.setSelectedFolder(alpha);
        QVERIFY(finishPasses(list) > 0);
        const auto onlyWhatIsKept = [&] {
            const QList<Bookmark*> held = heldStories();
            return std::all_of(held.cbegin(), held.cend(),
                               [&](Bookmark* b) { return b == changed || list.rowOfBookmark(b) >= 0; });
        };
        QVERIFY(QTest::qWaitFor(onlyWhatIsKept, 30000));
        QVERIFY(heldStories().contains(changed));
        QCOMPARE(changed->title(), QStringLiteral("Changed, not saved"));
        QCOMPARE(rowsOf(list), wholeRows(f, alpha));
    }

    // Once a source's load has ended, later changes are placed and the passes end: more new
    // articles than the list holds (a sync's batch), or a source retitled in a list grouped by
    // source.
    void changesAfterALoadAreAllPlaced_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("groupIndex");
        QTest::addColumn<bool>("retitle");
        QTest::newRow("feed, many new") << "feed" << qint64(2) << false;
        QTest::newRow("folder, many new") << "folder" << qint64(2) << false;
        QTest::newRow("folder by source, many new") << "folder" << qint64(1) << false;
        QTest::newRow("smart folder, many new") << "smart" << qint64(2) << false;
        QTest::newRow("folder by source, feed retitled") << "folder" << qint64(1) << true;
    }
    void changesAfterALoadAreAllPlaced() {
        QFETCH(QString, source);
        QFETCH(qint64, groupIndex);
        QFETCH(bool, retitle);
        LoadFixture f;
        f.setOrder(groupIndex, 0);
        BookmarksPanelViewController::setLoadInPasses(1, 0);
        ManagedObject* shown = f.source(source);
        BookmarksPanelViewController list(f.fresh.get());
        const int observer =
            f.fresh->addObserver(ContextNotification::Name::ObjectsDidChange,
                                 [&](const ContextNotification& n) { list.noteChangedBookmarks(n); });
        list.setSelectedFolder(shown);
        QVERIFY(list.isLoading());
        QVERIFY(finishPasses(list) > 0);
        const qsizetype listed = list.rowCount();

        if (retitle) {
            static_cast<Feed*>(f.fresh->objectWithID(f.beta->objectID()))
                ->setTitle(QStringLiteral("Aardvark"));
            static_cast<Bookmark*>(list.bookmarkAtRow(list.rowCount() - 1))
                ->setTitle(QStringLiteral("Retitled"));
            f.fresh->processPendingChanges();
        } else {
            BatchRequest batch;
            insertNewStories(f, batch, int(3 * listed));
            QVERIFY(f.main->executeBatchRequest(batch));
            QCoreApplication::processEvents();
            f.fresh->processPendingChanges();
        }
        QVERIFY(list.hasPendingChanges());
        QVERIFY(finishPasses(list) > 0);
        f.fresh->removeObserver(observer);
        if (!retitle)
            QVERIFY(list.rowCount() > 3 * listed);
        // The new rows were told apart from others without reading all of the source's members: a
        // large source's are a million, read at every pass of a refresh.
        QVERIFY(!shown->isToManyLoaded(source == QLatin1String("feed") ? QStringLiteral("stories")
                                                                        : QStringLiteral("bookmarks")));
        QCOMPARE(rowsOf(list), wholeRows(f, shown));
    }

    // With the program's own sizes, a source of a few thousand articles is read off the window's
    // thread and listed in passes, and the passes list what a list built at once does.
    void aFewThousandArticlesAreListedInPasses() {
        LoadFixture f;
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
        constexpr int Many = 2500;
        for (int i = 0; i < Many; ++i)
            f.story(f.beta, QStringLiteral("Many %1").arg(i % 97), (qint64(i) * 7919) % 50000);
        QVERIFY(f.save());
        ManagedObject* beta = f.fresh->objectWithID(f.beta->objectID());
        const QStringList expected = wholeRows(f, beta);
        QVERIFY(expected.size() > Many);

        BookmarksPanelViewController::setLoadInPasses(BookmarksPanelViewController::DefaultLoadFromArticles,
                                                      0);
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(beta);
        QVERIFY(list.isLoading());
        QVERIFY(finishPasses(list) > 0);
        QCOMPARE(rowsOf(list), expected);
    }

    // Run only as the pane runs them (when the list asks, or the last pass said more wait), the
    // passes go on until every row is listed, also when the worker's last word that it is done
    // comes alone, after its last full run of rows.
    void passesRunAsThePaneRunsThemEnd() {
        LoadFixture f;
        BatchRequest batch;
        insertNewStories(f, batch,
                         int(BookmarksPanelViewController::DeliveredRun -
                             f.alpha->toManyCount(QStringLiteral("stories"))));
        QVERIFY(f.main->executeBatchRequest(batch));
        ManagedObject* alpha = f.fresh->objectWithID(f.alpha->objectID());
        QCOMPARE(alpha->toManyCount(QStringLiteral("stories")), BookmarksPanelViewController::DeliveredRun);

        const QStringList expected = wholeRows(f, alpha);
        BookmarksPanelViewController::setLoadInPasses(1, 0);
        // The worker's last word lands either side of the pass that takes its last rows: each round
        // is a chance for it to come after.
        for (int round = 0; round < 8; ++round) {
            BookmarksPanelViewController list(f.fresh.get());
            bool asked = false, more = false;
            connect(&list, &BookmarksPanelViewController::loadedRowsArrived, this, [&] { asked = true; });
            list.setSelectedFolder(alpha);
            QVERIFY(list.isLoading());
            int passes = 0;
            while (list.hasPendingChanges()) {
                // Nothing asked and nothing said to wait: the list waits for its worker, or for
                // nothing. Spun, not slept: the pass follows the worker's call at once, as an idle
                // pane's does.
                for (QDeadlineTimer wait(60000); !asked && !more && !wait.hasExpired();)
                    QCoreApplication::processEvents();
                QVERIFY2(asked || more, "the list stopped asking for passes");
                asked = false;
                more = list.refreshChangedSections();
                ++passes;
                QCoreApplication::processEvents();
            }
            QVERIFY(passes > 1);
            QCOMPARE(rowsOf(list), expected);
        }
    }

    // The source list shows the listed source again (a read mark's count reload) while a sync's
    // new articles wait for their passes: what is listed is compared at once (a retitled and a
    // deleted story), the waiting articles' rows are not read then, and the passes list them.
    void reShownSourceLeavesWaitingArticlesToPasses_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("unreadOnly");
        QTest::newRow("feed") << "feed" << false;
        QTest::newRow("folder, unread only") << "folder" << true;
        QTest::newRow("unread smart folder") << "smart" << false;
    }
    void reShownSourceLeavesWaitingArticlesToPasses() {
        QFETCH(QString, source);
        QFETCH(bool, unreadOnly);
        LoadFixture f;
        UserDefaults::standardUserDefaults().setBool(unreadOnly, QStringLiteral("DisplayUnreadItemsOnly"));
        ManagedObject* shown = f.source(source);
        BookmarksPanelViewController list(f.fresh.get());
        const int observer = f.fresh->addObserver(ContextNotification::Name::ObjectsDidChange,
                                                  [&](const ContextNotification& n) { list.noteChangedBookmarks(n); });
        list.setSelectedFolder(shown);
        QVERIFY(!list.isLoading());
        Bookmark* retitled = nullptr;
        Bookmark* deleted = nullptr;
        for (int row = 0; row < list.rowCount() && !deleted; ++row)
            if (Bookmark* b = list.bookmarkAtRow(row); b && static_cast<FeedStory*>(b)->feed()->title() == "Alpha")
                (retitled ? deleted : retitled) = b;
        QVERIFY(deleted);

        // A sync's batch, announced to every context: more new stories than a pass places, a
        // retitle and a deletion.
        BatchRequest batch;
        const QList<ManagedObjectID> added = insertNewStories(f, batch, 450);
        batch.update({FeedStory::EntityName, {}, {retitled->objectID()}, {{QStringLiteral("title"), "Aaa first"}}});
        batch.remove({FetchRequest(), {deleted->objectID()}});
        QVERIFY(f.main->executeBatchRequest(batch));
        QCoreApplication::processEvents();
        f.fresh->processPendingChanges();
        QVERIFY(list.hasPendingChanges());

        list.setSelectedFolder(shown);
        QCOMPARE(list.rowOfBookmark(deleted), -1);
        QVERIFY(list.rowOfBookmark(retitled) >= 0);
        QCOMPARE(list.data(list.index(list.rowOfBookmark(retitled), 0)).toString(), QStringLiteral("Aaa first"));
        for (const ManagedObjectID& id : std::as_const(added)) {
            const ManagedObject* o = f.fresh->objectRegisteredForID(id);
            QVERIFY2(!o || o->isFault(), "a waiting article's row was read by the re-show");
        }
        QVERIFY(list.hasPendingChanges());

        QVERIFY(finishPasses(list) > 0);
        f.fresh->removeObserver(observer);
        for (const ManagedObjectID& id : std::as_const(added))
            QVERIFY(list.rowOfBookmark(static_cast<Bookmark*>(f.fresh->objectWithID(id))) >= 0);
        QCOMPARE(rowsOf(list), wholeRows(f, shown));
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
    }

    // A search of a large source runs in the store off the window's thread and lists what the
    // whole match lists, for every field; a newer text supersedes a search under way.
    void searchInPassesMatchesTheWholeSearch_data() {
        QTest::addColumn<int>("searchIndex");
        QTest::addColumn<QString>("text");
        QTest::newRow("all fields") << 0 << "story 1";
        QTest::newRow("title") << 1 << "STORY 1";
        QTest::newRow("preview") << 2 << "of story 2";
        QTest::newRow("address") << 3 << "org/story 3";
        QTest::newRow("tags") << 4 << "story2";
    }
    void searchInPassesMatchesTheWholeSearch() {
        QFETCH(int, searchIndex);
        QFETCH(QString, text);
        LoadFixture f;
        const QStringList expected = wholeRows(f, f.source(QStringLiteral("folder")), text, searchIndex);
        BookmarksPanelViewController::setLoadInPasses(1, 4);
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(f.source(QStringLiteral("folder")));
        QVERIFY(finishPasses(list) > 0);
        list.setIsFilteredBySearch(true);
        list.setSearchIndex(searchIndex);
        // Typed a key at a time: each search supersedes the one before.
        for (int typed = 1; typed <= text.size(); ++typed) {
            list.setSearchText(text.left(typed));
            list.doSearch();
            QVERIFY(list.isLoading());
            list.refreshChangedSections();
        }
        QVERIFY(finishPasses(list) >= 0);
        QCOMPARE(rowsOf(list), expected);
        // Cleared, the whole source again.
        list.setSearchText(QString());
        list.doSearch();
        QVERIFY(finishPasses(list) >= 0);
        QCOMPARE(rowsOf(list), wholeRows(f, f.source(QStringLiteral("folder"))));
    }

    // Articles this list read (flagged as kept in view) stay listed through a reload of a large
    // source, as in a small one, until Clear Read Items takes them out: in a folder shown unread
    // only, and in a shown smart folder over unread articles, which they leave as they are read.
    void readArticlesKeptInViewUntilCleared_data() {
        keptInViewSources();
    }
    void readArticlesKeptInViewUntilCleared() {
        LoadFixture f;
        ManagedObject* shown = keptInViewSource(f);
        BookmarksPanelViewController list(f.fresh.get());
        // As the source list reads the source's row and marks it selected, and as the list's
        // updates ask a smart folder for the articles in view.
        if (auto* smart = dynamic_cast<SmartFolder*>(shown)) {
            QCOMPARE(smart->title(), QStringLiteral("Unread"));
            smart->setIsSelected(true);
            QVERIFY(!smart->visibleBookmarkIDs().isEmpty());
        }
        list.setSelectedFolder(shown);
        QVERIFY(finishPasses(list) > 0);
        const auto articles = [&list] {
            const QStringList rows = rowsOf(list);
            return std::count_if(rows.begin(), rows.end(), [](const QString& r) { return !r.startsWith(u'['); });
        };
        const auto before = articles();
        QList<Bookmark*> read;
        for (int row = 0; row < list.rowCount() && read.size() < 2; ++row)
            if (Bookmark* b = list.bookmarkAtRow(row))
                read.append(b);
        QCOMPARE(read.size(), 2);
        for (Bookmark* b : read) {
            b->setIsSelected(true);
            b->setIs_archived(true);
        }
        QVERIFY(f.fresh->save());
        QVERIFY(searchedAndCleared(list));
        QCOMPARE(articles(), before);
        for (Bookmark* b : read)
            QVERIFY(list.rowOfBookmark(b) >= 0);

        list.clearReadItems();
        QVERIFY(finishPasses(list) >= 0);
        for (Bookmark* b : read) {
            QCOMPARE(list.rowOfBookmark(b), -1);
            QVERIFY(!b->isSelected());
        }
        QCOMPARE(articles(), before - 2);
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
    }

    // The article opened in a large list stays listed and selected once it is read, before anything
    // has asked a shown smart folder for the articles in view: its page stays shown.
    void openedArticleStaysOnceRead_data() {
        keptInViewSources(true);
    }
    void openedArticleStaysOnceRead() {
        LoadFixture f;
        ManagedObject* shown = keptInViewSource(f);
        BookmarksPanelViewController list(f.fresh.get());
        if (auto* smart = dynamic_cast<SmartFolder*>(shown))
            smart->setIsSelected(true);
        list.setSelectedFolder(shown);
        QFETCH(bool, whileLoading);
        if (whileLoading)
            QVERIFY(QTest::qWaitFor(
                [&] {
                    list.refreshChangedSections();
                    return list.rowCount() > 10;
                },
                60000));
        else
            QVERIFY(finishPasses(list) > 0);
        QCOMPARE(list.isLoading(), whileLoading);
        Bookmark* opened = nullptr;
        for (int row = 0; row < list.rowCount() && !opened; ++row)
            opened = list.bookmarkAtRow(row);
        QVERIFY(opened && !opened->is_archived());
        // Clicked: selected, shown, and marked read (by the store, for a feed account).
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("AutoMarkOnSelection"));
        QSignalSpy shownSpy(&list, &BookmarksPanelViewController::bookmarkToShowChanged);
        list.tableViewSelectionDidChange({opened});
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("AutoMarkOnSelection"));
        auto markEnded = std::make_shared<std::atomic<bool>>(false);
        list.networkOperationQueue().async([markEnded] { *markEnded = true; });
        QVERIFY(QTest::qWaitFor([&] { return markEnded->load() && opened->is_archived(); }, 30000));
        // The source list shows the source again as its badge changes.
        list.setSelectedFolder(shown);
        QVERIFY(finishPasses(list) >= 0);
        QVERIFY(list.rowOfBookmark(opened) >= 0);
        QCOMPARE(list.selectedObjects(), QList<Bookmark*>{opened});
        QCOMPARE(list.shownBookmark(), opened);
        QCOMPARE(shownSpy.last().first().value<Bookmark*>(), opened);
        QVERIFY(searchedAndCleared(list));
        QVERIFY(list.rowOfBookmark(opened) >= 0);
        list.clearReadItems();
        QVERIFY(finishPasses(list) >= 0);
        QCOMPARE(list.rowOfBookmark(opened), -1);
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
    }

    // An article clicked as a refresh's batch has the list read again: the read mark ends while
    // the load has not placed the article yet, and the article stays selected and shown.
    void openedArticleStaysThroughAReadAgain_data() { keptInViewSources(); }
    void openedArticleStaysThroughAReadAgain() {
        LoadFixture f;
        ManagedObject* shown = keptInViewSource(f);
        BookmarksPanelViewController::setLoadInPasses(1, 3, 3);
        BookmarksPanelViewController list(f.fresh.get());
        const int observer =
            f.fresh->addObserver(ContextNotification::Name::ObjectsDidChange,
                                 [&](const ContextNotification& n) { list.noteChangedBookmarks(n); });
        if (auto* smart = dynamic_cast<SmartFolder*>(shown))
            smart->setIsSelected(true);
        list.setSelectedFolder(shown);
        QVERIFY(finishPasses(list) > 0);
        Bookmark* opened = list.bookmarkAtRow(list.rowCount() - 1);
        QVERIFY(opened && !opened->is_archived());
        // The mark waits behind this until the list is being read again.
        auto release = std::make_shared<QSemaphore>();
        list.networkOperationQueue().async([release] { release->acquire(); });
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("AutoMarkOnSelection"));
        list.tableViewSelectionDidChange({opened});
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("AutoMarkOnSelection"));
        QCOMPARE(list.shownBookmark(), opened);
        auto markEnded = std::make_shared<std::atomic<bool>>(false);
        list.networkOperationQueue().async([markEnded] { *markEnded = true; });

        QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
        QVERIFY(retitleEveryStory(f));
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (resets.isEmpty())
                    list.refreshChangedSections();
                return !resets.isEmpty();
            },
            30000));
        QVERIFY(list.isLoading());
        QCOMPARE(list.rowOfBookmark(opened), -1);
        release->release();
        QVERIFY(QTest::qWaitFor([&] { return markEnded->load() && opened->is_archived(); }, 30000));
        QVERIFY(list.isLoading());
        QCOMPARE(list.selectedObjects(), QList<Bookmark*>{opened});
        QCOMPARE(list.shownBookmark(), opened);

        QVERIFY(finishPasses(list) >= 0);
        f.fresh->removeObserver(observer);
        QVERIFY(list.rowOfBookmark(opened) >= 0);
        QCOMPARE(list.selectedObjects(), QList<Bookmark*>{opened});
        QCOMPARE(list.shownBookmark(), opened);
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
    }

    // The selection survives a search that lists it again, coming back with its row.
    void selectionComesBackWithItsRow() {
        LoadFixture f;
        BookmarksPanelViewController::setLoadInPasses(1, 3);
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(f.source(QStringLiteral("folder")));
        QVERIFY(finishPasses(list) > 0);
        Bookmark* chosen = nullptr;
        for (int row = list.rowCount() - 1; row >= 0 && !chosen; --row)
            if (Bookmark* b = list.bookmarkAtRow(row); b && b->title() == QLatin1String("Story 16"))
                chosen = b;
        QVERIFY(chosen);
        list.setSelectedObjects({chosen});
        QSignalSpy requested(&list, &BookmarksPanelViewController::selectionChangeRequested);
        list.setIsFilteredBySearch(true);
        list.setSearchText(QStringLiteral("story 16"));
        list.doSearch();
        QVERIFY(finishPasses(list) > 0);
        QVERIFY(list.rowOfBookmark(chosen) >= 0);
        QCOMPARE(list.selectedObjects(), QList<Bookmark*>{chosen});
        QVERIFY(!requested.isEmpty());
    }
};

int main(int argc, char** argv) {
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    QGuiApplication app(argc, argv);
    TestArticleListLoad test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_articlelistload.moc"
