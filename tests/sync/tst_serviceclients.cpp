/*
 * Runs each service client against an in-process fake server and checks the requests that reach
 * it, the service's state afterwards and the local store. A harness starts the fake and writes its
 * address to the settings, or later to the account; the test then stores credentials, saves the
 * account and asks it for its client or service object. Calls are asynchronous, so completion
 * waiters collect results and count how often each callback ran. Two summary functions flatten the
 * remote and local state into text that data rows can spell out. The same executable also serves
 * as a child process for the test that runs without a keyring.
 */
#include "CompletionWaiter.h"
#include "FakeFeedWrangler.h"
#include "FakeFeedbin.h"
#include "FakeFeedly.h"
#include "FakeFever.h"
#include "FakeInstapaperServer.h"
#include "FakeNewsBlur.h"
#include "FakePinboardServer.h"
#include "FakePocketServer.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "KeyringProcess.h"
#include "ModelFixture.h"
#include "QVFeedWranglerClient.h"
#include "QVFeedbinClient.h"
#include "QVFeedlyClient.h"
#include "QVFeverClient.h"
#include "QVInstapaperClient.h"
#include "QVNewsBlurClient.h"
#include "QVPinboardClient.h"
#include "QVPocketClient.h"
#include "Service.h"
#include "TestServices.h"

#include <QCryptographicHash>
#include <QtTest>
#include <cstdio>

