/*
 * Exercises QVInstapaperClient against a FakeInstapaperServer that checks OAuth signatures and
 * records what it receives. Most rows hold a closure that makes one client call; run() plays it
 * and returns the number of completions, the result and the error, and the test then compares the
 * last recorded request with the expected path and parameters. Login starts from a name and
 * password, whereas the other server tests start from a ready access token. The closing test needs
 * no server and reads the stored settings, which initTestCase() must have redirected to a private
 * file beforehand.
 */
#include "FakeInstapaperServer.h"
#include "QVInstapaperClient.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include "CompletionRecorder.h"

#include <QTest>

namespace {
using Call = std::function<void(QVInstapaperClient&, QVInstapaperClient::Completion)>;

// Naming the parameter type Call fixes the argument types, so tests can pass lambdas with auto
// parameters directly.
CompletionOutcome run(QVInstapaperClient& client, const Call& call) {
    return runCompletion(client, call);
}

// Builds a client that already owns the access token and token secret of the server's test user,
// so its calls can be signed without a login. The consumer secret can be replaced to produce a
// signature the server refuses.
std::shared_ptr<QVInstapaperClient>
tokenClient(FakeInstapaperServer& fake,
            const QString& consumerSecret = FakeInstapaperServer::ConsumerSecret) {
    const QString user = FakeInstapaperServer::Username;
    return QVInstapaperClient::initWithConsumerKeyAccessToken(
        fake.baseURL(), FakeInstapaperServer::ConsumerKey, consumerSecret,
        FakeInstapaperServer::tokenFor(user), FakeInstapaperServer::tokenSecretFor(user));
}

// The parameters a request carried, without the OAuth ones.
QVariantMap sentParameters(const FakeHttpRequest& request) {
    // The oauth_ entries are left out so that tests can compare the remaining map as a whole,
    // where a surplus parameter fails just as a missing one does.
    QVariantMap sent;
    const auto all = FakeInstapaperServer::requestParameters(request);
    // An explicit iterator is used because the loop needs keys as well as values; a range-based
    // for over a Qt map yields only the values.
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (!it.key().startsWith("oauth_"))
            sent.insert(it.key(), it.value());
    return sent;
}
} // namespace

// Needed for a test table column of this type. It stands after the unnamed namespace because the
// macro works only at global scope.
Q_DECLARE_METATYPE(Call)

class TestInstapaperClient : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot once, before the first test.
    void initTestCase() {
        QVERIFY(m_settingsDir.isValid());
        // Redirects the standard defaults to a file in the test's own folder, so the values
        // written by the settings test do not reach the user's real settings.
        UserDefaults::setStandardUserDefaultsFile(m_settingsDir.filePath("settings.ini"));
    }
    void login_data();
    void login();
    void recordCalls_data();
    void recordCalls();
    void errorAnswers_data();
    void errorAnswers();
    void synchronousCalls_data();
    void synchronousCalls();
    void articleText_data();
    void articleText();
    void verifyCredentialsHandsOnTheRawAnswer();
    void badSignatureIsRefused();
    void settingsHoldTheServiceAndConsumerPair();

private:
    // A member and not a local of initTestCase(), because the settings file inside it is used
    // until the last test has run.
    SettingsFolder m_settingsDir;
};

void TestInstapaperClient::login_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("suggestion"); // empty: the login succeeds
    QTest::newRow("right password") << FakeInstapaperServer::Username << FakeInstapaperServer::Password << "";
    QTest::newRow("wrong password") << FakeInstapaperServer::Username << "nope"
                                    << "Invalid xAuth credentials.";
    // For this user the server's answer lacks the token secret. Half a token pair has to be
    // treated as a failed login.
    QTest::newRow("answer without secret") << "half"
                                           << "x"
                                           << "The service answered without an access token.";
}

