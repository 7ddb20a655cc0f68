/*
 * Drives the share sheet through its real widgets against local fake servers. The fixture stores
 * the fakes' addresses in the settings, a test builds a sheet for one target with or without
 * credentials, then types and clicks in widgets found by object name. Results are read where they
 * land: in the requests the fakes received, the presented errors, the settings file or the
 * clipboard. Replies come in through the event loop, so they are awaited with QTRY macros, while
 * what the sheet does on show or on an edit is compared at once. The last test leaves the sheet
 * out and works on BufferAccountItem with a server and cache folder of its own.
 */
#include "Account.h"
#include "Bookmark.h"
#include "BufferAccountItem.h"
#include "FakeBufferServer.h"
#include "FakeInstapaperServer.h"
#include "FakePinboardServer.h"
#include "ModelFixture.h"
#include "SharingFixture.h"
#include "SharingTargets.h"
#include "SharingWindowController.h"
#include "Token.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QCompleter>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

namespace {

// The sheets made here share this address, so a test recognises its own bookmark, post, update or
// clipboard text by comparing with it.
const QString Link = QStringLiteral("https://larks.example/story");

// The sheet's fixture: the fakes the targets reach, the registry over their addresses, and a
// window the sheet is modal on.
struct SheetFixture : SharingFixture {
    FakeInstapaperServer instapaper{FakeInstapaperServer::Start::Empty};
    FakePinboardServer pinboard;
    FakeBufferServer buffer;
    QWidget mainWindow;
    // Declared last and therefore destroyed first: the sheet is handed the base's registry and
    // mainWindow, and both have to outlive it.
    std::unique_ptr<SharingWindowController> sheet;

