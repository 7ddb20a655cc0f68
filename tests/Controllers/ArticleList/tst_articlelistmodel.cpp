/*
 * Exercises the article list model against managed objects made in a fixture: which rows it shows,
 * in what order, under which headers, and which row signals it sends when the data changes. A test
 * fills an account with feeds, stories and folders at ages counted back from a fixed clock,
 * selects a feed or folder in the list, and compares the rows as text. The update tests then
 * change the objects, in the same context or through a child's save, and let the list refresh. Two
 * of them take a second list, filled from scratch, as the expected result. The time zone has to be
 * set before any local date is made, so main does that first.
 */
#include "Account.h"
#include "BookmarkSection.h"
#include "BookmarksPanelViewController.h"
#include "Clock.h"
#include "Content.h"
#include "ContextNotification.h"
#include "Feed.h"
#include "FeedStory.h"
#include "Folder.h"
#include "../SourceList/SourceListFixture.h"
#include "SmartFolder.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>
#include <ctime>

namespace {

// Noon of a fixed local day, so date buckets do not depend on when the test runs.
QDateTime fixedNow() {
    // Built from local time and then converted, so the day boundary that decides a date header is
    // the local one. At noon, a story up to 11 hours old is still dated today.
    return QDateTime(QDate(2026, 5, 20), QTime(12, 0)).toUTC();
}

// Holds the clock at fixedNow() for its lifetime and adds helpers that build list content. Create
// it before anything that reads the clock, such as a list that groups by date.
struct ListFixture : SourceListFixture {
    ListFixture() { Clock::setNow(fixedNow()); }
    // Passes a null time so that the fixed noon does not stay behind for the next test.
    ~ListFixture() { Clock::setNow(QDateTime()); }

    // Stores both indexes as account preferences, which is where the list finds the order for a
    // feed or an ordinary folder. They must be set before the folder is selected for the first
    // fill to use them.
    Account* orderedAccount(qint64 groupIndex, qint64 sortIndex) {
        Account* a = feedAccount();
        a->preferences()->setValueForKey(groupIndex, QStringLiteral("groupIndex"));
        a->preferences()->setValueForKey(sortIndex, QStringLiteral("sortIndex"));
        return a;
    }
    // Takes the context as an argument so that code running in a child context can add stories
    // too. The feed must belong to that same context, which is why callers look it up there first.
    static FeedStory* story(ManagedObjectContext* context, Feed* feed, const QString& title,
                            qint64 hoursAgo) {
        auto* s = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(feed);
        // A story is linked to the account as well as to its feed; the two relationships are set
        // separately.
        s->setToOne(QStringLiteral("account"), feed->account());
        s->setTitle(title);
        // Ages count backwards from the fixed noon: 72 hours gives noon three days earlier, and 73
        // gives 11:00 on that same day.
        s->setDate_added(fixedNow().addSecs(-3600 * hoursAgo));
        return s;
    }
    FeedStory* story(Feed* feed, const QString& title, qint64 hoursAgo) {
        return story(main.get(), feed, title, hoursAgo);
    }
    // The id doubles as the title. The id matters to the tests, because the list treats ids such
    // as "archive" and "smart-stream" differently when it filters read articles.
    Folder* folder(Account* account, const QString& folderId, const QList<Bookmark*>& bookmarks) {
        auto* f = main->insertNewObject<Folder>(QStringLiteral("Folder"));
        f->setTitle(folderId);
        f->setPos(50);
        f->setFolder_id(folderId);
        account->addToMany(QStringLiteral("folders"), f);
        for (Bookmark* b : bookmarks)
            f->addToMany(QStringLiteral("bookmarks"), b);
        return f;
    }
};

// The rows as text: headers in brackets, articles by title.
QStringList rowTexts(const BookmarksPanelViewController& list) {
    QStringList out;
    for (int row = 0; row < list.rowCount(); ++row) {
        const QString text = list.data(list.index(row, 0)).toString();
        // Brackets let one string list check both the order and the kind of each row, so an
        // article titled "Today" could not pass for a header.
        out.append(list.isGroupRow(row) ? QStringLiteral("[%1]").arg(text) : text);
    }
    return out;
}

// Every article at most once, every header followed by an article, and headers exactly the rows
// that are neither enabled nor selectable.
void checkRows(const BookmarksPanelViewController& list) {
    QSet<Bookmark*> seen;
    for (int row = 0; row < list.rowCount(); ++row) {
        const bool header = list.isGroupRow(row);
        // On failure QCOMPARE marks the test as failed and returns from this helper only; the
        // calling test carries on with its next line.
        QCOMPARE(list.flags(list.index(row, 0)) == Qt::NoItemFlags, header);
        if (header) {
            // This catches a header at the very end as well as two headers in a row, both of which
            // mean an empty section was left behind.
            QVERIFY2(row + 1 < list.rowCount() && !list.isGroupRow(row + 1), "a header without articles");
        } else {
            Bookmark* b = list.bookmarkAtRow(row);
            // Compares objects, not titles, because two different stories may share a title.
            QVERIFY2(!seen.contains(b), qPrintable(QStringLiteral("two rows for \"%1\"").arg(b->title())));
            seen.insert(b);
        }
    }
}

// Counts the rows a model reports as removed and inserted.
struct RowChanges {
    // Spies count from their construction, so create this after the first fill and just before the
    // refresh being measured. Resets are watched separately: a model that reset itself would
    // report no removed or inserted rows, and the counts alone would not show why.
    explicit RowChanges(QAbstractItemModel* model)
        : removed(model, &QAbstractItemModel::rowsRemoved),
          inserted(model, &QAbstractItemModel::rowsInserted), reset(model, &QAbstractItemModel::modelReset) {}
    // Adds up rows rather than signals, so the result does not depend on how the model splits its
    // changes into runs.
    static int rows(const QSignalSpy& spy) {
        int n = 0;
        // The signal's arguments are parent, first and last, with last included: a run from 3 to 5
        // counts as 5 - 3 + 1 = 3 rows.
        for (const auto& args : spy)
            n += args.at(2).toInt() - args.at(1).toInt() + 1;
        return n;
    }
    QSignalSpy removed, inserted, reset;
};

} // namespace