void TestInstapaperClient::login() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, suggestion);
    FakeInstapaperServer fake;
    auto client =
        QVInstapaperClient::initWithConsumerKeyUsername(fake.baseURL(), FakeInstapaperServer::ConsumerKey,
                                                        FakeInstapaperServer::ConsumerSecret, user, password);
    int calls = 0;
    QString token, secret;
    Error error;
    // The callback writes to locals by reference, so the function has to stay in scope until the
    // callback has run; the wait below sees to that.
    client->authenticate([&](const QString& t, const QString& s, const Error& e) {
        ++calls;
        token = t;
        secret = s;
        error = e;
    });
    // Keeps the event loop running until the callback has fired, for at most 15 seconds. On a
    // timeout the macro leaves the function, so the checks below run only with an answer at hand.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000);
    // Holds for the failing rows too, which shows that they fail because of the credentials or the
    // answer and not because of a bad signature.
    QCOMPARE(fake.refusedSignatures(), 0);
    const FakeHttpRequest sent = fake.server().requests().last();
    QCOMPARE(sent.path, QStringLiteral("/api/1/oauth/access_token"));
    // The complete set of login parameters: the "format" entry that the record calls send is
    // absent here.
    QCOMPARE(sentParameters(sent),
             (QVariantMap{
                 {"x_auth_username", user}, {"x_auth_password", password}, {"x_auth_mode", "client_auth"}}));
    if (suggestion.isEmpty()) {
        QVERIFY(!error);
        QCOMPARE(token, FakeInstapaperServer::tokenFor(user));
        QCOMPARE(secret, FakeInstapaperServer::tokenSecretFor(user));
    } else {
        // In the "half" row too, neither part may be handed on.
        QVERIFY(token.isEmpty() && secret.isEmpty());
        QCOMPARE(error.localizedDescription(), QStringLiteral("Instapaper: Failed to login"));
        QCOMPARE(error.localizedRecoverySuggestion(), suggestion);
    }
}

// "path" is relative to /api/1/, which recordCalls() puts in front. "parameters" is the complete
// set without the OAuth entries, so the format entry appears in every row.
void TestInstapaperClient::recordCalls_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("parameters");
    using C = QVInstapaperClient::Completion;
    // Shows how numbers become text: a progress of 0.5 is sent with six decimals, and the
    // timestamp 1234.4 loses its fraction.
    QTest::newRow("progress") << Call([](auto& c, C done) {
        c.updateReadProgressOfBookmark("7", 0.5f, 1234.4, done);
    }) << "bookmarks/update_read_progress"
                              << QVariantMap{{"bookmark_id", "7"},
                                             {"progress", "0.500000"},
                                             {"progress_timestamp", "1234"},
                                             {"format", "qline"}};
    // Title, description and folder are default-constructed and must not be sent at all. The space
    // in the address must arrive intact after encoding.
    QTest::newRow("add with url only")
        << Call([](auto& c, C done) { c.addBookmarkWithUrl("http://example.org/a b", {}, {}, {}, done); })
        << "bookmarks/add" << QVariantMap{{"url", "http://example.org/a b"}, {"format", "qline"}};
    // The title holds characters that have a meaning in form data (+, &, = and a space) and a
    // non-ASCII letter, so an encoding slip would change the value or break the signature. The
    // description is empty but not omitted, and therefore is sent, unlike in the row above.
    QTest::newRow("add with awkward text") << Call([](auto& c, C done) {
        c.addBookmarkWithUrl("http://example.org/?q=1&r=2", QString::fromUtf8("A+b c&d=é"), "", "12", done);
    }) << "bookmarks/add"
                                           << QVariantMap{{"url", "http://example.org/?q=1&r=2"},
                                                          {"title", QString::fromUtf8("A+b c&d=é")},
                                                          {"description", ""},
                                                          {"folder_id", "12"},
                                                          {"format", "qline"}};
    QTest::newRow("delete") << Call([](auto& c, C done) { c.deleteBookmarkWithId("7", done); })
                            << "bookmarks/delete" << QVariantMap{{"bookmark_id", "7"}, {"format", "qline"}};
    // The flag selects the endpoint and is not sent itself: true leads to star, false to unstar.
    // The archive rows follow the same pattern.
    QTest::newRow("favorite") << Call([](auto& c, C done) { c.markBookmarkWithIdFavorited("7", true, done); })
                              << "bookmarks/star" << QVariantMap{{"bookmark_id", "7"}, {"format", "qline"}};
    QTest::newRow("unfavorite") << Call([](auto& c, C done) {
        c.markBookmarkWithIdFavorited("7", false, done);
    }) << "bookmarks/unstar" << QVariantMap{{"bookmark_id", "7"}, {"format", "qline"}};
    QTest::newRow("archive") << Call([](auto& c, C done) { c.markBookmarkWithIdArchived("7", true, done); })
                             << "bookmarks/archive" << QVariantMap{{"bookmark_id", "7"}, {"format", "qline"}};
    QTest::newRow("unarchive") << Call([](auto& c, C done) {
        c.markBookmarkWithIdArchived("7", false, done);
    }) << "bookmarks/unarchive" << QVariantMap{{"bookmark_id", "7"}, {"format", "qline"}};
    QTest::newRow("move") << Call([](auto& c, C done) { c.moveBookmarkWithId("7", "20", done); })
                          << "bookmarks/move"
                          << QVariantMap{{"bookmark_id", "7"}, {"folder_id", "20"}, {"format", "qline"}};
    QTest::newRow("add folder") << Call([](auto& c, C done) { c.addFolderWithTitle("Work", done); })
                                << "folders/add" << QVariantMap{{"title", "Work"}, {"format", "qline"}};
    QTest::newRow("delete folder") << Call([](auto& c, C done) { c.deleteFolderWithId("10", done); })
                                   << "folders/delete"
                                   << QVariantMap{{"folder_id", "10"}, {"format", "qline"}};
    // The list of maps is flattened into one string of folder_id:pos pairs, so folder 10 at 1 and
    // folder 20 at 2 become "10:1,20:2".
    QTest::newRow("folder order") << Call([](auto& c, C done) {
        c.setFoldersOrder(
            {QVariantMap{{"folder_id", "10"}, {"pos", 1}}, QVariantMap{{"folder_id", "20"}, {"pos", 2}}},
            done);
    }) << "folders/set_order" << QVariantMap{{"order", "10:1,20:2"}, {"format", "qline"}};
    // An empty list still makes a request, with "order" present and empty.
    QTest::newRow("no folders to order")
        << Call([](auto& c, C done) { c.setFoldersOrder({}, done); }) << "folders/set_order"
        << QVariantMap{{"order", ""}, {"format", "qline"}};
}

