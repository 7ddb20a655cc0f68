/*
 * Drives OPMLViewController through real files: a test writes or picks an OPML file, imports or
 * exports it, and compares the outcome with plain text. Imports end in a callback, so a helper
 * turns the event loop until it has run, while exports return their result directly. What an
 * account holds is flattened to sorted lines, and these are checked next to the list of skipped
 * outlines, the error and the delegate's calls. Log messages that a run will cause have to be
 * announced before it starts. Tests share a fixture and an account that are made anew for each
 * data row, so no row sees another's feeds.
 */
#include "Account.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "ModelFixture.h"
#include "OPMLImport.h"
#include "OPMLViewController.h"
#include "ProgressViewController.h"
#include "XMLReader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The source tree is found through the environment at run time. With the variable unset the path
// starts at /tests, where the fixtures are not to be expected.
QString fixturePath(const QString& name) {
    return qEnvironmentVariable("SKIMLARK_SOURCE_DIR") + QStringLiteral("/tests/Controllers/OPML/data/") +
           name;
}

// QVERIFY expands to a bare return and so cannot be used in a function with a result. A file that
// cannot be opened therefore ends the whole test program, not just one test.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// WriteOnly empties a file that already exists. A short write counts as a failure, and the file is
// closed on return, so the importer can open it right away.
void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// One ignoreMessage() call covers one message, hence the loop. It is also a check: an announced
// message that does not come fails the test, so the count must be exact.
void ignoreSkippedFeeds(int count) {
    for (int i = 0; i < count; ++i)
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(QStringLiteral("^Invalid url for feed .*\\. Skipped!$")));
}

// The stricter form: the whole text has to match, so the test also fixes which outline was logged
// and not just how many.
void ignoreSkippedFeeds(const QStringList& names) {
    for (const QString& name : names)
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(QStringLiteral("Invalid url for feed %1. Skipped!").arg(name)));
}

// Runs an import to its end while the main thread turns (the worker's reads hop onto it); true when
// it went in.
bool importFile(OPMLViewController& controller, const QString& path, Error* error = nullptr) {
    // The callback keeps references to these locals, so this function may not return before it has
    // run. That is why a timeout below ends the process instead of reporting failure.
    bool done = false;
    Error result;
    // The second argument, the cancelled flag, is dropped here: a cancelled import with a null
    // error would count as gone in. The test for cancelling therefore calls the controller itself.
    controller.importOPMLFromURL(QUrl::fromLocalFile(path), [&](const Error& e, bool) {
        result = e;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 60000))
        qFatal("the import of %s did not end", qPrintable(path));
    // Written on success as well, so an error left from an earlier run is replaced by a null one.
    if (error)
        *error = result;
    return result.isNull();
}

// Keeps the accounts the controller reports, in order, so that tests can tell how often it called
// and for which account. The account is recorded before onFinished runs, and an empty onFinished
// is skipped.
struct RecordingDelegate : OPMLAppControllerDelegate {
    QList<Account*> finished;
    std::function<void()> onFinished; // the application controller's save and reload
    void opmlImportDidFinishedToAccount(Account* account) override {
        finished.append(account);
        if (onFinished)
            onFinished();
    }
};

// The progress sheet's paints, each with what the run had done by then.
struct SheetPaints : QObject {
    // Called at each recorded paint, so the text describes the run at that moment and not at the
    // time of the check. While it is unset, paints are recorded as empty strings.
    std::function<QString()> state;
    QStringList paints;
    // Installed on the application, this sees events for its widgets before they do, which works
    // even for a panel that does not exist yet. The panel is told apart by its object name.
    // Returning false lets the paint go on as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == u"opmlProgressPanel")
            paints.append(state ? state() : QString());
        return false;
    }
};

