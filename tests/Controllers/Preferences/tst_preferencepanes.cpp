/*
 * Exercises the preference panes through their widgets: a test changes a control or calls the
 * pane, then compares the stored default, the notifications posted and the calls made on a
 * recording delegate. init() builds the shared fixture before each test and data row, in a fixed
 * order: temporary home, XDG variables, registered defaults, a new delegate, then observers that
 * append to m_posted. The feed reader tests write desktop files and a mimeapps.list into that
 * home, and those that show the popup wait for the pane's refresh signal before reading it.
 * cleanup() removes the observers, resets the locale and drops the folder last.
 */
#include "DefaultFeedReader.h"
#include "NotificationCenter.h"
#include "QVSettingsDefaults.h"
#include "StandardPreferencePanes.h"
#include "../TemporaryHome.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardItemModel>
#include <QTest>
#include <memory>

namespace {

// Serves both as a MimeType value in desktop files and as the key under [Default Applications] in
// mimeapps.list.
const QString FeedMime = QStringLiteral("x-scheme-handler/feed");
// The id handed to DefaultFeedReader as the application's own. The popup is expected to offer it
// even when no desktop file of that id is installed.
const QString OwnId = QStringLiteral("com.corvalen.Skimlark.desktop");

// What the panes ask of the application controller.
class RecordingDelegate : public AppControllerDelegate {
public:
    // The two sync callbacks record nothing, so a test that compares the recorded calls would not
    // notice them.
    void syncOperationDidUpdateAccount(Account*) override {}
    void syncOperationDidCompletedForAccount(Account*) override {}
    void bookmarksOrderDidChanged() override { calls.append(QStringLiteral("order")); }
    void badgeDisplayDidChanged() override { calls.append(QStringLiteral("badge")); }
    void setupConcurrentOperationCount() override { calls.append(QStringLiteral("concurrent")); }
    // Kept in call order and compared as a whole list, so a doubled or extra call fails a test
    // just as a missing one does.
    QStringList calls;
};

// Creates missing parent folders first, so a path such as kde/gamma.desktop needs no preparation.
// An existing file is replaced. The result of mkpath() is not looked at because a missing folder
// makes open() fail, and a short write also gives false.
bool writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A file that cannot be opened reads as empty, so comparing the result with non-empty content
// fails for a missing file too.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The popup's entries as desktop ids, "-" for the separator.
QStringList shownIds(QComboBox* popup) {
    QStringList ids;
    for (int i = 0; i < popup->count(); ++i) {
        // An entry without user data gives an invalid QVariant, which converts to an empty string;
        // that is how the separator is told from a reader.
        const QString id = popup->itemData(i).toString();
        ids.append(id.isEmpty() ? QStringLiteral("-") : id);
    }
    return ids;
}

} // namespace