// QtTest pairs each slot with the "_data" slot of the same name and calls it once per data row.
// Tests that need objects build their own ListFixture, so rows do not share stories or lists.
class TestArticleListModel : public QObject {
    Q_OBJECT
private slots:
    void groupingAndSorting_data() {
        QTest::addColumn<qint64>("groupIndex");
        QTest::addColumn<qint64>("sortIndex");
        QTest::addColumn<QStringList>("rows");
        // Splits at spaces, so it suits one-word titles and headers. Rows such as "[3 days ago]"
        // need a written-out list instead.
        const auto l = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        QTest::newRow("none, newest first") << qint64(0) << qint64(0) << l("Banana apple Cherry date");
        QTest::newRow("none, oldest first") << qint64(0) << qint64(1) << l("date Cherry apple Banana");
        // Lower and upper case titles are mixed on purpose: a plain character-code sort would put
        // Banana and Cherry before apple.
        QTest::newRow("none, by title") << qint64(0) << qint64(2) << l("apple Banana Cherry date");
        QTest::newRow("source, newest first")
            << qint64(1) << qint64(0) << l("[Zulu] Banana Cherry [Alpha] apple date");
        QTest::newRow("source, oldest first")
            << qint64(1) << qint64(1) << l("[Zulu] Cherry Banana [Alpha] date apple");
        // Sorting by title orders the articles inside each section and leaves the sections in feed
        // order.
        QTest::newRow("source, by title")
            << qint64(1) << qint64(2) << l("[Zulu] Banana Cherry [Alpha] apple date");
        QTest::newRow("date, newest first")
            << qint64(2) << qint64(0)
            << QStringList{"[Today]", "Banana", "apple", "[3 days ago]", "Cherry", "date"};
        // Oldest first turns the sections round as well as the articles in them.
        QTest::newRow("date, oldest first")
            << qint64(2) << qint64(1)
            << QStringList{"[3 days ago]", "date", "Cherry", "[Today]", "apple", "Banana"};
        // Here the title applies within a day only, and the days themselves still run from newest
        // to oldest.
        QTest::newRow("date, by title: newest day first")
            << qint64(2) << qint64(2)
            << QStringList{"[Today]", "apple", "Banana", "[3 days ago]", "Cherry", "date"};
        // Indexes outside the known range must act like 0 and 0, giving the same rows as the first
        // case.
        QTest::newRow("unknown indexes: not grouped, newest first")
            << qint64(7) << qint64(9) << l("Banana apple Cherry date");
    }
    void groupingAndSorting() {
        QFETCH(qint64, groupIndex);
        QFETCH(qint64, sortIndex);
        QFETCH(QStringList, rows);
        ListFixture f;
        Account* account = f.orderedAccount(groupIndex, sortIndex);
        // Source sections go by position before title.
        Feed* alpha = f.feed(account, QStringLiteral("Zulu"), 0);
        // The feed called beta is titled Alpha but has position 1, behind Zulu at 0. Sections
        // sorted by title would come out the other way round and fail the source cases.
        Feed* beta = f.feed(account, QStringLiteral("Alpha"), 1);
        QList<Bookmark*> stories{
            f.story(alpha, QStringLiteral("Banana"), 1), f.story(beta, QStringLiteral("apple"), 2),
            f.story(alpha, QStringLiteral("Cherry"), 72), f.story(beta, QStringLiteral("date"), 73)};
        Folder* unread = f.folder(account, QStringLiteral("unread"), stories);
        QVERIFY(f.save());

        BookmarksPanelViewController list(f.main.get());
        // Checks the model's consistency at each signal it sends and reports through QtTest. It is
        // attached before the folder is selected, so the first fill is checked too.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setSelectedFolder(unread);
        QCOMPARE(rowTexts(list), rows);
        checkRows(list);
    }

