#include "Account.h"
#include "BookmarksPanelViewController.h"
#include "Clock.h"
#include "Feed.h"
#include "FeedStory.h"
#include "Folder.h"
#include "QVAccountPreferences.h"
#include "../SourceList/SourceListFixture.h"
#include "SmartFolder.h"

#include <QGuiApplication>
#include <QtTest>
#include <ctime>

namespace {

// What the list gives a row's cell to draw.
BookmarkCellValue cellAt(const BookmarksPanelViewController& list, int row) {
    return list.data(list.index(row, 0), BookmarksPanelViewController::BookmarkCellValueRole)
        .value<BookmarkCellValue>();
}

QDateTime fixedNow() {
    return QDateTime(QDate(2026, 5, 20), QTime(12, 0)).toUTC();
}

// A feed account (grouped by date, newest first) with one feed, saved, and the list read through
// a context of its own over the same store, so every article starts as a fault as after a start.
struct FillFixture : SourceListFixture {
    FillFixture() { Clock::setNow(fixedNow()); }
    ~FillFixture() {
        fresh.reset();
        Clock::setNow(QDateTime());
    }

    FeedStory* story(const QString& title, qint64 minutesAgo, const QString& preview = QString()) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(feed);
        s->setToOne(QStringLiteral("account"), account);
        s->setTitle(title);
        s->setUrl(QStringLiteral("https://example.org/%1").arg(title));
        s->setDate_added(fixedNow().addSecs(-60 * minutesAgo));
        if (!preview.isNull())
            s->setPreview_text(preview);
        return s;
    }
    void reopen() {
        QVERIFY(save());
        fresh = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh->setPersistentStoreCoordinator(coordinator.get());
    }
    ManagedObject* inFresh(ManagedObject* object) { return fresh->objectWithID(object->objectID()); }
    quint64 reads() const { return coordinator->firstStore()->selectCount(); }

    Account* account = [this] {
        Account* a = feedAccount();
        a->preferences()->setValueForKey(qint64(2), QStringLiteral("groupIndex"));
        a->preferences()->setValueForKey(qint64(0), QStringLiteral("sortIndex"));
        return a;
    }();
    Feed* feed = this->SourceListFixture::feed(account, QStringLiteral("Alpha &amp; Co"), 0);
    std::unique_ptr<ManagedObjectContext> fresh;
};

} // namespace

