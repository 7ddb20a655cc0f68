#include "Bookmark.h"
#include "BookmarkActions.h"
#include "FakeFever.h"
#include "FakePinboardServer.h"
#include "FakePocketServer.h"
#include "FeverService.h"
#include "ModelFixture.h"
#include "OfflineOperationQueue.h"
#include "PinboardService.h"
#include "PocketService.h"
#include "QVFeverClient.h"
#include "QVPinboardClient.h"
#include "QVPocketClient.h"
#include "ServiceFactory.h"
#include "SyncTestSupport.h"

#include <QtTest>

// Changes made while the machine counts as online but the service cannot be reached: a feed
// service (Fever), a read-later service (Pocket) and a bookmark service (Pinboard). The change is
// queued as if offline and the next sync carries it to the server; a refusal by the server itself
// is shown and nothing is queued.
namespace {

// Where the services' clients made from now on send their calls.
struct Target {
    QUrl base;
};

template <class S> class SwitchedService : public S {
public:
    SwitchedService(Account* account, std::shared_ptr<Target> target)
        : S(account), m_target(std::move(target)) {}

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;

private:
    std::shared_ptr<Target> m_target;
};

template <> std::shared_ptr<AFHTTPClient> SwitchedService<FeverService>::makeApiClient(Error*) {
    return std::make_shared<QVFeverClient>(m_target->base.resolved(QUrl(FakeFever::EndpointPath)),
                                           QStringLiteral("u"), QStringLiteral("p"));
}
template <> std::shared_ptr<AFHTTPClient> SwitchedService<PocketService>::makeApiClient(Error*) {
    return QVPocketClient::initWithConsumerKeyAccessToken(m_target->base, FakePocketServer::ConsumerKey,
                                                          FakePocketServer::AccessToken);
}
template <> std::shared_ptr<AFHTTPClient> SwitchedService<PinboardService>::makeApiClient(Error*) {
    return QVPinboardClient::initWithUsernameApiToken(m_target->base, FakePinboardServer::Username,
                                                      FakePinboardServer::Token);
}

enum Kind { FeedKind = 8, ReadLaterKind = 2, BookmarkKind = 4 };

// One account of the kind on its fake, with two articles the server holds: "A" unread and "B"
// starred (Fever, Pocket) or kept (Pinboard). The change reads A and unstars (or deletes) B.
struct Fixture : ModelFixture {
    Kind kind;
    FakeFever fever{QStringLiteral("u"), QStringLiteral("p")};
    FakePocketServer pocket;
    FakePinboardServer pinboard;
    std::shared_ptr<Target> target = std::make_shared<Target>();
    Account* account = nullptr;
    Bookmark* a = nullptr;
    Bookmark* b = nullptr;

    explicit Fixture(Kind k) : kind(k) {
        BookmarkActions::setReachabilityCheck([] { return true; }); // the machine is online
        Account::setServiceFactory([target = target](Account* account) -> std::unique_ptr<Service> {
            switch (account->serviceType()) {
            case FeedKind:
                return std::make_unique<SwitchedService<FeverService>>(account, target);
            case ReadLaterKind:
                return std::make_unique<SwitchedService<PocketService>>(account, target);
            case BookmarkKind:
                return std::make_unique<SwitchedService<PinboardService>>(account, target);
            default:
                return ServiceFactory::createServiceForAccount(account);
            }
        });
        pocket.clear();
        if (kind == FeedKind) {
            fever.addFeed(11, QStringLiteral("Tech"));
            for (qint64 id : {1, 2}) {
                FakeFever::Item item;
                item.id = id;
                item.feedId = 11;
                item.saved = id == 2;
                fever.addItem(item);
            }
        } else if (kind == ReadLaterKind) {
            for (const char* id : {"1", "2"}) {
                FakePocketServer::Item item;
                item.id = QString::fromLatin1(id);
                item.url = QStringLiteral("http://example.org/") + item.id;
                item.favorite = item.id == QLatin1String("2");
                pocket.putItem(item);
            }
        } else {
            for (const char* id : {"1", "2"})
                pinboard.addPost({{QStringLiteral("href"), QStringLiteral("http://example.org/%1").arg(id)}});
        }
        account = ModelFixture::account(kind, QStringLiteral("u"));
        a = bookmark(QStringLiteral("1"));
        b = bookmark(QStringLiteral("2"));
        b->setIs_favorited(kind != BookmarkKind);
        main->save();
    }
    ~Fixture() {
        BookmarkActions::setReachabilityCheck({});
        ServiceFactory::registerWithAccounts();
    }