void TestInstapaperClient::recordCalls() {
    QFETCH(Call, call);
    QFETCH(QString, path);
    QFETCH(QVariantMap, parameters);
    FakeInstapaperServer fake;
    auto client = tokenClient(fake);
    const CompletionOutcome o = run(*client, call);
    // Checked first, since result and error are only meaningful if the completion ran exactly
    // once.
    QCOMPARE(o.calls, 1);
    QVERIFY2(!o.error, qPrintable(o.error.debugDescription()));
    QCOMPARE(fake.refusedSignatures(), 0);
    const FakeHttpRequest sent = fake.server().requests().last();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.path, "/api/1/" + path);
    QCOMPARE(sentParameters(sent), parameters);
    // A successful call hands over a list of decoded records, of which at least the first must
    // name its type.
    const QVariantList records = o.result.toList();
    QVERIFY(!records.isEmpty());
    QVERIFY(records.first().toMap().contains("type"));
}

// The ids and the folder name are chosen to make the server answer with an error record. The title
// depends on the call made, while the suggestion gives the reason.
void TestInstapaperClient::errorAnswers_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("suggestion");
    using C = QVInstapaperClient::Completion;
    const QString missing = "Invalid or missing bookmark_id";
    // An HTTP status of 200 is not enough for success: the client has to look into the answer and
    // turn a leading error record into an error.
    QTest::newRow("200 error record: star") << Call([](auto& c, C d) { c.starBookmarkWithId("666", d); })
                                            << "Instapaper: Failed to favorite bookmark" << missing;
    QTest::newRow("200 error record: move")
        << Call([](auto& c, C d) { c.moveBookmarkWithId("1", "broken", d); })
        << "Instapaper: Failed to move bookmark" << missing;
    QTest::newRow("200 error record: progress")
        << Call([](auto& c, C d) { c.updateReadProgressOfBookmark("666", 1, 1, d); })
        << "Instapaper: Failed to update read progress on bookmark" << missing;
    // Here the status reports a failure as well, yet the suggestion must still be the one
    // belonging to the error record and not a general HTTP message.
    QTest::newRow("500 with error record") << Call([](auto& c, C d) { c.archiveBookmarkWithId("1500", d); })
                                           << "Instapaper: Failed to archive bookmark"
                                           << "Encountered an unexpected error.";
}

