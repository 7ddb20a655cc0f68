#include "ArticlePaneLoader.h"
#include "FakePinboardServer.h"
#include "KSKeychain.h"
#include "QVSettingsDefaults.h"
#include "ReadingWindow.h"
#include "SharingServices.h"
#include "SharingWindowController.h"
#include "TemporaryHome.h"
#include "TestServices.h"
#include "WindowSheets.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrlQuery>
#include <QtTest>

namespace {

const QString Title = QStringLiteral("A & B? #1");
const QUrl Link(QStringLiteral("https://larks.example/story?id=1&from=feed"));

// The real window, menu and article pane over one feed with one story, in a temporary home.
struct ShareWindow : ReadingWindow {
    ShareWindow() {
        QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
        Feed* feed = store.feed(account, QStringLiteral("Reading"), 0);
        addStory(feed, Title, Link, 1, 3);
        open(UserDefaults::standardUserDefaults());
    }
    bool showStory() {
        ServicesOutlineViewController* outline = window->servicesOutline();
        const QModelIndex accountRow = outline->index(0, 0);
        for (int r = 0; r < outline->rowCount(accountRow); ++r) {
            const QModelIndex row = outline->index(r, 0, accountRow);
            if (row.data().toString() == QLatin1String("Reading"))
                outlineView()->selectionModel()->setCurrentIndex(
                    row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        const int row = list()->rowOfBookmark(stories.value(Title));
        if (row < 0)
            return false;
        table()->selectRowIndexes({row});
        return readMarksDone() && pageShows(Title);
    }
    QAction* item(int tag) const {
        for (QAction* top : menuBar->actions())
            if (top->menu())
                for (QAction* action : top->menu()->actions())
                    if (menutags::tag(action) == tag)
                        return action;
        return nullptr;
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

    QTemporaryDir home;
    std::unique_ptr<FakePinboardServer> pinboard;
    std::unique_ptr<ShareWindow> w;
    QList<QUrl> opened;

private slots:
    void initTestCase() {
        QVERIFY(useTemporaryHome(home));
        ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
        w = std::make_unique<ShareWindow>();
        // The window's store fixture gave the program its own settings file.
        pinboard = std::make_unique<FakePinboardServer>();
        UserDefaults::standardUserDefaults().setObject(pinboard->baseURL().toString(), QStringLiteral("PinboardBaseURL"));
        SharingServices::sharedClient().setDesktopOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        SKIM_REQUIRE_SERVICE(w->showStory(), "The web engine");
    }
    void cleanupTestCase() {
        w.reset();
        KSKeychain::deletePasswordForService(SharingService::KeychainService, QStringLiteral("pinboard"));
    }
    void init() { opened.clear(); }

    // What this desktop cannot offer is hidden, not removed; the rest is enabled for the story.
    void menuItems_data() {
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
        QAction* action = w->item(tag);
        QVERIFY(action);
        QCOMPARE(action->text(), title);
        w->menu->validateAll();
        QCOMPARE(action->isVisible(), shown);
        QCOMPARE(action->isEnabled(), shown);
    }

    // Send to Pinboard with nothing stored: the sheet on the window asks for the login, then the
    // details; the post reaches the fake with the typed tags, and the token the keyring only.
    void sendToPinboard() {
        SKIM_REQUIRE_SECRET_SERVICE();
        w->trigger(10003);
        SharingWindowController* sheet = SharingServices::sharedClient().currentSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->visibleView(), SharingWindowController::LoginView);
        QCOMPARE(WindowSheets::openSheets(w->window->mainWindow()), QList<QWidget*>{sheet->window()});
        QDialog* dialog = sheet->window();
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("usernameTextField")), FakePinboardServer::Username);
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("passwordTextField")), FakePinboardServer::Password);
        auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("acceptButton"));
        QTest::mouseClick(accept, Qt::LeftButton);
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("errorTextField"));
        QTRY_VERIFY2_WITH_TIMEOUT(sheet->visibleView() == SharingWindowController::DetailsView, qPrintable(error->text()),
                                  30000);
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("titleTextField"))->text(), Title);
        auto* tags = dialog->findChild<QLineEdit*>(QStringLiteral("tagsField"));
        tags->clear();
        QTest::keyClicks(tags, QStringLiteral("news, larks"));
        QTest::mouseClick(accept, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(pinboard->post(Link.toString()).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 15000);
        const QVariantMap post = *pinboard->post(Link.toString());
        QCOMPARE(post.value(QStringLiteral("tags")).toString(), QStringLiteral("news larks"));
        QCOMPARE(post.value(QStringLiteral("description")).toString(), Title);

        QVERIFY(KSKeychain::passwordForService(SharingService::KeychainService, QStringLiteral("pinboard"))
                    .contains(FakePinboardServer::Token));
        QFile settings(UserDefaults::standardUserDefaults().fileName());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray text = settings.readAll();
        QVERIFY(text.contains("Sharing"));
        QVERIFY(!text.contains(FakePinboardServer::Token.toUtf8()));
        QVERIFY(!text.contains(FakePinboardServer::Password.toUtf8()));
    }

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

    // Item > Open in Default Browser leaves through the same opener as the browser target.
    void openInDefaultBrowserUsesTheBrowserTarget() {
        QAction* open = w->item(506);
        QVERIFY(open);
        w->menu->validateAll();
        QVERIFY(open->isEnabled());
        open->trigger();
        QCOMPARE(opened, QList<QUrl>{Link});
    }
};

int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    TestSharingWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_sharingwindow.moc"