namespace {

using Done = CompletionWaiter<QVariant, Error>;
using Call = std::function<void(AFHTTPClient* client, const QVariant& argument, Done& done)>;

// Looks in the URL query first and falls back to the form body, so callers need not know whether a
// client sent the value by GET or POST. A name found in neither place gives an empty string.
QString parameter(const FakeHttpRequest& request, const QString& name) {
    return request.query.hasQueryItem(name) ? request.query.queryItemValue(name, QUrl::FullyDecoded)
                                            : request.form().queryItemValue(name, QUrl::FullyDecoded);
}

// The defaults object takes the value before the key, the reverse of this helper's order. Harness
// constructors write the fakes' addresses through it, so a harness has to exist before the account
// makes its client.
void setSetting(const QString& key, const QString& value) {
    UserDefaults::standardUserDefaults().setObject(value, key);
}

// One service with a client: its fake, the settings pointing the client there, the account's
// stored credentials and a call whose first request shows the credential under test.
class Harness {
public:
    // harnessFor() hands out concrete harnesses as Harness pointers, so deleting one through the
    // base must also stop its fake.
    virtual ~Harness() = default;
    virtual QString username() const = 0;
    // The one credential the fake accepts. Tests also store other strings on purpose, to see which
    // value a client sends.
    virtual QString goodCredential() const = 0;
    // Writes the credentials, `credential` being the one the requests show.
    virtual void store(Account* account, const QString& credential) = 0;
    // Starts the request and returns; the result arrives in `done`, which must stay alive until
    // then. Implementations downcast the client without a check, so it has to come from an account
    // of the harness's own service.
    virtual void call(AFHTTPClient* client, Done& done) = 0;
    // The credential as the request carried it, and as it should carry `credential`.
    virtual QString sent(const FakeHttpRequest& request) const = 0;
    // The default suits a service that sends the stored value as it is, as Feed Wrangler does in
    // access_token. The other harnesses override it to add the user name, a scheme, a consumer key
    // or a hash.
    virtual QString expected(const QString& credential) const { return credential; }
    virtual QList<FakeHttpRequest> requests() const = 0;
    // Lets a test use first() again for the first request of a second client.
    virtual void clearRequests() = 0;
};

// Owns the fake by value. As a base class it is complete before a derived constructor's body runs,
// which is why those bodies can already ask the fake for its address.
template <class Fake> class FakeHarness : public Harness {
public:
    // Passes the arguments on to the fake's constructor; with none, the fake is
    // default-constructed.
    template <class... A> explicit FakeHarness(A&&... args) : fake(std::forward<A>(args)...) {}
    // The cast supplies a non-const fake inside a const method. The list is returned by value, so
    // it is a snapshot that later traffic does not extend.
    QList<FakeHttpRequest> requests() const override { return const_cast<Fake&>(fake).server().requests(); }
    void clearRequests() override { fake.server().clearRequests(); }
    // Public so that tests holding the concrete harness can seed the fake's data, make routes fail
    // and read its state.
    Fake fake;
};

class FeedbinHarness : public FakeHarness<FakeFeedbin> {
public:
    // The two literals repeat username() and goodCredential(), which cannot be called before the
    // base is constructed. They must be changed together, or the fake refuses the credential the
    // tests regard as good.
    FeedbinHarness() : FakeHarness("feedbin-reader", "pw-1") {
        setSetting(QVFeedbinClient::EndpointKey, fake.url("/").toString());
    }
    QString username() const override { return "feedbin-reader"; }
    QString goodCredential() const override { return "pw-1"; }
    // QVERIFY returns only from the function it stands in: a failure here is recorded and ends
    // store(), while the calling test goes on to its next line.
    void store(Account* a, const QString& c) override { QVERIFY(a->setTokenSecret(c)); }
    void call(AFHTTPClient* client, Done& done) override {
        static_cast<QVFeedbinClient*>(client)->authenticate(done.callback());
    }
    QString sent(const FakeHttpRequest& r) const override {
        return QString::fromLatin1(r.header("Authorization"));
    }
    // HTTP Basic authentication: the name and password are joined with a colon, here
    // "feedbin-reader:pw-1", and the UTF-8 bytes are Base64-encoded after the scheme name.
    QString expected(const QString& c) const override {
        return "Basic " + QString::fromLatin1((username() + ':' + c).toUtf8().toBase64());
    }
};

// Given both to the fake and to the client's setting, so the two sides agree on it.
const QString FeedlySecret = QStringLiteral("QWX7PL3RZ9NKTV4MBYCS2HDJ");

class FeedlyHarness : public FakeHarness<FakeFeedly> {
public:
    FeedlyHarness() : FakeHarness(QVFeedlyClient::ClientId, FeedlySecret, QVFeedlyClient::redirectURL()) {
        setSetting(QVFeedlyClient::EndpointKey, fake.url("/").toString());
        setSetting(QVFeedlyClient::ClientSecretKey, FeedlySecret);
        // The entry that call() marks as read; the two ids have to match.
        fake.addEntry({"e1"});
        // The token is issued once, so goodCredential() keeps returning the same string, one the
        // fake knows.
        m_token = fake.issueAccessToken();
    }
    QString username() const override { return "reader@example.com"; }
    QString goodCredential() const override { return m_token; }
    // Three values are stored, but only the access token varies with the argument. The refresh
    // token is the fake's own in each case, so an account with a bad access token can still renew
    // it.
    void store(Account* a, const QString& c) override {
        QVERIFY(a->setTokenSecret(c));
        QVERIFY(a->setToken(FakeFeedly::RefreshToken));
        // Twenty days ahead, so the date alone gives no reason to renew; a renewal then has to
        // come from the service refusing the token.
        a->setToken_expire(QDateTime::currentDateTimeUtc().addDays(20));
    }
    void call(AFHTTPClient* client, Done& done) override {
        static_cast<QVFeedlyClient*>(client)->markStoriesReaded({"e1"}, done.callback());
    }
    // The first request is the token check with the stored token.
    QString sent(const FakeHttpRequest& r) const override {
        return QString::fromLatin1(r.header("Authorization"));
    }
    QString expected(const QString& c) const override { return "OAuth " + c; }

private:
    QString m_token;
};

class FeedWranglerHarness : public FakeHarness<FakeFeedWrangler> {
public:
    FeedWranglerHarness()
        : FakeHarness("wrangler@example.com", "pw", QVFeedWranglerClient::defaultClientKey()) {
        setSetting(QVFeedWranglerClient::EndpointKey, fake.url("/").toString());
        // Item 7 belongs to feed 500 and is the one call() marks as read.
        fake.addItem({7, 500, "Item"});
    }
    QString username() const override { return "wrangler@example.com"; }
    // The account stores the access token, not the password "pw" that the fake was built with.
    QString goodCredential() const override { return FakeFeedWrangler::AccessToken; }
    void store(Account* a, const QString& c) override { QVERIFY(a->setTokenSecret(c)); }
    void call(AFHTTPClient* client, Done& done) override {
        static_cast<QVFeedWranglerClient*>(client)->_markStoryAsRead(7, done.callback());
    }
    QString sent(const FakeHttpRequest& r) const override { return parameter(r, "access_token"); }
};

class NewsBlurHarness : public FakeHarness<FakeNewsBlur> {
public:
    NewsBlurHarness() {
        setSetting(QVNewsBlurClient::EndpointKey, fake.url("/").toString());
        // Virtual calls in a constructor stop at the class being constructed, which is the class
        // that defines both methods here. Neither reads a member, so they work this early.
        fake.addAccount(username(), goodCredential());
    }
    QString username() const override { return "blurry"; }
    QString goodCredential() const override { return "nb pass"; }
    void store(Account* a, const QString& c) override { QVERIFY(a->setTokenSecret(c)); }
    void call(AFHTTPClient* client, Done& done) override {
        static_cast<QVNewsBlurClient*>(client)->login(done.callback());
    }
    // Both login fields go into one string, "blurry|nb pass" for the good credential, so one
    // comparison catches a wrong name as well as a wrong password.
    QString sent(const FakeHttpRequest& r) const override {
        return parameter(r, "username") + '|' + parameter(r, "password");
    }
    QString expected(const QString& c) const override { return username() + '|' + c; }
};

class FeverHarness : public FakeHarness<FakeFever> {
public:
    FeverHarness() : FakeHarness("fever-reader", "fv-pass") {}
    QString username() const override { return "fever-reader"; }
    QString goodCredential() const override { return "fv-pass"; }
    void store(Account* a, const QString& c) override {
        // The server address is part of the account here, not a setting. It is therefore written
        // with the credentials, and an account that skipped store() would not point at the fake.
        a->setApi_endpoint(fake.endpoint().toString());
        QVERIFY(a->setTokenSecret(c));
    }
    void call(AFHTTPClient* client, Done& done) override {
        static_cast<QVFeverClient*>(client)->login(done.callback());
    }
    // The path is included so that the comparison also proves the client used the endpoint stored
    // in the account.
    QString sent(const FakeHttpRequest& r) const override {
        return r.path + ' ' + r.form().queryItemValue("api_key");
    }
    // The key is the MD5 of "name:password" as 32 lower-case hex digits, so the password itself is
    // not what the request carries. For the good credential the hashed text is
    // "fever-reader:fv-pass".
    QString expected(const QString& c) const override {
        return FakeFever::EndpointPath + ' ' +
               QString::fromLatin1(
                   QCryptographicHash::hash((username() + ':' + c).toUtf8(), QCryptographicHash::Md5)
                       .toHex());
    }
};

// The request shows the access token; the token secret signs it (the fake refuses a bad one).
class InstapaperHarness : public FakeHarness<FakeInstapaperServer> {
public:
    InstapaperHarness() {
        setSetting("InstapaperBaseURL", fake.baseURL().toString());
        setSetting("InstapaperConsumerKey", FakeInstapaperServer::ConsumerKey);
        setSetting("InstapaperConsumerSecret", FakeInstapaperServer::ConsumerSecret);
    }
    QString username() const override { return FakeInstapaperServer::Username; }
    QString goodCredential() const override { return FakeInstapaperServer::tokenFor(username()); }
    // Only the token follows the argument. The token secret is the right one for the user in each
    // case, so a changed credential shows up in oauth_token.
    void store(Account* a, const QString& c) override {
        QVERIFY(a->setToken(c));
        QVERIFY(a->setTokenSecret(FakeInstapaperServer::tokenSecretFor(username())));
    }
    void call(AFHTTPClient* client, Done& done) override {
        static_cast<QVInstapaperClient*>(client)->verifyCredentials(done.callback());
    }
    // The values are in the OAuth Authorization header, not in the query or form, so they are
    // parsed from there. The consumer key is included to show that the client took it from the
    // setting.
    QString sent(const FakeHttpRequest& r) const override {
        const auto oauth = FakeInstapaperServer::parseAuthorization(r.header("Authorization"));
        return oauth.value("oauth_consumer_key") + '|' + oauth.value("oauth_token");
    }
    QString expected(const QString& c) const override { return FakeInstapaperServer::ConsumerKey + '|' + c; }
};

class PocketHarness : public FakeHarness<FakePocketServer> {
public:
    PocketHarness() {
        setSetting("PocketBaseURL", fake.baseURL().toString());
        setSetting("PocketConsumerKey", FakePocketServer::ConsumerKey);
    }
    QString username() const override { return FakePocketServer::Username; }
    QString goodCredential() const override { return FakePocketServer::AccessToken; }
    void store(Account* a, const QString& c) override { QVERIFY(a->setTokenSecret(c)); }
    void call(AFHTTPClient* client, Done& done) override {
        static_cast<QVPocketClient*>(client)->addBookmarkWithUrl("http://example.org/a", QString(), QString(),
                                                                 done.callback());
    }
    // Both keys are read from the request body through the fake's own parser, which is why
    // parameter() is not used.
    QString sent(const FakeHttpRequest& r) const override {
        const QVariantMap body = FakePocketServer::body(r);
        return body.value("consumer_key").toString() + '|' + body.value("access_token").toString();
    }
    QString expected(const QString& c) const override { return FakePocketServer::ConsumerKey + '|' + c; }
};

class PinboardHarness : public FakeHarness<FakePinboardServer> {
public:
    PinboardHarness() { setSetting("PinboardBaseURL", fake.baseURL().toString()); }
    QString username() const override { return FakePinboardServer::Username; }
    QString goodCredential() const override { return FakePinboardServer::Token; }
    void store(Account* a, const QString& c) override { QVERIFY(a->setTokenSecret(c)); }
    void call(AFHTTPClient* client, Done& done) override {
        static_cast<QVPinboardClient*>(client)->addBookmarkWithUrl("http://example.org/a", "A", "", QString(),
                                                                   false, false, done.callback());
    }
    QString sent(const FakeHttpRequest& r) const override { return parameter(r, "auth_token"); }
    // The account keeps the token alone; the request has to carry it as "name:token".
    QString expected(const QString& c) const override { return username() + ':' + c; }
};

// The numbers are the account types that the tests also pass when they create the account.
// Building a harness writes settings as a side effect. A type with no case gives null, which
// callers dereference unchecked, so a data row for a new type needs a case here first.
std::unique_ptr<Harness> harnessFor(int type) {
    switch (type) {
    case 1:
        return std::make_unique<InstapaperHarness>();
    case 2:
        return std::make_unique<PocketHarness>();
    case 4:
        return std::make_unique<PinboardHarness>();
    case 6:
        return std::make_unique<NewsBlurHarness>();
    case 8:
        return std::make_unique<FeverHarness>();
    case 9:
        return std::make_unique<FeedWranglerHarness>();
    case 10:
        return std::make_unique<FeedbinHarness>();
    case 11:
        return std::make_unique<FeedlyHarness>();
    }
    return nullptr;
}

// These ids are used on both sides: as the ids of the fake's subscription and categories, and as
// the folder_id or ext_id of the local objects. That is what lets an edit made here find its
// counterpart on the service.
const QString FeedlyFeed = QStringLiteral("feed/http://example.org/feed");
const QString FeedlyOld = QStringLiteral("user/u-42/category/old");
const QString FeedlyTech = QStringLiteral("user/u-42/category/tech");

// What the service holds, in a line: folders with their feed ids, or the subscriptions.
QString fakeSummary(Harness* h) {
    QStringList parts;
    // The concrete harness type selects the format. A harness with no branch here gives an empty
    // string.
    if (auto* feedbin = dynamic_cast<FeedbinHarness*>(h)) {
        for (const auto& [feedId, name] : feedbin->fake.taggings())
            parts << QStringLiteral("%1:%2").arg(feedId).arg(name);
        // Sorted as text, so "1004:Tech" comes before "77:Old". The count is appended after
        // sorting and therefore stays last.
        parts.sort();
        parts << QStringLiteral("subscriptions=%1").arg(feedbin->fake.subscriptionIds().size());
    } else if (auto* newsblur = dynamic_cast<NewsBlurHarness*>(h)) {
        const auto folders = newsblur->fake.folders();
        // An empty folder still gets an entry, such as "Old=", and feeds outside folders sit under
        // the empty name, as in "=901,77". The ids keep the fake's order, so a feed moved into
        // Tech after 88 reads "Tech=88,77".
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            QStringList ids;
            for (qint64 id : it.value())
                ids << QString::number(id);
            parts << it.key() + '=' + ids.join(',');
        }
    } else if (auto* wrangler = dynamic_cast<FeedWranglerHarness*>(h)) {
        for (qint64 id : wrangler->fake.feedIds())
            parts << QString::number(id);
    } else if (auto* feedly = dynamic_cast<FeedlyHarness*>(h)) {
        for (const FakeFeedly::Subscription& sub : feedly->fake.subscriptions()) {
            QStringList labels;
            // The label stored with the subscription is shown, not the category's current name.
            // After a rename the two can differ: the feed still reads "[Old]" while the category
            // list says "Renamed".
            for (const auto& [id, label] : sub.categories)
                labels << label;
            parts << sub.id + '[' + labels.join(',') + ']';
        }
        // The category names are listed separately because a category without feeds would
        // otherwise not appear.
        parts << feedly->fake.categories().values();
    }
    return parts.join(' ');
}