void TestInstapaperClient::errorAnswers() {
    QFETCH(Call, call);
    QFETCH(QString, title);
    QFETCH(QString, suggestion);
    FakeInstapaperServer fake;
    auto client = tokenClient(fake);
    const CompletionOutcome o = run(*client, call);
    QCOMPARE(o.calls, 1);
    // On failure the result is an invalid QVariant, so the error record is not passed on as data.
    QVERIFY(!o.result.isValid());
    QCOMPARE(o.error.localizedDescription(), title);
    QCOMPARE(o.error.localizedRecoverySuggestion(), suggestion);
}

// An empty "folder" chooses getFolderList() over getBookmarksInFolder(). "types" lists the record
// types in the order they must come back.
void TestInstapaperClient::synchronousCalls_data() {
    QTest::addColumn<QString>("folder"); // empty: the folder list
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("bookmarks") << "unread" << QStringList{"meta", "user", "bookmark", "bookmark"} << "";
    // Only an error record in first place makes the call fail. One that follows other records is
    // returned in the list like the rest.
    QTest::newRow("later error record is a record")
        << "mixed" << QStringList{"meta", "user", "bookmark", "bookmark", "error"} << "";
    QTest::newRow("first record an error") << "broken" << QStringList{} << "Invalid or missing bookmark_id";
    QTest::newRow("folders") << "" << QStringList{"folder", "folder"} << "";
}

void TestInstapaperClient::synchronousCalls() {
    QFETCH(QString, folder);
    QFETCH(QStringList, types);
    QFETCH(QString, suggestion);
    FakeInstapaperServer fake;
    auto client = tokenClient(fake);
    Error error;
    // These calls return their records directly. The optional separates a failure, which is
    // nullopt, from a list that merely has no records.
    const std::optional<QVariantList> records =
        folder.isEmpty() ? client->getFolderList(&error)
                         : client->getBookmarksInFolder(folder, 500, "1:old:0.5:99,2:old", &error);
    QCOMPARE(fake.refusedSignatures(), 0);
    const FakeHttpRequest sent = fake.server().requests().last();
    if (folder.isEmpty())
        QCOMPARE(sentParameters(sent), (QVariantMap{{"format", "qline"}}));
    else
        QCOMPARE(sentParameters(sent),
                 (QVariantMap{
                     {"limit", "500"}, {"have", "1:old:0.5:99,2:old"}, {"folder_id", folder}, {"format", "qline"}}));
    // The title below is the one for bookmarks, which fits because the only row with a suggestion
    // reads a bookmark folder.
    if (!suggestion.isEmpty()) {
        QVERIFY(!records);
        QCOMPARE(error.localizedDescription(), QStringLiteral("Instapaper: Failed to get bookmarks"));
        QCOMPARE(error.localizedRecoverySuggestion(), suggestion);
        return;
    }
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    QVERIFY(records);
    QStringList got;
    for (const QVariant& r : *records)
        got << r.toMap().value("type").toString();
    // Comparing the whole list checks number and order together, so a dropped "meta" or "user"
    // record would fail too.
    QCOMPARE(got, types);
}

void TestInstapaperClient::articleText_data() {
    QTest::addColumn<QString>("bookmark");
    QTest::addColumn<QString>("text"); // empty: an error
    // The accented letter checks the decoding to text, and the entity must stay as &amp; because
    // the article is handed on as HTML and not as plain text.
    QTest::newRow("article") << "1" << QString::fromUtf8("<html><body><p>Café &amp; text</p></body></html>");
    QTest::newRow("error record is no article") << "666"
                                                << "";
}