    // The base constructor has already made the registry when these addresses are written. This
    // works as long as the clients read them from the settings later, when a sheet puts them to
    // use.
    SheetFixture() {
        defaults->setObject(instapaper.baseURL().toString(), QStringLiteral("InstapaperBaseURL"));
        defaults->setObject(FakeInstapaperServer::ConsumerKey, QStringLiteral("InstapaperConsumerKey"));
        defaults->setObject(FakeInstapaperServer::ConsumerSecret, QStringLiteral("InstapaperConsumerSecret"));
        defaults->setObject(pinboard.baseURL().toString(), QStringLiteral("PinboardBaseURL"));
        defaults->setObject(buffer.baseURL().toString(), QStringLiteral("BufferBaseURL"));
        defaults->setObject(FakeBufferServer::ClientId, QStringLiteral("BufferClientId"));
        defaults->setObject(FakeBufferServer::ClientSecret, QStringLiteral("BufferClientSecret"));
        mainWindow.resize(800, 600);
        mainWindow.show();
    }
    // Stored credentials, in memory only (nothing here reaches the keyring).
    void logIn(quint64 type) {
        SharingService* s = service(type);
        if (type == sharingtype::Instapaper) {
            s->setUsername(FakeInstapaperServer::Username);
            s->setToken(FakeInstapaperServer::tokenFor(FakeInstapaperServer::Username));
            s->setSecret(FakeInstapaperServer::tokenSecretFor(FakeInstapaperServer::Username));
        } else if (type == sharingtype::Pinboard) {
            s->setUsername(FakePinboardServer::Username);
            s->setToken(FakePinboardServer::Token);
        } else {
            // The remaining targets get a token and no user name. Buffer needs the one its fake
            // knows; Pocket, logged in this way by tagCompletion(), gets a literal.
            s->setToken(type == sharingtype::Buffer ? FakeBufferServer::AccessToken : QStringLiteral("token"));
        }
    }
    // Builds the sheet without showing it, so a test can connect a spy or set the managed object
    // context before show() picks the view. The fixture owns the sheet; another call replaces it
    // and leaves the earlier pointer dangling.
    SharingWindowController* make(quint64 type, const QString& title = QStringLiteral("Larks at dawn"),
                                  const QStringList& tags = {}) {
        sheet = std::make_unique<SharingWindowController>(
            SharingItem{Link, title, QStringLiteral("About larks"), tags, QStringLiteral("<p>larks</p>"), type},
            *registry, &mainWindow);
        return sheet.get();
    }
    // For tests that need nothing between construction and show(). The view is already chosen when
    // this returns, but answers from a server are still to come.
    SharingWindowController* share(quint64 type, const QString& title = QStringLiteral("Larks at dawn"),
                                   const QStringList& tags = {}) {
        make(type, title, tags)->show();
        return sheet.get();
    }
    template <class T>
    T* field(const char* name) const {
        // Null without a sheet, without a window, or when no child has both this object name and
        // the type T. The object names in the sheet are thus part of what these tests depend on.
        return sheet && sheet->window() ? sheet->window()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // One button serves the different views and only its text changes: flow() expects "Login" on
    // the login views and "OK" on the details and Buffer views.
    QPushButton* accept() const { return field<QPushButton>("acceptButton"); }
    // Also false when the sheet has no window at all, so it covers targets that share at once as
    // well as sheets that have closed.
    bool sheetOpen() const { return sheet && sheet->window() && sheet->window()->isVisible(); }
};

// Encodes an 8 by 8 square of opaque blue as PNG in memory. Size and colour matter to the callers:
// avatarCache() expects a kept picture of 8 by 8, and the profile button test looks for blue
// pixels.
QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The share sheet: which view a request opens on, the details and Buffer views, and the profile
// pictures' cache.
class TestShareSheet : public QObject {
    Q_OBJECT
private slots:
    // Which view a share opens on, by the target's flags and what is stored.
    void flow_data() {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<qint64>("view"); // NoView: no sheet at all
        QTest::addColumn<QString>("accept");
        QTest::newRow("built-in shares at once") << quint64(sharingtype::CopyLink) << false
                                                 << qint64(SharingWindowController::NoView) << "";
        QTest::newRow("Instapaper without tokens") << quint64(sharingtype::Instapaper) << false
                                                   << qint64(SharingWindowController::LoginView) << "Login";
        QTest::newRow("Instapaper with tokens shares at once")
            << quint64(sharingtype::Instapaper) << true << qint64(SharingWindowController::NoView) << "";
        QTest::newRow("Pocket without a token") << quint64(sharingtype::Pocket) << false
                                                << qint64(SharingWindowController::OAuthLoginView) << "Login";
        QTest::newRow("Pinboard without a token") << quint64(sharingtype::Pinboard) << false
                                                  << qint64(SharingWindowController::LoginView) << "Login";
        // Credentials alone do not decide the view: with them Instapaper shares at once, while
        // Pinboard still stops at its details and Buffer at its own view.
        QTest::newRow("Pinboard with a token") << quint64(sharingtype::Pinboard) << true
                                               << qint64(SharingWindowController::DetailsView) << "OK";
        QTest::newRow("Buffer with a token") << quint64(sharingtype::Buffer) << true
                                             << qint64(SharingWindowController::BufferView) << "OK";
        // Evernote opens no view and asks for no login; its share ends in an error, which flow()
        // checks.
        QTest::newRow("Evernote shares at once") << quint64(sharingtype::Evernote) << false
                                                 << qint64(SharingWindowController::NoView) << "";
    }
    void flow() {
        QFETCH(quint64, type);
        QFETCH(bool, loggedIn);
        QFETCH(qint64, view);
        QFETCH(QString, accept);
        SheetFixture f;
        if (loggedIn)
            f.logIn(type);
        // The clipboard outlives the fixture, so text left there from before could otherwise
        // satisfy the CopyLink check below.
        QGuiApplication::clipboard()->clear();
        // The spy is connected between make() and show() because a target that shares at once may
        // emit finished while show() is still running.
        QSignalSpy finished(f.make(type), &SharingWindowController::finished);
        f.sheet->show();
        QCOMPARE(qint64(f.sheet->visibleView()), view);
        if (view == SharingWindowController::NoView) {
            QVERIFY(!f.sheetOpen());
            // Instapaper has to hear from the fake server first, so the signal is awaited. Exactly
            // one is expected, for a failed share as well as for a successful one.
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        } else {
            QVERIFY(f.sheetOpen());
            // Window-modal on the window it was given.
            QCOMPARE(f.sheet->window()->parentWidget(), &f.mainWindow);
            QCOMPARE(f.sheet->window()->windowModality(), Qt::WindowModal);
            QCOMPARE(f.accept()->text(), accept);
            // Opening a view is not the end of a share, so nothing may have been emitted while the
            // sheet waits for input.
            QCOMPARE(finished.size(), 0);
        }
        if (type == sharingtype::CopyLink)
            QCOMPARE(QGuiApplication::clipboard()->text(), Link);
        if (type == sharingtype::Instapaper && loggedIn) {
            // Looks through all of the fake's bookmarks for the link, so their order and number do
            // not matter.
            bool sent = false;
            for (const auto& bookmark : f.instapaper.bookmarks())
                sent = sent || bookmark.url == Link;
            QVERIFY(sent);
            QVERIFY(f.presented.isEmpty());
        }
        // The failed share has emitted finished above, and its error went once to the presenter as
        // a title and a description.
        if (type == sharingtype::Evernote) {
            QCOMPARE(f.presented.size(), 1);
            QCOMPARE(f.presented.first().first, QStringLiteral("Failed to save item"));
            QCOMPARE(f.presented.first().second, QStringLiteral("Unable to save into Evernote"));
        }
        if (type == sharingtype::Pocket)
            QCOMPARE(f.field<QLabel>("oauthLoginDescription")->text(),
                     f.service(type)->oauthLoginDescription());
        if (view == SharingWindowController::LoginView) {
            QCOMPARE(f.field<QLabel>("loginTitle")->text(),
                     QStringLiteral("Log into %1").arg(f.service(type)->title()));
            QVERIFY(!f.accept()->isEnabled()); // until both fields are filled
            // The button is checked after each field, so a rule that looked at just one of the two
            // would fail here. setText() emits textChanged directly, which is why no wait is
            // needed.
            f.field<QLineEdit>("usernameTextField")->setText(QStringLiteral("u"));
            QVERIFY(!f.accept()->isEnabled());
            f.field<QLineEdit>("passwordTextField")->setText(QStringLiteral("p"));
            QVERIFY(f.accept()->isEnabled());
        }
    }