    // Equal dates fall back to the title, equal titles to the row; an undated article is the oldest.
    void tiesAndMissingDates_data() {
        QTest::addColumn<qint64>("sortIndex");
        QTest::addColumn<QStringList>("rows");
        const auto l = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        // The two "a" stories and "b" are all 5 hours old, so the title decides between them; "c"
        // is 1 hour old and leads.
        QTest::newRow("newest first") << qint64(0) << l("c a1 a2 b undated");
        // Only the dates are reversed. The three stories of equal age keep their ascending title
        // order, so a reversed copy of the newest-first list would be wrong.
        QTest::newRow("oldest first") << qint64(1) << l("undated a1 a2 b c");
        QTest::newRow("by title") << qint64(2) << l("a1 a2 b c undated");
    }
    void tiesAndMissingDates() {
        QFETCH(qint64, sortIndex);
        QFETCH(QStringList, rows);
        ListFixture f;
        Account* account = f.orderedAccount(0, sortIndex);
        Feed* feed = f.feed(account, QStringLiteral("Feed"), 0);
        // Same title and date: the first made (lower row) comes first, whatever the order.
        FeedStory* first = f.story(feed, QStringLiteral("a"), 5);
        FeedStory* second = f.story(feed, QStringLiteral("a"), 5);
        f.story(feed, QStringLiteral("b"), 5);
        f.story(feed, QStringLiteral("c"), 1);
        // Made with age 0, which would sort it as the newest, and then stripped of its date. It
        // therefore moves to the other end of the list only if a missing date counts as oldest.
        f.story(feed, QStringLiteral("undated"), 0)
            ->ManagedObject::setValueForKey(QVariant(), QStringLiteral("date_added"));
        QVERIFY(f.save());
        // Row ids are compared after the save, and the pointers are swapped if the second story
        // got the lower one. From here on "first" means the lower row id, not the order of the
        // calls above.
        if (first->objectID().rowId() > second->objectID().rowId())
            std::swap(first, second);

        BookmarksPanelViewController list(f.main.get());
        list.setSelectedFolder(feed);
        // Both tied stories read "a" as text, so their rows are renamed a1 and a2 by object
        // identity; otherwise swapped rows would go unnoticed.
        QStringList texts = rowTexts(list);
        for (int row = 0; row < list.rowCount(); ++row)
            if (list.bookmarkAtRow(row) == first || list.bookmarkAtRow(row) == second)
                texts[row] = list.bookmarkAtRow(row) == first ? QStringLiteral("a1") : QStringLiteral("a2");
        QCOMPARE(texts, rows);
    }

    // A smart folder stores its choices one higher than the list's own indexes, with 0 meaning
    // unset. Stored group 2 becomes 1 (by source) and stored sort 3 becomes 2 (by title); unset
    // gives by date, newest first.
    void smartFolderIndexes_data() {
        QTest::addColumn<qint64>("storedGroup");
        QTest::addColumn<qint64>("storedSort");
        QTest::addColumn<int>("groupByIndex");
        QTest::addColumn<int>("sortIndex");
        QTest::newRow("unset: by date, newest first") << qint64(0) << qint64(0) << 2 << 0;
        QTest::newRow("1: not grouped; 2: oldest first") << qint64(1) << qint64(2) << 0 << 1;
        QTest::newRow("2: by source; 3: by title") << qint64(2) << qint64(3) << 1 << 2;
        QTest::newRow("3: by date; 1: newest first") << qint64(3) << qint64(1) << 2 << 0;
    }
    void smartFolderIndexes() {
        QFETCH(qint64, storedGroup);
        QFETCH(qint64, storedSort);
        QFETCH(int, groupByIndex);
        QFETCH(int, sortIndex);
        ListFixture f;
        Account* smart = f.account(0);
        // The account's own settings must not decide for the smart folder.
        smart->preferences()->setValueForKey(qint64(1), QStringLiteral("groupIndex"));
        // Taken from the account, these would give by source and by title. Three of the four data
        // rows expect something else, so falling back to the account's settings would fail there.
        smart->preferences()->setValueForKey(qint64(2), QStringLiteral("sortIndex"));
        auto* folder = f.main->insertNewObject<SmartFolder>(SmartFolder::EntityName);
        folder->setTitle(QStringLiteral("Read Later"));
        folder->setFolder_id(QStringLiteral("smart-folder"));
        folder->setGroupIndex(storedGroup);
        folder->setSortIndex(storedSort);
        smart->addToMany(QStringLiteral("folders"), folder);

        // The folder has not been saved at this point, so the indexes are read from the object in
        // memory.
        BookmarksPanelViewController list(f.main.get());
        list.setSelectedFolder(folder);
        QCOMPARE(list.groupByIndex(), groupByIndex);
        QCOMPARE(list.sortIndex(), sortIndex);
    }