void TestInstapaperClient::articleText() {
    QFETCH(QString, bookmark);
    QFETCH(QString, text);
    FakeInstapaperServer fake;
    auto client = tokenClient(fake);
    // Capturing by reference works here because run() returns only once it has the outcome, while
    // "bookmark" is still alive.
    const CompletionOutcome o =
        run(*client, [&](auto& c, auto done) { c.getTextOfBookmarkWithId(bookmark, done); });
    QCOMPARE(o.calls, 1);
    const FakeHttpRequest sent = fake.server().requests().last();
    QCOMPARE(sent.path, QStringLiteral("/api/1/bookmarks/get_text"));
    // The format entry is sent although a successful answer is HTML; it is the error case that
    // comes back as a record.
    QCOMPARE(sentParameters(sent), (QVariantMap{{"bookmark_id", bookmark}, {"format", "qline"}}));
    // Bookmark 666 gets an error record where an article is expected. It has to become an error,
    // or the record's text would be shown as the article.
    if (text.isEmpty()) {
        QVERIFY(!o.result.isValid());
        QCOMPARE(o.error.localizedDescription(), QStringLiteral("Instapaper: Failed to get article"));
        QCOMPARE(o.error.localizedRecoverySuggestion(), QStringLiteral("Invalid or missing bookmark_id"));
    } else {
        QVERIFY(!o.error);
        QCOMPARE(o.result.toString(), text);
    }
}

// Credentials are the exception among the token calls: the answer is passed on as bytes,
// undecoded, so %40 stays as it is and the final line break is kept.
void TestInstapaperClient::verifyCredentialsHandsOnTheRawAnswer() {
    FakeInstapaperServer fake;
    auto client = tokenClient(fake);
    const CompletionOutcome o = run(*client, [](auto& c, auto done) { c.verifyCredentials(done); });
    QVERIFY(!o.error);
    QCOMPARE(o.result.toByteArray(), QByteArray("type=user&user_id=54321&username=reader%40example.org\n"));
    // Without this parameter the server answers in form encoding, which is what the comparison
    // above expects.
    QVERIFY(!fake.server().requests().last().form().hasQueryItem("format"));
}

void TestInstapaperClient::badSignatureIsRefused() {
    FakeInstapaperServer fake;
    // Only the consumer secret is wrong. It is part of the key that signs an OAuth request, so the
    // signature no longer matches although the tokens are right.
    auto client = tokenClient(fake, "not the secret");
    const CompletionOutcome o = run(*client, [](auto& c, auto done) { c.deleteBookmarkWithId("7", done); });
    // Exactly one refusal also means that the client did not repeat the request.
    QCOMPARE(fake.refusedSignatures(), 1);
    QCOMPARE(o.error.localizedDescription(), QStringLiteral("Instapaper: Failed to delete bookmark"));
    QCOMPARE(o.error.localizedRecoverySuggestion(), QStringLiteral("Invalid signature"));
}

void TestInstapaperClient::settingsHoldTheServiceAndConsumerPair() {
    // Read before anything is stored, so these are the built-in values that apply when the
    // settings file has no entry.
    QCOMPARE(QVInstapaperClient::baseURLSetting(), QUrl("https://www.instapaper.com"));
    QCOMPARE(QVInstapaperClient::consumerKeySetting(),
             QStringLiteral("Qm7RtV2xLp9KdW4nHs8ZcJ3fYb6GqT1uXe5NwA0oPiMk2RjSvD"));
    // Stored entries take precedence over the built-in values, and the accessors pick them up on
    // the next call without a restart.
    UserDefaults::standardUserDefaults().setObject("http://127.0.0.1:1/", "InstapaperBaseURL");
    UserDefaults::standardUserDefaults().setObject("other", "InstapaperConsumerSecret");
    QCOMPARE(QVInstapaperClient::baseURLSetting(), QUrl("http://127.0.0.1:1/"));
    QCOMPARE(QVInstapaperClient::consumerSecretSetting(), QStringLiteral("other"));
    // The defaults are shared by the whole process, so the entries are taken out again to keep
    // them from affecting tests that run later.
    UserDefaults::standardUserDefaults().removeObjectForKey("InstapaperBaseURL");
    UserDefaults::standardUserDefaults().removeObjectForKey("InstapaperConsumerSecret");
}

// Provides main() and the application object, without which the completions would have no event
// loop to arrive on.
QTEST_MAIN(TestInstapaperClient)
#include "tst_instapaperclient.moc"
