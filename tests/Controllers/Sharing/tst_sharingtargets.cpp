/*
 * Exercises the sharing targets end to end with Qt Test, with the browser, the web services and
 * the desktop opener replaced by fakes. Apart from the Evernote script test, which calls a static
 * function, each test builds its own SharingFixture, asks it for a service by type number, drives
 * that service and compares the answer with what the fixture or a fake recorded. Shares that
 * answer at once go through BuiltInShare or an Error pointer, while web shares and logins report
 * through the handler of an Ended. The keyring is the state that outlives a fixture, so it is
 * emptied after each run.
 */
#include "FakeBufferServer.h"
#include "FakeChrome.h"
#include "FakeInstapaperServer.h"
#include "FakePinboardServer.h"
#include "FakePocketServer.h"
#include "LogCapture.h"
#include "SharingFixture.h"
#include "SharingTargets.h"
#include "TestServices.h"

#include <QApplication>
#include <QClipboard>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Splits the query while it is still percent-encoded and decodes only the value found. Decoding
// first would turn a %26 inside a title into a real "&" and cut the value short: "A & B? #1" would
// come back as "A ".
QString decodedQueryValue(const QUrl& url, const QString& key) {
    return QUrlQuery(url.query(QUrl::FullyEncoded)).queryItemValue(key, QUrl::FullyDecoded);
}

// Waits for a web share or login to end; the error it ended with.
struct Ended {
    // Tells "not ended yet" from "ended well", since the error is null in both cases.
    bool done = false;
    Error error;
    SharingService::Completion handler() {
        // The lambda keeps a pointer to this object, so an Ended must stay in place and alive
        // until the callback has run; copying it would leave the handler writing to the original.
        return [this](const Error& e) {
            error = e;
            done = true;
        };
    }
    // Runs the event loop while waiting, which lets the fakes and the network replies in this
    // process make progress. Returns at once if the handler has already run, and false if 30
    // seconds pass without it, so callers wrap it in QVERIFY.
    bool wait() { return QTest::qWaitFor([this] { return done; }, 30000); }
};

} // namespace

