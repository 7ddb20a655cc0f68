/*
 * Drives AddAccountFlows against web services faked on loopback and checks the stored account, its
 * keyring items and what the sheet was told. A typical test builds a Sheet, has makeService start
 * a fake and point the settings at it, and lets runFlow log in, playing the browser's part for
 * Pocket and Feedly. Host records the callbacks that the checks read. Settings and the recorded
 * Feedly page are shared by the whole process, so they are written or cleared anew before use.
 * Keyring failures are provoked in a child process, where main runs runKeyringChild and the parent
 * parses its printed lines.
 */
#include "AddAccountFlows.h"
#include "Bookmark.h"
#include "ErrorChains.h"
#include "FakeFeedWrangler.h"
#include "FakeFeedbin.h"
#include "SyncOperationFactory.h"
#include "FakeFeedly.h"
#include "FakeFever.h"
#include "FakeInstapaperServer.h"
#include "FakeNewsBlur.h"
#include "FakePinboardServer.h"
#include "FakePocketServer.h"
#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "KeyringProcess.h"
#include "ModelFixture.h"
#include "QVFeedWranglerClient.h"
#include "QVFeedbinClient.h"
#include "QVFeedlyClient.h"
#include "QVPocketClient.h"
#include "QVSyncManager.h"
#include "SyncOperationFactory.h"
#include "TestServices.h"

#include <QTcpServer>
#include <QUrlQuery>
#include <QtTest>
#include <cstdio>

namespace {

// The accounts pane and the application controller, as the flows see them.
struct Host : AddAccountFlowsDelegate {
    // Reachability is answered with a fixed yes, so whether syncs run does not depend on the
    // machine's network; the fakes are on loopback.
    explicit Host(ManagedObjectContext* context) : context(context) {
        syncs.setReachabilityCheck([] { return true; });
        syncs.setManagedObjectContext(context);
    }
    // A sync a flow started ends before the store goes.
    ~Host() {
        // Waiting turns the event loop, which lets a running sync finish. After 30 seconds the
        // test is marked as failed instead of hanging.
        if (!QTest::qWaitFor([this] { return syncs.syncQueue().operationCount() == 0; }, 30000))
            QTest::qFail("a sync outlived the test", __FILE__, __LINE__);
    }

    // Each call is kept in order: the last entry is what the sheet shows now, and the number of
    // entries tells whether a flow said anything at all.
    void updateLoginProgressWithErrorText(const QString& text, bool isVisible) override {
        progress.append({text, isVisible});
    }
    // The highest position in use, or 0 with no accounts. The tests expect a new account one place
    // further: 4 after an account at 3.
    qint64 getLastAccountPos() override {
        qint64 last = 0;
        for (Account* a : Account::services(context))
            last = std::max(last, a->pos());
        return last;
    }
    void closeAddAccount() override { ++closed; }
    void addAccount(Account* account) override { added.append(account); }
    // Records the request and also runs a real sync, which is why a Sheet has to end its syncs
    // before the store goes away.
    void startSync(Account* account) override {
        synced.append(account);
        syncs.syncAccounts({account});
    }
    // The host holds the client weakly, so a test can see when the flows let go of a pending
    // login.
    void setSharedPocketClient(std::weak_ptr<QVPocketClient> client) override {
        pocket = client;
        // The browser step: the page is recorded, never opened.
        if (auto c = client.lock())
            c->openURL = [this](const QUrl& url) {
                opened.append(url);
                return true;
            };
    }
    void setSharedFeedlyClient(std::weak_ptr<QVFeedlyClient> client) override { feedly = client; }

    bool spinning() const { return !progress.isEmpty() && progress.last().second; }
    // Null when nothing was reported or the last report carried no text; runFlow relies on null to
    // tell a plain spinner change from a message.
    QString errorText() const { return progress.isEmpty() ? QString() : progress.last().first; }
    // A flow that ran the spinner has ended once the spinner stopped after it had started.
    bool spinnerStopped() const { return progress.size() >= 2 && !progress.last().second; }