    FakeService& fake() {
        if (kind == FeedKind)
            return fever;
        if (kind == ReadLaterKind)
            return pocket;
        return pinboard;
    }
    // The fake's route the changes use, for a refusal.
    QString changePath() const {
        if (kind == FeedKind)
            return FakeFever::EndpointPath;
        if (kind == ReadLaterKind)
            return QStringLiteral("/v3/send");
        return QStringLiteral("/v1/posts/add");
    }
    Bookmark* bookmark(const QString& id) {
        auto* made = main->insertNewObject<Bookmark>(Bookmark::EntityName);
        made->setBookmark_id(id);
        made->setUrl(QStringLiteral("http://example.org/") + id);
        made->setTitle(id);
        made->setToOne(QStringLiteral("account"), account);
        return made;
    }

    // A read, and B unstarred (deleted on the bookmark service), as the window asks; each error.
    QList<Error> change() {
        auto errors = std::make_shared<QList<Error>>();
        auto record = [errors](const Error& error) { errors->append(error); };
        BookmarkActions::markBookmarks({a}, account, true, record);
        if (kind == BookmarkKind)
            BookmarkActions::deleteBookmarkWithId(b->url(), account, record);
        else
            BookmarkActions::markBookmarkFavorited(b, false, record);
        return QTest::qWaitFor([&] { return errors->size() == 2; }, 30000) ? *errors : QList<Error>();
    }
    // The first step of every service sync: the queued changes go out.
    bool sync() {
        auto op = std::make_shared<ScriptedSyncOperation>(account, [](ScriptedSyncOperation& o) {
            if (o.setupManagedObjectContext())
                OfflineOperationQueue::processOfflineOperations(o.account());
            o.saveContext();
            o.completeOperation();
        });
        OperationQueue queue;
        return runToEnd(op, queue);
    }
    // Whether the server holds A read and B unstarred (or deleted).
    bool serverHoldsChange() const {
        if (kind == FeedKind)
            return fever.item(1).read && !fever.item(2).saved;
        if (kind == ReadLaterKind)
            return pocket.item(QStringLiteral("1")).value_or(FakePocketServer::Item()).status == 1 &&
                   !pocket.item(QStringLiteral("2")).value_or(FakePocketServer::Item()).favorite;
        const auto post = pinboard.post(QStringLiteral("http://example.org/1"));
        return post && post->value(QStringLiteral("toread")) == QLatin1String("no") &&
               !pinboard.post(QStringLiteral("http://example.org/2"));
    }
    int queued() const { return int(account->toManyCount(QStringLiteral("offlineOperations"))); }
};

} // namespace

class TestUnreachedChanges : public QObject {
    Q_OBJECT
private slots:
    void kinds_data();
    void changeWhileServerDownReachesItAtNextSync_data() { kinds_data(); }
    void changeWhileServerDownReachesItAtNextSync();
    void refusalIsShownAndDropped_data() { kinds_data(); }
    void refusalIsShownAndDropped();
};

void TestUnreachedChanges::kinds_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("feed service (Fever)") << int(FeedKind);
    QTest::newRow("read-later (Pocket)") << int(ReadLaterKind);
    QTest::newRow("bookmarks (Pinboard)") << int(BookmarkKind);
}

// Server down (nothing listens), change, server back, sync: the server holds the change.
void TestUnreachedChanges::changeWhileServerDownReachesItAtNextSync() {
    QFETCH(int, kind);
    Fixture f{Kind(kind)};
    f.target->base = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(FakeHttpServer::closedPort()));
    const QList<Error> errors = f.change();
    QCOMPARE(errors.size(), 2);
    QVERIFY2(!errors[0] && !errors[1],
             qPrintable(errors[0].debugDescription() + errors[1].debugDescription()));
    QCOMPARE(f.queued(), 2);
    QVERIFY(!f.serverHoldsChange());

    f.target->base = f.fake().url();
    QVERIFY(f.sync());
    QVERIFY(f.serverHoldsChange());
    QCOMPARE(f.queued(), 0);
}

// The server answers and refuses the change: the error is shown, nothing is queued to send again.
void TestUnreachedChanges::refusalIsShownAndDropped() {
    QFETCH(int, kind);
    Fixture f{Kind(kind)};
    f.target->base = f.fake().url();
    f.fake().failRoute("*", f.changePath(),
                       FakeHttpReply::status(403, "Forbidden").withHeader("X-Error", "Refused"));
    if (kind == BookmarkKind)
        f.fake().failRoute("*", QStringLiteral("/v1/posts/delete"), FakeHttpReply::status(403, "Forbidden"));
    const QList<Error> errors = f.change();
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors[0] && errors[1]);
    QVERIFY(!BookmarkActions::isUnreachableError(errors[0]));
    QCOMPARE(f.queued(), 0);
}

QTEST_GUILESS_MAIN(TestUnreachedChanges)
#include "tst_unreachedchanges.moc"