// The thirteen targets: what each offers, and what each share and login does.
class TestSharingTargets : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row, also when one has failed, so
    // a token stored by one run can't make the next start out logged in.
    void cleanup() {
        for (const char* name : {"instapaper", "pocket", "pinboard", "buffer"})
            SharingFixture::removeKeyringItem(QString::fromLatin1(name));
    }

    void flags_data() {
        // The column type has to match the QFETCH type exactly, which is why the rows wrap their
        // numbers in quint64; a bare 0 would be streamed as an int and stop the test.
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("login"); // with nothing stored
        QTest::addColumn<bool>("builtIn");
        // Expected of three answers at once: isAvailable, canVisible and the registry's list of
        // enabled services.
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("oauth");
        QTest::addColumn<bool>("details");
        // The type numbers are written out instead of using the sharingtype names, so renumbering
        // a constant shows up here as a failure. The numbers have gaps: 2 and 4 have no row.
        QTest::newRow("Instapaper") << quint64(0) << "Instapaper" << "Send to Instapaper" << true << false << true
                                    << false << false;
        QTest::newRow("Pocket") << quint64(1) << "Pocket" << "Send to Pocket" << true << false << true << true
                                << false;
        QTest::newRow("Pinboard") << quint64(3) << "Pinboard" << "Send to Pinboard..." << true << false << true
                                  << false << true;
        QTest::newRow("Twitter") << quint64(5) << "Twitter" << "Post on Twitter..." << false << true << false
                                 << false << false;
        QTest::newRow("Facebook") << quint64(6) << "Facebook" << "Post on Facebook..." << false << true << false
                                  << false << false;
        QTest::newRow("Buffer") << quint64(7) << "Buffer" << "Send to Buffer" << true << false << true << true
                                << true;
        QTest::newRow("Messages") << quint64(8) << "Messages" << "Send by Messages..." << false << true << false
                                  << false << false;
        QTest::newRow("Mail") << quint64(9) << "Mail" << "E-mail Link..." << false << true << true << false
                              << false;
        QTest::newRow("reading list") << quint64(10) << "Reading list" << "Save to Reading List" << false << true
                                      << false << false << false;
        // The only row that is neither built in nor available; the other unavailable targets count
        // as built in.
        QTest::newRow("Evernote") << quint64(11) << "Evernote" << "Save to Evernote" << false << false << false
                                  << false << false;
        QTest::newRow("Copy Link") << quint64(12) << "Copy Link" << "Copy Link" << false << true << true << false
                                   << false;
        QTest::newRow("Browser") << quint64(13) << "Browser" << "Open in Browser" << false << true << true << false
                                 << false;
        // Expected to be offered although this test sets up no FakeChrome; a missing browser shows
        // only when a share is tried, as chromeMissing checks.
        QTest::newRow("Chrome") << quint64(14) << "Chrome" << "Open in Chrome..." << false << true << true << false
                                << false;
    }
    void flags() {
        QFETCH(quint64, type);
        QFETCH(QString, title);
        QFETCH(QString, tooltip);
        QFETCH(bool, login);
        QFETCH(bool, builtIn);
        QFETCH(bool, available);
        QFETCH(bool, oauth);
        QFETCH(bool, details);
        SharingFixture f;
        SharingService* service = f.service(type);
        QCOMPARE(service->title(), title);
        QCOMPARE(service->tooltip(), tooltip);
        // The fixture is new and nothing has been set on the service, so this is the answer for a
        // user who has never logged in.
        QCOMPARE(service->isAuthenticationRequired(), login);
        QCOMPARE(service->isBuiltInService(), builtIn);
        QCOMPARE(service->isAvailable(), available);
        QCOMPARE(service->canVisible(), available);
        QCOMPARE(service->isOAuthClient(), oauth);
        // The description must be present exactly for the OAuth targets: an empty text on Pocket
        // fails, and so does a text on Pinboard.
        QCOMPARE(service->oauthLoginDescription().isEmpty(), !oauth);
        QCOMPARE(service->isDetailsRequired(), details);
        QList<quint64> offered;
        for (const SharingServices::ServiceInfo& info : f.registry->enabledServices())
            offered << info.identifier;
        // Works in both directions: an available target missing from the list fails, and so does
        // an unavailable one that is listed.
        QCOMPARE(offered.contains(type), available);
    }

    // The Instapaper login needs both halves of its token pair.
    void instapaperNeedsTheWholePair_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("login");
        // The four rows are all the combinations of an empty and a set half; only the last may do
        // without a login.
        QTest::newRow("neither") << "" << "" << true;
        QTest::newRow("token only") << "t" << "" << true;
        QTest::newRow("secret only") << "" << "s" << true;
        QTest::newRow("both") << "t" << "s" << false;
    }
    void instapaperNeedsTheWholePair() {
        QFETCH(QString, token);
        QFETCH(QString, secret);
        QFETCH(bool, login);
        SharingFixture f;
        SharingService* instapaper = f.service(sharingtype::Instapaper);
        // Sets the halves directly, with no login or server involved, so the answer depends on the
        // pair alone. With "t" and an empty secret a login is still required.
        instapaper->setToken(token);
        instapaper->setSecret(secret);
        QCOMPARE(instapaper->isAuthenticationRequired(), login);
    }

    // The mail's subject and body arrive whole, whatever the title holds.
    void mailLink_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        // Unescaped, the "&" would start a new parameter and the "#" would cut off the rest as a
        // fragment, in the title as well as in the link.
        QTest::newRow("query characters") << "A & B? #1" << "https://larks.example/a?x=1&y=2#top";
        QTest::newRow("markup") << "a <b>b</b> & c" << "https://larks.example/b";
        // The plus must stay a plus and not become a space, and the %20 in the link must arrive as
        // those three characters, which takes a second level of escaping (%2520) in the mail
        // address.
        QTest::newRow("plus and percent") << "50% + more = 1" << "https://larks.example/c%20d";
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße, ラーク") << "https://larks.example/ü";
        // An empty title still has to produce a subject parameter, because the test counts two
        // parameters for this row too.
        QTest::newRow("no title") << "" << "https://larks.example/d";
    }
    void mailLink() {
        QFETCH(QString, title);
        QFETCH(QString, url);
        SharingFixture f;
        Error error;
        QVERIFY(f.service(sharingtype::Mail)->shareUrl(SharingItem{url, title, {}, {}, {}, sharingtype::Mail}, false,
                                                      false, &error));
        // Checked before first() is called, which must not be used on an empty list; a failing
        // QCOMPARE leaves the test function here.
        QCOMPARE(f.opened.size(), 1);
        const QUrl mail = f.opened.first();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        QCOMPARE(decodedQueryValue(mail, QStringLiteral("subject")), title);
        QCOMPARE(decodedQueryValue(mail, QStringLiteral("body")), url);
        // Catches text that leaked out of its value. If the "&y=2" of the first link were left
        // unescaped, a third parameter named y would appear.
        QCOMPARE(QUrlQuery(mail.query(QUrl::FullyEncoded)).queryItems().size(), 2);
    }

    void mailWithoutAMailProgram() {
        SharingFixture f;
        // Makes the fixture's opener report failure, so the share itself has to return false and
        // fill in the error.
        f.openerAnswers = false;
        Error error;
        QVERIFY(!f.service(sharingtype::Mail)->shareUrl(
            SharingItem{QStringLiteral("https://larks.example/"), QStringLiteral("t"), {}, {}, {}, 9}, false, false,
            &error));
        QCOMPARE(error.localizedDescription(), QStringLiteral("No mail program could be opened"));
    }

    // Only web links leave for a browser; anything else opens nothing and says so.
    void browserLinks_data() {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        // Both browser targets get the same five links, so they can't drift apart in what they
        // accept. The target's name goes into the row name to keep the rows distinct.
        for (quint64 type : {quint64(sharingtype::Browser), quint64(sharingtype::Chrome)}) {
            const char* name = type == sharingtype::Browser ? "Browser" : "Chrome";
            QTest::addRow("%s, https", name) << type << "https://larks.example/a b" << true;
            QTest::addRow("%s, http", name) << type << "http://larks.example/" << true;
            QTest::addRow("%s, javascript", name) << type << "javascript:alert(1)" << false;
            QTest::addRow("%s, file", name) << type << "file:///etc/passwd" << false;
            QTest::addRow("%s, data", name) << type << "data:text/html,<script>x</script>" << false;
        }
    }
    void browserLinks() {
        QFETCH(quint64, type);
        QFETCH(QString, url);
        QFETCH(bool, opens);
        SharingFixture f;
        // Has to be in place before the share, which looks for the browser when it runs. The
        // Browser rows don't use it: their links go to the fixture's opener.
        FakeChrome chrome(QStringLiteral("google-chrome"));
        BuiltInShare share(f, type, url);
        QCOMPARE(share.ok, opens);
        QString opened;
        if (type == sharingtype::Browser) {
            // A refused link leaves the list empty, which becomes an empty string so that both
            // targets can share the comparison below.
            opened = f.opened.isEmpty() ? QString() : f.opened.first().toString(QUrl::FullyEncoded);
        } else {
            // The browser runs on its own; a refused link never started it.
            if (opens)
                QVERIFY(QTest::qWaitFor([&] { return !chrome.opened().isEmpty(); }, 10000));
            // For a refused link this is read without waiting and must be empty.
            opened = chrome.opened();
        }
        QCOMPARE(opened, opens ? QUrl(url).toString(QUrl::FullyEncoded) : QString());
        QCOMPARE(share.error.isNull(), opens);
    }

    void chromeMissing() {
        SharingFixture f;
        // A named object, not a temporary, so the changed PATH lasts until the share has been
        // tried.
        const FakeChrome chrome{QString()}; // PATH holds no browser
        BuiltInShare share(f, sharingtype::Chrome, QStringLiteral("https://larks.example/"));
        QVERIFY(!share.ok);
        QCOMPARE(share.error.domain(), SharingService::ErrorDomain);
        QCOMPARE(share.error.code(), 1);
        QCOMPARE(share.error.localizedDescription(), QStringLiteral("Chrome browser was not found"));
    }

    void copyLinkLeavesTheLinkOnTheClipboard() {
        SharingFixture f;
        // Puts a known other text there first, so a link left over from an earlier run can't make
        // the test pass.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        BuiltInShare share(f, sharingtype::CopyLink, QStringLiteral("https://larks.example/x?y=1"));
        QVERIFY(share.ok);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://larks.example/x?y=1"));
    }

    void unavailableTargetsSaySo_data() {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QString>("message");
        // These four are the targets that the flags table has as built in but not available.
        // Evernote is unavailable too, but it has an error of its own and is tested separately.
        QTest::newRow("Twitter") << quint64(5) << "Twitter is not available on this system";
        QTest::newRow("Facebook") << quint64(6) << "Facebook is not available on this system";
        QTest::newRow("Messages") << quint64(8) << "Messages is not available on this system";
        QTest::newRow("reading list") << quint64(10) << "Reading list is not available on this system";
    }
    void unavailableTargetsSaySo() {
        QFETCH(quint64, type);
        QFETCH(QString, message);
        SharingFixture f;
        BuiltInShare share(f, type, QStringLiteral("https://larks.example/"));
        QVERIFY(!share.ok);
        QCOMPARE(share.error.localizedDescription(), message);
        // A refusal must not fall back to opening the link some other way.
        QVERIFY(f.opened.isEmpty());
    }

    void evernoteFailsWithItsOwnError() {
        SharingFixture f;
        Ended ended;
        f.service(sharingtype::Evernote)
            ->shareUrl(SharingItem{QStringLiteral("https://larks.example/"), QStringLiteral("t"), {}, {}, {}, 11},
                       false, false, ended.handler());
        // Checked without wait(): the handler has to be called before shareUrl returns, although
        // this is the overload with a callback.
        QVERIFY(ended.done);
        QCOMPARE(ended.error.domain(), SharingServiceEvernote::ErrorDomain);
        QCOMPARE(ended.error.code(), 1);
        QCOMPARE(ended.error.localizedDescription(), QStringLiteral("Unable to save into Evernote"));
    }

    // No value can end the script's string literal: each reads back whole from its place.
    void evernoteScriptEscapes_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("html");
        QTest::newRow("quotes") << "He said \"end tell\"" << "<p class=\"x\">q</p>";
        // Shows why backslashes must be escaped as well as quotes. If only the quote were escaped,
        // the title's backslash and quote would become two backslashes and a quote, which ends the
        // literal and leaves the rest as commands. The lone backslash as HTML would in the same
        // way swallow its closing quote.
        QTest::newRow("backslash before a quote") << "a\\\" & do shell script \"rm\"" << "\\";
        QTest::newRow("plain") << "Plain" << "<p>p</p>";
    }
    void evernoteScriptEscapes() {
        QFETCH(QString, title);
        QFETCH(QString, html);
        const QString url = QStringLiteral("https://larks.example/\"q\"");
        // None of the test values holds a line break, so the number of lines is fixed and the
        // places used below can be counted from the start.
        const QStringList lines = SharingServiceEvernote::scriptForNote(title, html, url).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.last(), QStringLiteral("end tell"));
        // Reads the string literals of a line as the script language would.
        const auto literals = [](const QString& line) {
            QStringList found;
            QString current;
            bool inside = false;
            for (int i = 0; i < line.size(); ++i) {
                const QChar c = line.at(i);
                // A backslash inside a literal takes the next character as it is and steps over
                // it, so an escaped quote doesn't end the literal and a doubled backslash gives
                // one. The bound keeps a backslash at the end of the line from reading past it.
                if (inside && c == QLatin1Char('\\') && i + 1 < line.size()) {
                    current += line.at(++i);
                } else if (c == QLatin1Char('"')) {
                    // Only a closing quote yields a value. The literal is stored even when empty,
                    // so its place in the list is kept.
                    if (inside)
                        found << current;
                    current.clear();
                    inside = !inside;
                } else if (inside) {
                    current += c;
                }
            }
            // A literal still open at the end of the line is left out, so a value that swallowed
            // its closing quote makes the list too short and the comparison fails.
            return found;
        };
        // The fifth line holds the title and then the HTML. The extra parentheses keep the macro
        // from taking the comma between the braces as the end of its argument.
        QCOMPARE(literals(lines.at(4)), (QStringList{title, html}));
        QCOMPARE(literals(lines.at(5)), QStringList{url});
    }

    // Logins and shares against the services' fakes: the posts arrive, and the secrets are in the
    // keyring only, never in the settings file or the log.
    void loginsAndSharesKeepNoSecretInTheClear() {
        SKIM_REQUIRE_SECRET_SERVICE();
        FakeInstapaperServer instapaperFake(FakeInstapaperServer::Start::Empty);
        FakePinboardServer pinboardFake;
        FakePocketServer pocketFake;
        FakeBufferServer bufferFake;
        // The fakes are created first because their addresses go into these settings, and being
        // older they also outlive the fixture that talks to them. Pocket and Buffer have separate
        // keys for the API and the web page, both pointing at the same fake.
        SharingFixture f({{QStringLiteral("InstapaperBaseURL"), instapaperFake.baseURL().toString()},
                          {QStringLiteral("InstapaperConsumerKey"), FakeInstapaperServer::ConsumerKey},
                          {QStringLiteral("InstapaperConsumerSecret"), FakeInstapaperServer::ConsumerSecret},
                          {QStringLiteral("PinboardBaseURL"), pinboardFake.baseURL().toString()},
                          {QStringLiteral("PocketBaseURL"), pocketFake.baseURL().toString()},
                          {QStringLiteral("PocketWebURL"), pocketFake.baseURL().toString()},
                          {QStringLiteral("PocketConsumerKey"), FakePocketServer::ConsumerKey},
                          {QStringLiteral("BufferBaseURL"), bufferFake.baseURL().toString()},
                          {QStringLiteral("BufferWebURL"), bufferFake.baseURL().toString()},
                          {QStringLiteral("BufferClientId"), FakeBufferServer::ClientId},
                          {QStringLiteral("BufferClientSecret"), FakeBufferServer::ClientSecret}});
        // Starts before the first login, so the search for secrets at the end covers all the
        // logins and shares below.
        LogCapture log;
        // One item serves several services although its type field is 0; the target is decided by
        // the service whose shareUrl is called. The title holds markup to show that it arrives
        // unchanged.
        const SharingItem item{QStringLiteral("https://larks.example/shared"), QStringLiteral("a <b>b</b> & c"),
                               QStringLiteral("About larks"), {QStringLiteral("a"), QStringLiteral("b")}, {}, 0};

        // Instapaper and Pinboard: user name and password in the sheet's fields.
        for (quint64 type : {quint64(sharingtype::Instapaper), quint64(sharingtype::Pinboard)}) {
            SharingService* service = f.service(type);
            const bool instapaper = type == sharingtype::Instapaper;
            // The name and password have to be on the service before the login starts, since
            // login() is given only the type and the handler.
            service->setUsername(instapaper ? FakeInstapaperServer::Username : FakePinboardServer::Username);
            service->setPassword(instapaper ? FakeInstapaperServer::Password : FakePinboardServer::Password);
            Ended login;
            f.registry->login(type, login.handler());
            QVERIFY(login.wait());
            QVERIFY2(login.error.isNull(), qPrintable(login.error.debugDescription()));
            QVERIFY(!service->isAuthenticationRequired());
            // The password is needed only to obtain the token and must be gone from the service
            // once the login has succeeded.
            QCOMPARE(service->password(), QString());
            Ended shared;
            // The first flag is true here, and it is what makes the Pinboard post below carry "no"
            // for toread.
            service->shareUrl(item, true, false, shared.handler());
            QVERIFY(shared.wait());
            QVERIFY2(shared.error.isNull(), qPrintable(shared.error.debugDescription()));
        }
        const auto post = pinboardFake.post(item.url);
        // Stops the test before the result is dereferenced if no post for that link arrived.
        QVERIFY(post);
        QCOMPARE(post->value(QStringLiteral("description")).toString(), item.title); // literally
        QCOMPARE(post->value(QStringLiteral("toread")).toString(), QStringLiteral("no")); // read: archived
        // Tags travel as one text separated by spaces, so "a b" has to split back into the two
        // tags in their order.
        QCOMPARE(post->value(QStringLiteral("tags")).toString().split(QLatin1Char(' ')),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        bool inInstapaper = false;
        for (const auto& bookmark : instapaperFake.bookmarks())
            inInstapaper = inInstapaper || (bookmark.url == item.url && bookmark.title == item.title);
        QVERIFY(inInstapaper);

        // Pocket and Buffer: the browser login, answered by the "skimlark" redirect.
        Ended pocketLogin;
        // The login opens a page through the fixture's opener and then stays pending until
        // handleRedirect is given the address that page would send the browser to.
        f.registry->login(sharingtype::Pocket, pocketLogin.handler());
        QVERIFY(QTest::qWaitFor([&] { return !f.opened.isEmpty(); }, 15000));
        // Uses the redirect address the service itself put into the page's link. Taking the entry
        // out also empties the list, so the Buffer login further down waits for its own page and
        // not for this one.
        const QUrl pocketCallback(decodedQueryValue(f.opened.takeFirst(), QStringLiteral("redirect_uri")));
        QCOMPARE(pocketCallback.host(), QStringLiteral("pocket"));
        QCOMPARE(pocketCallback.path(), QStringLiteral("/sharing-auth"));
        // A redirect for a service with no login pending is turned down, and the pending Pocket
        // login must survive it: the next line still succeeds.
        QVERIFY(!f.registry->handleRedirect(QUrl(QStringLiteral("skimlark://buffer/auth?code=x&state=y"))));
        QVERIFY(f.registry->handleRedirect(pocketCallback));
        QVERIFY(!f.registry->handleRedirect(pocketCallback)); // once
        // An accepted redirect is not yet the end of the login; that comes through the handler,
        // with its own error.
        QVERIFY(pocketLogin.wait());
        QVERIFY2(pocketLogin.error.isNull(), qPrintable(pocketLogin.error.debugDescription()));
        QCOMPARE(f.service(sharingtype::Pocket)->username(), FakePocketServer::Username);
        Ended pocketShare;
        f.service(sharingtype::Pocket)->shareUrl(item, false, false, pocketShare.handler());
        QVERIFY(pocketShare.wait());
        QVERIFY2(pocketShare.error.isNull(), qPrintable(pocketShare.error.debugDescription()));

        Ended bufferLogin;
        f.registry->login(sharingtype::Buffer, bufferLogin.handler());
        QVERIFY(QTest::qWaitFor([&] { return !f.opened.isEmpty(); }, 15000));
        // The state value ties the redirect to this login, so it has to be read from the opened
        // page and sent back unchanged.
        const QString state = decodedQueryValue(f.opened.takeFirst(), QStringLiteral("state"));
        // Even with the right code, a redirect with another state is refused. It doesn't use up
        // the login either, since the correct one is accepted next.
        QVERIFY(!f.registry->handleRedirect(
            QUrl(QStringLiteral("skimlark://buffer/auth?code=%1&state=forged").arg(FakeBufferServer::GoodCode))));
        QVERIFY(f.registry->handleRedirect(
            QUrl(QStringLiteral("skimlark://buffer/auth?code=%1&state=%2").arg(FakeBufferServer::GoodCode, state))));
        QVERIFY(bufferLogin.wait());
        QVERIFY2(bufferLogin.error.isNull(), qPrintable(bufferLogin.error.debugDescription()));
        QCOMPARE(f.service(sharingtype::Buffer)->username(), QStringLiteral("Buffer user"));
        Ended bufferShare;
        // This overload, which takes a text and a list of profiles, is reached through the Buffer
        // class. The cast has no check at run time, so it relies on the registry creating exactly
        // that class for this type.
        static_cast<SharingServiceBuffer*>(f.service(sharingtype::Buffer))
            ->shareUrl(item.url, item.title, QStringLiteral("Larks"), {QStringLiteral("p1")}, true,
                       bufferShare.handler());
        QVERIFY(bufferShare.wait());
        QVERIFY2(bufferShare.error.isNull(), qPrintable(bufferShare.error.debugDescription()));

        // Read after the four logins and shares, so whatever they wrote is included.
        const QByteArray settings = f.settingsText();
        const QStringList secrets{FakeInstapaperServer::Password, FakeInstapaperServer::tokenFor(FakeInstapaperServer::Username),
                                  FakePinboardServer::Password, FakePinboardServer::Token, FakePocketServer::AccessToken,
                                  FakeBufferServer::AccessToken};
        for (const QString& secret : secrets) {
            QVERIFY2(!settings.contains(secret.toUtf8()), qPrintable(secret));
            QVERIFY2(!log.text().contains(secret), qPrintable(secret));
        }
        // The other half of the check: a service that dropped its token altogether would also pass
        // the search above, so the tokens must be found in the keyring.
        QVERIFY(SharingFixture::keyringItem(QStringLiteral("pinboard")).contains(FakePinboardServer::Token));
        QVERIFY(SharingFixture::keyringItem(QStringLiteral("pocket")).contains(FakePocketServer::AccessToken));
        QVERIFY(SharingFixture::keyringItem(QStringLiteral("buffer")).contains(FakeBufferServer::AccessToken));
    }

    // A failed login keeps nothing: the next share asks again.
    void failedLoginKeepsNothing() {
        FakePinboardServer pinboardFake;
        SharingFixture f({{QStringLiteral("PinboardBaseURL"), pinboardFake.baseURL().toString()}});
        SharingService* pinboard = f.service(sharingtype::Pinboard);
        pinboard->setUsername(FakePinboardServer::Username);
        // The name is right and only the password is wrong, so the fake's refusal is about the
        // password.
        pinboard->setPassword(QStringLiteral("wrong"));
        Ended login;
        f.registry->login(sharingtype::Pinboard, login.handler());
        QVERIFY(login.wait());
        QVERIFY(!login.error.isNull());
        QVERIFY(pinboard->isAuthenticationRequired());
        // The user name is cleared too, although it was the correct one.
        QCOMPARE(pinboard->username(), QString());
        QVERIFY(!f.settingsText().contains("wrong"));
    }

private:
    // A built-in target's share, as the share sheet's first step makes it.
    struct BuiltInShare {
        // Stays false unless the share reports success, and is read together with the error, which
        // should be null exactly when this is true.
        bool ok = false;
        Error error;
        // The constructor makes the share, so both results can be read on the next line of the
        // test. It uses the overload that answers through a pointer before it returns; a browser
        // it started may still be running then.
        BuiltInShare(SharingFixture& f, quint64 type, const QString& url) {
            ok = f.service(type)->shareUrl(SharingItem{url, QStringLiteral("Title"), {}, {}, {}, type}, false, false,
                                           &error);
        }
    };
};

// Creates the application object, which the clipboard needs, and runs the private slots as tests.
// The moc output has to be included below because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_MAIN(TestSharingTargets)
#include "tst_sharingtargets.moc"