// The account's feed folders by title, and its feeds as "<service id>@<folder titles>".
QStringList localSummary(ModelFixture& f, Account* a) {
    QStringList rows;
    // Fetching folders also returns feeds, so the loop tells them apart by class and formats each
    // kind its own way.
    FetchRequest request(FeedFolder::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(a)}));
    for (ManagedObject* o : f.main->executeFetchRequest(request)) {
        if (auto* feed = dynamic_cast<Feed*>(o)) {
            // A feed outside folders yields an empty list and so a row that ends at the sign, such
            // as "77@".
            QStringList folders;
            for (ManagedObject* folder : feed->toMany("feedFolders"))
                folders << folder->valueForKey("title").toString();
            rows << feed->folder_id() + '@' + folders.join(',');
        } else {
            rows << QStringLiteral("folder ") + o->valueForKey("title").toString();
        }
    }
    // The fetch asks for no order, so the rows are sorted to make them comparable. Expected lists
    // must be written in the same text order: "1004@Tech", "77@Old", "folder Old", "folder Tech".
    rows.sort();
    return rows;
}

// Removes the account and, with it, its keyring items.
void dropAccount(ModelFixture& f, Account* a) {
    f.main->deleteObject(a);
    QVERIFY(f.main->save());
}

} // namespace