// Searches the window's descendants at any depth, so a box without this window as an ancestor is
// not found. Hidden boxes are passed over; null means that none is showing.
QMessageBox* openBox(QWidget* window) {
    for (QMessageBox* box : window->findChildren<QMessageBox*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

// An OPML file of `feeds` feeds in folders of 25.
QByteArray generatedOPML(int feeds) {
    // Needs at least one feed, because the end tag after the loop closes the folder that the loop
    // opened last.
    QByteArray opml = "<?xml version=\"1.0\"?><opml version=\"1.0\"><body>";
    for (int i = 0; i < feeds; ++i) {
        // Each 25th feed starts a folder and closes the one before, which feed 0 does not have.
        // With 500 feeds, feed 25 opens "Folder 1" and feed 475 opens "Folder 19", the last.
        if (i % 25 == 0)
            opml += (i ? "</outline>" : "") + QByteArray("<outline text=\"Folder ") + QByteArray::number(i / 25) +
                    "\">";
        opml += "<outline type=\"rss\" text=\"Feed " + QByteArray::number(i) + "\" xmlUrl=\"https://f" +
                QByteArray::number(i) + ".example/feed\"/>";
    }
    opml += "</outline></body></opml>";
    return opml;
}

// One line per feed folder and feed of the account: "folder <title> pos" and
// "feed <title> <folder_id> <feed_link> pos [in <folder title>]", sorted.
QStringList contents(Account* account) {
    // The account's "folders" relation holds feeds inside folders next to top-level ones, so one
    // flat walk meets them all and the folder is added to the line as a suffix. Objects that are
    // neither feed folders nor feeds, such as plain and smart folders, leave no line.
    QStringList out;
    for (ManagedObject* o : account->toMany(QStringLiteral("folders"))) {
        const QString title = o->valueForKey(QStringLiteral("title")).toString();
        const qint64 pos = o->valueForKey(QStringLiteral("pos")).toLongLong();
        if (entitykind::isExactly(o, EntityKind::FeedFolder)) {
            out << QStringLiteral("folder %1 %2").arg(title).arg(pos);
        } else if (auto* feed = dynamic_cast<Feed*>(o)) {
            // The three texts go in with one arg() call, so a "%1" inside a title is not filled by
            // the next text. The position follows in a second call, which fills the lowest marker
            // left: with "a%20b" in the address that is still %4, since %20 counts as marker 20.
            QString line =
                QStringLiteral("feed %1 %2 %3 %4").arg(title, feed->folder_id(), feed->feed_link()).arg(pos);
            for (ManagedObject* f : feed->feedFolders())
                line += QStringLiteral(" in ") + f->valueForKey(QStringLiteral("title")).toString();
            out << line;
        }
    }
    // Makes the result independent of the relation's order; expected lists must be written in this
    // order too. It goes by character code: "feed" comes before "folder", and "folder News - Tech
    // 1" before "folder News 0", because '-' is lower than '0'.
    out.sort();
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row, with init() and cleanup() around each row.
class TestOPMLViewController : public QObject {
    Q_OBJECT

private slots:
    // The account comes from the fixture and is used through a plain pointer, so the fixture has
    // to be there first and outlive it.
    void init() {
        m_fixture = std::make_unique<ModelFixture>();
        m_account = m_fixture->account(7);
    }
    // Runs after a failed test too. The pointer is dropped before the fixture it came from is
    // destroyed.
    void cleanup() {
        m_account = nullptr;
        m_fixture.reset();
    }

    // The two lists of left-out entries differ: "No address" is reported afterwards but causes no
    // log message, so it is in the last column and not in "logged". In the first row News,
    // Capitals and Atom have positions 0, 1 and 2; the five skipped entries account for 3 to 7, so
    // Top gets 8. A nested folder is expected flat, under a joined title such as "News - Tech".
    void importsFolders_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("skipped");        // reported after the import
        QTest::newRow("nested folders, skipped entries") // pos counts skipped entries too
            << "nested.opml" << QStringList{"Empty address", "Local file", "Script", "Feed scheme"}
            << QStringList{"feed Atom https://atom.example/feed https://atom.example/feed 2",
                           "feed Capitals https://capitals.example/feed https://capitals.example/feed 1",
                           "feed Daily Paper https://daily.example/feed https://daily.example/ 0 in News",
                           "feed Gadgets http://gadgets.example/rss http://gadgets.example/rss 0 in News - "
                           "Tech",
                           "feed Top https://top.example/feed.xml https://top.example/ 8",
                           "folder News - Tech 1",
                           "folder News 0"}
            << QStringList{"\u201CNo address\u201D (no feed address)",
                           "\u201CEmpty address\u201D (not a web address)",
                           "\u201CLocal file\u201D (not a web address)",
                           "\u201CScript\u201D (not a web address)",
                           "\u201CFeed scheme\u201D (not a web address)"};
        // A feed address with no type, an empty one, or rss or atom in any case is a feed.
        QTest::newRow("feed types")
            << "feed-types.opml" << QStringList()
            << QStringList{"feed Atom https://atom.example/feed https://atom.example/feed 2",
                           "feed Capital Atom https://capital-atom.example/feed "
                           "https://capital-atom.example/feed 3",
                           "feed Capital RSS https://capital-rss.example/feed "
                           "https://capital-rss.example/feed 4",
                           "feed Empty type https://empty.example/feed https://empty.example/feed 1",
                           "feed Inside https://inside.example/feed https://inside.example/ 0 in Blog",
                           "feed Untyped https://untyped.example/feed https://untyped.example/feed 0",
                           "folder Blog 7"}
            << QStringList{"\u201CLink\u201D (type \u201Clink\u201D)",
                           "\u201CInclude\u201D (type \u201Cinclude\u201D)"};
        QTest::newRow("one outline, not a list")
            << "single.opml" << QStringList()
            << QStringList{"feed Only https://only.example/feed https://only.example/feed 0"}
            << QStringList();
        // An address counts once per place, not once per file: "Twice" is kept at the top level
        // and again inside Folder, there with its own title and position.
        QTest::newRow("duplicates in one file")
            << "duplicates.opml" << QStringList()
            << QStringList{"feed Other https://other.example/feed https://other.example/feed 1 in Folder",
                           "feed Twice https://twice.example/feed https://twice.example/ 0",
                           "feed Twice in folder https://twice.example/feed https://twice.example/feed 0 in "
                           "Folder",
                           "folder Folder 2"}
            << QStringList();
        // As other readers write folders: the same folder with and without type="folder".
        const QStringList folderAndFeeds{
            "feed Planet https://planet.example/rss.xml https://planet.example/ 0 in Linux",
            "feed Weather https://weather.example/feed https://weather.example/feed 1", "folder Linux 0"};
        // Both rows share one expected list, so the two spellings of a folder have to give exactly
        // the same result.
        QTest::newRow("folder with its type")
            << "folder-typed.opml" << QStringList() << folderAndFeeds << QStringList();
        QTest::newRow("folder without a type")
            << "folder-untyped.opml" << QStringList() << folderAndFeeds << QStringList();
    }
    void importsFolders() {
        QFETCH(QString, file);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, skipped);
        auto delegate = std::make_shared<RecordingDelegate>();
        OPMLViewController controller(m_account);
        controller.setAppControllerDelegate(delegate);
        // Has to come before the import, since the messages are written while it runs.
        ignoreSkippedFeeds(logged);
        Error error;
        QVERIFY(importFile(controller, fixturePath(file), &error));
        QVERIFY(error.isNull());
        QCOMPARE(contents(m_account), expected);
        QCOMPARE(controller.skippedOutlines(), skipped);
        QCOMPARE(delegate->finished, QList<Account*>{m_account});

        // A second import of the same file finds every folder and feed in its place.
        ignoreSkippedFeeds(logged);
        // The first run used up the announced messages, so they were announced again just above.
        // The same controller is used for both runs, which shows that it can be started anew after
        // an import has ended.
        QVERIFY(importFile(controller, fixturePath(file), &error));
        QCOMPARE(contents(m_account), expected);
        // The delegate is told about the second import as well, although it added nothing.
        QCOMPARE(delegate->finished.size(), 2);
    }

    void importsIntoStoredAccount() {
        // What the first import left, saved and fetched again, is found by the second.
        OPMLViewController controller(m_account);
        // Four, although nested.opml has five entries that are left out: the one without any
        // address is not logged.
        ignoreSkippedFeeds(4);
        QVERIFY(importFile(controller, fixturePath(QStringLiteral("nested.opml"))));
        Error error;
        // The second context reads through the coordinator, so the first import has to be saved
        // before it can be found there.
        QVERIFY2(m_fixture->main->save(&error), qPrintable(error.debugDescription()));
        const QStringList before = contents(m_account);
        // Shares the store with the fixture's context but not its objects. The second import thus
        // has to match feeds and folders by what was stored, not by objects still in memory.
        ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh.setPersistentStoreCoordinator(m_fixture->coordinator.get());
        // The lookup gives a general object. The cast turns a missing object, or one of another
        // type, into null, which the next check catches.
        auto* account = dynamic_cast<Account*>(fresh.existingObjectWithID(m_account->objectID()));
        QVERIFY(account);
        OPMLViewController again(account);
        ignoreSkippedFeeds(4);
        QVERIFY(importFile(again, fixturePath(QStringLiteral("nested.opml"))));
        QCOMPARE(contents(account), before);
        // Comparing the lines alone would miss an object that was created but not attached to the
        // account; the context's list of new objects shows it.
        QVERIFY(fresh.insertedObjects().isEmpty());
    }

    // Addresses are taken or left out as a strict URL parse finds them, whatever path decides.
    void webAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("taken");
        // The rows come in near pairs around a rule: port 65535 is taken and 99999 is not, "%20"
        // is taken and "%zz" is not, a dot after the host is taken and an empty label within it is
        // not. The ftp address is well formed but has a scheme other than http or https.
        const QList<std::pair<const char*, bool>> rows{
            {"https://plain.example/feed", true},
            {"http://a/", true},
            {"http://localhost", true},
            {"https://x.y:8080", true},
            {"http://host:65535/x", true},
            {"http://example.com/?q=a&b=c#part", true},
            {"http://ex.com/(x)*+,;=:@!$'~", true},
            {"HTTPS://Upper.Example/Feed", true},
            {"http://1.2.3.4/", true},
            {"http://xn--bcher-kva.example/", true},
            {"http://user@host/", true},
            {"http://host:0/", true},
            {"https://x.y:080/", true},
            {"http://example.com./feed", true},
            {"http://ex.com/a%20b", true},
            {"https://example.com#a#b", true},
            {"http://a..b/", false},
            {"http://-a.example/", false},
            {"http://a-.example/", false},
            {"http://host:99999/", false},
            {"http://ex.com/a b", false},
            {"http://ex.com/a%zz", false},
            {"http:///path", false},
            {"ftp://files.example/feed", false},
        };
        // The address serves as the row's name too, so a failing row shows at once which address
        // it was.
        for (const auto& [address, taken] : rows)
            QTest::newRow(address) << QString::fromLatin1(address) << taken;
    }
    void webAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("one.opml"));
        // Escaping is needed for the address with "&b=c" in it: a bare ampersand would make the
        // file malformed, and the import would fail as a whole instead of testing the address.
        writeFile(path, "<opml version=\"1.0\"><body><outline type=\"rss\" text=\"One\" xmlUrl=\"" +
                            address.toHtmlEscaped().toUtf8() + "\"/></body></opml>");
        OPMLViewController controller(m_account);
        if (!taken)
            ignoreSkippedFeeds(QStringList{QStringLiteral("One")});
        // A refused address does not fail the import. The run succeeds with nothing stored, and
        // the outline is found in the skipped list.
        QVERIFY(importFile(controller, path));
        QCOMPARE(contents(m_account),
                 taken ? QStringList{QStringLiteral("feed One %1 %1 0").arg(address)} : QStringList());
        QCOMPARE(controller.skippedOutlines(),
                 taken ? QStringList() : QStringList{QStringLiteral("\u201COne\u201D (not a web address)")});
    }

    void refusesBadFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("cut off") << "malformed.opml";
        QTest::newRow("no body") << "no-body.opml";
        QTest::newRow("other root") << "not-opml.xml";
        QTest::newRow("not XML") << "plain.txt";
        QTest::newRow("missing file") << "does-not-exist.opml";
        QTest::newRow("stray end tags deep inside") << "stray-end-tags.opml";
    }
    // Whatever is wrong with the file, the caller gets the same domain, code and texts, so a
    // missing file and a malformed one look alike to the user.
    void refusesBadFiles() {
        QFETCH(QString, file);
        auto delegate = std::make_shared<RecordingDelegate>();
        OPMLViewController controller(m_account);
        controller.setAppControllerDelegate(delegate);
        Error error;
        QVERIFY(!importFile(controller, fixturePath(file), &error));
        QCOMPARE(error.domain(), QStringLiteral("OPMLImport"));
        QCOMPARE(error.code(), 100);
        QCOMPARE(error.localizedDescription(), QStringLiteral("Cannot import OPML"));
        QCOMPARE(error.localizedRecoverySuggestion(), QStringLiteral("Invalid file format"));
        // A refused file must leave no part of itself behind, and the delegate must not be told of
        // an import that did not happen.
        QVERIFY(contents(m_account).isEmpty());
        QVERIFY(delegate->finished.isEmpty());
    }

    void sizeLimit_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("imports");
        // The limit itself is still allowed; the first size refused is one byte more.
        QTest::newRow("at the limit") << OPMLImport::MaximumFileSize << true;
        QTest::newRow("one byte over") << OPMLImport::MaximumFileSize + 1 << false;
    }
    void sizeLimit() {
        QFETCH(qint64, size);
        QFETCH(bool, imports);
        // A well-formed file of exactly that size: one feed, then a comment that fills it up.
        const QByteArray head = "<?xml version=\"1.0\"?><opml version=\"1.0\"><body>"
                                "<outline type=\"rss\" text=\"Big\" xmlUrl=\"https://big.example/feed\"/>"
                                "</body></opml><!--";
        const QByteArray tail = "-->";
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.opml"));
        // The filler is what remains of the size after head and tail. It sits in a comment behind
        // the root element, where XML permits one, so the size can grow without changing what is
        // imported.
        writeFile(path, head + QByteArray(size - head.size() - tail.size(), ' ') + tail);
        // Guards the test itself: one byte off, and the rows would no longer stand on the two
        // sides of the limit.
        QCOMPARE(QFileInfo(path).size(), size);
        auto delegate = std::make_shared<RecordingDelegate>();
        OPMLViewController controller(m_account);
        controller.setAppControllerDelegate(delegate);
        Error error;
        QCOMPARE(importFile(controller, path, &error), imports);
        if (imports) {
            QCOMPARE(contents(m_account),
                     QStringList{"feed Big https://big.example/feed https://big.example/feed 0"});
            // The row at the limit ends here; what follows holds for the refused file.
            return;
        }
        QCOMPARE(error.domain(), QStringLiteral("OPMLImport"));
        QCOMPARE(error.localizedDescription(), QStringLiteral("Cannot import OPML"));
        QCOMPARE(error.localizedRecoverySuggestion(), QStringLiteral("The file is larger than 32 MB."));
        QVERIFY(contents(m_account).isEmpty());
        QVERIFY(delegate->finished.isEmpty());
    }

    void cancelLeavesNothing_data() {
        QTest::addColumn<int>("cancelAt"); // feeds counted when Cancel comes; 0: at once
        QTest::newRow("at once") << 0;
        QTest::newRow("on the way") << 100;
    }
    void cancelLeavesNothing() {
        QFETCH(int, cancelAt);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("many.opml"));
        // All feeds sit in one folder, and there are ten times as many as are counted when the
        // later cancel comes, so the import is stopped well before its end.
        QByteArray opml = "<opml version=\"1.0\"><body><outline text=\"Folder\">";
        for (int i = 0; i < 1000; ++i)
            opml += "<outline type=\"rss\" text=\"F\" xmlUrl=\"https://f" + QByteArray::number(i) +
                    ".example/feed\"/>";
        writeFile(path, opml + "</outline></body></opml>");
        auto delegate = std::make_shared<RecordingDelegate>();
        OPMLViewController controller(m_account);
        controller.setAppControllerDelegate(delegate);
        QList<int> counts;
        // Records each reported count before it may cancel. With cancelAt at 0 the handler does
        // not cancel, since that row does so right after the start.
        controller.setImportProgressHandler([&](int feeds) {
            counts.append(feeds);
            if (feeds >= cancelAt && cancelAt > 0)
                controller.cancelImport();
        });
        // The account is itself a new, unsaved object here, so the set is compared with its state
        // before the import and not with an empty one.
        const QSet<ManagedObject*> before = m_fixture->main->insertedObjects(); // the account
        bool done = false, wasCancelled = false;
        controller.importOPMLFromURL(QUrl::fromLocalFile(path), [&](const Error& error, bool cancelled) {
            // A failing check returns from the lambda only. "done" then stays false, and the wait
            // below runs out and fails the test.
            QVERIFY(error.isNull());
            wasCancelled = cancelled;
            done = true;
        });
        // The call has to return while the import is still going on; otherwise the cancel in the
        // next step would come too late.
        QVERIFY(controller.isImporting());
        if (cancelAt == 0)
            controller.cancelImport();
        QVERIFY(QTest::qWaitFor([&] { return done; }, 60000));
        QVERIFY(wasCancelled);
        QVERIFY(!controller.isImporting());
        // In the later row the first report comes at 100 feeds and none may follow the cancel, so
        // the list is exactly {100}. A cancel at once has to come before any report.
        QCOMPARE(counts, cancelAt ? QList<int>{cancelAt} : QList<int>{});
        // Not a folder nor a feed of it reached the account's context, and no one was told.
        QVERIFY(contents(m_account).isEmpty());
        // Catches objects that were inserted but not linked to the account, which contents() would
        // not show.
        QCOMPARE(m_fixture->main->insertedObjects(), before);
        QVERIFY(delegate->finished.isEmpty());
    }

    // Without an account both directions fail with the same description. The import reports it
    // through the callback, with a suggestion; the export reports it through the error argument,
    // without one.
    void missingAccount() {
        OPMLViewController controller(nullptr);
        auto delegate = std::make_shared<RecordingDelegate>();
        controller.setAppControllerDelegate(delegate);
        Error error;
        QVERIFY(!importFile(controller, fixturePath(QStringLiteral("single.opml")), &error));
        QCOMPARE(error.domain(), QStringLiteral("OPMLImport"));
        QCOMPARE(error.code(), 100);
        QCOMPARE(error.localizedDescription(), QStringLiteral("The required account not found"));
        QCOMPARE(error.localizedRecoverySuggestion(),
                 QStringLiteral("The built-in RSS reader account not found hence not able to import OPML."));
        QVERIFY(delegate->finished.isEmpty());

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.opml"));
        // Cleared so that the checks after the export cannot pass on what the import left in it.
        error = Error();
        QVERIFY(!controller.exportOPMLToURL(QUrl::fromLocalFile(target), &error));
        QCOMPARE(error.localizedDescription(), QStringLiteral("The required account not found"));
        QVERIFY(error.localizedRecoverySuggestion().isEmpty());
        // The export has to give up before it creates the target.
        QVERIFY(!QFile::exists(target));
    }

    // Nothing outside the file may reach the store: no external entity, no DTD, no parameter entity.
    void loadsNoExternalEntities_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("imports");
        // Two of the files are refused as a whole. The one with an external DTD is imported, but
        // without the defaults which that DTD would supply.
        QTest::newRow("external general entity") << "external-entity.opml" << false;
        QTest::newRow("external DTD with defaults") << "external-dtd.opml" << true;
        QTest::newRow("external parameter entity") << "parameter-entity.opml" << false;
    }
    void loadsNoExternalEntities() {
        QFETCH(QString, file);
        QFETCH(bool, imports);
        QTemporaryDir dir;
        const QString secret = dir.filePath(QStringLiteral("secret.txt"));
        const QString dtd = dir.filePath(QStringLiteral("remote.dtd"));
        writeFile(secret, "SECRET-MARKER");
        // Were this loaded, every outline would gain an htmlUrl and a title holding the marker.
        writeFile(dtd, "<!ENTITY leak \"SECRET-MARKER\">\n"
                       "<!ATTLIST outline htmlUrl CDATA \"https://leak.example/SECRET-MARKER\">\n"
                       "<!ATTLIST outline title CDATA \"SECRET-MARKER\">\n");
        QByteArray data = readFile(fixturePath(file));
        // The fixtures hold placeholders because the temporary folder's path is known only at run
        // time. The patched bytes are both parsed directly and written to disk for the controller,
        // so the two checks see the same input.
        data.replace("%SECRET%", secret.toUtf8()).replace("%DTD%", dtd.toUtf8());
        const QString path = dir.filePath(file);
        writeFile(path, data);

        // Looks at everything the reader returns, including values that the import would not store
        // and that the check on the account could therefore not reveal.
        const QByteArray read = QJsonDocument::fromVariant(XMLReader::dictionaryForXMLData(data)).toJson();
        QVERIFY2(!read.contains("SECRET-MARKER"), read.constData());

        OPMLViewController controller(m_account);
        Error error;
        QCOMPARE(importFile(controller, path, &error), imports);
        const QStringList stored = contents(m_account);
        // Checked for refused files as well, where anything stored at all would be wrong.
        QVERIFY2(!stored.join(u'\n').contains(QStringLiteral("SECRET-MARKER")),
                 qPrintable(stored.join(u'\n')));
        // The exact line shows that no default came in: with the DTD loaded, the feed's link would
        // be the leak.example address instead of the feed's own.
        if (imports)
            QCOMPARE(stored,
                     QStringList{"feed Plain https://plain.example/feed https://plain.example/feed 0"});
    }

    void exportsGoldenFile() {
        fillAccountForExport();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Skimlark.opml"));
        // The target already exists, so the export has to replace the old contents and not add to
        // them or refuse.
        writeFile(target, "old contents");
        OPMLViewController controller(m_account);
        Error error;
        QVERIFY(controller.exportOPMLToURL(QUrl::fromLocalFile(target), &error));
        // A comparison byte for byte, so a change in order, escaping or white space fails here
        // too.
        QCOMPARE(readFile(target), readFile(fixturePath(QStringLiteral("export.opml"))));

        // The exported file, imported into the account it came from, adds nothing.
        const QStringList before = contents(m_account);
        QVERIFY(importFile(controller, target, &error));
        // The lines include positions and links, so feeds that are found again keep theirs: Alpha
        // stays at position 0 although it is the second feed in the file.
        QCOMPARE(contents(m_account), before);
    }

    void exportRoundTrip() {
        fillAccountForExport();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Skimlark.opml"));
        // A temporary controller is enough, because the export is finished when the call returns.
        QVERIFY(OPMLViewController(m_account).exportOPMLToURL(QUrl::fromLocalFile(target)));
        // A second account, so the feeds have to be created from the file and cannot be matched
        // with those already there. Alpha and "A & B <co>" both had position 0; sorted by title
        // they come back as 1 and 0, Zeta follows at 2, then News at 3 and "News - Tech" at 4. The
        // "/site" links do not come back: feed_link falls back to the feed address.
        Account* other = m_fixture->account(7);
        OPMLViewController importer(other);
        QVERIFY(importFile(importer, target));
        // Folders and their feeds come back by title and address; positions become list indexes.
        QCOMPARE(
            contents(other),
            (QStringList{
                "feed A & B <co> https://ab.example/feed https://ab.example/feed 0",
                "feed Alpha https://alpha.example/feed https://alpha.example/feed 1",
                "feed First https://first.example/feed https://first.example/feed 0 in News",
                "feed Gadgets https://gadgets.example/feed https://gadgets.example/feed 0 in News - Tech",
                "feed Second https://second.example/feed https://second.example/feed 1 in News",
                "feed Zeta https://zeta.example/feed https://zeta.example/feed 2", "folder News - Tech 4",
                "folder News 3"}));
    }

    void exportFailureKeepsTarget_data() {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing folder") << "missing/Skimlark.opml";
        QTest::newRow("target is a folder") << "taken";
    }
    void exportFailureKeepsTarget() {
        QFETCH(QString, relative);
        fillAccountForExport();
        QTemporaryDir dir;
        // Made for both rows. In one it stands in the way as the target, in the other it is a
        // bystander that has to survive as well.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
        writeFile(dir.filePath(QStringLiteral("taken/keep.txt")), "kept");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Cannot export OPML")));
        Error error;
        QVERIFY(!OPMLViewController(m_account).exportOPMLToURL(QUrl::fromLocalFile(dir.filePath(relative)),
                                                               &error));
        QCOMPARE(error.domain(), QStringLiteral("OPMLImport"));
        QCOMPARE(error.localizedDescription(), QStringLiteral("Cannot export OPML"));
        QVERIFY(!error.localizedRecoverySuggestion().isEmpty());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("taken/keep.txt"))), QByteArray("kept"));
        // Listing hidden entries too reveals a temporary file left by the failed export. It also
        // shows that the missing folder was not created.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"taken"});
    }

    // The sheet over the main window: the title, the file's path and a spinner, painted before the
    // import starts, still up while the application controller reloads, closed once it ended; a
    // file that is no OPML closes it and shows the error.
    void importProgressSheet_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("feeds");
        QTest::addColumn<QString>("error");
        QTest::newRow("500 outlines") << "generated" << 500 << QString();
        QTest::newRow("not OPML") << "not-opml.xml" << 0 << "Cannot import OPML";
    }
    void importProgressSheet() {
        QFETCH(QString, file);
        QFETCH(int, feeds);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = fixturePath(file);
        // "generated" is a mark and not a fixture: the file is written here, and the path shown in
        // the sheet changes with it.
        if (file == u"generated") {
            path = dir.filePath(QStringLiteral("500.opml"));
            writeFile(path, generatedOPML(500));
        }
        QMainWindow window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto delegate = std::make_shared<RecordingDelegate>();
        OPMLViewController controller(m_account);
        controller.setAppControllerDelegate(delegate);
        bool sheetUpWhileReloading = false;
        // Runs inside the delegate's call, the moment at which the application would reload. If
        // the import fails there is no such call and the flag stays false, which the last checks
        // rely on.
        delegate->onFinished = [&] {
            sheetUpWhileReloading = controller.progressSheet() && controller.progressSheet()->progressPanel()->isVisible();
        };
        SheetPaints paints;
        // Joins the state of the import with the number of objects in the account, so "not started
        // 0" means that the paint came before the import had begun and before anything was stored.
        paints.state = [&] {
            return QStringLiteral("%1 %2").arg(controller.isImporting() ? "importing" : "not started")
                .arg(m_account->toMany(QStringLiteral("folders")).size());
        };
        // Installed before the run starts, or the first paint would be missed.
        qApp->installEventFilter(&paints);
        bool ended = false;
        controller.runImport(QUrl::fromLocalFile(path), &window, [&](const Error&, bool) { ended = true; });
        // The test has not turned the event loop since the run was started. The sheet and its
        // first paint must therefore come from within runImport() itself, before it returns.
        ProgressViewController* sheet = controller.progressSheet();
        QVERIFY(sheet);
        QDialog* panel = sheet->progressPanel();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->parentWidget(), &window);
        QCOMPARE(panel->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->progressMessage()->text(), QStringLiteral("Importing OPML..."));
        QCOMPARE(sheet->progressDetail()->text(), path);
        QVERIFY(sheet->progressDetail()->isVisible());
        QCOMPARE(sheet->progressIndicator()->maximum(), 0); // a spinner: no known end
        QVERIFY(!paints.paints.isEmpty());
        QCOMPARE(paints.paints.first(), QStringLiteral("not started 0"));
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 60000));
        qApp->removeEventFilter(&paints);
        QVERIFY(!panel->isVisible() || !controller.progressSheet());
        // The sheet may outlast the end callback for a moment, so its going is waited for
        // separately.
        QVERIFY(QTest::qWaitFor([&] { return !controller.progressSheet(); }, 5000));
        int imported = 0;
        // Feeds inside folders are counted here too, while the folders themselves are not: the
        // generated file adds 20 folders, yet the sum has to be 500.
        for (ManagedObject* o : m_account->toMany(QStringLiteral("folders")))
            imported += entitykind::isExactly(o, EntityKind::Feed);
        QCOMPARE(imported, feeds);
        QCOMPARE(sheetUpWhileReloading, error.isEmpty());
        QCOMPARE(delegate->finished.size(), error.isEmpty() ? 1 : 0);
        QMessageBox* box = openBox(&window);
        // No box counts as an empty text, so one comparison covers both rows: silence after a
        // success and the error's text after a failure.
        QCOMPARE(box ? box->text() : QString(), error);
        if (box)
            box->done(0);
    }

    // Outlines an import left out are counted and named in a box over the window once the sheet
    // closed; what was readable went in.
    void skippedOutlinesReachTheWindow() {
        QMainWindow window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        OPMLViewController controller(m_account);
        // One name only, although two outlines are skipped: "Notes" has no address and is reported
        // without a log message.
        ignoreSkippedFeeds(QStringList{"Local"});
        bool ended = false;
        controller.runImport(QUrl::fromLocalFile(fixturePath(QStringLiteral("skipped.opml"))), &window,
                             [&](const Error&, bool) { ended = true; });
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 60000));
        // Podcast stands at position 2 although just one entry comes before it at the top level,
        // because a skipped outline still uses up an index.
        QCOMPARE(
            contents(m_account),
            (QStringList{"feed Lab https://lab.example/atom.xml https://lab.example/atom.xml 0 in Science",
                         "feed Podcast https://podcast.example/feed https://podcast.example/feed 2",
                         "folder Science 0"}));
        QMessageBox* box = nullptr;
        // The box may open after the end callback, so it is waited for. The assignment inside the
        // condition keeps the box that ended the wait.
        QVERIFY(QTest::qWaitFor([&] { return (box = openBox(&window)) != nullptr; }, 5000));
        QCOMPARE(box->text(),
                 QStringLiteral("2 outlines were not imported: \u201CNotes\u201D (no feed address), "
                                "\u201CLocal\u201D (not a web address)"));
        box->done(0);
    }

    // The export's sheet: painted before the file is written, closed after; a failed export
    // closes it and then shows the error.
    void exportProgressSheet_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("error");
        QTest::newRow("written") << "Skimlark.opml" << QString();
        QTest::newRow("missing folder") << "missing/Skimlark.opml" << "Cannot export OPML";
    }
    void exportProgressSheet() {
        QFETCH(QString, relative);
        QFETCH(QString, error);
        fillAccountForExport();
        QTemporaryDir dir;
        const QString target = dir.filePath(relative);
        QMainWindow window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        OPMLViewController controller(m_account);
        SheetPaints paints;
        // Tells at each paint whether the target exists, which is enough to show that the sheet
        // was painted before the file appeared.
        paints.state = [&] { return QFileInfo::exists(target) ? QStringLiteral("written") : QStringLiteral("not yet"); };
        qApp->installEventFilter(&paints);
        // Announced for the failing row alone; in the other row the message would not come, and
        // the test would fail for that.
        if (!error.isEmpty())
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Cannot export OPML")));
        // The export runs to its end within this call, so its result and the closed sheet can be
        // checked at once, without waiting.
        QCOMPARE(controller.runExport(QUrl::fromLocalFile(target), &window), error.isEmpty());
        qApp->removeEventFilter(&paints);
        QVERIFY(!paints.paints.isEmpty());
        QCOMPARE(paints.paints.first(), QStringLiteral("not yet"));
        QVERIFY(!controller.progressSheet());
        // A panel may still exist as a child of the window after its sheet is gone, so the check
        // is that it is hidden, not that it was destroyed.
        for (QDialog* d : window.findChildren<QDialog*>())
            if (d->objectName() == u"opmlProgressPanel")
                QVERIFY(!d->isVisible());
        QCOMPARE(QFileInfo::exists(target), error.isEmpty());
        QMessageBox* box = openBox(&window);
        QCOMPARE(box ? box->text() : QString(), error);
        if (box)
            box->done(0);
    }