class TestArticleListFill : public QObject {
    Q_OBJECT
private slots:
    // Filling the list reads the store a few times, not once per article, and the cells read their
    // texts together (the first one shown reads its neighbours'), not one each; each cell shows what
    // the one-article path shows.
    void cellsReadNothingFromStore_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("feed") << "feed";
        QTest::newRow("folder") << "folder";
        QTest::newRow("smart folder") << "smart";
    }
    void cellsReadNothingFromStore() {
        QFETCH(QString, source);
        FillFixture f;
        auto* folder = f.main->insertNewObject<Folder>(QStringLiteral("Folder"));
        folder->setFolder_id(QStringLiteral("unread"));
        f.account->addToMany(QStringLiteral("folders"), folder);
        SmartFolder* smart = f.smartFolder(f.account, QStringLiteral("Unread"));
        QVERIFY(smart->setPredicate(Predicate::parse(QStringLiteral("is_archived == NO"))));
        const int stories = 40;
        for (int i = 0; i < stories; ++i) {
            // Some without a body; read and starred ones among them.
            FeedStory* s = f.story(QStringLiteral("Story %1").arg(i), qint64(i) * 97,
                                   i % 5 == 0 ? QString() : QStringLiteral("Preview of %1").arg(i));
            s->ManagedObject::setValueForKey(i % 3 == 0, QStringLiteral("is_favorited"));
            folder->addToMany(QStringLiteral("bookmarks"), s);
        }
        QVERIFY(f.save());
        smart->rearrangeContent();
        f.reopen();
        ManagedObject* shown = source == QLatin1String("feed")     ? f.inFresh(f.feed)
                               : source == QLatin1String("folder") ? f.inFresh(folder)
                                                                   : f.inFresh(smart);

        BookmarksPanelViewController list(f.fresh.get());
        const quint64 before = f.reads();
        list.setSelectedFolder(shown);
        QVERIFY2(f.reads() - before < 10, qPrintable(QStringLiteral("%1 reads").arg(f.reads() - before)));
        QVERIFY(list.rowCount() > stories);

        const quint64 filled = f.reads();
        QList<BookmarkCellValue> cells;
        for (int row = 0; row < list.rowCount(); ++row)
            if (!list.isGroupRow(row))
                cells.append(cellAt(list, row));
        QVERIFY2(f.reads() - filled <= 2, qPrintable(QStringLiteral("%1 reads").arg(f.reads() - filled)));
        QCOMPARE(cells.size(), stories);

        int withPreview = 0;
        for (int row = 0, n = 0; row < list.rowCount(); ++row) {
            if (list.isGroupRow(row))
                continue;
            const BookmarkCellValue& cell = cells.at(n++);
            const BookmarkCellValue one =
                BookmarksPanelViewController::cellValueForBookmark(list.bookmarkAtRow(row), Clock::now());
            QCOMPARE(cell.title, one.title);
            QCOMPARE(cell.site, one.site);
            QCOMPARE(cell.date, one.date);
            QCOMPARE(cell.preview, one.preview);
            QCOMPARE(cell.starred, one.starred);
            QCOMPARE(cell.read, one.read);
            withPreview += !cell.preview.isEmpty();
        }
        QCOMPARE(withPreview, stories - stories / 5);
        QCOMPARE(cells.first().site, QStringLiteral("Alpha & Co"));
    }

    // A smart folder lists the same articles in the same places as its feed does, less the ones it
    // does not match (here, the read ones), in every order.
    void smartFolderListsTheFeedsMatches_data() {
        QTest::addColumn<qint64>("groupIndex");
        QTest::addColumn<qint64>("sortIndex");
        QTest::newRow("by date, newest first") << qint64(2) << qint64(0);
        QTest::newRow("by date, oldest first") << qint64(2) << qint64(1);
        QTest::newRow("not grouped, by title") << qint64(0) << qint64(2);
    }
    void smartFolderListsTheFeedsMatches() {
        QFETCH(qint64, groupIndex);
        QFETCH(qint64, sortIndex);
        FillFixture f;
        SmartFolder* smart = f.smartFolder(f.account, QStringLiteral("Unread"));
        QVERIFY(smart->setPredicate(Predicate::parse(QStringLiteral("is_archived == NO"))));
        smart->setGroupIndex(groupIndex == 2 ? 3 : 1);
        smart->setSortIndex(sortIndex + 1);
        f.account->preferences()->setValueForKey(groupIndex, QStringLiteral("groupIndex"));
        f.account->preferences()->setValueForKey(sortIndex, QStringLiteral("sortIndex"));
        for (int i = 0; i < 120; ++i) {
            // Repeated titles and dates, so ties decide places too.
            FeedStory* s = f.story(QStringLiteral("Story %1").arg(i % 13), (qint64(i) * 7919) % 4000,
                                   QStringLiteral("Preview %1").arg(i));
            s->ManagedObject::setValueForKey(i % 3 == 0, QStringLiteral("is_archived"));
        }
        QVERIFY(f.save());
        smart->rearrangeContent();
        f.reopen();

        const auto articles = [&](ManagedObject* source) {
            BookmarksPanelViewController list(f.fresh.get());
            list.setSelectedFolder(source);
            QList<QPair<Bookmark*, QString>> out;
            for (int row = 0; row < list.rowCount(); ++row)
                if (Bookmark* b = list.bookmarkAtRow(row))
                    out.append({b, cellAt(list, row).preview});
            return out;
        };
        QList<QPair<Bookmark*, QString>> expected;
        for (const auto& article : articles(f.inFresh(f.feed)))
            if (!article.first->is_archived())
                expected.append(article);
        const QList<QPair<Bookmark*, QString>> shown = articles(f.inFresh(smart));
        QCOMPARE(expected.size(), 80);
        QCOMPARE(shown, expected);
    }

    // A long list reads no preview when it fills: a row shown reads the texts of the rows around
    // it in one go, so going through the whole list reads a few times, not once a row.
    void previewsReadAsRowsShow() {
        FillFixture f;
        const int stories = 1000;
        for (int i = 0; i < stories; ++i)
            f.story(QStringLiteral("S%1").arg(i), i, QStringLiteral("Preview %1").arg(i));
        f.reopen();
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(f.inFresh(f.feed));
        QCOMPARE(list.rowCount() - int(list.groupRows().size()), stories);
        const auto preview = [&](int row) { return cellAt(list, row).preview; };
        const auto expected = [&](int row) {
            return QStringLiteral("Preview ") + list.bookmarkAtRow(row)->title().mid(1);
        };
        int middle = list.rowCount() / 2;
        while (list.isGroupRow(middle))
            ++middle;
        quint64 before = f.reads();
        QCOMPARE(preview(middle), expected(middle));
        QVERIFY2(f.reads() - before <= 2, qPrintable(QStringLiteral("%1 reads").arg(f.reads() - before)));
        // Its neighbours came with it.
        before = f.reads();
        for (int row = middle - 20; row <= middle + 60; ++row)
            if (!list.isGroupRow(row))
                QCOMPARE(preview(row), expected(row));
        QCOMPARE(f.reads(), before);
        // The whole list, top to bottom.
        before = f.reads();
        for (int row = 0; row < list.rowCount(); ++row)
            if (!list.isGroupRow(row))
                QCOMPARE(preview(row), expected(row));
        QVERIFY2(f.reads() - before <= 2 * (stories / 100),
                 qPrintable(QStringLiteral("%1 reads").arg(f.reads() - before)));
    }

    // A search of the previews over a list whose bodies are not loaded reads them a batch at a time,
    // not one read per article, and finds the same articles either way.
    void searchReadsBodiesTogether_data() {
        QTest::addColumn<int>("searchIndex");
        QTest::newRow("any field") << 0;
        QTest::newRow("preview text") << 2;
    }
    void searchReadsBodiesTogether() {
        QFETCH(int, searchIndex);
        FillFixture f;
        const int stories = 300;
        for (int i = 0; i < stories; ++i)
            f.story(QStringLiteral("S%1").arg(i), i, QStringLiteral("Body %1 text").arg(i));
        f.reopen();
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(f.inFresh(f.feed));
        const quint64 before = f.reads();
        list.setIsFilteredBySearch(true);
        list.setSearchText(QStringLiteral("body 1"));
        list.switchSearchField(searchIndex);
        QVERIFY2(f.reads() - before < 10, qPrintable(QStringLiteral("%1 reads").arg(f.reads() - before)));
        QStringList found;
        for (int row = 0; row < list.rowCount(); ++row)
            if (Bookmark* b = list.bookmarkAtRow(row))
                found.append(b->title());
        found.sort();
        QStringList expected;
        for (int i = 0; i < stories; ++i)
            if (QString::number(i).startsWith(QLatin1Char('1')))
                expected.append(QStringLiteral("S%1").arg(i));
        expected.sort();
        QCOMPARE(found, expected);
    }

    // Articles leaving the list give back their previews' room; the ones that stay keep theirs.
    void previewsSurviveRemovals() {
        FillFixture f;
        QList<FeedStory*> stories;
        for (int i = 0; i < 240; ++i) {
            // Long previews, a few of them not ASCII, so the room given back is worth reusing.
            const QString preview =
                QStringLiteral("%1 %2 ").arg(i).arg(i % 7 == 0 ? QStringLiteral("é€") : QString()) +
                QString(1990, QChar(u'a' + i % 26));
            stories.append(f.story(QStringLiteral("S%1").arg(i), i, preview));
        }
        f.reopen();
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(f.inFresh(f.feed));
        for (int round = 0; round < 3; ++round) {
            // Each round some articles go and some change title (out and back in).
            for (int i = round; i < stories.size(); i += 3) {
                auto* b = static_cast<Bookmark*>(f.inFresh(stories.at(i)));
                if (i % 2 == 0)
                    f.fresh->deleteObject(b);
                else
                    b->setTitle(b->title() + QLatin1Char('x'));
            }
            list.refreshSections();
            int articles = 0;
            for (int row = 0; row < list.rowCount(); ++row) {
                Bookmark* b = list.bookmarkAtRow(row);
                if (!b)
                    continue;
                ++articles;
                const QString cell = cellAt(list, row).preview;
                const int index = b->title().mid(1).remove(QLatin1Char('x')).toInt();
                QCOMPARE(cell, stories.at(index)->preview_text().left(2000));
            }
            QCOMPARE(articles, int(stories.size()) - 40 * (round + 1));
        }
    }

    // A cell follows the article: marks at once, a changed body and title with the next update.
    void cellsFollowChanges() {
        FillFixture f;
        f.story(QStringLiteral("First"), 10, QStringLiteral("Old preview"));
        f.story(QStringLiteral("Second"), 20, QStringLiteral("Other"));
        f.reopen();
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(f.inFresh(f.feed));
        const int row = 1; // under the "Today" header
        const auto cell = [&] { return cellAt(list, row); };
        QCOMPARE(cell().title, QStringLiteral("First"));
        QCOMPARE(cell().preview, QStringLiteral("Old preview"));
        QVERIFY(!cell().read);

        Bookmark* first = list.bookmarkAtRow(row);
        first->setIs_archived(true);
        first->ManagedObject::setValueForKey(true, QStringLiteral("is_favorited"));
        QVERIFY(cell().read);
        QVERIFY(cell().starred);

        first->setPreview_text(QStringLiteral("New preview"));
        first->setTitle(QStringLiteral("Firsts"));
        list.refreshSections();
        QCOMPARE(list.bookmarkAtRow(row), first);
        QCOMPARE(cell().preview, QStringLiteral("New preview"));
        QCOMPARE(cell().title, QStringLiteral("Firsts"));
    }

    // Date sections are worked out for a few articles and inferred for the rest: every article must
    // still sit in the section of its own relative date, across clock changes, months and years.
    void everyArticleInItsDateSection() {
        FillFixture f;
        QList<FeedStory*> stories;
        qint64 minutes = 0;
        for (int i = 0; i < 700; ++i) {
            minutes += 7 + (qint64(i) * 7919) % 3001; // uneven steps, about three years in all
            stories.append(f.story(QStringLiteral("S%1").arg(i), minutes));
        }
        FeedStory* undated = f.story(QStringLiteral("undated"), 0);
        undated->ManagedObject::setValueForKey(QVariant(), QStringLiteral("date_added"));
        stories.append(undated);
        stories.append(f.story(QStringLiteral("future"), -3 * 24 * 60));
        f.reopen();
        BookmarksPanelViewController list(f.fresh.get());
        list.setSelectedFolder(f.inFresh(f.feed));
        QCOMPARE(list.rowCount() - int(list.tableSections().size()), int(stories.size()));
        QDateTime previous;
        for (int row = 0; row < list.rowCount(); ++row) {
            if (list.isGroupRow(row))
                continue;
            Bookmark* b = list.bookmarkAtRow(row);
            BookmarkSection* section = list.sectionForBookmark(b);
            QVERIFY(section);
            QCOMPARE(section->representedObject().toDateTime(), b->sectionDate());
            // Newest section first.
            const QDateTime date = section->representedObject().toDateTime();
            QVERIFY(!previous.isValid() || date <= previous);
            previous = date;
        }
    }

    // As the clock moves on, an incremental update moves the articles whose relative date changed
    // into their new sections, and only those: the list equals one built at the new time, in
    // either date order, whether a few articles cross a section's edge or whole sections go.
    void theClockMovesArticlesBetweenSections_data() {
        QTest::addColumn<qint64>("sortIndex");
        QTest::addColumn<qint64>("laterMinutes");
        for (qint64 sort : {0, 1})
            for (qint64 later : {7, 95, 23 * 60, 3 * 24 * 60 + 5, 45 * 24 * 60, 400 * 24 * 60})
                QTest::addRow("sort %lld, %lld minutes later", sort, later) << sort << later;
    }
    void theClockMovesArticlesBetweenSections() {
        QFETCH(qint64, sortIndex);
        QFETCH(qint64, laterMinutes);
        FillFixture f;
        f.account->preferences()->setValueForKey(sortIndex, QStringLiteral("sortIndex"));
        qint64 minutes = 0;
        for (int i = 0; i < 600; ++i) {
            minutes += 3 + (qint64(i) * 7919) % 1500; // uneven steps, over a year in all
            f.story(QStringLiteral("S%1").arg(i), minutes);
        }
        FeedStory* undated = f.story(QStringLiteral("undated"), 0);
        undated->ManagedObject::setValueForKey(QVariant(), QStringLiteral("date_added"));
        f.reopen();
        BookmarksPanelViewController list(f.fresh.get());
        const int observer = f.fresh->addObserver(ContextNotification::Name::ObjectsDidChange,
                                                  [&](const ContextNotification& n) { list.noteChangedBookmarks(n); });
        list.setSelectedFolder(f.inFresh(f.feed));
        const auto rows = [](const BookmarksPanelViewController& l) {
            QStringList out;
            for (int row = 0; row < l.rowCount(); ++row)
                out.append(l.isGroupRow(row) ? QStringLiteral("[%1]").arg(l.data(l.index(row, 0)).toString())
                                             : l.bookmarkAtRow(row)->title());
            return out;
        };
        const QStringList before = rows(list);

        Clock::setNow(fixedNow().addSecs(60 * laterMinutes));
        // Any change calls the incremental update.
        static_cast<Bookmark*>(f.fresh->objectWithID(undated->objectID()))->setTitle(QStringLiteral("undated!"));
        f.fresh->processPendingChanges();
        while (list.refreshChangedSections()) {
        }
        f.fresh->removeObserver(observer);
        BookmarksPanelViewController fresh(f.fresh.get());
        fresh.setSelectedFolder(f.inFresh(f.feed));
        QCOMPARE(rows(list), rows(fresh));
        if (laterMinutes > 60)
            QVERIFY(rows(list) != before);
    }
};

int main(int argc, char** argv) {
    // Central European rules, with both clock changes, whatever the machine's zone.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    QGuiApplication app(argc, argv);
    TestArticleListFill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_articlelistfill.moc"