// Qt Test finds a slot's rows by its name plus "_data", so the two have to be renamed together.
// Each row builds its own fixture and harness, and thus starts with fresh data on both sides.
class TestServiceClients : public QObject {
    Q_OBJECT
private slots:
    void clientMadeOnceFromStoredCredentials_data();
    void clientMadeOnceFromStoredCredentials();
    void feedlyRenewalReachesAccount_data();
    void feedlyRenewalReachesAccount();
    void newsBlurDeleteFolder_data();
    void newsBlurDeleteFolder();
    void feedOperationsReachService_data();
    void feedOperationsReachService();
    void bookmarkAddedOnService_data();
    void bookmarkAddedOnService();
    void unreadableKeyringLeavesNoClient();
    void resetKeepsQueuedRequests_data();
    void resetKeepsQueuedRequests();
};

void TestServiceClients::clientMadeOnceFromStoredCredentials_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("clientClass");
    // The limit on requests the client's queue runs at once. With 1 they go out strictly one after
    // another.
    QTest::addColumn<int>("width");
    QTest::newRow("instapaper") << 1 << "QVInstapaperClient" << 5;
    QTest::newRow("pocket") << 2 << "QVPocketClient" << 5;
    QTest::newRow("pinboard") << 4 << "QVPinboardClient" << 1;
    QTest::newRow("newsblur") << 6 << "QVNewsBlurClient" << 1;
    QTest::newRow("fever") << 8 << "QVFeverClient" << 1;
    QTest::newRow("feed wrangler") << 9 << "QVFeedWranglerClient" << 1;
    QTest::newRow("feedbin") << 10 << "QVFeedbinClient" << 1;
    QTest::newRow("feedly") << 11 << "QVFeedlyClient" << 1;
}