    void builtInFailureIsShownUnderItsOwnTitle() {
        SheetFixture f;
        // No login and no wait: the failure is presented during show(). Its title names the
        // target, unlike the general "Failed to save item" that Evernote gets in flow().
        f.share(sharingtype::Twitter);
        QVERIFY(!f.sheetOpen());
        QCOMPARE(f.presented.size(), 1);
        QCOMPARE(f.presented.first().first, QStringLiteral("Twitter is not available on this system"));
    }

    // The details view: preset switches, the title rule, tags split at commas, text sent as typed.
    void pinboardDetails() {
        SheetFixture f;
        // Has to be set before the sheet is made, since the switches start from the stored keys.
        // This one makes "read" start checked; the key for "shared" is left unset, so that switch
        // starts unchecked.
        f.defaults->setBool(true, SharingWindowController::SharePinboardAsReadKey);
        f.logIn(sharingtype::Pinboard);
        f.share(sharingtype::Pinboard, QStringLiteral("Larks"), {QStringLiteral("birds")});
        QCOMPARE(f.sheet->visibleView(), SharingWindowController::DetailsView);
        QCOMPARE(f.field<QLabel>("detailTitle")->text(), QStringLiteral("Send to Pinboard"));
        QCOMPARE(f.field<QLineEdit>("tagsField")->text(), QStringLiteral("birds"));
        QCOMPARE(f.field<QPlainTextEdit>("descriptionTextField")->toPlainText(), QStringLiteral("About larks"));
        auto* read = f.field<QCheckBox>("isReadButton");
        auto* shared = f.field<QCheckBox>("isSharedButton");
        QVERIFY(read->isEnabled());
        QVERIFY(read->isChecked());
        QVERIFY(!shared->isChecked());
        shared->setChecked(true); // remembered at once
        // The setting has changed although nothing has been accepted yet: the switch writes its
        // key when toggled, not when the share is sent.
        QVERIFY(f.defaults->boolForKey(SharingWindowController::SharePinboardAsSharedKey));

        auto* title = f.field<QLineEdit>("titleTextField");
        // An empty title blocks the share, and any text frees it again. The new title carries
        // markup characters on purpose, to show below that they are neither escaped nor stripped.
        title->clear();
        QVERIFY(!f.accept()->isEnabled());
        title->setText(QStringLiteral("a <b>b</b> & c"));
        QVERIFY(f.accept()->isEnabled());
        // Split at commas and trimmed, this gives "news", "Mac", "NEWS" and an empty piece. "NEWS"
        // repeats "news" in another case and the empty piece is no tag, so "news Mac" is sent,
        // with the first spelling kept.
        f.field<QLineEdit>("tagsField")->setText(QStringLiteral("news, Mac,NEWS, "));
        QSignalSpy finished(f.sheet.get(), &SharingWindowController::finished);
        QTest::mouseClick(f.accept(), Qt::LeftButton);
        // The sheet closes only after the server has answered, so the checks of the stored post
        // have to come after this wait.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QVERIFY(!f.sheetOpen());
        QVERIFY(f.presented.isEmpty());
        const auto post = f.pinboard.post(Link);
        QVERIFY(post);
        // Pinboard's API carries a bookmark's title in the field called description.
        QCOMPARE(post->value(QStringLiteral("description")).toString(), QStringLiteral("a <b>b</b> & c"));
        QCOMPARE(post->value(QStringLiteral("tags")).toString(), QStringLiteral("news Mac"));
        QCOMPARE(post->value(QStringLiteral("shared")).toString(), QStringLiteral("yes"));
        // The switch and the field ask opposite questions: a checked "read" is sent as toread
        // "no", whereas a checked "shared" is sent directly as "yes".
        QCOMPARE(post->value(QStringLiteral("toread")).toString(), QStringLiteral("no"));
    }

