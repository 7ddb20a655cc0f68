#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedStory.h"
#include "LongFeed.h"
#include "SmartFolder.h"
#include "SyncWindowSupport.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QSemaphore>

namespace {

constexpr int LocalRSSType = 7;
constexpr int SmartFoldersType = 0;
constexpr int Feeds = 6;
constexpr int StoriesPerFeed = 50;

// A feed of the last two days' stories, all of them new and unread.
QByteArray feedDocument(int feed) {
    QByteArray out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " +
                     QByteArray::number(feed) + "</title><link>http://example.com/</link>";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < StoriesPerFeed; ++n) {
        const QByteArray link =
            "http://example.com/" + QByteArray::number(feed) + "/story/" + QByteArray::number(n);
        const QString date = QLocale::c().toString(now.addSecs(-600 * (n + 1)),
                                                   QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        out += "<item><title>Story " + QByteArray::number(feed) + "." + QByteArray::number(n) +
               "</title><link>" + link + "</link><guid>" + link + "</guid><pubDate>" + date.toUtf8() +
               "</pubDate><description>Text of the story.</description></item>";
    }
    return out + "</channel></rss>";
}

// Objects of the context with unsaved changes, but for `except`.
QStringList unsavedObjects(ManagedObjectContext* context, const ManagedObject* except = nullptr) {
    QStringList out;
    for (const QSet<ManagedObject*>& set :
         {context->insertedObjects(), context->updatedObjects(), context->deletedObjects()})
        for (ManagedObject* o : set)
            if (o != except)
                out.append(o->objectID().uriRepresentation() + QLatin1Char(' ') +
                           QStringList(o->changedValues().keys()).join(QLatin1Char('/')));
    return out;
}

} // namespace