    // Not owned: the context belongs to the fixture, which outlives the host.
    ManagedObjectContext* context;
    QVSyncManager syncs;
    QList<QPair<QString, bool>> progress;
    int closed = 0;
    QList<Account*> added;
    QList<Account*> synced;
    std::weak_ptr<QVPocketClient> pocket;
    std::weak_ptr<QVFeedlyClient> feedly;
    QList<QUrl> opened;
};

// A store, the sheet's host and the flows over them.
struct Sheet : ModelFixture {
    // The host comes before the flows that point at it, and both come after the fixture's store,
    // so destruction runs flows, host, store.
    Host host{main.get()};
    AddAccountFlows flows{main.get(), &host};
    // Cancels the syncs first, so the wait in Host's own destructor finds an empty queue.
    ~Sheet() { endSyncs(); }
    // The syncs the flows started work on these accounts and this store: they end first.
    void endSyncs() {
        // Cancelling does not end an operation at once, so the queue is waited for until it is
        // empty.
        host.syncs.cancelAllSyncOperations();
        if (!QTest::qWaitFor([&] { return host.syncs.syncQueue().operationCount() == 0; }, 30000))
            QTest::qFail("a cancelled sync did not end", __FILE__, __LINE__);
    }
};

// Settings are process-wide and are not put back after a test. The wrong Pocket key of one test,
// for instance, stays until makeService(2) writes the right one again. Note that setObject takes
// the value before the key.
void setSetting(const QString& key, const QString& value) {
    UserDefaults::standardUserDefaults().setObject(value, key);
}

// A loopback address on which nothing listens.
QUrl deadURL(const QString& path = QStringLiteral("/")) {
    // Lets the system choose a free port, reads its number while the server still listens, and
    // closes it again, so a connection to the address is refused at once and needs no timeout.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}

// Accounts marked as deleted are left out, so a flow that withdrew its new account counts as
// having added none.
QList<Account*> accountsOfType(ManagedObjectContext* context, int type) {
    QList<Account*> out;
    for (Account* a : Account::services(context))
        if (a->serviceType() == type && !a->isDeleted())
            out.append(a);
    return out;
}

// An error comes back as its code in angle brackets, so a missing item can be compared like a
// value and cannot be mistaken for an empty secret.
QString keyringValue(const QString& item) {
    Error error;
    const QString value = KSKeychain::passwordForService(Account::KeychainService, item, &error);
    return error ? QStringLiteral("<%1>").arg(error.code()) : value;
}

// Keyring items outlive the test's in-memory store: remove them with the accounts.
void deleteAccounts(Sheet& f) {
    // A sync still running works on the accounts about to be deleted, so it is ended first.
    f.endSyncs();
    for (Account* a : Account::services(f.main.get()))
        f.main->deleteObject(a);
    f.main->save();
}

// WrongPassword changes the password that is typed, while the fake keeps the good one.
// NetworkError leaves the fake running but points the flow at an address where nothing listens.
enum class Outcome { Success, WrongPassword, NetworkError };

// One web service faked on loopback with the settings pointed at it: what a good login types and
// what the account then stores.
struct FakedService {
    // The number by which the flows know the service; the same one selects the case in
    // makeService.
    int type = 0;
    Credentials credentials;
    QString username; // as stored
    // What the account's keyring item should hold after a login, which is not always the password:
    // Pinboard and Feed Wrangler store a token. Left empty for Feedly, whose access token is made
    // during the login.
    QString secret;
    QString token; // null: no second item
    // Set for Fever only, whose address the user types.
    QString endpoint;
    // Keeps the server alive as long as this struct. The type is erased, but the shared pointer
    // still destroys the fake as what it was made; code that needs the fake itself casts by the
    // service type.
    std::shared_ptr<void> fake;
};

template <class T, class... A> std::shared_ptr<T> start(A&&... args) {
    return std::make_shared<T>(std::forward<A>(args)...);
}

// The service of that type; `user` names the account where the fake lets the test choose.
FakedService makeService(int type, const QString& user, Outcome outcome = Outcome::Success) {
    // Starts the fake, writes the settings that lead to it and fills in what to type and what to
    // expect. The result has to be kept while the flow runs, since the fake stops with it.
    FakedService s;
    s.type = type;
    // The dollar signs and the space have to arrive at the fake unchanged, so a login that encodes
    // them wrongly fails.
    const QString password = QStringLiteral("pa$$ word");
    // Replaces the fake's address by a dead one for NetworkError, so each service's case is
    // written just once for all outcomes.
    const auto endpointSetting = [&](const QString& key, const QUrl& url) {
        setSetting(key, (outcome == Outcome::NetworkError ? deadURL() : url).toString());
    };
    switch (type) {
    case 1: {
        auto fake = start<FakeInstapaperServer>();
        endpointSetting(QStringLiteral("InstapaperBaseURL"), fake->baseURL());
        setSetting(QStringLiteral("InstapaperConsumerKey"), FakeInstapaperServer::ConsumerKey);
        setSetting(QStringLiteral("InstapaperConsumerSecret"), FakeInstapaperServer::ConsumerSecret);
        // This fake knows one fixed user, so the user argument has no effect here; the same goes
        // for Pinboard, Pocket and Feedly.
        s.credentials = {FakeInstapaperServer::Username, FakeInstapaperServer::Password, {}};
        s.secret = FakeInstapaperServer::tokenSecretFor(FakeInstapaperServer::Username);
        s.token = FakeInstapaperServer::tokenFor(FakeInstapaperServer::Username);
        s.fake = fake;
        break;
    }
    case 2: {
        auto fake = start<FakePocketServer>();
        endpointSetting(QStringLiteral("PocketBaseURL"), fake->baseURL());
        // Where the browser would be sent. The page is never loaded, because Host records the
        // address instead of opening it.
        setSetting(QStringLiteral("PocketWebURL"), QStringLiteral("https://web.example.org"));
        setSetting(QStringLiteral("PocketConsumerKey"), FakePocketServer::ConsumerKey);
        // Nothing is typed for a browser login, so the expected name is set here and not taken
        // from the credentials.
        s.username = FakePocketServer::Username;
        s.secret = FakePocketServer::AccessToken;
        s.fake = fake;
        break;
    }
    case 4: {
        auto fake = start<FakePinboardServer>();
        endpointSetting(QStringLiteral("PinboardBaseURL"), fake->baseURL());
        s.credentials = {FakePinboardServer::Username, FakePinboardServer::Password, {}};
        s.secret = FakePinboardServer::Token;
        s.fake = fake;
        break;
    }
    case 6: {
        auto fake = start<FakeNewsBlur>();
        fake->addAccount(user, password);
        endpointSetting(QStringLiteral("newsblurApiEndpoint"), fake->url());
        s.credentials = {user, password, {}};
        s.secret = password;
        s.fake = fake;
        break;
    }
    case 8: {
        auto fake = start<FakeFever>(user, password);
        const QUrl endpoint =
            outcome == Outcome::NetworkError ? deadURL(FakeFever::EndpointPath) : fake->endpoint();
        // Typed without the scheme: the flow puts "http://" in front.
        s.credentials = {user, password, QStringLiteral("  %1  ").arg(endpoint.toString().mid(7))};
        s.secret = password;
        s.endpoint = endpoint.toString();
        s.fake = fake;
        break;
    }
    case 9: {
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        // The client and the fake are given the same key, as the fake is built to expect it.
        setSetting(QVFeedWranglerClient::ClientKeyKey, key);
        auto fake = start<FakeFeedWrangler>(user, password, key);
        endpointSetting(QVFeedWranglerClient::EndpointKey, fake->url());
        s.credentials = {user, password, {}};
        s.secret = FakeFeedWrangler::AccessToken;
        s.fake = fake;
        break;
    }
    case 10: {
        auto fake = start<FakeFeedbin>(user, password);
        endpointSetting(QVFeedbinClient::EndpointKey, fake->url());
        s.credentials = {user, password, {}};
        s.secret = password;
        s.fake = fake;
        break;
    }
    case 11: {
        auto fake = start<FakeFeedly>(QVFeedlyClient::ClientId, QVFeedlyClient::defaultClientSecret(),
                                      QVFeedlyClient::redirectURL());
        endpointSetting(QVFeedlyClient::EndpointKey, fake->url());
        s.username = QStringLiteral("reader@example.com");
        // The refresh token goes into the second keyring item; the access token is not known in
        // advance and the tests check only how it begins.
        s.token = FakeFeedly::RefreshToken;
        s.fake = fake;
        break;
    }
    }
    // For typed logins the stored name is the typed one; the browser logins have set theirs above.
    if (s.username.isNull())
        s.username = s.credentials.username;
    // Comes last, so that the expected secret and the fake's own password keep the right value.
    if (outcome == Outcome::WrongPassword)
        s.credentials.password = QStringLiteral("wrong");
    return s;
}

// Feedly's consent page, as the browser would be asked to open it.
QUrl& feedlyPage() {
    // Shared by the whole process, because the opener installed in initTestCase is too. It is
    // cleared before each test and each runFlow, or a page left from an earlier login would supply
    // an outdated state value.
    static QUrl page;
    return page;
}

// The redirect that the browser hands back once the user agreed.
QUrl pocketRedirect(const Host& host) {
    // Takes the redirect address out of the last page Pocket's client opened, so at least one page
    // must have been recorded.
    return QUrl(
        QUrlQuery(host.opened.last()).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
}

QUrl feedlyRedirect(const FakedService& s) {
    // Valid for a service made with type 11 only, as the pointer no longer knows its type.
    auto* fake = static_cast<FakeFeedly*>(s.fake.get());
    // Carries a fresh code from the fake and repeats the state of the page that was opened, which
    // ties the redirect to the pending login.
    return QUrl(
        QStringLiteral("skimlark://feedly/auth?code=%1&state=%2")
            .arg(fake->issueAuthCode(), QUrlQuery(feedlyPage()).queryItemValue(QStringLiteral("state"))));
}

// Runs one flow to its end, the browser step of Pocket and Feedly included.
bool runFlow(AddAccountFlows& flows, Host& host, const FakedService& s, Account* relogin = nullptr) {
    // Counts taken before the start let one host run several flows in a row, as
    // reloginAsAnotherUser does: what an earlier flow reported does not end the wait for this one.
    const int closedBefore = host.closed;
    const qsizetype progressBefore = host.progress.size();
    feedlyPage() = QUrl();
    flows.saveAccount(s.type, s.credentials, relogin);
    // A flow has ended when the sheet was closed, or when a new report stopped the spinner with a
    // text. A stopped spinner without text is not enough, since a successful flow may still be
    // about to close the sheet. The result says that the flow ended, not that the login worked;
    // the tests check that themselves.
    const auto ended = [&] {
        return host.closed > closedBefore ||
               (host.progress.size() > progressBefore && !host.spinning() && !host.errorText().isNull());
    };
    if (s.type == 2) {
        // Pocket first asks its server for a request token, so the page appears only after a
        // while.
        if (!QTest::qWaitFor([&] { return !host.opened.isEmpty(); }, 20000))
            return false;
        if (!host.pocket.lock() || !host.pocket.lock()->handleOpenURL(pocketRedirect(host)))
            return false;
    } else if (s.type == 11) {
        // Feedly's page needs no request beforehand: it is opened inside saveAccount, so it must
        // be there already and nothing is waited for.
        if (!feedlyPage().isValid() || !host.feedly.lock() ||
            !host.feedly.lock()->handleOpenURL(feedlyRedirect(s)))
            return false;
    }
    return QTest::qWaitFor(ended, 20000);
}

// In a desktop whose keyring cannot take a secret: adding a Feedbin account, and logging a Pinboard
// account with articles in again. Prints "<name>=<count>|<error text>" lines.
int runKeyringChild(bool lockFirst) {
    // The keyring is locked before the first flow can touch it.
    if (lockFirst)
        keyringprocess::lockDefaultCollection();
    Sheet f;
    const FakedService feedbin = makeService(10, uniqueUser("child"));
    // A flow that does not end in time makes the child exit with status 1; a refused login is the
    // expected end and goes on.
    if (!runFlow(f.flows, f.host, feedbin))
        return 1;
    // Writes out whatever the failed flow may have left in the context, so an account it forgot to
    // withdraw would show up in the store as well.
    f.main->save();
    // A second context on the same store sees what was saved, while the first also holds unsaved
    // objects. The two counts are added, and the parent expects 0.
    ManagedObjectContext other(ManagedObjectContext::ConcurrencyType::MainQueue);
    other.setPersistentStoreCoordinator(f.coordinator.get());
    std::printf("add=%d|%s\n",
                int(accountsOfType(&other, 10).size() + accountsOfType(f.main.get(), 10).size()),
                qPrintable(f.host.errorText()));
    // One sum for the parent to compare with 0, and the three numbers behind it as text, so a
    // failure shows which callback was made.
    std::printf("calls=%d|%d %d %d\n", int(f.host.added.size() + f.host.synced.size() + f.host.closed),
                int(f.host.added.size()), int(f.host.synced.size()), f.host.closed);
    std::printf("spinner=%d|\n", f.host.spinning() ? 1 : 0);

    const FakedService pinboard = makeService(4, QString());
    // The name differs from the fake's user, so a login that changed the account before storing
    // the secret failed would be visible in the name.
    Account* account = f.account(4, QStringLiteral("someone-else"));
    const QDateTime synced(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    account->setLast_sync(synced);
    auto* bookmark = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    bookmark->setBookmark_id(QStringLiteral("b1"));
    bookmark->setToOne(QStringLiteral("account"), account);
    f.main->save();
    if (!runFlow(f.flows, f.host, pinboard, account))
        return 1;
    // Packs two results into one number: articles times ten, plus one when the last sync is
    // unchanged. One article kept and the same date give 11, which the parent expects; lost
    // articles would give 1 and a changed date 10.
    std::printf("relogin=%d|%s\n",
                int(account->toMany(QStringLiteral("bookmarks")).size()) * 10 +
                    (account->last_sync() == synced),
                qPrintable(f.host.errorText()));
    // The count is unused here; the line is about the name after the bar.
    std::printf("reloginUser=0|%s\n", qPrintable(account->username()));
    return 0;
}

} // namespace

// Lets QTest keep the enum in its data tables and hand it back through QFETCH. The macro has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

class TestAddAccountFlows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void passwordLogins_data();
    void passwordLogins();
    void pocketLoginThroughTheBrowser();
    void feedlyLoginThroughTheBrowser();
    void abandonedBrowserLoginsChangeNothing();
    void browserLoginsSayTheServerIsOutOfReach_data();
    void browserLoginsSayTheServerIsOutOfReach();
    void duplicateAccountRefused_data();
    void duplicateAccountRefused();
    void reloginUpdatesTheSecret_data();
    void reloginUpdatesTheSecret();
    void reloginAsAnotherUser();
    void builtInAccountOnce();
    void feverEndpoint_data();
    void feverEndpoint();
    void keyringFailureAddsNothing_data();
    void keyringFailureAddsNothing();
    void unreachableServerFoundThroughWrappers_data();
    void unreachableServerFoundThroughWrappers();
};

void TestAddAccountFlows::initTestCase() {
    // The opener is static in the client class, so one installation serves every test. Answering
    // true tells the client that the browser was opened.
    QVFeedlyClient::setURLOpener([](const QUrl& url) {
        feedlyPage() = url;
        return true;
    });
}

void TestAddAccountFlows::init() {
    // QTest calls this before each test function and each of its data rows.
    feedlyPage() = QUrl();
}

void TestAddAccountFlows::passwordLogins_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<Outcome>("outcome");
    // Services 9 and 10 report the client's own words, of which just the start is compared; the
    // others are compared in full.
    QTest::addColumn<QString>("message"); // the sheet's error text; what it begins with for 9 and 10
    const QString failed = AddAccountFlows::FailedLoginMessage;
    const QList<QPair<const char*, int>> services{{"Instapaper", 1}, {"Pinboard", 4},      {"NewsBlur", 6},
                                                  {"Fever", 8},      {"Feed Wrangler", 9}, {"Feedbin", 10}};
    // Six services with three outcomes each make 18 rows.
    for (const auto& [name, type] : services) {
        QTest::addRow("%s: success", name) << type << Outcome::Success << QString();
        QTest::addRow("%s: wrong password", name)
            << type << Outcome::WrongPassword
            << (type == 9    ? QStringLiteral("Failed to authenticate. Invalid email or password")
                : type == 10 ? QStringLiteral("Authentication failed")
                             : failed);
        // Nothing listens on the service's port: the credentials were never checked.
        QTest::addRow("%s: server refuses the connection", name)
            << type << Outcome::NetworkError
            << AddAccountFlows::UnreachableServerMessage.arg(QStringLiteral("Cannot connect to host."));
    }
}

void TestAddAccountFlows::passwordLogins() {
    QFETCH(int, type);
    QFETCH(Outcome, outcome);
    QFETCH(QString, message);
    // Only a successful login has secrets to store, so the failure rows can run without a keyring.
    if (outcome == Outcome::Success)
        SKIM_REQUIRE_SECRET_SERVICE();
    Sheet f;
    // An account already at position 3 makes the new one's place checkable: it must get 4 and not
    // a fixed first position.
    Account* first = f.account(7, QStringLiteral(""));
    first->setPos(3);
    // Saved beforehand, so that hasChanges() below speaks about the flow alone.
    QVERIFY(f.main->save());
    const FakedService s = makeService(type, uniqueUser("login"), outcome);

    QVERIFY(runFlow(f.flows, f.host, s));
    // The first report starts the spinner and clears an older message, whatever the outcome.
    QCOMPARE(f.host.progress.first(), (QPair<QString, bool>{QString(), true}));
    QVERIFY(!f.host.spinning());
    const QList<Account*> made = accountsOfType(f.main.get(), type);
    if (outcome != Outcome::Success) {
        // The server's own explanation has to reach the sheet here and must not be replaced by the
        // general message.
        if ((type == 9 || type == 10) && outcome == Outcome::WrongPassword) {
            QVERIFY2(f.host.errorText().startsWith(message), qPrintable(f.host.errorText()));
            QVERIFY(f.host.errorText() != AddAccountFlows::FailedLoginMessage);
        } else {
            QCOMPARE(f.host.errorText(), message);
        }
        QVERIFY(made.isEmpty());
        QVERIFY(f.host.added.isEmpty() && f.host.synced.isEmpty());
        QCOMPARE(f.host.closed, 0);
        // Nothing half-made may stay in the context, or the next save would write it to the store.
        QVERIFY(!f.main->hasChanges());
        return;
    }
    QCOMPARE(made.size(), 1);
    Account* account = made.first();
    QCOMPARE(f.host.errorText(), QString());
    QCOMPARE(f.host.added, QList<Account*>{account});
    QCOMPARE(f.host.synced, QList<Account*>{account});
    QCOMPARE(f.host.closed, 1);
    QCOMPARE(account->username(), s.username);
    // Indexed by the service number: 6 gives "NewsBlur", 10 gives "Feedbin". The empty entries are
    // numbers this test has no rows for.
    QCOMPARE(account->title(), QStringList({"", "Instapaper", "", "", "Pinboard", "", "NewsBlur", "", "Fever",
                                            "Feed Wrangler", "Feedbin"})
                                   .at(type));
    QCOMPARE(account->pos(), qint64(4));
    QCOMPARE(account->api_endpoint(), type == 8 ? s.endpoint : QString());
    // Saved, and the secrets are in the keyring under the account's items.
    QVERIFY(!f.main->hasChanges());
    QCOMPARE(keyringValue(account->uniqueIdentifier()), s.secret);
    // A service without a second secret must not leave a token item behind, so the keyring has to
    // answer that there is none.
    QCOMPARE(keyringValue(account->uniqueIdentifier() + Account::TokenItemSuffix),
             s.token.isNull() ? QStringLiteral("<%1>").arg(int(KSKeychainQuery::ItemNotFound)) : s.token);
    // Asks only whether this service has a sync; the one looked at below was started by the flow
    // through Host::startSync.
    if (SyncOperationFactory::createSyncOperationForAccount(account)) {
        // Its first sync runs against the fake and ends without error.
        QVERIFY(QTest::qWaitFor([&] { return !account->isSyncing(); }, 60000));
        // The debug description is printed on failure, as it tells more than a plain false.
        QVERIFY2(account->syncError().isNull(), qPrintable(account->syncError().debugDescription()));
        // Instapaper's login stored the tokens its sync used: the fake's bookmarks arrived.
        if (type == 1)
            QCOMPARE(account->toMany(QStringLiteral("bookmarks")).size(), 3);
    } else {
        // Its sync has not landed yet, and the account says so.
        QVERIFY(!account->isSyncing());
        QCOMPARE(account->syncError().localizedDescription(), QStringLiteral("Sync is not available yet"));
    }
    deleteAccounts(f);
}

// Walks through the login step by step instead of using runFlow, to look at the states between the
// steps.
void TestAddAccountFlows::pocketLoginThroughTheBrowser() {
    SKIM_REQUIRE_SECRET_SERVICE();
    Sheet f;
    const FakedService s = makeService(2, QString());

    f.flows.saveAccount(2, {});
    // The pending client is handed over at once; the flow waits for the browser without a spinner.
    QVERIFY(f.host.pocket.lock());
    // The host and the flows must hold the same client, since the redirect is delivered through
    // the host's pointer.
    QCOMPARE(f.host.pocket.lock(), f.flows.pocketClient());
    QTRY_COMPARE_WITH_TIMEOUT(f.host.opened.size(), 1, 20000);
    QVERIFY(f.host.progress.isEmpty());
    // No account may exist while the user is still in the browser.
    QVERIFY(accountsOfType(f.main.get(), 2).isEmpty());

    // Only the pending login's own redirect is taken.
    QVERIFY(!f.host.pocket.lock()->handleOpenURL(QUrl(QStringLiteral("skimlark://pocket/auth?state=other"))));
    // The true return means that the client recognised the redirect as its own; the token exchange
    // and the new account follow later, hence the wait.
    QVERIFY(f.host.pocket.lock()->handleOpenURL(pocketRedirect(f.host)));
    QTRY_COMPARE_WITH_TIMEOUT(f.host.closed, 1, 20000);
    const QList<Account*> made = accountsOfType(f.main.get(), 2);
    QCOMPARE(made.size(), 1);
    QCOMPARE(made.first()->username(), FakePocketServer::Username);
    QCOMPARE(made.first()->title(), QStringLiteral("Pocket"));
    QCOMPARE(keyringValue(made.first()->uniqueIdentifier()), FakePocketServer::AccessToken);
    QCOMPARE(f.host.added, made);
    QCOMPARE(f.host.synced, made);
    // Pocket's login succeeds without a single report to the sheet: no spinner and no text.
    QVERIFY(f.host.progress.isEmpty());

    // A later attempt replaces the waiting client.
    std::weak_ptr<QVPocketClient> earlier = f.host.pocket;
    // The weak pointer expires at once, which shows that the flows held the last reference and
    // dropped it when the second attempt began.
    f.flows.saveAccount(2, {});
    QVERIFY(earlier.expired());
    QVERIFY(f.host.pocket.lock());
    deleteAccounts(f);
}

// Follows the Feedly login in steps, with the profile request slowed down so that the state in the
// middle can be checked.
void TestAddAccountFlows::feedlyLoginThroughTheBrowser() {
    SKIM_REQUIRE_SECRET_SERVICE();
    Sheet f;
    const FakedService s = makeService(11, QString());
    auto* fake = static_cast<FakeFeedly*>(s.fake.get());
    // Two hours; the account's expiry date is checked against it further down.
    fake->setTokenLifetime(7200);
    // Holds the profile answer back long enough to look at the sheet meanwhile.
    fake->setProfileDelay(1500);

    f.flows.saveAccount(11, {});
    // Checked without a wait, since the page is opened within saveAccount.
    QVERIFY(feedlyPage().isValid());
    QCOMPARE(f.host.feedly.lock(), f.flows.feedlyClient());
    QVERIFY(f.host.progress.isEmpty());
    QVERIFY(f.host.feedly.lock()->handleOpenURL(feedlyRedirect(s)));

    // While the profile is asked for, the spinner runs and the main thread keeps turning: the profile
    // request is out and the account is not there yet.
    const auto profileAsked = [&] {
        // Looks through the requests the fake received, so the checks that follow run while its
        // answer is still held back.
        for (const FakeHttpRequest& r : fake->requests())
            if (r.path == QLatin1String("/v3/profile"))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(profileAsked(), 20000);
    QVERIFY(f.host.spinning());
    QVERIFY(f.host.added.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(f.host.closed, 1, 20000);
    QVERIFY(!f.host.spinning());
    QCOMPARE(f.host.errorText(), QString());
    const QList<Account*> made = accountsOfType(f.main.get(), 11);
    QCOMPARE(made.size(), 1);
    Account* account = made.first();
    QCOMPARE(account->username(), QStringLiteral("reader@example.com"));
    QCOMPARE(account->title(), QStringLiteral("Feedly"));
    // The access token is issued during the login, so only its prefix can be compared.
    const QString accessToken = keyringValue(account->uniqueIdentifier());
    QVERIFY2(accessToken.startsWith(QLatin1String("access-")), qPrintable(accessToken));
    QCOMPARE(keyringValue(account->uniqueIdentifier() + Account::TokenItemSuffix), FakeFeedly::RefreshToken);
    // Counted from now, so it is a little below 7200: five seconds after the login it would be
    // 7195. The wide lower bound leaves room for a slow machine.
    const qint64 expiresIn = QDateTime::currentDateTimeUtc().secsTo(account->token_expire());
    QVERIFY2(expiresIn > 3600 && expiresIn <= 7200, qPrintable(QString::number(expiresIn)));
    QCOMPARE(f.host.synced, made);
    deleteAccounts(f);
}

// Three ways in which a browser login ends without an account. None gets as far as storing a
// secret, so no keyring is required.
void TestAddAccountFlows::abandonedBrowserLoginsChangeNothing() {
    Sheet f;

    // Pocket refuses the application's key: the login ends before the browser, without a word.
    FakedService pocket = makeService(2, QString());
    // Has to follow makeService, which writes the right key.
    setSetting(QStringLiteral("PocketConsumerKey"), QStringLiteral("wrong-key"));
    const auto pocketFake = std::static_pointer_cast<FakePocketServer>(pocket.fake);
    f.flows.saveAccount(2, {});
    // Waits for the one request to arrive, then a little longer for its answer to be handled. That
    // no page opens cannot be waited for, so the short pause stands in for it.
    QTRY_VERIFY_WITH_TIMEOUT(pocketFake->server().requestCount() == 1, 20000);
    QTest::qWait(100);
    QVERIFY(f.host.opened.isEmpty());

    // Feedly answers the redirect, but the profile fails: the spinner that ran for it stops.
    FakedService feedly = makeService(11, QString());
    auto* fake = static_cast<FakeFeedly*>(feedly.fake.get());
    // The server does answer, with an error status, so the flow must not claim that it is out of
    // reach: the spinner stops with an empty text.
    fake->failRoute("GET", QStringLiteral("/v3/profile"), FakeHttpReply::status(500));
    f.flows.saveAccount(11, {});
    QVERIFY(f.host.feedly.lock()->handleOpenURL(feedlyRedirect(feedly)));
    // Exactly two reports are expected, the start and the stop of the spinner.
    QTRY_VERIFY_WITH_TIMEOUT(f.host.progress.size() == 2, 20000);
    QCOMPARE(f.host.progress.first(), (QPair<QString, bool>{QString(), true}));
    QCOMPARE(f.host.progress.last(), (QPair<QString, bool>{QString(), false}));

    // The user leaves the browser: a new attempt ends the pending one, which changes nothing.
    f.flows.saveAccount(11, {});
    // The second attempt replaces the first while it is pending. The count of reports stays at 2,
    // so the replaced login neither starts the spinner nor shows a message.
    f.flows.saveAccount(11, {});
    QTest::qWait(100);
    QCOMPARE(f.host.progress.size(), 2);
    QVERIFY(Account::services(f.main.get()).isEmpty());
    QVERIFY(f.host.added.isEmpty() && f.host.synced.isEmpty());
    QCOMPARE(f.host.closed, 0);
}

void TestAddAccountFlows::browserLoginsSayTheServerIsOutOfReach_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("Pocket: the request token") << 2;
    QTest::newRow("Feedly: the code exchange") << 11;
}

// The two services fail at different steps: Pocket before its page can open, Feedly after the
// redirect, when the code is exchanged for tokens.
void TestAddAccountFlows::browserLoginsSayTheServerIsOutOfReach() {
    QFETCH(int, type);
    Sheet f;
    const FakedService s = makeService(type, QString(), Outcome::NetworkError);
    f.flows.saveAccount(type, {});
    // Feedly's page still opens, as it takes no request, so the redirect must be delivered before
    // anything can fail.
    if (type == 11) {
        QVERIFY(feedlyPage().isValid());
        QVERIFY(f.host.feedly.lock()->handleOpenURL(feedlyRedirect(s)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!f.host.errorText().isEmpty(), 20000);
    QCOMPARE(f.host.errorText(),
             AddAccountFlows::UnreachableServerMessage.arg(QStringLiteral("Cannot connect to host.")));
    QVERIFY(!f.host.spinning());
    // This list holds Pocket's pages only; Feedly's page goes to feedlyPage().
    QVERIFY(f.host.opened.isEmpty());
    QVERIFY(Account::services(f.main.get()).isEmpty());
    QVERIFY(f.host.added.isEmpty() && f.host.synced.isEmpty());
    QCOMPARE(f.host.closed, 0);
}

void TestAddAccountFlows::duplicateAccountRefused_data() {
    QTest::addColumn<int>("type");
    for (const auto& [name, type] : QList<QPair<const char*, int>>{{"Instapaper", 1},
                                                                   {"Pocket", 2},
                                                                   {"Pinboard", 4},
                                                                   {"NewsBlur", 6},
                                                                   {"Fever", 8},
                                                                   {"Feed Wrangler", 9},
                                                                   {"Feedbin", 10},
                                                                   {"Feedly", 11}})
        QTest::newRow(name) << type;
}

// The login itself is valid in each row; it is refused because an account with the same service
// and user exists.
void TestAddAccountFlows::duplicateAccountRefused() {
    QFETCH(int, type);
    SKIM_REQUIRE_SECRET_SERVICE();
    Sheet f;
    const FakedService s = makeService(type, uniqueUser("twice"));
    // Uses the name the login will return, which for the browser services is the fake's fixed
    // user.
    Account* existing = f.account(type, s.username);
    // Differs from the secret the fake hands out, so overwriting the item would be noticed.
    QVERIFY(existing->setTokenSecret(QStringLiteral("the first account's secret")));
    QVERIFY(f.main->save());

    QVERIFY(runFlow(f.flows, f.host, s));
    QCOMPARE(f.host.errorText(), AddAccountFlows::DuplicateAccountMessage);
    QVERIFY(!f.host.spinning());
    // Still the same single object, neither doubled nor replaced.
    QCOMPARE(accountsOfType(f.main.get(), type), QList<Account*>{existing});
    QVERIFY(f.host.added.isEmpty() && f.host.synced.isEmpty());
    QCOMPARE(f.host.closed, 0);
    // The first account's keyring item is untouched.
    QCOMPARE(keyringValue(existing->uniqueIdentifier()), QStringLiteral("the first account's secret"));
    deleteAccounts(f);
}

void TestAddAccountFlows::reloginUpdatesTheSecret_data() {
    QTest::addColumn<int>("type");
    // Whether the login removes the account's articles. Both outcomes also clear the last sync
    // date, so the next sync starts from the beginning.
    QTest::addColumn<bool>("articlesGo");
    // The test adds "tag-1" itself and it stays in every row; the other names are the service's
    // built-in folders.
    QTest::addColumn<QStringList>("foldersLeft"); // folder ids, sorted
    QTest::newRow("Instapaper") << 1 << true << QStringList{"archive", "starred", "unread"};
    QTest::newRow("Pocket") << 2 << true << QStringList{"archive", "article", "image", "starred",
                                                        "tag-1",   "unread",  "video"};
    QTest::newRow("Pinboard") << 4 << true << QStringList{"archive", "private", "shared", "tag-1", "unread"};
    QTest::newRow("Feedbin") << 10 << false << QStringList{"tag-1"};
    QTest::newRow("Feedly") << 11 << false << QStringList{"tag-1"};
}

// Logs in again with the same user: the account object must be kept, with a new secret, no sync
// date and, depending on the service, no articles.
void TestAddAccountFlows::reloginUpdatesTheSecret() {
    QFETCH(int, type);
    QFETCH(bool, articlesGo);
    QFETCH(QStringList, foldersLeft);
    SKIM_REQUIRE_SECRET_SERVICE();
    Sheet f;
    const FakedService s = makeService(type, uniqueUser("again"));
    Account* account = f.account(type, s.username);
    // A position to recognise later: logging in again must not move the account to the end.
    account->setPos(2);
    QVERIFY(account->setTokenSecret(QStringLiteral("expired secret")));
    // A valid date, so the check that it was cleared means something.
    account->setLast_sync(QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC));
    account->addFolderWithTitle(QStringLiteral("Tag"), 9, QStringLiteral("tag-1"));
    for (const char* id : {"a1", "a2"}) {
        auto* bookmark = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
        bookmark->setBookmark_id(QString::fromLatin1(id));
        bookmark->setToOne(QStringLiteral("account"), account);
    }
    QVERIFY(f.main->save());
    // The sync the flow asks for is not looked at here; run, it would stamp the account again.
    f.host.syncs.setOperationFactory([](Account*) { return nullptr; });

    QVERIFY(runFlow(f.flows, f.host, s, account));
    QCOMPARE(f.host.closed, 1);
    QCOMPARE(f.host.errorText(), QString());
    QCOMPARE(accountsOfType(f.main.get(), type), QList<Account*>{account});
    // The account was there before, so the application must hear of a sync but not of a new
    // account.
    QVERIFY(f.host.added.isEmpty());
    QCOMPARE(f.host.synced, QList<Account*>{account});
    QVERIFY(!account->last_sync().isValid());
    QCOMPARE(account->pos(), qint64(2));
    const QString secret = keyringValue(account->uniqueIdentifier());
    QVERIFY(secret != QLatin1String("expired secret"));
    // Feedly's new token is not known in advance; there the check that the old one is gone has to
    // do.
    if (type != 11)
        QCOMPARE(secret, s.secret);
    // Two articles were added, so either both are gone or both are left.
    QCOMPARE(account->toMany(QStringLiteral("bookmarks")).size(), articlesGo ? 0 : 2);
    QStringList folders;
    for (ManagedObject* folder : account->toMany(QStringLiteral("folders")))
        folders << folder->valueForKey(QStringLiteral("folder_id")).toString();
    // A to-many relation promises no order, so the ids are sorted like the lists in the data rows.
    folders.sort();
    QCOMPARE(folders, foldersLeft);
    QVERIFY(!f.main->hasChanges());
    deleteAccounts(f);
}

// Two accounts of the same service: one logs in first as the user of the other, which is refused,
// and then as a new user, which renames it.
void TestAddAccountFlows::reloginAsAnotherUser() {
    SKIM_REQUIRE_SECRET_SERVICE();
    Sheet f;
    const QString oldUser = uniqueUser("old"), takenUser = uniqueUser("taken");
    Account* account = f.account(10, oldUser);
    QVERIFY(account->setTokenSecret(QStringLiteral("old password")));
    Account* other = f.account(10, takenUser);
    QVERIFY(other->setTokenSecret(QStringLiteral("other password")));
    QVERIFY(f.main->save());

    // Logging in again as a user another account has is refused like a second account.
    FakedService taken = makeService(10, takenUser);
    QVERIFY(runFlow(f.flows, f.host, taken, account));
    QCOMPARE(f.host.errorText(), AddAccountFlows::DuplicateAccountMessage);
    // A refused login must leave both accounts as they were, so the name and the two secrets are
    // compared with their old values.
    QCOMPARE(account->username(), oldUser);
    QCOMPARE(keyringValue(other->uniqueIdentifier()), QStringLiteral("other password"));
    QCOMPARE(keyringValue(account->uniqueIdentifier()), QStringLiteral("old password"));

    // As a new user: the account moves to that user's item and the old item goes.
    const QString oldItem = account->uniqueIdentifier();
    const QString newUser = uniqueUser("new");
    FakedService renamed = makeService(10, newUser);
    QVERIFY(runFlow(f.flows, f.host, renamed, account));
    // One in total: the refused login before did not close the sheet.
    QCOMPARE(f.host.closed, 1);
    QCOMPARE(account->username(), newUser);
    // The keyring item's name follows the user name, so the secret has to be written under the new
    // one and the old item removed, or it would stay behind without an account.
    QCOMPARE(keyringValue(account->uniqueIdentifier()), renamed.secret);
    QCOMPARE(keyringValue(oldItem), QStringLiteral("<%1>").arg(int(KSKeychainQuery::ItemNotFound)));
    deleteAccounts(f);
}

void TestAddAccountFlows::builtInAccountOnce() {
    Sheet f;
    Account* pocket = f.account(2, QStringLiteral("reader"));
    // The built-in account must come after it, at position 6.
    pocket->setPos(5);
    QVERIFY(f.main->save());

    // Type 7 needs no server, so the account is there when the call returns and nothing is waited
    // for.
    f.flows.saveAccount(7, {});
    const QList<Account*> made = accountsOfType(f.main.get(), 7);
    QCOMPARE(made.size(), 1);
    Account* feeds = made.first();
    QCOMPARE(feeds->title(), QStringLiteral("Feeds"));
    // It has no user, and the name is stored as an empty text.
    QCOMPARE(feeds->username(), QStringLiteral(""));
    QCOMPARE(feeds->pos(), qint64(6));
    QCOMPARE(f.host.added, made);
    QCOMPARE(f.host.closed, 1);
    // Nothing to log in to, so nothing to sync yet.
    QVERIFY(f.host.synced.isEmpty());
    QVERIFY(f.host.progress.isEmpty());
    QVERIFY(!f.main->hasChanges());
    QCOMPARE(Account::localRSSAccount(f.main.get()), feeds);

    // A second built-in account is refused with a single report and no spinner; the counts of
    // added accounts and closings stay at 1.
    f.flows.saveAccount(7, {});
    QCOMPARE(f.host.progress,
             (QList<QPair<QString, bool>>{{AddAccountFlows::DuplicateAccountMessage, false}}));
    QCOMPARE(accountsOfType(f.main.get(), 7).size(), 1);
    QCOMPARE(f.host.added.size(), 1);
    QCOMPARE(f.host.closed, 1);
    // No logging in again to the built-in account.
    f.flows.saveAccount(7, {}, feeds);
    // Still the one report from the refusal above: this call is ignored without a message.
    QCOMPARE(f.host.progress.size(), 1);
}

void TestAddAccountFlows::feverEndpoint_data() {
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("stored"); // null: "Invalid URL specified"
    QTest::newRow("no scheme") << "rss.example.org/fever/"
                               << "http://rss.example.org/fever/";
    // Blanks, line breaks and tabs around the address are removed before the scheme is added.
    QTest::newRow("trimmed") << " \n rss.example.org \t"
                             << "http://rss.example.org";
    QTest::newRow("http") << "http://rss.example.org/fever"
                          << "http://rss.example.org/fever";
    QTest::newRow("https") << "https://rss.example.org:8443/"
                           << "https://rss.example.org:8443/";
    // Another scheme than http is kept as typed; nothing is put in front.
    QTest::newRow("ftp") << "ftp://rss.example.org"
                         << "ftp://rss.example.org";
    QTest::newRow("scheme in capitals") << "HTTPS://rss.example.org"
                                        << "http://HTTPS://rss.example.org";
    // Only blanks, so nothing is left after trimming.
    QTest::newRow("empty") << "   " << QString();
    QTest::newRow("no f.host") << "http://" << QString();
    QTest::newRow("not a URL") << "rss example org" << QString();
}

void TestAddAccountFlows::feverEndpoint() {
    QFETCH(QString, domain);
    QFETCH(QString, stored);
    QCOMPARE(AddAccountFlows::feverEndpointFromDomain(domain), stored);
    // Rows with a usable address end here; only the refused ones go on to the flow.
    if (!stored.isNull())
        return;
    // An address that makes no URL is refused before anything is sent.
    Sheet f;
    f.flows.saveAccount(8, {QStringLiteral("me"), QStringLiteral("pw"), domain});
    // One report with the spinner off, compared right after the call: the address is checked
    // before a login starts.
    QCOMPARE(f.host.progress, (QList<QPair<QString, bool>>{{AddAccountFlows::InvalidURLMessage, false}}));
    QVERIFY(Account::services(f.main.get()).isEmpty());
}

void TestAddAccountFlows::keyringFailureAddsNothing_data() {
    // The enum travels as an int, which needs no meta type declaration, and is cast back in the
    // test.
    QTest::addColumn<int>("desktop");
    // Handed to the child, where main compares it with "locked" to decide whether the keyring is
    // locked first.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message"); // what the sheet's text begins with
    QTest::newRow("no Secret Service") << int(keyringprocess::Desktop::NoSecretService) << "flows"
                                       << "No keyring is available. No keyring answers on this desktop";
    QTest::newRow("no session bus") << int(keyringprocess::Desktop::NoSessionBus) << "flows"
                                    << "No keyring is available. No D-Bus session bus";
    QTest::newRow("locked keyring") << int(keyringprocess::Desktop::LockedKeyring) << "locked"
                                    << "The keyring is locked. Unlock your keyring";
}

// Runs the flows in a child process with a desktop of its own, since a missing or locked keyring
// cannot be arranged for the running test without disturbing the other tests. All checks are made
// on the lines the child printed.
void TestAddAccountFlows::keyringFailureAddsNothing() {
    QFETCH(int, desktop);
    QFETCH(QString, mode);
    QFETCH(QString, message);
    SKIM_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty(),
                         "dbus-run-session");
    // Only this row needs a real keyring to lock; the other two run without the daemon.
    if (mode == QLatin1String("locked"))
        SKIM_REQUIRE_SERVICE(
            !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty(),
            "gnome-keyring-daemon");
    bool ok = false;
    const QByteArray output = keyringprocess::run(keyringprocess::Desktop(desktop), mode, &ok);
    // On failure the child's whole output is shown, as its own messages would be lost otherwise.
    QVERIFY2(ok, output.constData());
    // Each line becomes an entry by name: the number first, the text after the bar second.
    const auto found = keyringprocess::parse(output);
    // The sheet shows the keyring's own words, the spinner stopped; no account exists, saved or not,
    // and the application controller heard of none.
    const QString shown = found.value("add").second;
    QVERIFY2(shown.startsWith(message), qPrintable(shown));
    QCOMPARE(found.value("add").first, 0);
    QCOMPARE(found.value("calls").first, 0);
    QCOMPARE(found.value("spinner").first, 0);
    // Logging in again keeps the account as it was: articles, last sync and user name.
    QCOMPARE(found.value("relogin").first, 11);
    // Adding an account and logging in again must explain the same keyring failure in the same
    // words.
    QCOMPARE(found.value("relogin").second, shown);
    QCOMPARE(found.value("reloginUser").second, QStringLiteral("someone-else"));
}

void TestAddAccountFlows::unreachableServerFoundThroughWrappers_data() {
    // Each entry is an error's domain and code, each error wrapped in the one before it.
    QTest::addColumn<QStringList>("chain"); // outermost first
    QTest::addColumn<QString>("message");
    const QString refused =
        AddAccountFlows::UnreachableServerMessage.arg(QStringLiteral("Cannot connect to host."));
    QTest::newRow("refused") << QStringList{"url:-1004"} << refused;
    // The outer error says nothing about the connection, so the search has to go on to the errors
    // inside it.
    QTest::newRow("refused, wrapped") << QStringList{"client:1", "url:-1004"} << refused;
    QTest::newRow("first unreachable error of the chain")
        << QStringList{"client:1", "url:-1100", "url:-1004", "url:-1001"} << refused;
    // A login the user cancelled is not the server's fault, and a server that answers with a
    // status was reached, so both of these rows expect an empty message.
    QTest::newRow("cancelled, wrapped") << QStringList{"client:1", "url:-999"} << QString();
    QTest::newRow("unavailable, wrapped") << QStringList{"client:1", "status:503"} << QString();
}

// A login whose request a client wrapped still says the server was out of reach.
void TestAddAccountFlows::unreachableServerFoundThroughWrappers() {
    QFETCH(QStringList, chain);
    QFETCH(QString, message);
    QCOMPARE(AddAccountFlows::unreachableServerMessageOfError(errorChain(chain)), message);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The same program serves as its own child: with a child mode set it runs the keyring scenario
    // and skips the tests.
    if (!keyringprocess::childMode().isEmpty()) {
        // The child logs in to Feedbin and Pinboard only, so no page is expected; the opener
        // refuses in case one is asked for.
        QVFeedlyClient::setURLOpener([](const QUrl&) { return false; });
        return runKeyringChild(keyringprocess::childMode() == QLatin1String("locked"));
    }
    TestAddAccountFlows t;
    // The exit status is the number of failed checks, 0 when the tests pass.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_addaccountflows.moc"