    // The tags field completes the tag being typed from the Pinboard account's tags only.
    void tagCompletion_data() {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("afterFirst"); // the field once the first offer is taken
        // Only the piece after the last comma is completed. "NE" matches "news" and "Newsletter"
        // regardless of case, but not "mac", nor the Pocket account's "nest". Taking "news"
        // replaces "NE" and leaves "mac, " in front of it.
        QTest::newRow("Pinboard, any case") << quint64(sharingtype::Pinboard) << "mac, NE"
                                            << QStringList{"news", "Newsletter"} << "mac, news";
        QTest::newRow("Pinboard, first tag") << quint64(sharingtype::Pinboard) << "ma" << QStringList{"mac"} << "mac";
        // With nothing on offer there is nothing to take, so the last column is not looked at in
        // this row.
        QTest::newRow("Pinboard, nothing matches") << quint64(sharingtype::Pinboard) << "zz" << QStringList{} << "";
        // The Pocket account does own a tag starting with "ne", so an empty answer shows that its
        // tags are left out, not that none exist.
        QTest::newRow("Pocket has none") << quint64(sharingtype::Pocket) << "ne" << QStringList{} << "";
    }
    void tagCompletion() {
        QFETCH(quint64, type);
        QFETCH(QString, typed);
        QFETCH(QStringList, offered);
        QFETCH(QString, afterFirst);
        // Declared before the sheet's fixture so that it is destroyed after it; the sheet is given
        // a pointer to this store's context.
        ModelFixture store;
        Account* pinboardAccount = store.account(4, QStringLiteral("pinner"));
        Account* pocketAccount = store.account(2, QStringLiteral("pocketeer"));
        // A tag stays in the store while an article carries it.
        const auto tag = [&](Account* account, const char* title) {
            auto* token = store.main->insertNewObject<Token>(Token::EntityName);
            token->setTitle(QString::fromLatin1(title));
            token->setToOne(QStringLiteral("account"), account);
            auto* bookmark = store.main->insertNewObject<Bookmark>(Bookmark::EntityName);
            bookmark->setToOne(QStringLiteral("account"), account);
            bookmark->addToMany(QStringLiteral("tokens"), token);
        };
        // The tags are added in an order different from the expected one, and each gets an article
        // of the same account to carry it.
        for (const char* title : {"Newsletter", "mac", "news"})
            tag(pinboardAccount, title);
        tag(pocketAccount, "nest");
        QVERIFY(store.main->save());
        SheetFixture f;
        f.logIn(type);
        // The context has to be set before show(), while the sheet is built but has not yet set up
        // its view.
        f.make(type)->setManagedObjectContext(store.main.get());
        f.sheet->show();
        if (type == sharingtype::Pocket) {
            QCOMPARE(f.sheet->tagCompletions(typed), QStringList());
            return;
        }
        // tagCompletions() takes a bare beginning, so the piece after the last comma is cut out
        // here: "mac, NE" gives "NE", and "ma" without a comma stays whole. Sorting both answers
        // without regard to case keeps the order of the offers out of the test.
        QStringList direct = f.sheet->tagCompletions(typed.section(QLatin1Char(','), -1).trimmed());
        direct.sort(Qt::CaseInsensitive);
        QCOMPARE(direct, offered);
        auto* tags = f.field<QLineEdit>("tagsField");
        tags->clear();
        // Sent as key presses because a completer follows the user's editing, and setText() does
        // not count as such. The field gets the whole text here, so the sheet itself has to find
        // the last piece.
        QTest::keyClicks(tags, typed);
        QCompleter* completer = f.sheet->tagCompleter();
        QStringList shown;
        // Walks the completer's matches row by row, which gives the offers without reading the
        // popup.
        for (int row = 0; row < completer->completionCount(); ++row) {
            completer->setCurrentRow(row);
            shown << completer->currentCompletion();
        }
        shown.sort(Qt::CaseInsensitive);
        QCOMPARE(shown, offered);
        if (!offered.isEmpty()) {
            completer->setCurrentRow(0);
            // Emitting the signal stands for a choice in the popup. The text comes from the sorted
            // list, so for "mac, NE" it is "news", whichever match the completer has in row 0.
            emit completer->activated(offered.first());
            QCOMPARE(tags->text(), afterFirst);
        }
    }