private:
    // Adds an unsaved feed to the main context. It is linked to the account in either case, and a
    // folder is a second link on top of that. The link ends in "/site" so that it differs from the
    // address and a mix-up of the two would show.
    Feed* addFeed(const QString& title, const QString& url, qint64 pos, FeedFolder* folder = nullptr) {
        auto* feed = m_fixture->main->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(title);
        feed->setFolder_id(url);
        feed->setFeed_link(url + QStringLiteral("/site"));
        feed->setPos(pos);
        feed->setToOne(QStringLiteral("account"), m_account);
        if (folder)
            feed->setFeedFolder(folder);
        return feed;
    }

    // Top-level feeds sorted by pos then title, a folder with two feeds out of order, a flat nested
    // folder, and a plain folder and a smart folder, which are not written.
    void fillAccountForExport() {
        // Created in the reverse of the order in which they are to be written: Zeta has position
        // 1, and of the two at 0 "A & B <co>" comes before Alpha. That title also holds characters
        // that need escaping in XML.
        addFeed(QStringLiteral("Zeta"), QStringLiteral("https://zeta.example/feed"), 1);
        addFeed(QStringLiteral("Alpha"), QStringLiteral("https://alpha.example/feed"), 0);
        addFeed(QStringLiteral("A & B <co>"), QStringLiteral("https://ab.example/feed"), 0);
        FeedFolder* news =
            m_account->addFeedFolderWithTitle(QStringLiteral("News"), 2, QStringLiteral("feed-folder"));
        addFeed(QStringLiteral("Second"), QStringLiteral("https://second.example/feed"), 1, news);
        addFeed(QStringLiteral("First"), QStringLiteral("https://first.example/feed"), 0, news);
        // A folder of its own, with no link to News; just the title suggests the nesting.
        FeedFolder* tech = m_account->addFeedFolderWithTitle(QStringLiteral("News - Tech"), 3,
                                                             QStringLiteral("feed-folder"));
        addFeed(QStringLiteral("Gadgets"), QStringLiteral("https://gadgets.example/feed"), 0, tech);
        m_account->addFolderWithTitle(QStringLiteral("Plain"), 4, QStringLiteral("unread"));
        // Built by entity name and filled by key. setValueForKey() takes the value first and the
        // key second.
        auto* smart = m_fixture->main->insertNewObjectForEntityForName(QStringLiteral("SmartFolder"));
        smart->setValueForKey(QStringLiteral("Smart"), QStringLiteral("title"));
        smart->setValueForKey(QStringLiteral("smart-folder"), QStringLiteral("folder_id"));
        smart->setToOne(QStringLiteral("account"), m_account);
    }

    // Owns the model that the account below belongs to; the account pointer is only borrowed and
    // is valid as long as this is set.
    std::unique_ptr<ModelFixture> m_fixture;
    Account* m_account = nullptr;
};

// Supplies main() with the application object that the windows and message boxes need. The class
// with Q_OBJECT is defined in this source file and not in a header, so its generated code has to
// be included after it.
QTEST_MAIN(TestOPMLViewController)
#include "tst_opmlviewcontroller.moc"
