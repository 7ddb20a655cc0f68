/*
 * Drives sharing from a complete reading window: through the Sharing menu, the page's context
 * menu, the sheet on the window and the toolbar button. initTestCase() builds one window, one fake
 * Pinboard server and a desktop opener that records addresses in place of opening them, and the
 * tests share these three. A test triggers a menu item and then looks at where the share came out:
 * the recorded addresses, the clipboard, the fake's posts or the fake Chrome. The order of the
 * tests matters, because sendToPinboard() stores the login with which two later tests reach the
 * details view directly.
 */
#include "ArticlePaneLoader.h"
#include "FakeChrome.h"
#include "FakePinboardServer.h"
#include "KSKeychain.h"
#include "PaneSharing.h"
#include "QVSettingsDefaults.h"
#include "ReadingWindow.h"
#include "SharingServices.h"
#include "SharingWindowController.h"
#include "TemporaryHome.h"
#include "TestServices.h"
#include "ToolbarController.h"
#include "ViewAdditions.h"
#include "WindowSheets.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolBar>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>

namespace {

// The characters &, ? and # have a meaning of their own in an address, so a mail link that put the
// title in without encoding it would lose part of it and fail the subject checks.
const QString Title = QStringLiteral("A & B? #1");
// The & in the query has to be escaped in the story's HTML and encoded in a mail link's body; the
// tests compare the address after both.
const QUrl Link(QStringLiteral("https://larks.example/story?id=1&from=feed"));
const QString OtherLink = QStringLiteral("https://other.example/page");
// One past the longest description a share takes from the article.
const QString LongPreview = QString(2500, QLatin1Char('p')) + QLatin1Char('q');

// The real window, menu and article pane over one feed with one story, in a temporary home.
struct ShareWindow : ReadingWindow {
    // The story gets its HTML and preview before open() is called as the last step, so the window
    // starts over a feed that is already complete.
    ShareWindow() {
        QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
        Feed* feed = store.feed(account, QStringLiteral("Reading"), 0);
        FeedStory* story = addStory(feed, Title, Link, 1, 3);
        // A link elsewhere, a link to the story itself and plain text, to right-click.
        story->setHtml(fillerParagraphs(1) + QStringLiteral(
            "<p><a id='other' href='%1'>Other\n   page</a> <a id='own' href='%2'>Read more</a></p>"
            "<p id='plain'>Plain words.</p>").arg(OtherLink, Link.toString().toHtmlEscaped()));
        // The preview is 2500 times p and then one q. A comparison with its first 2500 characters
        // therefore fails both when nothing is cut and when the cut is off by one.
        story->setPreview_text(LongPreview);
        open(UserDefaults::standardUserDefaults());
    }
    // Selects the feed by its title in the outline, then the story by its row in the list, and is
    // true once the read mark is done and the page shows the title. The feed has to come first,
    // since the story's row is looked up in the list that the feed fills.
    bool showStory() {
        ServicesOutlineViewController* outline = window->servicesOutline();
        // The search for the feed covers the rows directly under the first account and goes no
        // deeper.
        const QModelIndex accountRow = outline->index(0, 0);
        for (int r = 0; r < outline->rowCount(accountRow); ++r) {
            const QModelIndex row = outline->index(r, 0, accountRow);
            if (row.data().toString() == QLatin1String("Reading"))
                outlineView()->selectionModel()->setCurrentIndex(
                    row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        const int row = list()->rowOfBookmark(stories.value(Title));
        // A negative row means the list does not hold the story, so there is nothing to select.
        if (row < 0)
            return false;
        table()->selectRowIndexes({row});
        return readMarksDone() && pageShows(Title);
    }
    // Compares the tags of the actions directly in each top-level menu; actions inside nested
    // submenus are not looked at. The first match wins and an unknown tag gives nullptr, so
    // trigger(), which uses the result at once, has to be given a tag the menus hold.
    QAction* item(int tag) const {
        for (QAction* top : menuBar->actions())
            if (top->menu())
                for (QAction* action : top->menu()->actions())
                    if (menutags::tag(action) == tag)
                        return action;
        return nullptr;
    }
    // Right-clicks the page's element of that id; the sharing submenu of the context menu that opens.
    QMenu* pageSharingSubmenu(const QString& id) {
        // The script answers a point inside the element: 4 pixels from its left edge and halfway
        // down. An element at left 20, top 100 and 18 high gives (24, 109). The left edge is used
        // because a paragraph's box can be much wider than its words.
        const QVariantList r =
            articlepagetest::evaluate(articleView()->page(),
                                      QStringLiteral("(function () { var b = document.getElementById('%1')"
                                                     ".getBoundingClientRect(); return [b.left + 4, b.top + b.height / 2];"
                                                     " })()").arg(id))
                .toList();
        // An id the page does not have makes the script throw, so no pair of numbers comes back
        // and the caller's QVERIFY on the submenu fails instead of a click landing somewhere else.
        if (r.size() != 2)
            return nullptr;
        // A web engine view takes its mouse input through its focus proxy, so the click is sent to
        // that widget and not to the view.
        QTest::mouseClick(articleView()->focusProxy(), Qt::RightButton, Qt::NoModifier,
                          QPoint(r[0].toInt(), r[1].toInt()));
        return articlepagetest::childOfShownMenu<QMenu>(QStringLiteral("pageContextSubmenu"));
    }
    // The whole text has to match, trailing dots included. A separator has an empty text and so is
    // not found by a title.
    static QAction* entry(QMenu* submenu, const QString& title) {
        for (QAction* action : submenu->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }
    // Picks the entry, and closes the context menu as picking it would.
    static void choose(QMenu* submenu, QAction* action) {
        // QAction::trigger() runs the action without touching the menu that shows it, so the
        // context menu, which is the submenu's parent, would stay open without the close() below.
        action->trigger();
        if (auto* menu = qobject_cast<QMenu*>(submenu->parentWidget()))
            menu->close();
    }
    // As the user picks it: the menu is validated on opening, then the item runs.
    void trigger(int tag) {
        menu->validateAll();
        item(tag)->trigger();
    }
};

} // namespace

// Sharing from the running window: the Sharing menu, the share sheet on the window, Pinboard's
// login and post against its fake, mail and the browser through the desktop opener.
class TestSharingWindow : public QObject {
    Q_OBJECT

    SettingsFolder home;
    std::unique_ptr<FakePinboardServer> pinboard;
    std::unique_ptr<ShareWindow> w;
    // The addresses handed to the desktop opener, in order, since the current test or data row
    // began.
    QList<QUrl> opened;

private slots:
    void initTestCase() {
        // Comes first, because the ShareWindow constructor already registers and reads the user
        // defaults, which must be those of the temporary home.
        QVERIFY(useTemporaryHome(home));
        // Set before the window is built, so the path is known by the time its article pane is
        // opened.
        ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
        w = std::make_unique<ShareWindow>();
        // The window's store fixture gave the program its own settings file.
        pinboard = std::make_unique<FakePinboardServer>();
        // Written only after the window exists: a value stored earlier would be in the settings
        // that the window's fixture has since replaced.
        UserDefaults::standardUserDefaults().setObject(pinboard->baseURL().toString(), QStringLiteral("PinboardBaseURL"));
        // Returning true reports the address as opened, while no mail program or browser starts.
        // The lambda captures this, which holds because the test object lives until the end of
        // main().
        SharingServices::sharedClient().setDesktopOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        // The story is shown once, here. The later tests do not select it again and rely on it
        // still being the current one.
        SKIM_REQUIRE_SERVICE(w->showStory(), "The web engine");
    }
    // The window goes first, then the login that sendToPinboard() left in the keyring. Left there,
    // it could let a later run skip the login view which that test expects.
    void cleanupTestCase() {
        w.reset();
        KSKeychain::deletePasswordForService(SharingService::KeychainService, QStringLiteral("pinboard"));
    }
    // QtTest calls this before each test function and each data row, so a check that one address
    // was opened counts that row's alone.
    void init() { opened.clear(); }

    // What this desktop cannot offer is hidden, not removed; the rest is enabled for the story.
    void menuItems_data() {
        // The shown column stands for visible and enabled at once: the two are expected to agree
        // for each of these items.
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("shown");
        QTest::newRow("Pinboard") << 10003 << "Send to Pinboard..." << true;
        QTest::newRow("Twitter") << 10005 << "Post on Twitter..." << false;
        QTest::newRow("Facebook") << 10006 << "Post on Facebook..." << false;
        QTest::newRow("Messages") << 10008 << "Send by Messages..." << false;
        QTest::newRow("Mail") << 10009 << "E-mail Link..." << true;
        QTest::newRow("reading list") << 10010 << "Save to Safari Reading List" << false;
        QTest::newRow("Evernote") << 10011 << "Save to Evernote" << false;
        QTest::newRow("Browser") << 10013 << "Open in Browser" << true;
    }
    void menuItems() {
        QFETCH(int, tag);
        QFETCH(QString, title);
        QFETCH(bool, shown);
        // item() pays no attention to visibility, so a hidden target is still found here. That is
        // how the test tells a hidden item from a removed one.
        QAction* action = w->item(tag);
        QVERIFY(action);
        QCOMPARE(action->text(), title);
        // Visibility and enabling are settled by the validation, so they are compared only after
        // it.
        w->menu->validateAll();
        QCOMPARE(action->isVisible(), shown);
        QCOMPARE(action->isEnabled(), shown);
    }

    // The page's sharing entries follow the Sharing menu, keeping only the targets offered, with a
    // separator only between two groups that keep one.
    void offeredEntries_data() {
        // The offered numbers are the menu tags less 10000: Pinboard has the tag 10003 and is
        // offered as 3, mail has 10009 and is offered as 9, the browser 10013 and 13.
        QTest::addColumn<QList<quint64>>("offered");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none offered") << QList<quint64>{} << QStringList{};
        QTest::newRow("last group only: no separator on top")
            << QList<quint64>{12, 13} << QStringList{"Copy Link", "Open in Browser"};
        QTest::newRow("first group only: none below") << QList<quint64>{3} << QStringList{"Send to Pinboard..."};
        QTest::newRow("groups apart: one separator for the empty ones between")
            << QList<quint64>{3, 9, 12} << QStringList{"Send to Pinboard...", "-", "E-mail Link...", "-", "Copy Link"};
        QTest::newRow("unknown number ignored") << QList<quint64>{99, 9} << QStringList{"E-mail Link..."};
    }
    void offeredEntries() {
        QFETCH(QList<quint64>, offered);
        QFETCH(QStringList, expected);
        // Uses the entries of the real Sharing menu, so the expected lists also depend on its
        // order and its grouping.
        QMenu* sharing = w->menuBar->findChild<QMenu*>(QStringLiteral("Sharing"));
        QVERIFY(sharing);
        QList<ArticlePane::ContextMenuEntry> menu;
        for (QAction* action : sharing->actions())
            menu.append({action->isSeparator() ? QString() : action->text(), menutags::tag(action)});
        QStringList titles;
        for (const ArticlePane::ContextMenuEntry& entry : PaneSharing::offeredEntries(menu, offered)) {
            titles << (entry.title.isEmpty() ? QStringLiteral("-") : entry.title);
            // A tag of 0 and an empty title have to occur together: a separator has both and a
            // real entry has neither.
            QCOMPARE(entry.tag == 0, entry.title.isEmpty());
        }
        QCOMPARE(titles, expected);
    }

    // Right-clicking a link offers the targets that are on, without a separator on top; a share
    // from there sends the link (its text collapsed), or the story when the link is the story's own.
    void linkContextMenuShares_data() {
        // An empty subject marks a row whose result is looked for on the clipboard; a row with a
        // subject expects a mail link.
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("subject");
        QTest::newRow("Copy Link on a link") << "other" << "Copy Link" << OtherLink << QString();
        // The link's text is "Other", a line break, three spaces and "page" in the HTML; the
        // subject must have a single space there.
        QTest::newRow("mail a link") << "other" << "E-mail Link..." << OtherLink << "Other page";
        // The link reads "Read more" on the page, but as it leads to the story itself the story's
        // title is expected as the subject.
        QTest::newRow("mail the story's own link") << "own" << "E-mail Link..." << Link.toString() << Title;
        QTest::newRow("mail from the page: the story") << "plain" << "E-mail Link..." << Link.toString() << Title;
    }
    void linkContextMenuShares() {
        QFETCH(QString, element);
        QFETCH(QString, target);
        QFETCH(QString, url);
        QFETCH(QString, subject);
        // Without this, text copied by an earlier row could pass for this row's result.
        QGuiApplication::clipboard()->clear();
        QMenu* submenu = w->pageSharingSubmenu(element);
        QVERIFY(submenu);
        QCOMPARE(submenu->title(), QStringLiteral("Sharing"));
        QStringList offered;
        for (QAction* action : submenu->actions())
            offered << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // The Sharing menu's items that its own check shows, in its order; separators only between.
        w->menu->validateAll();
        QStringList shown;
        for (QAction* item : w->menuBar->findChild<QMenu*>(QStringLiteral("Sharing"))->actions())
            if (!item->isSeparator() && item->isVisible())
                shown << item->text();
        QVERIFY(shown.contains(QStringLiteral("Send to Pinboard...")) && !shown.contains(QStringLiteral("Post on Twitter...")));
        // The pattern keeps texts whose first character is not a hyphen, which drops the
        // separators written as "-" and leaves the titles in order.
        QCOMPARE(QStringList(offered).filter(QRegularExpression(QStringLiteral("^[^-]"))), shown);
        // The comparison above has shown that offered holds at least one title, so first() and
        // last() have something to answer. Joined with bars, two separators in a row would read
        // "-|-".
        QVERIFY2(offered.first() != QLatin1String("-") && offered.last() != QLatin1String("-") &&
                     !offered.join(QLatin1Char('|')).contains(QLatin1String("-|-")),
                 qPrintable(offered.join(QLatin1Char('|'))));
        QAction* action = w->entry(submenu, target);
        QVERIFY(action);
        w->choose(submenu, action);
        if (subject.isEmpty()) {
            QCOMPARE(QGuiApplication::clipboard()->text(), url);
            QVERIFY(opened.isEmpty());
            return;
        }
        QCOMPARE(opened.size(), 1);
        // The query is split while still encoded and each value is decoded afterwards. Decoded
        // first, the title's own & would end the subject after "A ".
        const QUrlQuery query(opened.first().query(QUrl::FullyEncoded));
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), url);
    }

