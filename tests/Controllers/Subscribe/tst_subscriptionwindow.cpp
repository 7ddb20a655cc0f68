/*
 * Drives the subscribe dialog with typed text and mouse clicks, and checks what the user sees,
 * what ends up in the account and what the delegate is told. init() builds a fresh model, account,
 * loopback server and main window before each test function and data row, and cleanup() tears them
 * down again. A typical test opens a sheet with open(), passes an address to submit(), which waits
 * for the asynchronous discovery to settle, and then inspects the widgets, feeds() and m_delegate.
 * Sheets are locals of the test functions, so they are gone before cleanup() destroys the window
 * and the model they work on.
 */
#include "Account.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "ModelFixture.h"
#include "SubscriptionWindowController.h"
#include "SubscriptionWindowControllerDelegate.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QSignalSpy>
#include <QPushButton>
#include <QTest>

namespace {

// These numbers go to ModelFixture::account() as the account type, and the expectations depend on
// them: 8 is left out of the service popup, 9 is listed with its folder popup disabled, and 7 is
// listed with folders to choose from.
constexpr int LocalRSSType = 7;
constexpr int FeverType = 8;
constexpr int FeedWranglerType = 9;

// Served unchanged under both /feed.xml and /second.xml, so the title cannot tell the two
// subscriptions apart and only folder_id() can. The channel title and the single item are what
// singleFeedSubscribesAtOnce() looks for afterwards.
const QByteArray FeedDocument =
    "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loopback News</title>"
    "<link>http://example.com/site</link><item><title>First</title><link>http://example.com/1</link>"
    "<guid>http://example.com/1</guid><description>Text</description></item></channel></rss>";

QByteArray page(const QByteArray& links) {
    return "<html><head><title>A page</title>" + links + "</head><body>Hello</body></html>";
}

// Records each callback instead of only the last one, so a test can tell one notification from
// two, or from none.
struct Delegate : SubscriptionWindowControllerDelegate {
    QList<Account*> added;
    void subscriptionWindow(SubscriptionWindowController*, Account* account) override {
        added.append(account);
    }
};

// Texts are trimmed so that padding or indentation of the entries does not matter to a comparison.
// An entry without text still counts and comes back as an empty string.
QStringList itemTexts(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i).trimmed());
    return texts;
}

} // namespace

// The subscribe sheet over a built-in feed account, with a loopback server offering a feed and
// pages that announce none, one or three of them.
class TestSubscriptionWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ModelFixture> m_model;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<QMainWindow> m_window;
    // Obtained from m_model and not owned here, so it may be used only between init() and
    // cleanup().
    Account* m_account = nullptr;
    Delegate m_delegate;

    // Needs m_server, which exists only between init() and cleanup(). Qt Test runs the _data
    // functions before init(), which is why their rows hold bare paths and the tests call url()
    // themselves.
    QString url(const QString& path) const { return m_server->url(path).toString(); }

    std::unique_ptr<SubscriptionWindowController> open(const QList<Account*>& accounts, Account* account,
                                                       Folder* folder = nullptr,
                                                       const QString& address = {}) {
        auto sheet = std::make_unique<SubscriptionWindowController>(accounts, account, folder, address);
        // Set before show(), so the delegate is in place before the user could act on the sheet.
        // m_delegate is a member of the test object and therefore outlives the sheets, which are
        // locals.
        sheet->setDelegate(&m_delegate);
        sheet->show(m_window.get());
        return sheet;
    }

    // Looks at m_account only, not at other accounts a test creates. The cast is unchecked and
    // relies on feeds() holding nothing but Feed objects. Callers compare the size with 1 before
    // they call first(), so the order of the list does not matter and an empty list is not
    // dereferenced.
    QList<Feed*> feeds() const {
        QList<Feed*> list;
        for (ManagedObject* object : m_account->feeds())
            list.append(static_cast<Feed*>(object));
        return list;
    }

    // Counts by path alone, adding the comparison result as 0 or 1. The server is new for each
    // test, so the count starts at zero.
    int requestsTo(const QString& path) const {
        int count = 0;
        for (const FakeHttpRequest& request : m_server->requests())
            count += request.path == path;
        return count;
    }

    // Types the address, presses Add and waits until the sheet settles (closed, or an error shown,
    // or the choice offered).
    static void submit(SubscriptionWindowController& sheet, const QString& address) {
        sheet.urlTextField()->setText(address);
        QTest::mouseClick(sheet.acceptButton(), Qt::LeftButton);
        // isHidden() reports only an explicit hide, while isVisible() also turns false when the
        // parent is closed, so the error field is tested with the former. An error left from an
        // earlier attempt would end this wait at once; submitting twice on one sheet works only
        // because the click clears it. A sheet already offering the choice would end it at once
        // too, so the second click there needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.window()->isVisible() || !sheet.errorTextField()->isHidden() ||
                                     !sheet.isAddressEntry(),
                                 20000);
        // Holds for all three outcomes: closed, failed or offering the choice. A failed check in
        // this helper returns from the helper only, and the calling test carries on with its next
        // line.
        QVERIFY(sheet.progressIndicator()->isHidden());
    }