void TestServiceClients::clientMadeOnceFromStoredCredentials() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(int, type);
    QFETCH(QString, clientClass);
    QFETCH(int, width);
    ModelFixture f;
    const std::unique_ptr<Harness> h = harnessFor(type);
    Account* a = f.account(type, h->username());
    h->store(a, h->goodCredential());
    // Saved before the client is made, so the client is built from an account that already exists
    // in the store with its credentials.
    QVERIFY(f.main->save());

    AFHTTPClient* client = a->apiClient();
    QVERIFY(client);
    // This also guards the unchecked downcast in call(): QCOMPARE leaves the test on a mismatch,
    // so a client of another class never gets there.
    QCOMPARE(client->className(), clientClass);
    QCOMPARE(client->operationQueue().maxConcurrentOperationCount(), width);
    {
        Done done;
        h->call(client, done);
        QVERIFY(done.wait());
        QCOMPARE(done.calls(), 1);
        QVERIFY2(done.get<1>().isNull(), qPrintable(done.get<1>().debugDescription()));
        QVERIFY(!h->requests().isEmpty());
        // Only the first request is checked, since a call may take several. Feedly, for one,
        // checks its token before it sends the edit.
        QCOMPARE(h->sent(h->requests().first()), h->expected(h->goodCredential()));
    }

    // Kept: new credentials do not reach the client already made...
    h->store(a, QStringLiteral("changed credential"));
    QCOMPARE(a->apiClient(), client);
    // ...until it is reset; the next one carries what is stored then.
    a->resetApiClient();
    AFHTTPClient* fresh = a->apiClient();
    QVERIFY(fresh);
    QCOMPARE(fresh->className(), clientClass);
    // Without this, first() would still return the old client's request with the old credential.
    h->clearRequests();
    Done done;
    h->call(fresh, done);
    QVERIFY(done.wait());
    // The error is not examined this time: the fakes were not given the changed credential, so a
    // refusal is a fair answer. What counts is that the call ended exactly once and which
    // credential it sent.
    QCOMPARE(done.calls(), 1);
    QVERIFY(!h->requests().isEmpty());
    QCOMPARE(h->sent(h->requests().first()), h->expected(QStringLiteral("changed credential")));
    dropAccount(f, a);
}

void TestServiceClients::feedlyRenewalReachesAccount_data() {
    QTest::addColumn<bool>("inSync");
    QTest::newRow("a write from the GUI thread") << false;
    QTest::newRow("a read of a sync's copy") << true;
}

// An access token the service no longer takes is renewed by the client; the service keeps the new
// token in the keyring and its expiry in the account that asked.
void TestServiceClients::feedlyRenewalReachesAccount() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, inSync);
    ModelFixture f;
    FeedlyHarness h;
    Account* a = f.account(11, h.username());
    // The fake never issued this token and will refuse it, while store() has set an expiry still
    // 20 days away. The refusal is therefore what has to set off the renewal.
    h.store(a, QStringLiteral("revoked-token"));
    const QDateTime storedExpiry = a->token_expire();
    QVERIFY(f.main->save());
    // Names the account's keyring item, so the checks below can read the keyring directly and not
    // through the account.
    const QString item = a->uniqueIdentifier();

    QString renewed;
    QDateTime expiry;
    if (inSync) {
        auto child = f.child();
        Error error;
        QVariant categories;
        // The copy belongs to the child context, so it is used only inside this block. Plain
        // values leave through the captured references and are checked afterwards in the test
        // itself, where a failed check can end it.
        QVERIFY(ModelFixture::inChild(child.get(), [&] {
            auto* copy = dynamic_cast<Account*>(child->objectWithID(a->objectID()));
            // This call blocks and reports through the error pointer, unlike the callback form in
            // the other branch.
            categories = static_cast<QVFeedlyClient*>(copy->apiClient())->getCategories(&error);
            renewed = copy->tokenSecret();
            expiry = copy->token_expire();
        }));
        QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
        QVERIFY(categories.isValid());
    } else {
        Done done;
        h.call(a->apiClient(), done);
        QVERIFY(done.wait());
        QVERIFY2(done.get<1>().isNull(), qPrintable(done.get<1>().debugDescription()));
        // The edit's completion does not promise that the account already shows the new token, so
        // this polls, with events running, until the old value is gone.
        QTRY_VERIFY(a->tokenSecret() != QLatin1String("revoked-token"));
        renewed = a->tokenSecret();
        expiry = a->token_expire();
    }
    // The prefix marks a token issued by the fake, which also rules out an empty string that would
    // merely differ from the old one.
    QVERIFY(renewed.startsWith(QLatin1String("access-")));
    QCOMPARE(KSKeychain::passwordForService(Account::KeychainService, item), renewed);
    QVERIFY(expiry.isValid() && expiry != storedExpiry);
    // The refresh token stays.
    QCOMPARE(KSKeychain::passwordForService(Account::KeychainService, item + Account::TokenItemSuffix),
             FakeFeedly::RefreshToken);
    dropAccount(f, a);
}

void TestServiceClients::newsBlurDeleteFolder_data() {
    QTest::addColumn<bool>("refused");
    QTest::newRow("deleted on the service, then here") << false;
    QTest::newRow("refused by the service: kept") << true;
}