    // A sync in a child context retitles or re-dates shown stories while new ones arrive; the
    // update is exact removals and insertions that end in the order a full rebuild gives.
    void syncAddsAndRetitles_data() {
        // The expected counts treat a changed article as one removed row and one inserted row,
        // even if its place stays the same. The two changed stories give 2 removals; with the two
        // new ones that makes 4 insertions, or 5 when a new day needs a header.
        QTest::addColumn<qint64>("groupIndex");
        QTest::addColumn<qint64>("sortIndex");
        QTest::addColumn<int>("removedRows");
        QTest::addColumn<int>("insertedRows");
        // "d" retitled "z", "f" re-dated to newest; "a" (today) and "e" (5 days old) arrive.
        QTest::newRow("not grouped, by title") << qint64(0) << qint64(2) << 2 << 4;
        QTest::newRow("not grouped, newest first") << qint64(0) << qint64(0) << 2 << 4;
        QTest::newRow("by date, newest first: a new day's header") << qint64(2) << qint64(0) << 2 << 5;
        QTest::newRow("by date, by title") << qint64(2) << qint64(2) << 2 << 5;
    }
    void syncAddsAndRetitles() {
        QFETCH(qint64, groupIndex);
        QFETCH(qint64, sortIndex);
        QFETCH(int, removedRows);
        QFETCH(int, insertedRows);
        ListFixture f;
        Account* account = f.orderedAccount(groupIndex, sortIndex);
        Feed* feed = f.feed(account, QStringLiteral("Alpha"), 0);
        FeedStory* d = f.story(feed, QStringLiteral("d"), 3);
        FeedStory* s = f.story(feed, QStringLiteral("f"), 4);
        f.story(feed, QStringLiteral("b"), 1);
        f.story(feed, QStringLiteral("h"), 2);
        QVERIFY(f.save());

        BookmarksPanelViewController list(f.main.get());
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setSelectedFolder(feed);
        // The four stories are 1 to 4 hours old and so share one day: grouping by date adds a
        // single header to the 4 rows.
        QCOMPARE(list.rowCount(), groupIndex == 2 ? 5 : 4);

        auto child = f.child();
        // Objects belong to their context, so the ids are copied out here and the child looks up
        // its own instances by them.
        const ManagedObjectID feedId = feed->objectID(), dId = d->objectID(), sId = s->objectID();
        bool saved = false;
        // A QVERIFY inside the lambda would return from the lambda alone, so the result of the
        // save is carried out in a variable and checked afterwards.
        QVERIFY(ModelFixture::inChild(child.get(), [&] {
            auto* childFeed = dynamic_cast<Feed*>(child->objectWithID(feedId));
            dynamic_cast<FeedStory*>(child->objectWithID(dId))->setTitle(QStringLiteral("z"));
            // One minute before the fixed now, which makes it newer than the youngest other story
            // at 1 hour.
            dynamic_cast<FeedStory*>(child->objectWithID(sId))->setDate_added(fixedNow().addSecs(-60));
            ListFixture::story(child.get(), childFeed, QStringLiteral("a"), 5);
            // At 120 hours old this story falls on a day no other story has, which is where the
            // extra header row comes from.
            ListFixture::story(child.get(), childFeed, QStringLiteral("e"), 24 * 5);
            saved = child->save();
        }));
        QVERIFY(saved);

        RowChanges changes(&list);
        list.setSelectedFolder(feed); // the source list's reload selects the shown source again
        // A reset would give the right rows too, but views would lose their selection and scroll
        // position, so the update must do without one.
        QCOMPARE(changes.reset.count(), 0);
        QCOMPARE(RowChanges::rows(changes.removed), removedRows);
        QCOMPARE(RowChanges::rows(changes.inserted), insertedRows);
        checkRows(list);

        // A list that has no earlier rows to update gives the reference order, so the incremental
        // result is compared with a full fill.
        BookmarksPanelViewController rebuilt(f.main.get());
        rebuilt.setSelectedFolder(feed);
        QCOMPARE(rowTexts(list), rowTexts(rebuilt));
        // Four stories plus two new ones make 6 rows; by date, the headers for today and five days
        // ago make it 8.
        QCOMPARE(list.rowCount(), groupIndex == 2 ? 8 : 6);
    }