    // Send to Pinboard with nothing stored: the sheet on the window asks for the login, then the
    // details; the post reaches the fake with the typed tags, and the token the keyring only.
    void sendToPinboard() {
        // The two tests that reuse the login made here carry the same condition.
        SKIM_REQUIRE_SECRET_SERVICE();
        w->trigger(10003);
        SharingWindowController* sheet = SharingServices::sharedClient().currentSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->visibleView(), SharingWindowController::LoginView);
        // The list must hold exactly this sheet, so a second one opened by the same click would
        // fail here.
        QCOMPARE(WindowSheets::openSheets(w->window->mainWindow()), QList<QWidget*>{sheet->window()});
        QDialog* dialog = sheet->window();
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("usernameTextField")), FakePinboardServer::Username);
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("passwordTextField")), FakePinboardServer::Password);
        auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("acceptButton"));
        // The same button accepts the login now and sends the details further down.
        QTest::mouseClick(accept, Qt::LeftButton);
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("errorTextField"));
        // The login is answered by the fake over the network, hence the wait. The sheet's error
        // text becomes the failure message, so a refused login says why.
        QTRY_VERIFY2_WITH_TIMEOUT(sheet->visibleView() == SharingWindowController::DetailsView, qPrintable(error->text()),
                                  30000);
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("titleTextField"))->text(), Title);
        auto* tags = dialog->findChild<QLineEdit*>(QStringLiteral("tagsField"));
        // Typing adds to what the field holds, so it is emptied first.
        tags->clear();
        QTest::keyClicks(tags, QStringLiteral("news, larks"));
        QTest::mouseClick(accept, Qt::LeftButton);
        // Waits for the post to arrive and then for the sheet to close. The value is taken out of
        // the optional below only after this wait has shown that there is one.
        QTRY_VERIFY_WITH_TIMEOUT(pinboard->post(Link.toString()).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 15000);
        const QVariantMap post = *pinboard->post(Link.toString());
        // The typed "news, larks" is posted as "news larks": the comma goes and a space separates
        // the tags.
        QCOMPARE(post.value(QStringLiteral("tags")).toString(), QStringLiteral("news larks"));
        QCOMPARE(post.value(QStringLiteral("description")).toString(), Title);

        QVERIFY(KSKeychain::passwordForService(SharingService::KeychainService, QStringLiteral("pinboard"))
                    .contains(FakePinboardServer::Token));
        QFile settings(UserDefaults::standardUserDefaults().fileName());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray text = settings.readAll();
        // Finding "Sharing" shows that the right file was read and that sharing has written to it.
        // Without it the two checks for absent text would also pass on an empty file.
        QVERIFY(text.contains("Sharing"));
        QVERIFY(!text.contains(FakePinboardServer::Token.toUtf8()));
        QVERIFY(!text.contains(FakePinboardServer::Password.toUtf8()));
    }

    // Logged in, Send to Pinboard from the page's own context menu shares the story: its title and
    // address, its preview cut to 2500 characters.
    void pageContextMenuSendsTheStory() {
        SKIM_REQUIRE_SECRET_SERVICE();
        // The test before this one posted the same address; its post would end the wait below
        // before the new one arrives.
        pinboard->clearPosts();
        QMenu* submenu = w->pageSharingSubmenu(QStringLiteral("plain"));
        QVERIFY(submenu);
        QAction* action = w->entry(submenu, QStringLiteral("Send to Pinboard..."));
        QVERIFY(action);
        w->choose(submenu, action);
        SharingWindowController* sheet = SharingServices::sharedClient().currentSheet();
        QVERIFY(sheet);
        // The details come up without anything typed, from the login already stored.
        QTRY_COMPARE_WITH_TIMEOUT(sheet->visibleView(), SharingWindowController::DetailsView, 15000);
        QDialog* dialog = sheet->window();
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("titleTextField"))->text(), Title);
        QCOMPARE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("descriptionTextField"))->toPlainText(),
                 LongPreview.left(2500));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("acceptButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(pinboard->post(Link.toString()).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 15000);
        const QVariantMap post = *pinboard->post(Link.toString());
        // In Pinboard's fields the description is the title and extended is the longer text.
        QCOMPARE(post.value(QStringLiteral("description")).toString(), Title);
        QCOMPARE(post.value(QStringLiteral("extended")).toString(), LongPreview.left(2500));
        QCOMPARE(pinboard->postCount(), 1);
    }

    // While a share is away at its service, the toolbar's Sharing button pulses; once the answer is
    // in, it rests where and as large as it was.
    void sharingButtonPulsesWhileSending() {
        SKIM_REQUIRE_SECRET_SERVICE();
        QToolBar* toolbar = w->window->toolbarController()->toolbar();
        QWidget* button = toolbar->widgetForAction(
            w->window->toolbarController()->toolbarControl(ToolbarController::SharingButton));
        QVERIFY(button && button->isVisible());
        // Looks the animation up anew on each call. It goes away when the pulse ends, so a kept
        // pointer would be left dangling.
        const auto pulse = [button] {
            return button->findChild<QPropertyAnimation*>(QLatin1String(viewadditions::PulseAnimationName));
        };
        // The last test's share is in; its pulse ends as the event loop runs.
        QTRY_VERIFY(!pulse());
        // Taken only once the old pulse is gone; a rectangle read in mid-pulse would make the last
        // comparison meaningless.
        const QRect resting = button->geometry();
        // The route is given a good answer that comes 1500 ms late, which leaves time to see the
        // button pulse before the share is done.
        pinboard->failRoute("GET", QStringLiteral("/v1/posts/add"),
                            FakeHttpReply::json(R"({"result_code":"done"})").withDelay(1500));
        // A failing check returns from the function early, so the route is put back by a guard on
        // each way out.
        const auto answerAgain = qScopeGuard([this] { pinboard->clearFailures(); });

        w->trigger(10003);
        SharingWindowController* sheet = SharingServices::sharedClient().currentSheet();
        QVERIFY(sheet);
        QTRY_COMPARE_WITH_TIMEOUT(sheet->visibleView(), SharingWindowController::DetailsView, 15000);
        // Connected before the click, so that the signal cannot come before the spy.
        QSignalSpy finished(sheet, &SharingWindowController::finished);
        QTest::mouseClick(sheet->window()->findChild<QPushButton*>(QStringLiteral("acceptButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(pulse() && pulse()->state() == QAbstractAnimation::Running);
        // No finished signal yet while the animation runs: the pulse belongs to the wait and not
        // to the answer.
        QVERIFY(finished.isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QTRY_VERIFY(!pulse());
        QCOMPARE(button->geometry(), resting);
    }

    // Triggers the mail item for the shown story and expects one mailto address at once, without
    // waiting, and no sheet on the window.
    void emailLink() {
        w->trigger(10009);
        QCOMPARE(opened.size(), 1);
        const QUrl mail = opened.first();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(mail.query(QUrl::FullyEncoded));
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), Title);
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), Link.toString());
        QVERIFY(WindowSheets::openSheets(w->window->mainWindow()).isEmpty());
    }

    // Sharing > Open in Chrome finds Chrome under each of its names.
    void openInChromeFindsEachName_data() {
        QTest::addColumn<QString>("executable");
        QTest::newRow("google-chrome") << "google-chrome";
        QTest::newRow("chromium") << "chromium";
        QTest::newRow("chromium-browser") << "chromium-browser";
    }
    void openInChromeFindsEachName() {
        QFETCH(QString, executable);
        // The fake has to be there before validateAll(), which decides whether the item is shown.
        // It lives until the end of the row, so each row has its own name to find.
        FakeChrome chrome(executable);
        QAction* open = w->item(10014);
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("Open in Chrome"));
        w->menu->validateAll();
        QVERIFY(open->isVisible());
        QVERIFY(open->isEnabled());
        open->trigger();
        // The browser is started as a program of its own, so what it was given is waited for.
        QVERIFY(QTest::qWaitFor([&] { return !chrome.opened().isEmpty(); }, 10000));
        QCOMPARE(chrome.opened(), Link.toString(QUrl::FullyEncoded));
        QVERIFY(WindowSheets::openSheets(w->window->mainWindow()).isEmpty());
        // The address went to Chrome alone; the desktop opener must not have received it as well.
        QVERIFY(opened.isEmpty());
    }

    // Item > Open in Default Browser leaves through the same opener as the browser target.
    void openInDefaultBrowserUsesTheBrowserTarget() {
        QAction* open = w->item(506);
        QVERIFY(open);
        w->menu->validateAll();
        QVERIFY(open->isEnabled());
        open->trigger();
        // Comparing whole lists also checks that the address was opened just once.
        QCOMPARE(opened, QList<QUrl>{Link});
    }

    // With the in-app browser on another page, the Sharing menu shares that page: the address it
    // shows and its own title, not the story.
    void browsedPageIsShared() {
        w->server.route("GET", QStringLiteral("/elsewhere"),
                        FakeHttpReply::text("<html><head><title>Somewhere else</title></head><body><p>Else</p></body></html>",
                                            "text/html"));
        const QUrl page = w->server.url(QStringLiteral("/elsewhere"));
        w->controller()->externalBrowserLoadRequest(page, true);
        w->controller()->showExternalBrowser();
        // Waits for the title and not just for the view: a share made before the page has its
        // title could not carry it.
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] { return w->browserView()->isVisible() && w->browserView()->title() == QLatin1String("Somewhere else"); },
            30000));
        w->trigger(10009);
        // Unlike the story's mail in emailLink(), this share is given time to reach the opener.
        QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000));
        QCOMPARE(opened.size(), 1);
        const QUrlQuery query(opened.first().query(QUrl::FullyEncoded));
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Somewhere else"));
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), page.toString());
        // Closed again so that the window goes back to its story.
        w->controller()->closeExternalBrowser();
    }
};

int main(int argc, char** argv) {
    // Runs before the application object is created, and the test object is created after it, so
    // it is also destroyed before the application.
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    TestSharingWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_sharingwindow.moc"