// The general, syncing, appearance, reading and image panes, each on its own.
class TestPreferencePanes : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFolder> m_dir;
    // Made anew in init() and shared with the panes that take a delegate, so calls from an earlier
    // test never show up in a later one.
    std::shared_ptr<RecordingDelegate> m_delegate;
    // Filled by the observers set up in init(), in the order of posting, and cleared before they
    // are added.
    QList<Notification> m_posted;
    // The registered functions capture this, and the notification center outlives a single test.
    // Tokens left in place would make each later notification count more than once.
    QList<NotificationCenter::Token> m_observers;

    // Valid only between init() and cleanup(), since m_dir is null outside them.
    QString path(const QString& relative) const { return QDir(m_dir->path()).filePath(relative); }
    // XDG_DATA_HOME is here the literal name of a folder inside the temporary one. The tests
    // depend on useTemporaryHome() pointing the variable of that name to it, and likewise for
    // XDG_CONFIG_HOME below.
    QString applications() const { return path(QStringLiteral("XDG_DATA_HOME/applications")); }
    // The id is both the file name and the Exec value. The extra text goes after the MimeType
    // line, so it must consist of whole lines, such as "Hidden=true\n". QVERIFY returns only from
    // this helper: after a failed write the test is marked as failed but its remaining lines still
    // run.
    void installReader(const QString& id, const QString& name, const QString& mimeTypes,
                       const QString& extra = QString()) {
        QVERIFY(writeFile(QDir(applications()).filePath(id),
                          QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nMimeType=%3\n%4")
                              .arg(name, id, mimeTypes, extra)
                              .toUtf8()));
    }
    QString userMimeApps() const { return path(QStringLiteral("XDG_CONFIG_HOME/mimeapps.list")); }
    // One object shared by the whole process, which is why init() moves the home folder before it
    // registers anything here.
    static UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

    // The pane receives a function that makes a reader, not a reader itself. The delegate is set
    // before the pane is handed out, so the calls a test provokes reach the recorder.
    std::unique_ptr<GeneralPreferencesViewController> generalPane() {
        auto pane = std::make_unique<GeneralPreferencesViewController>(defaults(), [] {
            // Without the tool: the mimeapps.list files of the temporary folders.
            return DefaultFeedReader(OwnId, QString());
        });
        pane->setAppControllerDelegate(m_delegate);
        return pane;
    }
    // Makes the pane load its reader list and waits for it. QSignalSpy::wait() counts only signals
    // that arrive while it runs, so this relies on the list being delivered through the event
    // loop: a signal emitted directly inside viewWillAppear() would lead to a timeout after 10
    // seconds and a false result.
    static bool refreshed(GeneralPreferencesViewController& pane) {
        QSignalSpy spy(&pane, &GeneralPreferencesViewController::rssAppListRefreshed);
        pane.viewWillAppear();
        return spy.wait(10000);
    }
    // Gives the names alone, in posting order; the tests that care about the sender compare
    // object() separately.
    QStringList postedNames() const {
        QStringList names;
        for (const Notification& n : m_posted)
            names.append(n.name());
        return names;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so rows cannot
    // influence one another through the folder, the delegate or m_posted.
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(useTemporaryHome(*m_dir));
        // No system folders: only what a test installs counts.
        qputenv("XDG_DATA_DIRS", path(QStringLiteral("system-data")).toLocal8Bit());
        // Neither system folder is created here. candidatesByDesktopId() later writes below
        // system-data to play a system-wide installation.
        qputenv("XDG_CONFIG_DIRS", path(QStringLiteral("system-config")).toLocal8Bit());
        // The tests count on these starting values: the font label is expected to end in 16 before
        // any change, and the control rows need a value that differs from the registered one.
        QVSettingsDefaults::registerUserDefaults(defaults());
        m_delegate = std::make_shared<RecordingDelegate>();
        m_posted.clear();
        // Only these four names are watched, so an empty m_posted means that none of them was
        // posted, not that nothing at all was.
        for (const char* name : {"QVAppearanceChangedNotification", "QVBookmarkRowStyleChangedNotification",
                                 "QVThemeDidChangeNotification", "QVArticleFontChangedNotification"})
            m_observers.append(NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), nullptr, nullptr,
                [this](const Notification& n) { m_posted.append(n); }));
    }
    void cleanup() {
        for (NotificationCenter::Token token : m_observers)
            NotificationCenter::defaultCenter().removeObserver(token);
        m_observers.clear();
        // sizeTableIgnoresTheLocale() switches the process-wide default to German. Resetting it
        // here also covers a test that stopped early at a failed check.
        QLocale::setDefault(QLocale::c());
        // Last, because the observers and the tests' files belong to this folder's lifetime;
        // path() must not be called after it.
        m_dir.reset();
    }

    void sizeTableIgnoresTheLocale_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // The units are steps of 1,024 although the texts say MB, GB and TB.
        constexpr qint64 KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;
        QTest::newRow("nothing") << qint64(0) << QStringLiteral("0.00 MB");
        // 1,536 KiB divided by 1,024 is 1.5, shown with two decimals.
        QTest::newRow("1,536 KiB") << 1536 * KiB << QStringLiteral("1.50 MB");
        // The upper bound belongs to the smaller unit: 1,024 MiB is still written in MB, while 3
        // GiB has moved on to GB.
        QTest::newRow("exactly 1,024 MiB stays in MB") << 1024 * MiB << QStringLiteral("1024.00 MB");
        QTest::newRow("3 GiB") << 3 * GiB << QStringLiteral("3.00 GB");
        // Multiplying before dividing keeps the half in integer arithmetic; 5 / 2 * TiB would give
        // 2 TiB.
        QTest::newRow("2.5 TiB") << 5 * TiB / 2 << QStringLiteral("2.50 TB");
        // 3 * 1024 TiB stays in TB as 3072.00, since there is no larger unit to move to.
        QTest::newRow("TB is the largest") << 3 * 1024 * TiB << QStringLiteral("3072.00 TB");
        // MB is also the smallest unit: 5,000 bytes are about 0.005 MB, just under the half that
        // would round up to 0.01.
        QTest::newRow("a few bytes") << qint64(5000) << QStringLiteral("0.00 MB");
    }

    // With the German locale as the default, locale-aware formatting would give "1,50" and could
    // group 1024 as "1.024". The expected texts keep the point and have no grouping.
    void sizeTableIgnoresTheLocale() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // A locale with a decimal comma and grouping.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(ImagePreferencesViewController::transformedValue(bytes), text);
    }

    // The reader list as the pane shows it, from the desktop files of a temporary XDG folder and
    // the user's mimeapps.list.
    void readerList_data() {
        // The handler is written to mimeapps.list, ownInstalled decides whether a desktop file for
        // OwnId exists, and shown is the full popup in order, with "-" for the separator.
        QTest::addColumn<QString>("handler"); // the feed entry of mimeapps.list; empty: none
        QTest::addColumn<bool>("ownInstalled");
        QTest::addColumn<QStringList>("shown");
        const QString alpha = QStringLiteral("alpha-reader.desktop");
        const QString beta = QStringLiteral("beta.desktop");
        const QString editor = QStringLiteral("editor.desktop");
        QTest::newRow("no default: ours first")
            << QString() << false << QStringList{OwnId, QStringLiteral("-"), alpha, beta};
        // OwnId is offered among the others although no desktop file for it was installed.
        QTest::newRow("another reader is the default")
            << beta << false << QStringList{beta, QStringLiteral("-"), alpha, OwnId};
        // Installed and default at once, OwnId must still appear only a single time.
        QTest::newRow("ours is the default") << OwnId << true << QStringList{OwnId, QStringLiteral("-"), alpha, beta};
        // The installed desktop file must not add a second entry beside the one offered anyway.
        QTest::newRow("ours installed, not default")
            << alpha << true << QStringList{alpha, QStringLiteral("-"), beta, OwnId};
        // The editor's desktop file declares only text/plain, so it is no candidate; it is listed
        // because the user's file names it as the default.
        QTest::newRow("a non-reader listed only as the default")
            << editor << false << QStringList{editor, QStringLiteral("-"), alpha, beta, OwnId};
    }

    void readerList() {
        QFETCH(QString, handler);
        QFETCH(bool, ownInstalled);
        QFETCH(QStringList, shown);
        // The feed type comes second in this list, so a reader must be found by searching all its
        // types, not by the first one.
        installReader(QStringLiteral("alpha-reader.desktop"), QStringLiteral("Alpha Reader"),
                      QStringLiteral("text/html;x-scheme-handler/feed;"));
        installReader(QStringLiteral("beta.desktop"), QStringLiteral("Beta"), FeedMime + QLatin1Char(';'));
        installReader(QStringLiteral("editor.desktop"), QStringLiteral("Editor"), QStringLiteral("text/plain;"));
        // Declares the feed type but carries Hidden=true, which marks an entry as deleted; no
        // expected list contains it.
        installReader(QStringLiteral("gone.desktop"), QStringLiteral("Gone"), FeedMime, QStringLiteral("Hidden=true\n"));
        if (ownInstalled)
            installReader(OwnId, QStringLiteral("Skimlark"), FeedMime);
        // Without a handler no mimeapps.list is written at all, which is the "no default" case.
        if (!handler.isEmpty())
            QVERIFY(writeFile(userMimeApps(),
                              QStringLiteral("[Default Applications]\n%1=%2;\n").arg(FeedMime, handler).toUtf8()));
        auto pane = generalPane();
        QVERIFY(refreshed(*pane));
        QComboBox* popup = pane->rssApplicationPopupButton();
        QCOMPARE(shownIds(popup), shown);
        // The default is not only listed first but also selected.
        QCOMPARE(popup->currentIndex(), 0);
        // Looked up by id because the row varies: 2 when another entry is the default, 0 when
        // Alpha Reader itself is. The visible text is the Name from the desktop file.
        const int alphaRow = popup->findData(QStringLiteral("alpha-reader.desktop"));
        QCOMPARE(popup->itemText(alphaRow), QStringLiteral("Alpha Reader"));
        // The separator cannot be chosen.
        auto* model = qobject_cast<QStandardItemModel*>(popup->model());
        // Row 1 is the separator in every data row, since exactly one entry stands above it. The
        // cast relies on the popup using the standard item model.
        QVERIFY(model && !model->item(1)->isEnabled());
    }

    // Desktop ids as the desktop makes them: a subfolder joins the name with a dash, and a user's
    // file hides a system one of the same id.
    void candidatesByDesktopId() {
        // The same id is also written below system-data with the name "Old Beta"; the result must
        // hold it once, under the user's name.
        installReader(QStringLiteral("Beta.desktop"), QStringLiteral("Beta"), FeedMime);
        QVERIFY(writeFile(QDir(applications()).filePath(QStringLiteral("kde/gamma.desktop")),
                          "[Desktop Entry]\nName=Gamma\nMimeType=x-scheme-handler/feed;\n"));
        QVERIFY(writeFile(path(QStringLiteral("system-data/applications/Beta.desktop")),
                          "[Desktop Entry]\nName=Old Beta\nMimeType=x-scheme-handler/feed;\n"));
        QVERIFY(writeFile(path(QStringLiteral("system-data/applications/delta.desktop")),
                          "[Desktop Entry]\nName=Delta\nIcon=delta-icon\nMimeType=x-scheme-handler/feed;\n"));
        // Each candidate is flattened to id=name/icon. One without an Icon line ends in the slash,
        // as in "Beta.desktop=Beta/".
        QStringList found;
        for (const DefaultFeedReader::Candidate& candidate : DefaultFeedReader::candidates())
            found.append(candidate.desktopId + QLatin1Char('=') + candidate.name + QLatin1Char('/') +
                         candidate.iconName);
        // The order is part of the check. OwnId is absent: candidates() reports what desktop files
        // declare, while the popup adds the application itself.
        QCOMPARE(found, (QStringList{QStringLiteral("Beta.desktop=Beta/"), QStringLiteral("delta.desktop=Delta/delta-icon"),
                                     QStringLiteral("kde-gamma.desktop=Gamma/")}));
        // The default's desktop file is found by the same ids.
        QVERIFY(writeFile(userMimeApps(), "[Default Applications]\nx-scheme-handler/feed=kde-gamma.desktop;\n"));
        // The id kde-gamma.desktop has to lead back to the file kde/gamma.desktop, here for the
        // default and in describe() for the name.
        QCOMPARE(DefaultFeedReader(OwnId, QString()).defaultHandler(), QStringLiteral("kde-gamma.desktop"));
        QCOMPARE(DefaultFeedReader::describe(QStringLiteral("kde-gamma.desktop")).name, QStringLiteral("Gamma"));
    }

    void choosingAReaderChangesOnlyTheFeedEntry() {
        installReader(QStringLiteral("alpha-reader.desktop"), QStringLiteral("Alpha Reader"), FeedMime);
        installReader(QStringLiteral("beta.desktop"), QStringLiteral("Beta"), FeedMime);
        // The feed key occurs in two sections, amid a comment, a blank line and other types, so a
        // rewrite that touches or reorders anything else shows up in the byte comparison.
        const QByteArray before = "# kept as it is\n"
                                  "[Default Applications]\n"
                                  "text/html=firefox.desktop;\n"
                                  "x-scheme-handler/feed=beta.desktop;\n"
                                  "image/png=viewer.desktop;\n"
                                  "\n"
                                  "[Added Associations]\n"
                                  "x-scheme-handler/feed=beta.desktop;alpha-reader.desktop;\n";
        QVERIFY(writeFile(userMimeApps(), before));
        auto pane = generalPane();
        QVERIFY(refreshed(*pane));
        QComboBox* popup = pane->rssApplicationPopupButton();
        QCOMPARE(popup->itemData(0).toString(), QStringLiteral("beta.desktop"));

        // Created after the first refresh, so it sees only the one caused by the new choice.
        QSignalSpy refreshedAgain(pane.get(), &GeneralPreferencesViewController::rssAppListRefreshed);
        // setCurrentIndex() does not emit activated() as a user's choice would, so the test itself
        // calls valueChanged() with the reader tag afterwards.
        popup->setCurrentIndex(popup->findData(QStringLiteral("alpha-reader.desktop")));
        pane->valueChanged(GeneralPreferencesViewController::DefaultReaderTag);
        QVERIFY(refreshedAgain.wait(10000));
        QByteArray after = before;
        // QByteArray::replace() changes every match, so the pattern runs on into the image/png
        // line. In [Added Associations] beta.desktop is followed by alpha-reader.desktop, and that
        // line therefore stays as it was.
        after.replace("x-scheme-handler/feed=beta.desktop;\nimage", "x-scheme-handler/feed=alpha-reader.desktop;\nimage");
        QCOMPARE(readFile(userMimeApps()), after);
        // The list follows: the new default first, the old one among the others.
        QCOMPARE(shownIds(popup), (QStringList{QStringLiteral("alpha-reader.desktop"), QStringLiteral("-"),
                                               QStringLiteral("beta.desktop"), OwnId}));
        // The choice of reader lives in the user's mimeapps.list and asks nothing of the
        // application controller.
        QVERIFY(m_delegate->calls.isEmpty());
    }

    void changeFontStoresTheFamilyAndSize() {
        // The family picked must survive the round trip through QFont and QFontInfo unchanged,
        // otherwise the stored name and the label could differ from the one chosen.
        QStringList families = QFontDatabase::families();
        // A real family, not an alias, and one foundry's.
        families.removeIf([](const QString& name) {
            return name.contains(QLatin1Char('[')) || QFont(name).family() != name ||
                   QFontInfo(QFont(name)).family() != name;
        });
        QVERIFY(!families.isEmpty());
        const QString family = families.last();
        ReadingPreferencesViewController pane(defaults());
        pane.view();
        // The stored family where it is installed, else the one the page uses instead.
        const QString installedDefault =
            QFontDatabase::hasFamily(QStringLiteral("Avenir"))
                ? QStringLiteral("Avenir")
                : QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
        QVERIFY(QFontDatabase::hasFamily(installedDefault));
        // The label shows the family in use and the size, here the registered 16.
        QCOMPARE(pane.fontInfoTextField()->text(), installedDefault + QStringLiteral(" - 16"));
        QFont chosen(family);
        chosen.setPointSizeF(18.0);
        pane.changeFont(chosen);
        QCOMPARE(defaults().stringForKey(QStringLiteral("ArticleFontFamily")), family);
        QCOMPARE(defaults().objectForKey(QStringLiteral("ArticleFontSize")).toDouble(), 18.0);
        // 18.0 is stored as a double but shown without decimals.
        QCOMPARE(pane.fontInfoTextField()->text(), family + QStringLiteral(" - 18"));
        QCOMPARE(postedNames(), QStringList{QStringLiteral("QVArticleFontChangedNotification")});
        // The sender is compared as a QObject pointer; the cast makes sure both sides use the
        // address of the same base class.
        QCOMPARE(m_posted.first().object(), Notification::pointer(static_cast<QObject*>(&pane)));
        QCOMPARE(pane.currentFont().family(), family);
        QCOMPARE(pane.currentFont().pointSizeF(), 18.0);
        // The dialog names a family of two foundries with its foundry; the page wants the family.
        pane.changeFont(QFont(QStringLiteral("Nimbus Sans [URW ]"), 14));
        // The bracketed foundry and the space before it are cut off: "Nimbus Sans [URW ]" becomes
        // "Nimbus Sans".
        QCOMPARE(defaults().stringForKey(QStringLiteral("ArticleFontFamily")), QStringLiteral("Nimbus Sans"));
        // What is stored and what is shown may differ: the chosen name is kept even if that family
        // is missing, while the label then names the fallback.
        const QString shownNimbus = QFontDatabase::hasFamily(QStringLiteral("Nimbus Sans"))
                                        ? QStringLiteral("Nimbus Sans")
                                        : installedDefault;
        QCOMPARE(pane.fontInfoTextField()->text(), shownNimbus + QStringLiteral(" - 14"));
    }

    void fontDialogOpensOnTheCurrentFont() {
        // setObject() and setDouble() take the value first and the key second.
        defaults().setObject(QStringLiteral("No Such Family Anywhere"), QStringLiteral("ArticleFontFamily"));
        defaults().setDouble(21.0, QStringLiteral("ArticleFontSize"));
        ReadingPreferencesViewController pane(defaults());
        pane.view();
        // A family that is not installed gives the system font at the stored size.
        const QFont current = pane.currentFont();
        QCOMPARE(current.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        QCOMPARE(current.pointSizeF(), 21.0);
        // The test goes on after click() while the dialog is open, so the pane must not open it
        // with a blocking exec().
        pane.view()->findChild<QPushButton*>(QStringLiteral("selectArticleFontButton"))->click();
        QVERIFY(pane.fontPanel() && pane.fontPanel()->isVisible());
        QCOMPARE(pane.fontPanel()->currentFont().pointSizeF(), 21.0);
        // What the dialog hands back is stored.
        QFont chosen = pane.fontPanel()->currentFont();
        // 12 differs from the 21 the dialog opened with, so finding 12 in the defaults proves that
        // the value came back from the dialog.
        chosen.setPointSizeF(12.0);
        pane.fontPanel()->setCurrentFont(chosen);
        pane.fontPanel()->accept();
        QCOMPARE(defaults().doubleForKey(QStringLiteral("ArticleFontSize")), 12.0);
        QCOMPARE(defaults().stringForKey(QStringLiteral("ArticleFontFamily")), chosen.family());
    }

    // Each control stores its value, then the pane posts or asks what that setting needs.
    void controlsNotifyAndCall_data() {
        QTest::addColumn<QString>("pane");
        // The key is used twice: as the name of the default and as the object name by which the
        // control is found in the view.
        QTest::addColumn<QString>("key");
        // For a combo box this is also the item data of the entry to select; for a check box it is
        // the value after one click, hence the opposite of the starting one.
        QTest::addColumn<QVariant>("stored"); // after the change
        QTest::addColumn<QString>("posted");  // empty: nothing
        QTest::addColumn<QString>("call");    // empty: nothing
        const QString appearance = QStringLiteral("QVAppearanceChangedNotification");
        const QString rowStyle = QStringLiteral("QVBookmarkRowStyleChangedNotification");
        const QString theme = QStringLiteral("QVThemeDidChangeNotification");
        const QString font = QStringLiteral("QVArticleFontChangedNotification");
        QTest::newRow("theme") << "AppearancePreferences" << "ArticleThemeIndex" << QVariant(1) << theme << "";
        QTest::newRow("row height") << "AppearancePreferences" << "BookmarkListHeight" << QVariant(2) << appearance << "";
        QTest::newRow("list text size") << "AppearancePreferences" << "BookmarkListFontSize" << QVariant(0) << appearance
                                        << "";
        QTest::newRow("favicons") << "AppearancePreferences" << "ShowFavicons" << QVariant(false) << rowStyle << "";
        QTest::newRow("justify") << "ReadingPreferences" << "ArticleAlignmentIsJustify" << QVariant(true) << font << "";
        // The value passes through a float: 1.68f widened to double is about 1.67999995 and does
        // not equal 1.68, so the row has to do the same conversion. It is reached by one step to
        // the right from the starting value.
        QTest::newRow("line height") << "ReadingPreferences" << "ArticleLineHeight" << QVariant(double(1.68f)) << font
                                     << "";
        QTest::newRow("right key") << "ReadingPreferences" << "RightKeyBehaviorIndex" << QVariant(1) << font << "";
        // The badge style and the folder counts in the next row lead to the same delegate call.
        QTest::newRow("dock badge") << "GeneralPreferences" << "IconBadgeDisplayIndex" << QVariant(1) << "" << "badge";
        QTest::newRow("folder counts") << "GeneralPreferences" << "BookmarkCountDisplayIndex" << QVariant(0) << ""
                                       << "badge";
        QTest::newRow("confirm delete") << "GeneralPreferences" << "ConfirmBookmarkDelete" << QVariant(false) << ""
                                        << "";
        QTest::newRow("concurrent syncs") << "SyncPreferences" << "ConcurrentSyncOperationsIndex" << QVariant(1) << ""
                                          << "concurrent";
        QTest::newRow("keep read items") << "SyncPreferences" << "DaysKeepFeedReadItemsIndex" << QVariant(5) << "" << "";
    }

    void controlsNotifyAndCall() {
        QFETCH(QString, pane);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, posted);
        QFETCH(QString, call);
        std::unique_ptr<PreferencePane> made;
        if (pane == QLatin1String("AppearancePreferences"))
            made = std::make_unique<AppearancePreferencesViewController>(defaults());
        else if (pane == QLatin1String("ReadingPreferences"))
            made = std::make_unique<ReadingPreferencesViewController>(defaults());
        else if (pane == QLatin1String("GeneralPreferences"))
            made = generalPane();
        else {
            // Handled through its own type until the delegate is set; the base pointer takes over
            // after that.
            auto sync = std::make_unique<SyncPreferencesViewController>(defaults());
            sync->setAppControllerDelegate(m_delegate);
            made = std::move(sync);
        }
        // The last branch above takes any name it does not know, so this check also catches a
        // misspelled pane in the data rows.
        QCOMPARE(made->identifier(), pane);
        QWidget* control = made->view()->findChild<QWidget*>(key);
        QVERIFY2(control, qPrintable(key));
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            box->click();
        } else if (auto* choice = qobject_cast<QComboBox*>(control)) {
            // The entry must exist and must not be selected already, otherwise the loop below
            // would press no key and nothing would be stored.
            const int row = choice->findData(stored);
            QVERIFY(row >= 0 && row != choice->currentIndex());
            choice->setFocus();
            // One step from the current entry towards the wanted one, as a user's key press makes it.
            while (choice->currentIndex() != row)
                QTest::keyClick(choice, row > choice->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
        } else if (auto* slider = qobject_cast<QSlider*>(control)) {
            QTest::keyClick(slider, Qt::Key_Right);
        }
        QCOMPARE(defaults().objectForKey(key), stored);
        // At most one notification is expected, and a combo box makes a change with each key
        // press. A row that names a notification or a call therefore needs a target next to the
        // starting entry.
        QCOMPARE(postedNames(), posted.isEmpty() ? QStringList() : QStringList(posted));
        for (const Notification& n : std::as_const(m_posted))
            QCOMPARE(n.object(), Notification::pointer(static_cast<QObject*>(made.get())));
        QCOMPARE(m_delegate->calls, call.isEmpty() ? QStringList() : QStringList(call));
    }

    void bookmarksOrderChangeGoesToTheAppController() {
        auto pane = generalPane();
        pane->bookmarksOrderChanged();
        // Shows that the pane passes the change on exactly once.
        QCOMPARE(m_delegate->calls, QStringList{QStringLiteral("order")});
    }

    // Emptying the cache removes what lies in its folder and nothing that a link leads to.
    void emptyingTheCache_data() {
        QTest::addColumn<QString>("cache"); // relative to the temporary folder; "" the empty path
        // True when the cache folder should be empty after the click, false when its content must
        // be untouched.
        QTest::addColumn<bool>("emptied");
        QTest::newRow("the images folder") << QStringLiteral("files/images") << true;
        QTest::newRow("a link in place of the folder") << QStringLiteral("files/linked-images") << false;
        QTest::newRow("an empty path") << QString() << false;
    }

    void emptyingTheCache() {
        QFETCH(QString, cache);
        QFETCH(bool, emptied);
        const QString images = path(QStringLiteral("files/images"));
        const QString outside = path(QStringLiteral("elsewhere"));
        // 1,536 * 1,024 bytes give the 1.50 MB expected below; the three bytes of the nested file
        // vanish in the rounding.
        QVERIFY(writeFile(QDir(images).filePath(QStringLiteral("0123456789abcdef0123456789abcdef")),
                          QByteArray(1536 * 1024, 'x')));
        QVERIFY(writeFile(QDir(images).filePath(QStringLiteral("nested/fedcba9876543210fedcba9876543210")), "img"));
        QVERIFY(writeFile(QDir(outside).filePath(QStringLiteral("precious.txt")), "keep me"));
        QVERIFY(writeFile(QDir(outside).filePath(QStringLiteral("folder/inner.txt")), "keep me too"));
        // This link and the next lie inside the cache and lead out of it. Emptying has to remove
        // the links themselves, and a recursive removal must not descend through to-folder.
        QVERIFY(QFile::link(QDir(outside).filePath(QStringLiteral("precious.txt")),
                            QDir(images).filePath(QStringLiteral("to-file"))));
        QVERIFY(QFile::link(QDir(outside).filePath(QStringLiteral("folder")), QDir(images).filePath(QStringLiteral("to-folder"))));
        QVERIFY(QFile::link(images, path(QStringLiteral("files/linked-images"))));
        // An empty path must not mean the working folder.
        const QString previous = QDir::currentPath();
        // The files that must survive are in the working folder now, so an empty path taken as the
        // current folder would destroy them and fail the last checks.
        QVERIFY(QDir::setCurrent(outside));

        // The empty path is passed on as it is; going through path() would tie it to the temporary
        // folder and miss the case.
        ImagePreferencesViewController pane(defaults(), cache.isEmpty() ? QString() : path(cache));
        pane.viewWillAppear();
        const QString sizeBefore = pane.imageCacheSizeTextField()->text();
        // For the link the size is zero although its target holds 1.5 MB, so the refusal covers
        // measuring as well as deleting.
        QCOMPARE(sizeBefore, emptied ? QStringLiteral("1.50 MB") : QStringLiteral("0.00 MB"));
        pane.view()->findChild<QPushButton*>(QStringLiteral("emptyImageCacheButton"))->click();
        // Restored before the checks, because a failing one returns at once and would leave the
        // process in a folder that cleanup() removes.
        QDir::setCurrent(previous);

        // The cache folder itself stays; only its content goes.
        QVERIFY(QFileInfo(images).isDir());
        // Hidden adds dot files, and System adds links whose target is gone, so no leftover
        // escapes the listing.
        const QStringList left = QDir(images).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Compared in both directions: the refused cases must still have their files.
        QCOMPARE(left.isEmpty(), emptied);
        QCOMPARE(pane.imageCacheSizeTextField()->text(), QStringLiteral("0.00 MB"));
        QCOMPARE(readFile(QDir(outside).filePath(QStringLiteral("precious.txt"))), QByteArray("keep me"));
        QCOMPARE(readFile(QDir(outside).filePath(QStringLiteral("folder/inner.txt"))), QByteArray("keep me too"));
        QVERIFY(QFileInfo(path(QStringLiteral("files/linked-images"))).isSymLink());
    }

    void panesCarryTheirIdentifiersAndLabels_data() {
        // Selects the pane in the switch of the test below; 4 is handled by its default branch.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("label");
        QTest::newRow("general") << 0 << "GeneralPreferences" << "General";
        QTest::newRow("sync") << 1 << "SyncPreferences" << "Syncing";
        QTest::newRow("appearance") << 2 << "AppearancePreferences" << "Appearance";
        QTest::newRow("reading") << 3 << "ReadingPreferences" << "Reading";
        QTest::newRow("images") << 4 << "ImagePreferences" << "Images";
    }

    void panesCarryTheirIdentifiersAndLabels() {
        QFETCH(int, which);
        QFETCH(QString, identifier);
        QFETCH(QString, label);
        std::unique_ptr<PreferencePane> pane;
        switch (which) {
        case 0: pane = generalPane(); break;
        case 1: pane = std::make_unique<SyncPreferencesViewController>(defaults()); break;
        case 2: pane = std::make_unique<AppearancePreferencesViewController>(defaults()); break;
        case 3: pane = std::make_unique<ReadingPreferencesViewController>(defaults()); break;
        default: pane = std::make_unique<ImagePreferencesViewController>(defaults(), path(QStringLiteral("images")));
        }
        QCOMPARE(pane->identifier(), identifier);
        QCOMPARE(pane->toolbarItemLabel(), label);
        QCOMPARE(pane->view()->objectName(), identifier);
        // Repeated calls must return the same widget, not build a new one; the tests find controls
        // through separate view() calls.
        QCOMPARE(pane->view(), pane->view());
        pane->viewWillAppear();
        pane->view()->show();
        // Sizes are meaningful only once the window is shown and its layout has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(pane->view()));
        // Room for every control: none is squeezed below its own size.
        for (QWidget* child : pane->view()->findChildren<QWidget*>()) {
            // Hidden children get no room from the layout, and an invalid hint means the widget
            // has no minimum size to compare with.
            if (!child->isVisibleTo(pane->view()) || !child->minimumSizeHint().isValid())
                continue;
            QVERIFY2(child->width() >= child->minimumSizeHint().width() &&
                         child->height() >= child->minimumSizeHint().height(),
                     qPrintable(child->objectName()));
            QVERIFY(pane->view()->rect().contains(child->geometry()));
        }
    }
};

// Supplies main() with the application object that widgets need. The .moc include that follows is
// required because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestPreferencePanes)
#include "tst_preferencepanes.moc"