void TestServiceClients::newsBlurDeleteFolder() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, refused);
    ModelFixture f;
    NewsBlurHarness h;
    h.fake.addFeed(11, "Kept", "Other");
    // Feed 12 exists only on the service; the local folder created below has no feeds. "Other" is
    // there to show that a second folder survives.
    h.fake.addFeed(12, "Doomed feed", "Doomed");
    Account* a = f.account(6, h.username());
    h.store(a, h.goodCredential());
    FeedFolder* folder = a->addFeedFolderWithTitle("Doomed", 0, "feed-folder");
    QVERIFY(f.main->save());
    // Taken before the deletion, because the folder object must not be touched once it may be
    // gone.
    const ManagedObjectID id = folder->objectID();
    // The refusal is given twice over, as status 500 and as an error result in the body.
    if (refused)
        h.fake.failRoute("*", "/reader/delete_folder",
                         FakeService::jsonReply(QJsonObject{{"result", "error"}, {"message", "No"}}, 500));
    CompletionWaiter<Error> done;
    folder->deleteFolder(done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    const Error error = done.get<0>();
    // Each of these comparisons covers both rows. Refused means an error and a folder that is
    // still there; accepted means no error and no folder.
    QCOMPARE(error.isNull(), !refused);
    QCOMPARE(f.main->existingObjectWithID(id) == nullptr, !refused);
    // The deletion has been saved already, or, after a refusal, no half-made change is waiting for
    // a later save.
    QVERIFY(!f.main->hasChanges());
    // The last request, because a login can come before the edit.
    const FakeHttpRequest sent = h.requests().last();
    QCOMPARE(sent.path, QStringLiteral("/reader/delete_folder"));
    QCOMPARE(parameter(sent, "folder_to_delete"), QStringLiteral("Doomed"));
    QCOMPARE(parameter(sent, "in_folder"), QStringLiteral(""));
    QVERIFY(!sent.form().hasQueryItem("feed_id[]"));
    QCOMPARE(h.fake.folders().contains("Doomed"), refused);
    QVERIFY(h.fake.folders().contains("Other"));
    dropAccount(f, a);
}

// Each row starts from feed 77 in Old, next to a folder Tech; NewsBlur also has feed 88 in Tech on
// the service only. `local` is written in the format of localSummary() and `remote` in that of
// fakeSummary(). In "newsblur move", 77 leaves Old for Tech, giving "77@Tech" here and "Old=
// Tech=88,77" there.
void TestServiceClients::feedOperationsReachService_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("local");
    QTest::addColumn<QString>("remote");
    const QString old = "folder Old", tech = "folder Tech";
    QTest::newRow("feedbin add into a folder")
        << 10 << "add" << QStringList{"1004@Tech", "77@Old", old, tech} << "1004:Tech 77:Old subscriptions=2";
    // Deleting takes away the subscription, so the count falls from 1 to 0, while the fake still
    // lists the tagging "77:Old".
    QTest::newRow("feedbin delete") << 10 << "delete" << QStringList{old, tech} << "77:Old subscriptions=0";
    QTest::newRow("feedbin move") << 10 << "move" << QStringList{"77@Tech", old, tech}
                                  << "77:Tech subscriptions=1";
    QTest::newRow("feedbin move to the top")
        << 10 << "moveTop" << QStringList{"77@", old, tech} << "subscriptions=1";
    QTest::newRow("newsblur add into a folder")
        << 6 << "add" << QStringList{"77@Old", "902@Tech", old, tech} << "Old=77 Tech=88,902";
    QTest::newRow("newsblur delete") << 6 << "delete" << QStringList{old, tech} << "Old= Tech=88";
    QTest::newRow("newsblur move") << 6 << "move" << QStringList{"77@Tech", old, tech} << "Old= Tech=88,77";
    QTest::newRow("newsblur rename folder")
        << 6 << "rename" << QStringList{"77@Renamed", "folder Renamed", tech} << "Renamed=77 Tech=88";
    QTest::newRow("newsblur add folder")
        << 6 << "addFolder" << QStringList{"77@Old", "folder New", old, tech} << "New= Old=77 Tech=88";
    // The new feed 501 ends up in no folder even though Tech was passed, and the remote side lists
    // bare feed ids.
    QTest::newRow("feed wrangler add") << 9 << "add" << QStringList{"501@", "77@Old", old, tech} << "77 501";
    QTest::newRow("feed wrangler delete") << 9 << "delete" << QStringList{old, tech} << "";
    QTest::newRow("feedly add: left to the next sync")
        << 11 << "add" << QStringList{FeedlyFeed + "@Old", old, tech}
        << FeedlyFeed + "[Old] feed/http://example.org/new[Tech] Old Tech";
    QTest::newRow("feedly delete") << 11 << "delete" << QStringList{old, tech} << "Old Tech";
    QTest::newRow("feedly move") << 11 << "move" << QStringList{FeedlyFeed + "@Tech", old, tech}
                                 << FeedlyFeed + "[Tech] Old Tech";
    QTest::newRow("feedly rename folder")
        << 11 << "rename" << QStringList{FeedlyFeed + "@Renamed", "folder Renamed", tech}
        << FeedlyFeed + "[Old] Renamed Tech";
}