    // The update of only the articles a change named: a child's save retitles, re-dates, reads and
    // deletes shown stories and adds new ones; the rows end as a fresh list shows them.
    void changedArticlesOnly_data() {
        QTest::addColumn<qint64>("groupIndex");
        QTest::addColumn<qint64>("sortIndex");
        QTest::addColumn<bool>("unreadOnly");
        // More new stories in one change than go in run by run.
        QTest::addColumn<int>("extra");
        // A search kept while the change comes: its text and field (0 any, 1 title).
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("searchIndex");
        QTest::newRow("not grouped, newest first") << qint64(0) << qint64(0) << false << 0 << QString() << 0;
        QTest::newRow("not grouped, by title") << qint64(0) << qint64(2) << false << 0 << QString() << 0;
        QTest::newRow("by source, oldest first") << qint64(1) << qint64(1) << false << 0 << QString() << 0;
        QTest::newRow("by date, newest first") << qint64(2) << qint64(0) << false << 0 << QString() << 0;
        QTest::newRow("by date, oldest first, unread only")
            << qint64(2) << qint64(1) << true << 0 << QString() << 0;
        QTest::newRow("by date, by title") << qint64(2) << qint64(2) << false << 0 << QString() << 0;
        // An extra of 100 starts from 12 + 2 * 100 numbered stories and adds 100 more in a single
        // save, on top of the three named ones.
        QTest::newRow("not grouped, by title, many new")
            << qint64(0) << qint64(2) << false << 100 << QString() << 0;
        QTest::newRow("by date, newest first, many new")
            << qint64(2) << qint64(0) << false << 100 << QString() << 0;
        QTest::newRow("by source, oldest first, many new")
            << qint64(1) << qint64(1) << false << 100 << QString() << 0;
        // With a title search on "S0", the story renamed "zz" has to leave the list, the added
        // "s005" has to enter it, and "new a" must stay out.
        QTest::newRow("by date, newest first, searching titles")
            << qint64(2) << qint64(0) << false << 0 << QStringLiteral("S0") << 1;
        QTest::newRow("not grouped, by title, many new, searching any field")
            << qint64(0) << qint64(2) << false << 100 << QStringLiteral("0") << 0;
    }
    void changedArticlesOnly() {
        QFETCH(qint64, groupIndex);
        QFETCH(qint64, sortIndex);
        QFETCH(bool, unreadOnly);
        QFETCH(int, extra);
        QFETCH(QString, search);
        QFETCH(int, searchIndex);
        ListFixture f;
        UserDefaults::standardUserDefaults().setBool(unreadOnly, QStringLiteral("DisplayUnreadItemsOnly"));
        // Puts a list into the search state of this data row, or leaves it alone when there is no
        // search text. The updated list and the rebuilt one both go through it, so they are
        // compared under the same filter.
        const auto searching = [&](BookmarksPanelViewController& list) {
            if (search.isEmpty())
                return;
            list.setIsFilteredBySearch(true);
            list.setSearchText(search);
            list.switchSearchField(searchIndex);
        };
        Account* account = f.orderedAccount(groupIndex, sortIndex);
        Feed* alpha = f.feed(account, QStringLiteral("Alpha"), 0);
        Feed* beta = f.feed(account, QStringLiteral("Beta"), 1);
        QList<Bookmark*> stories;
        // Ages rise by 20 hours, so the stories spread over many days. With no extras the last one
        // is 220 hours old, well clear of the story at 720 hours added below. Every third story
        // goes to Beta and the others to Alpha.
        for (int i = 0; i < 12 + 2 * extra; ++i)
            stories.append(f.story(i % 3 ? alpha : beta,
                                   QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')), qint64(i) * 20));
        // The only story of its day: deleting it takes its header too.
        FeedStory* lone = f.story(beta, QStringLiteral("lone"), 24 * 30);
        stories.append(lone);
        Folder* folder = f.folder(account, QStringLiteral("unread"), stories);
        QVERIFY(f.save());

        BookmarksPanelViewController list(f.main.get());
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setSelectedFolder(folder);
        searching(list);
        // The observer passes each change notice to the list, which notes the articles concerned;
        // nothing is compared until refreshChangedSections() is called. It holds a reference to
        // the list, so it has to be removed while the list still exists.
        const int token =
            f.main->addObserver(ContextNotification::Name::ObjectsDidChange,
                                [&list](const ContextNotification& n) { list.noteChangedBookmarks(n); });

        auto child = f.child();
        // Reads the id from the main context's object. The numbers used below are positions in the
        // stories list, which match the titles: 5 is "s005".
        const auto idOf = [&](int i) { return stories.at(i)->objectID(); };
        const ManagedObjectID folderId = folder->objectID(), betaId = beta->objectID(),
                              alphaId = alpha->objectID(), loneId = lone->objectID();
        // A row the change leaves alone (a selection, say) follows its article.
        int keptRow = -1;
        for (int row = 0; row < list.rowCount() && keptRow < 0; ++row)
            if (list.bookmarkAtRow(row) == stories.at(0))
                keptRow = row;
        QVERIFY(keptRow >= 0);
        // A persistent index is moved along by the model's insert and remove signals. If the list
        // removed and re-inserted this unchanged row, the index would become invalid.
        const QPersistentModelIndex kept = list.index(keptRow, 0);
        bool saved = false;
        QVERIFY(ModelFixture::inChild(child.get(), [&] {
            const auto at = [&](const ManagedObjectID& id) {
                return dynamic_cast<FeedStory*>(child->objectWithID(id));
            };
            at(idOf(1))->setTitle(QStringLiteral("zz"));
            // Moves from 40 hours old to one minute old, so under date grouping it changes section
            // as well as place.
            at(idOf(2))->setDate_added(fixedNow().addSecs(-60));
            at(idOf(3))->setDate_added(fixedNow().addDays(-9));
            // Reading an article leaves it in the folder. It must drop out only in the data row
            // that shows unread items alone.
            at(idOf(4))->setIs_archived(true);
            child->deleteObject(at(idOf(5)));
            child->deleteObject(at(loneId));
            auto* childFolder = child->objectWithID(folderId);
            auto* childBeta = dynamic_cast<Feed*>(child->objectWithID(betaId));
            // The added "s005" repeats the title of the story deleted above, so the list has to
            // tell articles apart by object and not by title. "new b" is 60 days old.
            for (const auto& [title, hours] :
                 {std::pair{"new a", 0}, std::pair{"new b", 24 * 60}, std::pair{"s005", 7}}) {
                FeedStory* added =
                    ListFixture::story(child.get(), childBeta, QString::fromLatin1(title), hours);
                childFolder->addToMany(QStringLiteral("bookmarks"), added);
            }
            // Ages jump by 37 hours and wrap at 960 (number 25 is 925 hours old, number 26 is 962
            // - 960 = 2), so the new rows land scattered through the list instead of in one block.
            for (int i = 0; i < extra; ++i) {
                FeedStory* added = ListFixture::story(
                    child.get(), i % 2 ? childBeta : dynamic_cast<Feed*>(child->objectWithID(alphaId)),
                    QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')), (i * 37) % (24 * 40));
                childFolder->addToMany(QStringLiteral("bookmarks"), added);
            }
            saved = child->save();
        }));
        QVERIFY(saved);
        // Delivers the merged changes as a notification now, so the list has noted them before it
        // is asked to refresh.
        f.main->processPendingChanges();

        // Created after the changes have been delivered and before the refresh, so it sees the
        // refresh alone.
        RowChanges changes(&list);
        list.refreshChangedSections();
        f.main->removeObserver(token);
        QCOMPARE(changes.reset.count(), 0);
        checkRows(list);
        QVERIFY(kept.isValid());
        // Being valid is not enough: the index must also have shifted to the row where its article
        // now stands.
        QCOMPARE(list.bookmarkAtRow(kept.row()), stories.at(0));
        BookmarksPanelViewController rebuilt(f.main.get());
        rebuilt.setSelectedFolder(folder);
        searching(rebuilt);
        QCOMPARE(rowTexts(list), rowTexts(rebuilt));
        QCOMPARE(list.rowCount(), rebuilt.rowCount());
        // Puts the preference back for the tests that follow, since this one may have turned it
        // on.
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
    }

    // Covers both ways for a section to lose its last article: the object is deleted, or it is
    // read and then filtered out.
    void removingLastArticleRemovesHeader_data() {
        QTest::addColumn<qint64>("groupIndex");
        QTest::addColumn<bool>("byReading");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("by date, deleted")
            << qint64(2) << false << QStringList{"[3 days ago]", "old", "older"};
        QTest::newRow("by date, read with the unread filter")
            << qint64(2) << true << QStringList{"[3 days ago]", "old", "older"};
        QTest::newRow("by source, deleted") << qint64(1) << false << QStringList{"[Beta]", "old", "older"};
    }
    void removingLastArticleRemovesHeader() {
        QFETCH(qint64, groupIndex);
        QFETCH(bool, byReading);
        QFETCH(QStringList, rows);
        ListFixture f;
        Account* account = f.orderedAccount(groupIndex, 0);
        Feed* alpha = f.feed(account, QStringLiteral("Alpha"), 0);
        Feed* beta = f.feed(account, QStringLiteral("Beta"), 1);
        // The only story from today and also the only one from Alpha, so it has a section to
        // itself under either grouping.
        FeedStory* fresh = f.story(alpha, QStringLiteral("fresh"), 1);
        Folder* unread = f.folder(
            account, QStringLiteral("unread"),
            {fresh, f.story(beta, QStringLiteral("old"), 72), f.story(beta, QStringLiteral("older"), 73)});
        QVERIFY(f.save());
        UserDefaults::standardUserDefaults().setBool(byReading, QStringLiteral("DisplayUnreadItemsOnly"));

        BookmarksPanelViewController list(f.main.get());
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setSelectedFolder(unread);
        // Two headers and three articles. The newest day, or the feed at position 0, comes first,
        // which puts the header in row 0 and the fresh story in row 1.
        QCOMPARE(list.rowCount(), 5);
        QCOMPARE(list.tableSections().size(), 2);

        // Neither branch saves, so the refresh has to work from the unsaved state of the context.
        if (byReading)
            fresh->setIs_archived(true);
        else
            f.main->deleteObject(fresh);
        RowChanges changes(&list);
        list.refreshSections();
        // One removal of the header and its article together.
        QCOMPARE(changes.removed.count(), 1);
        // The range covers rows 0 to 1. Two separate removals would leave a header without
        // articles for a moment, visible to anything that reads the model between the signals.
        QCOMPARE(changes.removed.at(0).at(1).toInt(), 0);
        QCOMPARE(changes.removed.at(0).at(2).toInt(), 1);
        QCOMPARE(changes.inserted.count(), 0);
        QCOMPARE(rowTexts(list), rows);
        // The section list has to shrink together with the rows, or later row lookups would be off
        // by the missing header.
        QCOMPARE(list.tableSections().size(), 1);
        checkRows(list);
    }

    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("searchIndex");
        QTest::addColumn<QStringList>("titles");
        // Matching ignores both case and accents, in the text typed as well as in the text
        // searched. Each of the three hits comes from a different field: title, address and tags.
        QTest::newRow("any field, no accents")
            << "cafe" << 0 << QStringList{"Café au lait", "Guide", "Notes"};
        QTest::newRow("title") << "CAFE" << 1 << QStringList{"Café au lait"};
        QTest::newRow("preview text") << "creme" << 2 << QStringList{"Dessert"};
        // Here the accent is in the typed text and not in the address, the reverse of the first
        // case.
        QTest::newRow("address") << "café" << 3 << QStringList{"Guide"};
        QTest::newRow("tags") << "Cafe" << 4 << QStringList{"Notes"};
        // Text that is blank once trimmed counts as no search and lists all five stories, unlike
        // "tea", which matches nothing and gives an empty list.
        QTest::newRow("blank text: no filter")
            << "  \n"
            << 0 << QStringList{"Café au lait", "Dessert", "Guide", "Notes", "Plain"};
        QTest::newRow("no match") << "tea" << 0 << QStringList{};
    }
    void search() {
        QFETCH(QString, text);
        QFETCH(int, searchIndex);
        QFETCH(QStringList, titles);
        ListFixture f;
        // Ungrouped and sorted by title, so the expected rows are plain titles in alphabetical
        // order whatever field matched.
        Account* account = f.orderedAccount(0, 2);
        Feed* feed = f.feed(account, QStringLiteral("Alpha"), 0);
        f.story(feed, QStringLiteral("Café au lait"), 1);
        f.story(feed, QStringLiteral("Dessert"), 2)->setPreview_text(QStringLiteral("Une crème brûlée"));
        f.story(feed, QStringLiteral("Guide"), 3)->setUrl(QStringLiteral("https://example.org/CAFE-guide"));
        f.story(feed, QStringLiteral("Notes"), 4)->setTags(QStringLiteral("coffee,café"));
        f.story(feed, QStringLiteral("Plain"), 5);
        QVERIFY(f.save());

        BookmarksPanelViewController list(f.main.get());
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setSelectedFolder(feed);
        // Connected before the search starts, so an additional or early signal from any of the
        // three calls below would be counted.
        QSignalSpy keyword(&list, &BookmarksPanelViewController::searchKeywordDidChange);
        list.setIsFilteredBySearch(true);
        list.setSearchText(text);
        list.switchSearchField(searchIndex);
        QCOMPARE(rowTexts(list), titles);
        // Turning the filter on, setting the text and choosing the field must together announce
        // the keyword once, and in trimmed form.
        QCOMPARE(keyword.count(), 1);
        QCOMPARE(keyword.at(0).at(0).toString(), text.trimmed());

        // Hiding the search bar brings every article back.
        list.setIsFilteredBySearch(false);
        list.setSearchText(QString());
        // After the filter is switched off, this refresh is what the row count below relies on to
        // show all five stories again.
        list.refreshSections();
        QCOMPARE(list.rowCount(), 5);
    }

    // The store matches the stored articles, their bodies left unread; an article or body changed
    // and not saved yet is matched as the list shows it.
    void searchMatchesStoredArticlesInStore_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("searchIndex");
        QTest::addColumn<QStringList>("titles");
        // "Plain cafe" is expected although the store still has "Plain": the edit made in memory
        // has to be matched in addition to what the store finds.
        QTest::newRow("any field") << "cafe" << 0 << QStringList{"Café au lait", "Plain cafe"};
        QTest::newRow("title") << "CAFE" << 1 << QStringList{"Café au lait", "Plain cafe"};
        QTest::newRow("preview text") << "creme" << 2 << QStringList{"Dessert"};
        QTest::newRow("no match") << "tea" << 0 << QStringList{};
    }
    void searchMatchesStoredArticlesInStore() {
        QFETCH(QString, text);
        QFETCH(int, searchIndex);
        QFETCH(QStringList, titles);
        ListFixture f;
        Account* account = f.orderedAccount(0, 2);
        Feed* feed = f.feed(account, QStringLiteral("Alpha"), 0);
        f.story(feed, QStringLiteral("Café au lait"), 1)->setPreview_text(QStringLiteral("Hot milk"));
        f.story(feed, QStringLiteral("Dessert"), 2)->setPreview_text(QStringLiteral("Une crème brûlée"));
        f.story(feed, QStringLiteral("Guide"), 3)->setPreview_text(QStringLiteral("A walk"));
        f.story(feed, QStringLiteral("Plain"), 5)->setPreview_text(QStringLiteral("Nothing"));
        QVERIFY(f.save());

        // A second context on the same store starts with none of the stories loaded. In the
        // fixture's context they are already in memory from being created, so a body read by the
        // search could not be noticed there.
        ManagedObjectContext window(ManagedObjectContext::ConcurrencyType::MainQueue);
        window.setPersistentStoreCoordinator(f.coordinator.get());
        auto* shown = dynamic_cast<Feed*>(window.existingObjectWithID(feed->objectID()));
        QVERIFY(shown);
        BookmarksPanelViewController list(&window);
        list.setSelectedFolder(shown);
        QCOMPARE(list.rowCount(), 4);
        Bookmark* edited = nullptr;
        for (int row = 0; row < list.rowCount(); ++row)
            if (Bookmark* b = list.bookmarkAtRow(row); b && b->title() == QLatin1String("Plain"))
                edited = b;
        QVERIFY(edited);
        // From here the store and the list disagree on this title, so a search answered by the
        // store alone would miss the story.
        edited->setTitle(QStringLiteral("Plain cafe")); // not saved: the store has "Plain"
        list.setIsFilteredBySearch(true);
        list.setSearchText(text);
        list.switchSearchField(searchIndex);
        QCOMPARE(rowTexts(list), titles);
        // The edited story is matched in memory, so its body may be loaded. Its id is kept to
        // leave it out of the check below.
        const ManagedObjectID editedBody = edited->toOneObjectID(QStringLiteral("content"));
        // An object that is still a fault has not had its values loaded. Checking every other body
        // registered in this context shows that the match was left to the store.
        for (ManagedObject* o : window.registeredObjects())
            if (o->isKindOfEntity(Content::EntityName) && o->objectID() != editedBody)
                QVERIFY2(o->isFault(), "a stored body was read to search it");
    }

    // With unread items only, a read article stays while it is selected; the archive keeps its read
    // items and a smart stream its selected ones.
    void unreadFilter_data() {
        QTest::addColumn<QString>("folderId");
        QTest::addColumn<bool>("unreadOnly");
        QTest::addColumn<bool>("flagged");
        QTest::addColumn<bool>("inSelection");
        QTest::addColumn<bool>("listed");
        // The columns are the folder id, the unread-only setting, the article's own isSelected
        // flag, its presence in the list's selection, and whether it should still be listed.
        QTest::newRow("read, unread only") << "unread" << true << false << false << false;
        QTest::newRow("read and flagged selected") << "unread" << true << true << false << true;
        QTest::newRow("read, all items") << "unread" << false << false << false << true;
        QTest::newRow("archive keeps read items") << "archive" << true << false << false << true;
        // The same setup as the row below except for the folder id, so the two together show that
        // the exception belongs to the smart stream.
        QTest::newRow("smart stream keeps the selection") << "smart-stream" << true << false << true << true;
        QTest::newRow("other folders do not add the selection") << "unread" << true << false << true << false;
    }
    void unreadFilter() {
        QFETCH(QString, folderId);
        QFETCH(bool, unreadOnly);
        QFETCH(bool, flagged);
        QFETCH(bool, inSelection);
        QFETCH(bool, listed);
        ListFixture f;
        Account* account = f.orderedAccount(0, 2);
        Feed* feed = f.feed(account, QStringLiteral("Alpha"), 0);
        FeedStory* unreadStory = f.story(feed, QStringLiteral("unread"), 1);
        FeedStory* read = f.story(feed, QStringLiteral("read"), 2);
        Folder* folder = f.folder(account, folderId, {unreadStory, read});
        QVERIFY(f.save());
        UserDefaults::standardUserDefaults().setBool(unreadOnly, QStringLiteral("DisplayUnreadItemsOnly"));

        BookmarksPanelViewController list(f.main.get());
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setSelectedFolder(folder);
        // Both stories are still unread here, so both are listed whatever the setting. The filter
        // starts to matter once one of them is read.
        QCOMPARE(list.rowCount(), 2);
        // The user reads the selected article.
        if (inSelection) {
            list.setSelectedObjects({read});
            // Taken out of the folder as well, so the selection is the one thing left that could
            // keep it in the list.
            folder->removeFromMany(QStringLiteral("bookmarks"), read);
        }
        // This flag is stored on the article and is separate from the list's selected objects,
        // which are set above.
        read->setIsSelected(flagged);
        read->setIs_archived(true);
        list.refreshSections();
        QCOMPARE(list.rowOfBookmark(read) >= 0, listed);
        // The unread story has to stay in every case, so a refresh that emptied the list would not
        // pass for correct filtering.
        QVERIFY(list.rowOfBookmark(unreadStory) >= 0);

        // Clearing the flag lets a read, unselected article go.
        read->setIsSelected(false);
        list.setSelectedObjects({});
        list.refreshSections();
        // With the flag and the selection gone, the article stays if all items are shown or the
        // folder is the archive. The smart stream drops it here although it kept it a moment ago.
        QCOMPARE(list.rowOfBookmark(read) >= 0, !unreadOnly || folderId == QLatin1String("archive"));
    }

    void sectionTitles_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("title");
        // 29 March 2026 had 23 hours here: 24 hours before 00:30 on the 30th is the 28th.
        const QDateTime afterShortDay(QDate(2026, 3, 30), QTime(0, 30));
        QTest::newRow("today") << afterShortDay << QDateTime(QDate(2026, 3, 30), QTime(0, 0)) << "Today";
        QTest::newRow("yesterday after the spring change")
            << afterShortDay << QDateTime(QDate(2026, 3, 29), QTime(0, 0)) << "Yesterday";
        // Only 23 hours 40 minutes lie between the two times, because the clock change shortened
        // the 29th. A title worked out from elapsed hours would take this for yesterday.
        QTest::newRow("the day before is not yesterday")
            << afterShortDay << QDateTime(QDate(2026, 3, 28), QTime(23, 50)) << "1 day ago";
        // The opposite case: 25 October has 25 hours, so this midnight is 48 and a half hours back
        // and must still be called yesterday.
        QTest::newRow("yesterday after the autumn change")
            << QDateTime(QDate(2026, 10, 26), QTime(23, 30)) << QDateTime(QDate(2026, 10, 25), QTime(0, 0))
            << "Yesterday";
    }
    void sectionTitles() {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, date);
        QFETCH(QString, title);
        // The current time is passed in here, so this test needs neither the fixture nor its
        // clock.
        QCOMPARE(BookmarkSection(date).title(now), title);
    }

    void feedAndNoneSectionTitles() {
        ListFixture f;
        Account* account = f.orderedAccount(1, 0);
        // The title holds an entity and a tag, so both kinds of clean-up have to happen for "Tom &
        // Jerry" to come out.
        Feed* feed = f.feed(account, QStringLiteral("Tom &amp; <b>Jerry</b>"), 0);
        // The feed's own title: entities decoded, tags removed.
        QCOMPARE(BookmarkSection(kvc::wrap(feed)).title(), QStringLiteral("Tom & Jerry"));
        // Renamed, the user's name as typed.
        feed->setIs_renamed(true);
        // "<One>" looks like a tag and would vanish if the clean-up for feed titles were also
        // applied to a name the user typed.
        feed->setTitle(QStringLiteral("Renamed & <One>"));
        QCOMPARE(BookmarkSection(kvc::wrap(feed)).title(), QStringLiteral("Renamed & <One>"));
        QCOMPARE(BookmarkSection(kvc::wrap(account)).title(), QStringLiteral("Feeds"));
        // A section made from a plain string shows that string as its title.
        QCOMPARE(BookmarkSection(QStringLiteral("None")).title(), QStringLiteral("None"));
    }
};

int main(int argc, char** argv) {
    // Central European rules, with both clock changes, whatever the machine's zone.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library read TZ again. It must run before the application object and the first
    // local date, or those could still use the machine's own zone. In the rule, -1 means one hour
    // ahead of UTC, and the clocks change on the last Sundays of March and October.
    tzset();
    QGuiApplication app(argc, argv);
    TestArticleListModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_articlelistmodel.moc"