// The built-in account's refresh in the running program, a smart folder shown in the article list:
// what the sync stores reaches the window without leaving unsaved changes in its context; and its
// first request leaves while a long list is still being placed.
class TestRefreshWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A long source's rows are placed a pass at a time on the window's thread; Sync pressed between
    // two passes sends its first request without waiting for the next one. The window's thread is
    // held until the request has come: neither a pass nor anything the sync might ask of that
    // thread runs meanwhile.
    void firstRequestLeavesWhileTheListIsPlaced() {
        QSemaphore requested;
        FakeHttpServer server;
        server.route("GET", QStringLiteral("/feed/0.xml"), [&requested](const FakeHttpRequest&) {
            requested.release();
            return FakeHttpReply::text(feedDocument(0), "application/rss+xml");
        });
        BookmarksPanelViewController::setLoadInPasses(1, 3);
        const auto restore = qScopeGuard([] {
            BookmarksPanelViewController::setLoadInPasses(
                BookmarksPanelViewController::DefaultLoadFromArticles, 0);
        });

        SyncWindow program;
        constexpr int Stories = 300;
        Feed* feed =
            seedLongFeed(program.context(), server.url(QStringLiteral("/feed/0.xml")).toString(), Stories);
        QVERIFY(feed);
        QVERIFY(program.start());
        QVERIFY(program.clickRowOf(feed));
        BookmarksPanelViewController* list = program.list();
        QVERIFY(list->hasPendingChanges());
        const int placed = list->rowCount();

        QVERIFY(program.choose(QStringLiteral("File"), SyncWindow::SyncTag));
        QVERIFY(requested.tryAcquire(1, SyncWindow::Wait));
        QCOMPARE(list->rowCount(), placed);
        QVERIFY(list->hasPendingChanges());
        // The refresh then ends and the list is whole.
        QVERIFY(QTest::qWaitFor([&] { return !program.controller->syncManager()->isSyncing(); },
                                SyncWindow::Wait));
        QTRY_VERIFY_WITH_TIMEOUT(!list->hasPendingChanges(), SyncWindow::Wait);
        QCOMPARE(program.listed().size(), Stories + StoriesPerFeed);
    }

    void refreshLeavesWindowContextClean_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("listed");
        QTest::newRow("RSS News") << QStringLiteral("RSS News") << Feeds * StoriesPerFeed;
        QTest::newRow("RSS Starred") << QStringLiteral("RSS Starred") << 0;
    }

    void refreshLeavesWindowContextClean() {
        QFETCH(QString, shown);
        QFETCH(int, listed);
        FakeHttpServer server;
        for (int i = 0; i < Feeds; ++i)
            server.route("GET", QStringLiteral("/feed/%1.xml").arg(i),
                         FakeHttpReply::text(feedDocument(i), "application/rss+xml"));

        SyncWindow program;
        ManagedObjectContext* context = program.context();
        Account* account = nullptr;
        for (int type : {SmartFoldersType, LocalRSSType}) {
            account = context->insertNewObject<Account>(Account::EntityName);
            account->setServiceType(type);
            account->setTitle(type == LocalRSSType ? QStringLiteral("Feeds")
                                                   : QStringLiteral("Smart Folders"));
            account->setPos(type == LocalRSSType ? 1 : -99);
        }
        QVERIFY(context->save());
        QVERIFY(program.start());

        FetchRequest byTitle(SmartFolder::EntityName);
        byTitle.setPredicate(Predicate::parse(QStringLiteral("title == %@"), {shown}));
        const QList<ManagedObject*> found = context->executeFetchRequest(byTitle);
        QCOMPARE(found.size(), 1);
        auto* folder = dynamic_cast<SmartFolder*>(found.first());
        QVERIFY(program.clickRowOf(folder));
        QVERIFY(program.page());

        QTemporaryDir opmlDir;
        QFile opml(opmlDir.filePath(QStringLiteral("feeds.opml")));
        QVERIFY(opml.open(QIODevice::WriteOnly));
        opml.write("<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>Feeds</title></head><body>");
        for (int i = 0; i < Feeds; ++i)
            opml.write("<outline type=\"rss\" text=\"Feed " + QByteArray::number(i) + "\" xmlUrl=\"" +
                       server.url(QStringLiteral("/feed/%1.xml").arg(i)).toString().toUtf8() + "\"/>");
        opml.write("</body></opml>");
        opml.close();
        // The import is saved before the refresh starts; from then on, whatever the refresh leaves
        // unsaved in the window's context, at any of its changes. The sync's own record on the
        // account (its last sync) comes from the sync's context and is saved with it at once.
        program.controller->importOPMLFromURL(QUrl::fromLocalFile(opml.fileName()));
        QVERIFY(QTest::qWaitFor([&] { return program.controller->syncManager()->isSyncing(); },
                                SyncWindow::Wait));
        QVERIFY2(!context->hasChanges(), qPrintable(unsavedObjects(context).join(QStringLiteral(", "))));
        QStringList leftUnsaved;
        const int token = context->addObserver(ContextNotification::Name::ObjectsDidChange,
                                               [&](const ContextNotification&) {
                                                   if (leftUnsaved.isEmpty())
                                                       leftUnsaved = unsavedObjects(context, account);
                                               });

        const qint64 total = Feeds * StoriesPerFeed;
        FetchRequest stories(FeedStory::EntityName);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !program.controller->syncManager()->isSyncing() &&
                       context->countForFetchRequest(stories) == total;
            },
            SyncWindow::Wait));
        QCoreApplication::processEvents();
        context->removeObserver(token);

        QVERIFY2(leftUnsaved.isEmpty(), qPrintable(leftUnsaved.mid(0, 5).join(QStringLiteral(", "))));
        QVERIFY2(!context->hasChanges(),
                 qPrintable(unsavedObjects(context).mid(0, 5).join(QStringLiteral(", "))));

        // The shown folder's count and list, and each feed's count, as the store holds them.
        QTRY_COMPARE(program.countShown(folder), qint64(listed));
        QTRY_COMPARE(program.listed().size(), listed);
        FetchRequest feeds(Feed::EntityName);
        feeds.setIncludesSubentities(false);
        const QList<ManagedObject*> subscribed = context->executeFetchRequest(feeds);
        QCOMPARE(subscribed.size(), Feeds);
        for (ManagedObject* feed : subscribed)
            QCOMPARE(program.countShown(feed), qint64(StoriesPerFeed));
        // The folder's members as stored: what a later start counts.
        FetchRequest members(FeedStory::EntityName);
        members.setPredicate(Predicate::parse(QStringLiteral("ANY folders == %@"), {kvc::wrap(folder)}));
        QCOMPARE(context->countForFetchRequest(members), qint64(listed));
    }
};

SYNCWINDOW_TEST_MAIN(TestRefreshWindow)
#include "tst_refreshwindow.moc"