    // A refused login says so in the sheet, which stays for another try with nothing kept.
    void refusedLoginStaysOnTheSheet() {
        SheetFixture f;
        f.share(sharingtype::Pinboard);
        f.field<QLineEdit>("usernameTextField")->setText(FakePinboardServer::Username);
        f.field<QLineEdit>("passwordTextField")->setText(QStringLiteral("wrong"));
        QTest::mouseClick(f.accept(), Qt::LeftButton);
        auto* error = f.field<QLabel>("errorTextField");
        // The refusal arrives over HTTP. Waiting for the label also makes sure that the checks of
        // what was kept run after the answer and not before it.
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), 15000);
        QCOMPARE(error->text(), QStringLiteral("Authentication failed"));
        QCOMPARE(f.sheet->visibleView(), SharingWindowController::LoginView);
        QVERIFY(f.sheetOpen());
        QVERIFY(f.service(sharingtype::Pinboard)->isAuthenticationRequired());
        // The user name was right, yet it is not kept either: after a refusal the target is as it
        // was before the attempt.
        QCOMPARE(f.service(sharingtype::Pinboard)->username(), QString());
        QVERIFY(!f.settingsText().contains("wrong"));
    }

    // The Buffer update's count: the first profile of a network decides its limit.
    void bufferCounts_data() {
        QTest::addColumn<QStringList>("profiles"); // "service:on" or "service:off", in order
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("remaining"); // empty: the count is hidden
        QTest::addColumn<bool>("accept");
        // Twitter's limit is 140 characters: 140 - 141 = -1 blocks the update, while in the next
        // row 140 - 140 = 0 still lets it through.
        QTest::newRow("141 with Twitter") << QStringList{"twitter:on"} << 141 << "-1" << false;
        QTest::newRow("140 with Twitter") << QStringList{"twitter:on"} << 140 << "0" << true;
        // Facebook sets no limit here, so there is no count to show and 141 characters are
        // accepted.
        QTest::newRow("Facebook only") << QStringList{"facebook:on"} << 141 << "" << true;
        // Only the first Twitter profile is consulted. It is off, so no limit applies and 141
        // characters pass although the second one is on; in the next row the first is on and the
        // limit holds.
        QTest::newRow("two Twitter, the first off") << QStringList{"twitter:off", "twitter:on"} << 141 << "" << true;
        QTest::newRow("two Twitter, the first on") << QStringList{"twitter:on", "twitter:off"} << 141 << "-1" << false;
        // App.net allows 256 characters, so 257 leaves -1. Facebook, also on, neither lifts nor
        // tightens that limit.
        QTest::newRow("App.net") << QStringList{"facebook:on", "appdotnet:on"} << 257 << "-1" << false;
        // The text is short enough for any network, but without a chosen profile there is nowhere
        // to send it, so accept stays disabled.
        QTest::newRow("none on") << QStringList{"facebook:off"} << 10 << "" << false;
    }
    void bufferCounts() {
        QFETCH(QStringList, profiles);
        QFETCH(int, length);
        QFETCH(QString, remaining);
        QFETCH(bool, accept);
        SheetFixture f;
        f.logIn(sharingtype::Buffer);
        f.share(sharingtype::Buffer);
        auto* accounts = f.field<BufferAccountsView>("bufferAccountsView");
        // Waits until the fake's own profiles are in, because a reply arriving later would replace
        // the items set below.
        QTRY_COMPARE_WITH_TIMEOUT(accounts->buttons().size(), 2, 15000); // the fake's two profiles
        QList<BufferAccountItem*> items;
        for (const QString& profile : profiles) {
            const QStringList parts = profile.split(QLatin1Char(':'));
            // The id is the item's position in the row, "0" and then "1". The empty avatar address
            // leaves no picture to fetch.
            items << new BufferAccountItem(QString::number(items.size()), QStringLiteral("lark"), parts.first(),
                                           false, QString());
        }
        accounts->setBufferAccounts(items);
        // The buttons stand in the order of the items, so index i joins a profile to its button.
        // Both states are set explicitly, which makes the row independent of how the buttons
        // start.
        for (int i = 0; i < profiles.size(); ++i)
            accounts->buttons().at(i)->setChecked(profiles.at(i).endsWith(QLatin1String(":on")));
        // Set after the selection, so the count and the accept button are judged on the final text
        // together with the final profiles.
        f.field<QPlainTextEdit>("bufferTextField")->setPlainText(QString(length, QLatin1Char('a')));
        auto* count = f.field<QLabel>("bufferCharacterCountTextField");
        QCOMPARE(count->isHidden(), remaining.isEmpty());
        if (!remaining.isEmpty()) {
            QCOMPARE(count->text(), remaining);
            QCOMPARE(f.sheet->charactersRemainingText(), remaining);
            // Red marks an exceeded limit only: "-1" is red, while "0" uses up the limit exactly
            // and is not.
            QCOMPARE(count->styleSheet().contains(QLatin1String("red")), remaining.startsWith(QLatin1Char('-')));
        }
        QCOMPARE(f.accept()->isEnabled(), accept);
    }