private Q_SLOTS:
    void init() {
        m_model = std::make_unique<ModelFixture>();
        m_account = m_model->account(LocalRSSType);
        // This title is the "Feeds" entry that accountsAndFolders() expects in the service popup.
        m_account->setTitle(QStringLiteral("Feeds"));
        QVERIFY(m_model->main->save());
        m_server = std::make_unique<FakeHttpServer>();
        m_server->route("GET", "/feed.xml", FakeHttpReply::text(FeedDocument, "application/rss+xml"));
        m_server->route("GET", "/second.xml", FakeHttpReply::text(FeedDocument, "application/rss+xml"));
        // The href is an absolute path without a host, so it has to be resolved against the page.
        // The result must equal url("/feed.xml"), the same address as when the feed is typed
        // directly.
        m_server->route("GET", "/one.html",
                        FakeHttpReply::text(page(R"(<link rel="alternate" type="application/rss+xml" )"
                                                 R"(title="Main" href="/feed.xml">)"),
                                            "text/html"));
        // Three links give three choices. The middle one has no title, which the choice shows as
        // "Feed", and its href is relative: second.xml seen from /three.html becomes /second.xml.
        m_server->route(
            "GET", "/three.html",
            FakeHttpReply::text(
                page(R"(<link rel="alternate" type="application/rss+xml" title="Posts" href="/feed.xml">)"
                     R"(<link rel="alternate" type="application/atom+xml" href="second.xml">)"
                     R"(<link rel="alternate" type="application/rss+xml" title="Comments" href="/c.xml">)"),
                "text/html"));
        m_server->route("GET", "/none.html", FakeHttpReply::text(page(""), "text/html"));
        m_server->route("GET", "/picture.png", FakeHttpReply::text("\x89PNG....", "image/png"));
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(800, 600);
        m_window->show();
        // Qt Test uses one test object for the whole run, so the list would otherwise keep the
        // accounts recorded by earlier tests.
        m_delegate.added.clear();
    }

    void cleanup() {
        m_window.reset();
        m_server.reset();
        m_model.reset();
    }

    void addressFromInput_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address"); // null: refused at once
        QTest::newRow("no scheme") << "example.com/feed"
                                   << "http://example.com/feed";
        QTest::newRow("host and port") << "localhost:8080/rss"
                                       << "http://localhost:8080/rss";
        QTest::newRow("http as typed") << "http://example.com/a"
                                       << "http://example.com/a";
        // The scheme is recognised without regard to case, but the address comes back exactly as
        // typed, not lowercased.
        QTest::newRow("https in capitals") << "HTTPS://Example.com/a"
                                           << "HTTPS://Example.com/a";
        QTest::newRow("blanks and tabs trimmed") << " \thttps://example.com/ \t"
                                                 << "https://example.com/";
        QTest::newRow("ftp") << "ftp://example.com/feed.xml" << QString();
        QTest::newRow("local file") << "file:///etc/passwd" << QString();
        QTest::newRow("script") << "javascript:alert(1)" << QString();
        QTest::newRow("feed scheme") << "feed://example.com/rss" << QString();
        QTest::newRow("empty") << "  " << QString();
        QTest::newRow("no host") << "http://" << QString();
    }

    void addressFromInput() {
        QFETCH(QString, typed);
        QFETCH(QString, address);
        Error error;
        QCOMPARE(SubscriptionWindowController::addressFromInput(typed, &error), address);
        // An error is set exactly when the expected address is null. A refused row must therefore
        // use QString(), since an empty but non-null string would count as accepted here.
        QCOMPARE(bool(error), address.isNull());
        if (error)
            QVERIFY(!error.localizedDescription().isEmpty());
    }

    void singleFeedSubscribesAtOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("the feed itself") << "/feed.xml";
        QTest::newRow("a page announcing one feed") << "/one.html";
    }

    void singleFeedSubscribesAtOnce() {
        QFETCH(QString, path);
        auto sheet = open({m_account}, m_account);
        QVERIFY(sheet->window()->isVisible());
        // Window modality blocks the parent window and not the whole application, as fits a sheet
        // attached to m_window.
        QCOMPARE(sheet->window()->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->window()->parentWidget(), m_window.get());
        submit(*sheet, url(path));
        QVERIFY2(sheet->errorTextField()->isHidden(), qPrintable(sheet->errorTextField()->text()));
        QVERIFY(!sheet->window()->isVisible());
        QCOMPARE(m_delegate.added, QList<Account*>{m_account});
        const QList<Feed*> list = feeds();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first()->title(), QStringLiteral("Loopback News"));
        // folder_id() holds the feed's own address. For the /one.html row this shows that the
        // announced link was subscribed and not the page that was typed.
        QCOMPARE(list.first()->folder_id(), url("/feed.xml"));
        QVERIFY(!list.first()->stories().isEmpty());
        QVERIFY(!m_model->main->hasChanges()); // saved before the delegate heard of it
    }

    void severalFeedsOfferTheChoice() {
        auto sheet = open({m_account}, m_account);
        submit(*sheet, url("/three.html"));
        QVERIFY(!sheet->isAddressEntry());
        QVERIFY(sheet->urlTextField()->isHidden());
        QVERIFY(!sheet->feedLinkItemsPopupButton()->isHidden());
        QCOMPARE(itemTexts(sheet->feedLinkItemsPopupButton()),
                 (QStringList{QStringLiteral("Posts"), QStringLiteral("Feed"), QStringLiteral("Comments")}));
        // Offering the choice must not subscribe to anything yet; both the delegate and the
        // account stay untouched until Add is pressed again.
        QVERIFY(m_delegate.added.isEmpty());
        QVERIFY(feeds().isEmpty());
        QVERIFY(sheet->acceptButton()->isEnabled());

        // The untitled one, resolved against the page.
        sheet->feedLinkItemsPopupButton()->setCurrentIndex(1);
        QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
        // submit() cannot be used for this step: it would overwrite the address field and return
        // at once, because the sheet has already left address entry.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->window()->isVisible(), 20000);
        QCOMPARE(m_delegate.added.size(), 1);
        QCOMPARE(feeds().size(), 1);
        QCOMPARE(feeds().first()->folder_id(), url("/second.xml"));
    }

    void noFeedStaysInAddressEntry_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("page without feed links") << "/none.html";
        QTest::newRow("neither page nor feed") << "/picture.png";
    }

    // Covers a page that loads but announces nothing, and a reply that is neither HTML nor a feed.
    // Both end in the same message, with the field and the button enabled again for another try.
    void noFeedStaysInAddressEntry() {
        QFETCH(QString, path);
        auto sheet = open({m_account}, m_account);
        submit(*sheet, url(path));
        QVERIFY(sheet->window()->isVisible());
        QVERIFY(sheet->isAddressEntry());
        QVERIFY(!sheet->errorTextField()->isHidden());
        QCOMPARE(sheet->errorTextField()->text(), QStringLiteral("No feed found at this address"));
        QVERIFY(sheet->urlTextField()->isEnabled());
        QVERIFY(sheet->acceptButton()->isEnabled());
        QVERIFY(m_delegate.added.isEmpty());

        // The user corrects the address and goes on from the same sheet.
        submit(*sheet, url("/feed.xml"));
        QVERIFY(!sheet->window()->isVisible());
        QCOMPARE(feeds().size(), 1);
    }

    void unreachablePageShowsItsError() {
        auto sheet = open({m_account}, m_account);
        // The port comes from closedPort(), so the connection itself fails and no reply arrives.
        // The wording depends on the network layer, so the test only requires some text other than
        // the "No feed found" message.
        submit(*sheet, QStringLiteral("http://127.0.0.1:%1/page.html").arg(FakeHttpServer::closedPort()));
        QVERIFY(sheet->window()->isVisible());
        QVERIFY(sheet->isAddressEntry());
        QVERIFY(!sheet->errorTextField()->text().isEmpty());
        QVERIFY(sheet->errorTextField()->text() != QStringLiteral("No feed found at this address"));
        QVERIFY(feeds().isEmpty());
    }

    // A reply that is not a success says what the server answered, whatever page came with it.
    void serverAnswerIsShown_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("404 with an HTML page") << "/gone.html"
                                               << "The server answered \"404 Not Found\"";
        // The body is a valid feed, yet the status decides: the answer is shown and no feed is
        // added.
        QTest::newRow("410 with a feed's type") << "/old.xml"
                                                << "The server answered \"410 Gone\"";
        QTest::newRow("500 without a body") << "/broken"
                                            << "The server answered \"500 Internal Server Error\"";
        // With no phrase to show, the message ends after the number, without a trailing space
        // inside the quotes.
        QTest::newRow("status without a phrase") << "/odd"
                                                 << "The server answered \"599\"";
    }

    void serverAnswerIsShown() {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        m_server->route("GET", "/gone.html", FakeHttpReply::text(page(""), "text/html", 404));
        m_server->route("GET", "/old.xml", FakeHttpReply::text(FeedDocument, "application/rss+xml", 410));
        m_server->route("GET", "/broken", FakeHttpReply::status(500));
        m_server->route("GET", "/odd", FakeHttpReply::text(page(""), "text/html", 599));
        auto sheet = open({m_account}, m_account);
        submit(*sheet, url(path));
        QVERIFY(sheet->window()->isVisible());
        QVERIFY(sheet->isAddressEntry());
        QCOMPARE(sheet->errorTextField()->text(), shown);
        QVERIFY(sheet->urlTextField()->isEnabled());
        QVERIFY(feeds().isEmpty());
    }

    void alreadySubscribedIsRefused() {
        auto first = open({m_account}, m_account);
        submit(*first, url("/feed.xml"));
        QCOMPARE(feeds().size(), 1);
        // Taken after the first subscription, because that one already fetched the feed. The
        // second attempt may load /one.html but must leave this number unchanged.
        const int fetched = requestsTo(QStringLiteral("/feed.xml"));

        auto again = open({m_account}, m_account);
        submit(*again, url("/one.html")); // the page announces the same feed
        QVERIFY(again->window()->isVisible());
        QCOMPARE(again->errorTextField()->text(), QStringLiteral("You are already subscribed to this feed"));
        QCOMPARE(feeds().size(), 1);
        QCOMPARE(m_delegate.added.size(), 1);
        QCOMPARE(requestsTo(QStringLiteral("/feed.xml")), fetched); // nothing downloaded for it
    }

    void otherSchemesAreRefusedAtOnce_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("ftp") << "ftp://127.0.0.1/feed.xml";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("data") << "data:text/xml,<rss/>";
    }

    void otherSchemesAreRefusedAtOnce() {
        QFETCH(QString, typed);
        auto sheet = open({m_account}, m_account);
        sheet->urlTextField()->setText(typed);
        // Clicks directly instead of calling submit(), whose wait of up to 20 seconds would also
        // accept an error that arrives late. The checks below run straight after the click, so the
        // refusal has to be synchronous.
        QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
        // At once: no discovery ran.
        QVERIFY(!sheet->errorTextField()->isHidden());
        QCOMPARE(sheet->errorTextField()->text(),
                 QStringLiteral("Only web addresses (http or https) can be subscribed"));
        QVERIFY(sheet->progressIndicator()->isHidden());
        QVERIFY(sheet->urlTextField()->isEnabled());
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(feeds().isEmpty());
    }

    void accountsAndFolders() {
        Account* fever = m_model->account(FeverType, QStringLiteral("f@example.com"));
        Account* wrangler = m_model->account(FeedWranglerType, QStringLiteral("w@example.com"));
        wrangler->setTitle(QStringLiteral("Wrangler"));
        // Created in the order zeta, Alpha and with positions 0 and 1, so the expected Alpha, zeta
        // can only come from sorting by title. A case-sensitive sort would give the same order
        // here, as capitals come first.
        FeedFolder* zeta = m_account->addFeedFolderWithTitle(QStringLiteral("zeta"), 0, QStringLiteral("f1"));
        FeedFolder* alpha =
            m_account->addFeedFolderWithTitle(QStringLiteral("Alpha"), 1, QStringLiteral("f2"));
        // Made with addFolderWithTitle() and not addFeedFolderWithTitle(), so it is not a feed
        // folder and must be missing from the folder popup.
        m_account->addFolderWithTitle(QStringLiteral("Plain"), 2, QStringLiteral("p"));
        QVERIFY(m_model->main->save());

        // The Fever account is not offered; a selected account that is not offered gives way to the first.
        auto sheet = open({fever, wrangler, m_account}, fever, zeta);
        // The account's user name follows its title after a dash. m_account was created without
        // one and shows its title alone. The entries keep the order of the list passed to open().
        QCOMPARE(itemTexts(sheet->servicePopUpButton()),
                 (QStringList{QStringLiteral("Wrangler - w@example.com"), QStringLiteral("Feeds")}));
        QCOMPARE(sheet->selectedAccount(), wrangler);
        QVERIFY(!sheet->foldersPopUpButton()->isEnabled()); // Feed Wrangler subscribes at the top

        // Switching to the built-in account: its feed folders, sorted without regard to case.
        sheet->servicePopUpButton()->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
        // user, so the test emits it to stand for the click.
        Q_EMIT sheet->servicePopUpButton()->activated(1);
        QCOMPARE(sheet->selectedAccount(), m_account);
        QVERIFY(sheet->foldersPopUpButton()->isEnabled());
        QCOMPARE(itemTexts(sheet->foldersPopUpButton()),
                 (QStringList{QStringLiteral("Top Level"), QString(), QStringLiteral("Alpha"),
                              QStringLiteral("zeta")}));
        // zeta was passed to open() together with the Fever account, but after the fallback to
        // another account and the switch it is not preselected; the popup starts at Top Level.
        QCOMPARE(sheet->foldersPopUpButton()->currentIndex(), 0);

        // A folder given at creation is selected, and the feed lands in it.
        auto inFolder = open({m_account}, m_account, alpha);
        QCOMPARE(inFolder->foldersPopUpButton()->currentText().trimmed(), QStringLiteral("Alpha"));
        submit(*inFolder, url("/feed.xml"));
        QCOMPARE(feeds().size(), 1);
        QCOMPARE(feeds().first()->feedFolder(), alpha);
    }

    void noAccountDisablesAdd() {
        Account* fever = m_model->account(FeverType, QStringLiteral("f@example.com"));
        auto sheet = open({fever}, nullptr, nullptr, QStringLiteral("http://example.com/feed"));
        // Fever is the only account given and it is not offered, so the popup is empty and Add is
        // disabled even though a valid address is filled in.
        QCOMPARE(sheet->servicePopUpButton()->count(), 0);
        QVERIFY(!sheet->acceptButton()->isEnabled());
        QCOMPARE(sheet->urlTextField()->text(), QStringLiteral("http://example.com/feed"));
    }

    void cancelEndsTheSheet() {
        auto sheet = open({m_account}, m_account);
        // Connected before the click so that the signal is caught. A count of 1 also rules out a
        // second emission when the window closes.
        QSignalSpy ended(sheet.get(), &SubscriptionWindowController::sheetEnded);
        QTest::mouseClick(sheet->dismissButton(), Qt::LeftButton);
        QVERIFY(!sheet->window()->isVisible());
        QCOMPARE(ended.size(), 1);
        QVERIFY(m_delegate.added.isEmpty());
    }
};

// Supplies main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSubscriptionWindow)
#include "tst_subscriptionwindow.moc"