// Each edit goes to the service first and reaches the store only once the service took it.
void TestServiceClients::feedOperationsReachService() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(int, type);
    QFETCH(QString, operation);
    QFETCH(QStringList, local);
    QFETCH(QString, remote);
    ModelFixture f;
    const std::unique_ptr<Harness> h = harnessFor(type);
    Account* a = f.account(type, h->username());
    h->store(a, h->goodCredential());
    FeedFolder* old = a->addFeedFolderWithTitle("Old", 0, "feed-folder");
    FeedFolder* tech = a->addFeedFolderWithTitle("Tech", 1, "feed-folder");
    // Set for each service alike, though the ids match only the categories of the Feedly fake.
    old->setExt_id(FeedlyOld);
    tech->setExt_id(FeedlyTech);
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    feed->setToOne("account", a);
    feed->setTitle("Feed");
    feed->setToMany("feedFolders", {old});
    // Puts the same starting state on the service as in the store: the feed's folder_id has to
    // equal the id the fake knows it by, or the edit would address some other feed.
    if (auto* feedbin = dynamic_cast<FeedbinHarness*>(h.get())) {
        feed->setFolder_id("77");
        // Feedbin has two ids for one feed: the feed id 77, used in taggings, goes to folder_id,
        // and the subscription id the fake returns goes to ext_id.
        feed->setExt_id(
            QString::number(feedbin->fake.addSubscription(77, "Feed", "http://example.org/feed")));
        feedbin->fake.addTagging(77, "Old");
    } else if (auto* newsblur = dynamic_cast<NewsBlurHarness*>(h.get())) {
        feed->setFolder_id("77");
        newsblur->fake.addFeed(77, "Feed", "Old");
        newsblur->fake.addFeed(88, "Other", "Tech");
    } else if (auto* wrangler = dynamic_cast<FeedWranglerHarness*>(h.get())) {
        feed->setFolder_id("77");
        wrangler->fake.addFeed(77, "Feed", "http://example.org/feed");
    } else if (auto* feedly = dynamic_cast<FeedlyHarness*>(h.get())) {
        feed->setFolder_id(FeedlyFeed);
        feedly->fake.addCategory(FeedlyOld, "Old");
        feedly->fake.addCategory(FeedlyTech, "Tech");
        feedly->fake.addSubscription({FeedlyFeed, "Feed", {{FeedlyOld, "Old"}}});
    }
    QVERIFY(f.main->save());

    CompletionWaiter<Error> done;
    // Folder edits also return the folder, so they need a waiter with two values. Both waiters are
    // declared before the operation starts, so they outlive its callback.
    CompletionWaiter<FeedFolder*, Error> folderDone;
    Service* service = a->serviceObject();
    // A null folder carries meaning in two of these calls: moveFeed() then moves the feed to the
    // top level, and addOrRenameFolder() creates a folder instead of renaming one.
    if (operation == "add")
        service->addFeedWithUrl("http://example.org/new", tech, done.callback());
    else if (operation == "delete")
        service->deleteFeed(feed, done.callback());
    else if (operation == "move" || operation == "moveTop")
        service->moveFeed(feed, operation == "move" ? tech : nullptr, done.callback());
    else
        service->addOrRenameFolder(operation == "rename" ? "Renamed" : "New",
                                   operation == "rename" ? old : nullptr, folderDone.callback());
    Error error;
    // Only the waiter whose callback was handed over can finish; waiting on the other would just
    // time out.
    if (operation == "rename" || operation == "addFolder") {
        QVERIFY(folderDone.wait());
        QCOMPARE(folderDone.calls(), 1);
        QVERIFY(folderDone.allOnMainThread());
        error = folderDone.get<1>();
        QVERIFY(folderDone.get<0>());
        QCOMPARE(folderDone.get<0>()->title(), operation == "rename" ? "Renamed" : "New");
    } else {
        QVERIFY(done.wait());
        QCOMPARE(done.calls(), 1);
        QVERIFY(done.allOnMainThread());
        error = done.get<0>();
    }
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    QCOMPARE(localSummary(f, a), local);
    QCOMPARE(fakeSummary(h.get()), remote);
    dropAccount(f, a);
}

void TestServiceClients::bookmarkAddedOnService_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("sent"); // what the service got besides the address
    QTest::newRow("instapaper: the address alone") << 1 << "A title"
                                                   << "url=http://example.org/a";
    QTest::newRow("pocket: the address alone") << 2 << "A title"
                                               << "url=http://example.org/a";
    QTest::newRow("pinboard: the title") << 4 << "A title"
                                         << "url=http://example.org/a description=A title extended=";
    // With an empty title the address takes its place in the description, and "extended" is still
    // sent, with an empty value.
    QTest::newRow("pinboard: the address for a missing title")
        << 4 << ""
        << "url=http://example.org/a description=http://example.org/a extended=";
}

void TestServiceClients::bookmarkAddedOnService() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(int, type);
    QFETCH(QString, title);
    QFETCH(QString, sent);
    ModelFixture f;
    const std::unique_ptr<Harness> h = harnessFor(type);
    Account* a = f.account(type, h->username());
    h->store(a, h->goodCredential());
    QVERIFY(f.main->save());
    CompletionWaiter<Error> done;
    a->serviceObject()->addBookmarkWithUrl("http://example.org/a", title, "", done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    QVERIFY2(done.get<0>().isNull(), qPrintable(done.get<0>().debugDescription()));
    // Pinboard then asks for the service's copy of the post, to store it.
    QCOMPARE(h->requests().size(), type == 4 ? 2 : 1);
    // The first request is the one that adds the bookmark.
    const FakeHttpRequest request = h->requests().first();
    QCOMPARE(h->sent(request), h->expected(h->goodCredential()));
    QStringList got;
    // Pocket's fields come from its parsed body. For the other services the map stays empty and
    // the lookups below fall through to the query or form.
    const QVariantMap body = type == 2 ? FakePocketServer::body(request) : QVariantMap();
    // The fixed order of keys sets the order of the joined text. Title and tags are looked for
    // although no row expects them, so a service that began to send them would fail its "address
    // alone" row.
    for (const char* key : {"url", "title", "description", "extended", "tags"}) {
        const QString name = QString::fromLatin1(key);
        // Presence is tested apart from the value so that an empty field is reported as
        // "extended=" while one that was not sent is left out.
        const bool present =
            body.contains(name) || request.query.hasQueryItem(name) || request.form().hasQueryItem(name);
        if (present)
            got << name + '=' +
                       (body.contains(name) ? body.value(name).toString() : parameter(request, name));
    }
    QCOMPARE(got.join(' '), sent);
    dropAccount(f, a);
}