    // The update to the chosen profiles; the text starts as "title: link".
    void bufferUpdate() {
        SheetFixture f;
        f.logIn(sharingtype::Buffer);
        f.share(sharingtype::Buffer, QStringLiteral("Larks"));
        QCOMPARE(f.field<QPlainTextEdit>("bufferTextField")->toPlainText(), QStringLiteral("Larks: ") + Link);
        auto* accounts = f.field<BufferAccountsView>("bufferAccountsView");
        QTRY_COMPARE_WITH_TIMEOUT(accounts->buttons().size(), 2, 15000);
        QVERIFY(!f.accept()->isEnabled()); // the fake's profiles: none is the default
        // The second button belongs to the fake's profile "p2", the one id expected in the request
        // further down.
        accounts->buttons().at(1)->setChecked(true);
        QVERIFY(f.accept()->isEnabled());
        QSignalSpy finished(f.sheet.get(), &SharingWindowController::finished);
        QTest::mouseClick(f.accept(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QVERIFY(f.presented.isEmpty());
        // Stays empty if no such request was sent, and the comparison of ids then fails. With
        // several, the last one would count.
        FakeHttpRequest update;
        for (const FakeHttpRequest& request : f.buffer.server().requests())
            if (request.path == QLatin1String("/1/updates/create.json"))
                update = request;
        QStringList ids;
        // Matched by the beginning of the key, so a list-style name with brackets after it is
        // found too. A field is collected for each profile, which would reveal an extra one.
        for (const auto& [key, value] : update.form().queryItems(QUrl::FullyDecoded))
            if (key.startsWith(QLatin1String("profile_ids")))
                ids << value;
        QCOMPARE(ids, QStringList{QStringLiteral("p2")});
        QCOMPARE(update.form().queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), QStringLiteral("Larks: ") + Link);
    }

    // While the profiles load, the row shows a busy indicator; the profiles take its place, and a
    // refusal stops it beside "Authentication failed", with nothing to choose.
    void bufferProfilesLoad_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("profiles arrive") << 200;
        QTest::newRow("refused") << 401;
    }
    void bufferProfilesLoad() {
        QFETCH(int, status);
        SheetFixture f;
        f.logIn(sharingtype::Buffer);
        // Replaces the fake's usual answer, and has to do so before the sheet is shown and asks
        // for the profiles. The delay of 600 ms holds the reply back while the busy state is
        // checked.
        f.buffer.server().route("GET", QStringLiteral("/1/profiles.json"),
                                FakeHttpReply::json(status == 200 ? R"([{"id":"p1","service":"twitter"}])"
                                                                  : R"({"error":"Unauthorized"})",
                                                    status)
                                    .withDelay(600));
        f.share(sharingtype::Buffer);
        auto* accounts = f.field<BufferAccountsView>("bufferAccountsView");
        QVERIFY(accounts && accounts->isVisible());
        QProgressBar* progress = accounts->findChild<QProgressBar*>(QStringLiteral("progressIndicator"));
        QVERIFY(progress);
        QVERIFY(progress->isVisible());
        // Qt draws a progress bar as busy when its minimum and maximum are both 0, so a maximum
        // above 0 later on means that it has stopped.
        QCOMPARE(progress->maximum(), 0); // busy
        QVERIFY(accounts->buttons().isEmpty());
        auto* error = f.field<QLabel>("errorTextField");
        if (status == 200) {
            QTRY_COMPARE_WITH_TIMEOUT(accounts->buttons().size(), 1, 15000);
            // Searched for again instead of using the pointer from above, which may refer to a
            // deleted widget once the profiles have taken the indicator's place. After a refusal
            // the widget remains and is merely hidden.
            QVERIFY(!accounts->findChild<QProgressBar*>(QStringLiteral("progressIndicator")));
            QVERIFY(error->isHidden());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 15000);
            QCOMPARE(error->text(), QStringLiteral("Authentication failed"));
            QVERIFY(progress->isHidden());
            QVERIFY(progress->maximum() > 0); // stopped
            QVERIFY(accounts->buttons().isEmpty());
            QVERIFY(!f.accept()->isEnabled());
        }
    }

    // Each profile's button shows its picture with its network's badge in the bottom-right corner;
    // a network without one shows the picture alone.
    void bufferProfileButtonsShowTheNetwork_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("badge");
        for (const char* network : {"twitter", "facebook", "linkedin", "appdotnet", "google"})
            QTest::newRow(network) << QString::fromLatin1(network) << true;
        QTest::newRow("another network") << QStringLiteral("mastodon") << false;
    }
    void bufferProfileButtonsShowTheNetwork() {
        QFETCH(QString, service);
        QFETCH(bool, badge);
        SheetFixture f;
        // Lies inside this fixture's own folder, so the picture has to come from the route below
        // and not from what another row downloaded.
        f.registry->setAvatarCacheDirectory(QDir(f.dir.path()).filePath(QStringLiteral("services")));
        f.logIn(sharingtype::Buffer);
        f.buffer.server().route("GET", QStringLiteral("/avatar.png"),
                                FakeHttpReply::text(pngBytes(), "image/png"));
        // Both values go into one arg() call, which fills the markers in a single pass; percent
        // signs in the address are then not mistaken for further markers.
        f.buffer.server().route(
            "GET", QStringLiteral("/1/profiles.json"),
            FakeHttpReply::json(
                QStringLiteral(R"([{"id":"p1","service":"%1","service_username":"lark","avatar":"%2"}])")
                    .arg(service, f.buffer.server().url(QStringLiteral("/avatar.png")).toString())
                    .toUtf8()));
        f.share(sharingtype::Buffer);
        auto* accounts = f.field<BufferAccountsView>("bufferAccountsView");
        QTRY_COMPARE_WITH_TIMEOUT(accounts->buttons().size(), 1, 15000);
        QToolButton* button = accounts->buttons().first();
        // Renders the button's present icon at each call, so the wait below sees the change from
        // the placeholder to the downloaded picture.
        const auto icon = [button] { return button->icon().pixmap(48, 48).toImage(); };
        // The picture, once downloaded, is the fake's blue square.
        QTRY_COMPARE_WITH_TIMEOUT(icon().pixelColor(12, 12), QColor(Qt::blue), 15000);
        QCOMPARE(icon().size(), QSize(48, 48));
        // In a 48 by 48 icon this point lies in the bottom-right part, where the badge covers the
        // picture. A colour other than blue there means a badge; the point (12, 12) checked above
        // lies outside it.
        QCOMPARE(icon().pixelColor(39, 38) != QColor(Qt::blue), badge);
        QCOMPARE(button->toolTip(), QStringLiteral("<qt>%1 - lark</qt>").arg(service));
    }

    // A picture is kept only from a 2xx image reply; a kept one needs no request.
    void avatarCache_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("cached");
        QTest::newRow("200 image") << "/ok.png" << true;
        // No route is set for this path. The other two refused rows each break one condition: a
        // page with status 200 is no image, and the image with status 500 is no success.
        QTest::newRow("404") << "/missing.png" << false;
        QTest::newRow("200 page") << "/page.png" << false;
        QTest::newRow("500 image") << "/broken.png" << false;
    }
    void avatarCache() {
        QFETCH(QString, path);
        QFETCH(bool, cached);
        FakeHttpServer server;
        server.route("GET", QStringLiteral("/ok.png"), FakeHttpReply::text(pngBytes(), "image/png"));
        server.route("GET", QStringLiteral("/page.png"), FakeHttpReply::text("<html>no</html>", "text/html"));
        server.route("GET", QStringLiteral("/broken.png"), FakeHttpReply::text(pngBytes(), "image/png", 500));
        QTemporaryDir cache;
        const QString url = server.url(path).toString();
        BufferAccountItem first(QStringLiteral("1"), QStringLiteral("lark"), QStringLiteral("twitter"), true, url);
        first.setCacheDirectory(cache.path());
        // Connected before the picture is asked for, so that neither outcome can be missed. Their
        // sizes are added below because a download ends in one of the two, and just once.
        QSignalSpy downloaded(&first, &BufferAccountItem::avatarDownloaded);
        QSignalSpy failed(&first, &BufferAccountItem::avatarFailed);
        QVERIFY(!first.avatar().isNull()); // the placeholder meanwhile
        QTRY_COMPARE_WITH_TIMEOUT(downloaded.size() + failed.size(), 1, 15000);
        QCOMPARE(downloaded.size(), cached ? 1 : 0);
        QCOMPARE(QFile::exists(first.avatarFilePath()), cached);
        // Counts the files in the folder as well, so a refused reply cannot have left a partial
        // file under another name.
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files).size(), cached ? 1 : 0);
        QCOMPARE(server.requestCount(), 1);

        // Shares the address and the cache folder with the first item but has another id, so a
        // kept picture must be found without regard to the id.
        BufferAccountItem second(QStringLiteral("2"), QStringLiteral("lark"), QStringLiteral("twitter"), true, url);
        second.setCacheDirectory(cache.path());
        const QPixmap picture = second.avatar();
        QCOMPARE(second.isDownloading(), !cached);
        if (cached) {
            // The real picture is there at once, before the event loop has run, and the request
            // count has not moved.
            QCOMPARE(picture.size(), QSize(8, 8));
            QCOMPARE(server.requestCount(), 1);
        } else {
            // A failure is not remembered: the second item asks the server again, which makes two
            // requests.
            QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 2, 15000);
        }
    }
};

// Creates the QApplication that the widgets, pixmaps and clipboard need. The moc include below it
// is required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestShareSheet)
#include "tst_sharesheet.moc"