void TestServiceClients::resetKeepsQueuedRequests_data() {
    QTest::addColumn<bool>("accountDeleted");
    QTest::newRow("credentials changed") << false;
    QTest::newRow("account deleted") << true;
}

// Edits wait in the client's queue (one at a time, after the login); letting the client go, for new
// credentials or with the account, must neither lose them nor their completions.
void TestServiceClients::resetKeepsQueuedRequests() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, accountDeleted);
    ModelFixture f;
    NewsBlurHarness h;
    h.fake.addFeed(77, "Feed", "Old");
    Account* a = f.account(6, h.username());
    h.store(a, h.goodCredential());
    FeedFolder* old = a->addFeedFolderWithTitle("Old", 0, "feed-folder");
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    feed->setToOne("account", a);
    feed->setFolder_id("77");
    feed->setToMany("feedFolders", {old});
    QVERIFY(f.main->save());
    CompletionWaiter<Error> moved, added;
    CompletionWaiter<FeedFolder*, Error> folderAdded;
    // The three edits are issued without waiting in between, so they are still pending when the
    // client is let go below. Their order matters for the remote summary at the end.
    a->serviceObject()->addOrRenameFolder("Tech", nullptr, folderAdded.callback());
    a->serviceObject()->addFeedWithUrl("http://example.org/new", nullptr, added.callback());
    a->serviceObject()->moveFeed(feed, nullptr, moved.callback());
    if (accountDeleted) {
        f.main->deleteObject(a);
        QVERIFY(f.main->save());
    } else {
        a->resetApiClient();
    }
    QVERIFY(folderAdded.wait());
    QVERIFY(added.wait());
    QVERIFY(moved.wait());
    // Each waiter has finished by now, so a total of 3 means that each completion ran exactly
    // once.
    QCOMPARE(folderAdded.calls() + added.calls() + moved.calls(), 3);
    QVERIFY(folderAdded.get<1>().isNull() && added.get<0>().isNull() && moved.get<0>().isNull());
    // The top level, shown under the empty name, got the new feed 901 and then 77 from Old, in the
    // order the edits were queued. Old is left empty and the new folder Tech has no feeds.
    QCOMPARE(fakeSummary(&h), QStringLiteral("=901,77 Old= Tech="));
    // With the account gone nothing is written for it; otherwise the store follows the service.
    if (!accountDeleted) {
        QCOMPARE(localSummary(f, a), (QStringList{"77@", "901@", "folder Old", "folder Tech"}));
        dropAccount(f, a);
    }
}

// Without a keyring the service cannot have its credentials: it makes no client (rather than one
// with an empty password), the operation fails with the keyring's own error, and nothing is sent.
void TestServiceClients::unreadableKeyringLeavesNoClient() {
    bool ok = false;
    // The keyring is taken away in a separate process, which runs runChild() below, so this test
    // does not depend on the session's own keyring.
    const QByteArray output = keyringprocess::run(keyringprocess::Desktop::NoSecretService, "noclient", &ok);
    QVERIFY2(ok, output.constData());
    // Turns each printed line into a name with a number and a text: "client=0|requests 0" becomes
    // the pair 0 and "requests 0" under "client".
    const auto found = keyringprocess::parse(output);
    QCOMPARE(found.value("add").first, int(KSKeychainQuery::NotAvailable));
    QVERIFY2(found.value("add").second.contains("keep account passwords"), output.constData());
    // Nothing kept: the next call asks the keyring again and fails again.
    QCOMPARE(found.value("again").first, int(KSKeychainQuery::NotAvailable));
    QCOMPARE(found.value("client"), qMakePair(0, QStringLiteral("requests 0")));
}

namespace {

// Runs in the child process and reports on standard output as "name=number|text". The names and
// the format have to stay in step with what unreadableKeyringLeavesNoClient() looks up.
int runChild() {
    ModelFixture f;
    // The fake is running and the settings point at it, so a request sent in spite of the missing
    // keyring would be counted.
    FeedbinHarness h;
    Account* a = f.account(10, h.username());
    const auto add = [&](const char* name) {
        CompletionWaiter<Error> done;
        a->serviceObject()->addFeedWithUrl("http://example.org/feed", nullptr, done.callback());
        // If the completion did not arrive exactly once, the line reports code 1 instead of the
        // error's own code.
        const bool ended = done.wait() && done.calls() == 1;
        const Error e = done.get<0>();
        std::printf("%s=%d|%s\n", name, ended ? e.code() : 1, qPrintable(e.localizedRecoverySuggestion()));
    };
    add("add");
    // Repeated on the same account, to show that the first failure leaves no client behind that a
    // second call would pick up.
    add("again");
    std::printf("client=%d|requests %d\n", a->apiClient() ? 1 : 0, h.fake.requestCount());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Must be decided before the tests run: a child that went on to them would start the keyring
    // test again, and with it another child. The application object comes first because both paths
    // wait on its event loop.
    if (!keyringprocess::childMode().isEmpty())
        return runChild();
    TestServiceClients t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_serviceclients.moc"
