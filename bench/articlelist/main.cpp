// The article list over one feed of 100,000 stories and a smart folder matching the unread half:
// from selecting the source to the list model filled, grouped by date, sorted newest first and its
// first screen painted (offscreen), against a bare SQLite read of the columns the cells show (title,
// address, date, preview text, star and read marks; the feed's title once) into plain structs.
// The list is the program's pane (its table view, delegate and cell cache) in a window of a usual
// size. Memory: resident growth while the list is shown against the bare read's growth.
//
// Each measure runs in a child process of its own (five times, the two sides in turn; the fastest time and
// the median growth count), so no run inherits another's heap. After the fill, the list is scrolled from top
// to bottom a screen at a time: a screen must paint within a few milliseconds, also one that reads the
// store, and the store is read in batches of many rows, not a row a cell.
#include "Account.h"
#include "BookmarkItemDelegate.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "QVBookmarkTableView.h"
#include "Content.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "QVAccountPreferences.h"
#include "QVSettingsDefaults.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "SmartFolder.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int Stories = 100000;
constexpr int Rounds = 5;
// A scrolled screen's paint, on average and when it reads the store: half a frame at 60 Hz.
constexpr double ScreenBudgetMs = 8;
// A store read brings in the rows of this many screens at least.
constexpr int ScreensPerRead = 2;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::exit(2);
    }
}

double residentMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
                             : 0;
}

// Words for titles and texts; a few accented ones so the title collation has work.
const QStringList& words() {
    static const QStringList list =
        QStringLiteral("market city council report energy école new study shows river "
                       "school budget weather storm vote café season team coach "
                       "science space launch museum art festival Zürich health policy "
                       "court ruling trade prices harbour rail bridge élan data")
            .split(QLatin1Char(' '));
    return list;
}

QString text(quint32 seed, int length) {
    QString out;
    out.reserve(length + 16);
    const QStringList& w = words();
    while (out.size() < length) {
        seed = seed * 1103515245u + 12345u;
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += w.at(int((seed >> 16) % quint32(w.size())));
    }
    return out;
}

// ---- the store: one built-in feed account, one feed, its stories, an "unread" smart folder

struct Store {
    std::shared_ptr<ManagedObjectModel> model = SkimlarkModel::makeModel();
    std::unique_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;

    explicit Store(const QString& dir) {
        UserDefaults::setStandardUserDefaultsFile(dir + QStringLiteral("/Skimlark.ini"));
        QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
        SkimlarkModel::installEntityClasses(*model);
        ServiceFactory::registerWithAccounts();
        coordinator = std::make_unique<PersistentStoreCoordinator>(model);
        check(coordinator->addPersistentStoreWithType(PersistentStore::SQLiteStoreType,
                                                      dir + QStringLiteral("/store"), nullptr),
              "open store");
        context = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator.get());
    }
    template <class T> T* first(const QString& entity) {
        const QList<ManagedObject*> found = context->executeFetchRequest(FetchRequest(entity));
        check(found.size() == 1, "one object of the entity");
        return dynamic_cast<T*>(found.first());
    }
};

int setUp(const QString& dir) {
    Store store(dir);
    ManagedObjectContext* c = store.context.get();
    auto* account = c->insertNewObject<Account>(Account::EntityName);
    account->setTitle(QStringLiteral("Feeds"));
    account->setServiceType(7);
    auto* feed = c->insertNewObject<Feed>(Feed::EntityName);
    feed->setTitle(QStringLiteral("The Daily Example"));
    feed->setFolder_id(QStringLiteral("https://news.example.com/feed.xml"));
    account->addToMany(QStringLiteral("folders"), feed);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < Stories; ++i) {
        auto* s = c->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(feed);
        s->setToOne(QStringLiteral("account"), account);
        const QString url =
            QStringLiteral("https://news%1.example.com/2026/story-%2.html").arg(i % 40).arg(i);
        s->setBookmark_id(url);
        s->setUrl(url);
        s->setTitle(QStringLiteral("Story %1: ").arg(i) + text(quint32(i), 48));
        // Dates spread over about two years, not in insertion order.
        s->setDate_added(now.addSecs(-qint64((qint64(i) * 7919) % Stories) * 600));
        s->ManagedObject::setValueForKey(i % 2 == 1, QStringLiteral("is_archived"));
        s->ManagedObject::setValueForKey(i % 17 == 0, QStringLiteral("is_favorited"));
        // A summary feed: a short description with a link and an image.
        const QString preview = text(quint32(i) * 7u + 3u, 260);
        auto* content = c->insertNewObject<Content>(Content::EntityName);
        content->setHtml(
            QStringLiteral("<p><img src=\"https://cdn.example.com/%1.jpg\" alt=\"\"></p><p>%2</p>"
                           "<p><a href=\"%3\">Read more</a></p>")
                .arg(i)
                .arg(preview, url) +
            QStringLiteral("<p>%1</p>").arg(text(quint32(i) * 13u + 5u, 400)));
        content->setPreview_text(preview);
        s->setToOne(QStringLiteral("content"), content);
    }
    auto* unread = c->insertNewObject<SmartFolder>(SmartFolder::EntityName);
    unread->setTitle(QStringLiteral("Unread"));
    unread->setFolder_id(QStringLiteral("smart-folder"));
    account->addToMany(QStringLiteral("folders"), unread);
    check(unread->setPredicate(Predicate::parse(QStringLiteral("is_archived == NO"))), "smart predicate");
    check(c->save(), "save stories");
    unread->rearrangeContent();
    check(c->save(), "save smart folder");
    return 0;
}

// ---- our side: the list pane as the window builds it (its table view, delegate and cell cache)

// The pane's own delegate, counting the cells it paints.
class CountingDelegate : public BookmarkItemDelegate {
public:
    using BookmarkItemDelegate::BookmarkItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        ++painted;
        BookmarkItemDelegate::paint(painter, option, index);
    }
    mutable int painted = 0;
};

// The list's pane over the model, shown in a window of a usual size.
struct ListView {
    BookmarksPanelView pane;
    CountingDelegate delegate;
    QVBookmarkTableView& view;

    explicit ListView(ManagedObjectContext* context)
        : pane(context), delegate(pane.cellValueCache()), view(*pane.bookmarksTableView()) {
        view.setItemDelegate(&delegate);
        pane.resize(420, 860);
        pane.show();
    }
    BookmarksPanelViewController& list() { return *pane.bookmarksPanelViewController(); }
    // Lays out what changed, then paints the visible rows.
    void paintScreen() {
        QCoreApplication::processEvents();
        view.viewport()->repaint();
    }
};

struct Measure {
    double seconds = 0;
    double growthMB = 0;
    int rows = 0;
    quint64 scrollSelects = 0;
    int painted = 0;
    double msPerScreen = 0;
    int screens = 0;
    double readingScreenMs = 0; // the median screen of those that read the store
};

double median(QList<double> values) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

Measure runOurs(const QString& dir, bool smart) {
    Store store(dir);
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
    auto* account = store.first<Account>(Account::EntityName);
    // Grouped by date, newest first.
    account->preferences()->setValueForKey(qint64(2), QStringLiteral("groupIndex"));
    account->preferences()->setValueForKey(qint64(0), QStringLiteral("sortIndex"));
    ManagedObject* source =
        smart ? static_cast<ManagedObject*>(store.first<SmartFolder>(SmartFolder::EntityName))
              : store.first<Feed>(Feed::EntityName);
    ListView view(store.context.get());
    BookmarksPanelViewController& list = view.list();
    view.paintScreen();
    PersistentStore* persistent = store.coordinator->firstStore();

    Measure m;
    const double before = residentMB();
    QElapsedTimer timer;
    timer.start();
    list.setSelectedFolder(source);
    // A large source comes in passes as its worker reads it: all of them, as the pane runs them.
    while (list.hasPendingChanges())
        if (!list.refreshChangedSections())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    view.paintScreen();
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.growthMB = residentMB() - before;
    m.rows = list.rowCount();
    check(view.delegate.painted > 0, "the first screen painted");

    // Top to bottom, a screen at a time (each scroll paints the rows it brings in).
    const quint64 selects = persistent->selectCount();
    QScrollBar* bar = view.view.verticalScrollBar();
    const bool scroll = qEnvironmentVariable("SKIM_ARTICLELIST_SCROLL") == QLatin1String("1");
    QList<double> readingScreens;
    timer.restart();
    for (int value = 0; scroll && value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        const quint64 readsBefore = persistent->selectCount();
        const qint64 startNs = timer.nsecsElapsed();
        bar->setValue(value);
        QCoreApplication::processEvents();
        if (persistent->selectCount() != readsBefore)
            readingScreens.append(double(timer.nsecsElapsed() - startNs) / 1e6);
        ++m.screens;
    }
    m.msPerScreen = m.screens ? double(timer.nsecsElapsed()) / 1e6 / m.screens : 0;
    m.readingScreenMs = median(readingScreens);
    m.scrollSelects = persistent->selectCount() - selects;
    m.painted = view.delegate.painted;
    return m;
}

// ---- the baseline: the same rows' shown columns, read with SQLite into plain structs

struct BareRow {
    QString title, url, preview;
    double added = 0;
    bool starred = false, read = false;
};

Measure runBare(const QString& dir, bool smart) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2((dir + QStringLiteral("/store")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                          nullptr) == SQLITE_OK,
          "bare open");
    Measure m;
    const double before = residentMB();
    QElapsedTimer timer;
    timer.start();
    auto column = [](sqlite3_stmt* s, int c) {
        return QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(s, c)),
                       sqlite3_column_bytes16(s, c) / 2);
    };
    sqlite3_stmt* feed = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT id, title FROM Folder WHERE folder_id = ?", -1, &feed, nullptr) ==
              SQLITE_OK,
          sqlite3_errmsg(db));
    sqlite3_bind_text(feed, 1, "https://news.example.com/feed.xml", -1, SQLITE_STATIC);
    check(sqlite3_step(feed) == SQLITE_ROW, "bare feed");
    const qint64 feedId = sqlite3_column_int64(feed, 0);
    const QString feedTitle = column(feed, 1);
    sqlite3_finalize(feed);
    // The smart folder: its own predicate's rows.
    // An address or a preview the store keeps as a mark (an empty blob) is read from the text it
    // stands for: the story's id, the html.
    const char* sql =
        smart ? "SELECT b.title, iif(typeof(b.url) = 'blob', b.bookmark_id, b.url), b.date_added, b.is_favorited, "
                "b.is_archived, iif(typeof(c.preview_text) = 'blob', c.html, c.preview_text) "
                "FROM Bookmark b LEFT JOIN Content c ON c.id = b.content_ref "
                "WHERE b.feed_ref IS NOT NULL AND b.is_archived = 0"
              : "SELECT b.title, iif(typeof(b.url) = 'blob', b.bookmark_id, b.url), b.date_added, b.is_favorited, "
                "b.is_archived, iif(typeof(c.preview_text) = 'blob', c.html, c.preview_text) "
                "FROM Bookmark b LEFT JOIN Content c ON c.id = b.content_ref WHERE b.feed_ref = ?";
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
    if (!smart)
        sqlite3_bind_int64(s, 1, feedId);
    std::vector<BareRow> rows;
    while (sqlite3_step(s) == SQLITE_ROW)
        rows.push_back({column(s, 0), column(s, 1), column(s, 5), sqlite3_column_double(s, 2),
                        sqlite3_column_int(s, 3) != 0, sqlite3_column_int(s, 4) != 0});
    sqlite3_finalize(s);
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.growthMB = residentMB() - before;
    m.rows = int(rows.size());
    check(!feedTitle.isEmpty(), "bare feed title");
    sqlite3_close(db);
    return m;
}

// ---- the parent: set-up, then each measure in child processes

QByteArray spawnSelf(const QString& mode, const QString& dir, bool scroll = false) {
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e)
        env.append(QByteArray(*e));
    env.append("SKIM_ARTICLELIST_MODE=" + mode.toUtf8());
    env.append("SKIM_ARTICLELIST_DIR=" + QFile::encodeName(dir));
    env.append("QT_QPA_PLATFORM=offscreen");
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        env.append("XDG_RUNTIME_DIR=" + QFile::encodeName(dir)); // private, as Qt wants it
    env.append(scroll ? "SKIM_ARTICLELIST_SCROLL=1" : "SKIM_ARTICLELIST_SCROLL=0");
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.constData()), nullptr};
    const QByteArray outPath = QFile::encodeName(dir + QStringLiteral("/out-") + mode);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    check(spawned, "spawn");
    int status = 0;
    waitpid(pid, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QStringLiteral("child ") + mode));
    QFile out(QString::fromLocal8Bit(outPath));
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

Measure measureOnce(const QString& mode, const QString& dir, bool scroll) {
    const QList<QByteArray> f = spawnSelf(mode, dir, scroll).trimmed().split(' ');
    check(f.size() == 8, "child output");
    return {f.at(0).toDouble(), f.at(1).toDouble(), f.at(2).toInt(), f.at(3).toULongLong(),
            f.at(4).toInt(),    f.at(5).toDouble(), f.at(6).toInt(), f.at(7).toDouble()};
}

Measure summarise(QList<Measure> runs) {
    Measure m = runs.first(); // with the scrolling figures
    for (const Measure& r : runs)
        m.seconds = std::min(m.seconds, r.seconds);
    std::sort(runs.begin(), runs.end(),
              [](const Measure& a, const Measure& b) { return a.growthMB < b.growthMB; });
    m.growthMB = runs.at(Rounds / 2).growthMB;
    return m;
}

// The two sides take turns, so a slow spell of a shared machine falls on both rather than on one.
// The first round of ours also scrolls the whole list (slow: every cell is painted once).
std::pair<Measure, Measure> bestOfBoth(const QString& bareMode, const QString& oursMode, const QString& dir) {
    QList<Measure> bare, ours;
    for (int i = 0; i < Rounds; ++i) {
        bare.append(measureOnce(bareMode, dir, i == 0));
        ours.append(measureOnce(oursMode, dir, i == 0));
    }
    return {summarise(bare), summarise(ours)};
}

} // namespace

int main(int argc, char** argv) {
    const QString mode = qEnvironmentVariable("SKIM_ARTICLELIST_MODE");
    const QString childDir = qEnvironmentVariable("SKIM_ARTICLELIST_DIR");
    if (mode == QLatin1String("setup")) {
        QCoreApplication app(argc, argv);
        return setUp(childDir);
    }
    if (!mode.isEmpty()) {
        QApplication app(argc, argv);
        const bool smart = mode.endsWith(QLatin1String("smart"));
        const Measure m =
            mode.startsWith(QLatin1String("ours")) ? runOurs(childDir, smart) : runBare(childDir, smart);
        std::printf("%.4f %.1f %d %llu %d %.2f %d %.2f\n", m.seconds, m.growthMB, m.rows,
                    (unsigned long long)m.scrollSelects, m.painted, m.msPerScreen, m.screens,
                    m.readingScreenMs);
        return 0;
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QElapsedTimer setup;
    setup.start();
    spawnSelf(QStringLiteral("setup"), dir.path());
    std::printf("set-up: %d stories in %.1f s\n", Stories, double(setup.elapsed()) / 1000.0);
    // Both sides read a file the page cache holds.
    spawnSelf(QStringLiteral("bare-feed"), dir.path());

    const auto [bareFeed, oursFeed] =
        bestOfBoth(QStringLiteral("bare-feed"), QStringLiteral("ours-feed"), dir.path());
    const auto [bareSmart, oursSmart] =
        bestOfBoth(QStringLiteral("bare-smart"), QStringLiteral("ours-smart"), dir.path());
    std::printf("rows: feed ours=%d (with headers) bare=%d; smart ours=%d bare=%d\n", oursFeed.rows,
                bareFeed.rows, oursSmart.rows, bareSmart.rows);
    std::printf(
        "scrolling the whole list a screen at a time: %d cells painted, %llu store reads in %d screens, "
        "%.1f ms a screen, %.1f ms one that reads (feed); %d cells, %llu reads in %d screens, %.1f ms, "
        "%.1f ms (smart)\n",
        oursFeed.painted, (unsigned long long)oursFeed.scrollSelects, oursFeed.screens, oursFeed.msPerScreen,
        oursFeed.readingScreenMs, oursSmart.painted, (unsigned long long)oursSmart.scrollSelects,
        oursSmart.screens, oursSmart.msPerScreen, oursSmart.readingScreenMs);
    // Scrolling keeps up when a screen paints within its budget, on average and when it reads, and the
    // reads come in batches.
    auto scrollsWell = [](const char* list, const Measure& m) {
        const bool painted =
            m.screens > 0 && m.msPerScreen <= ScreenBudgetMs && m.readingScreenMs <= ScreenBudgetMs;
        const bool batched = m.scrollSelects * ScreensPerRead <= quint64(m.screens);
        if (!painted)
            std::fprintf(stderr, "%s: a scrolled screen takes longer than %.0f ms\n", list, ScreenBudgetMs);
        if (!batched)
            std::fprintf(stderr, "%s: scrolling reads the store more than once every %d screens\n", list,
                         ScreensPerRead);
        return painted && batched;
    };
    const bool scrolled = scrollsWell("feed", oursFeed) & scrollsWell("smart folder", oursSmart);
    auto line = [](const char* name, double ours, double baseline) {
        std::printf("%s: ours=%.3f baseline=%.3f ratio=%.2f\n", name, ours, baseline,
                    baseline > 0 ? ours / baseline : 0.0);
    };
    line("articlelist_100k_s", oursFeed.seconds, bareFeed.seconds);
    line("articlelist_smart_50k_s", oursSmart.seconds, bareSmart.seconds);
    line("articlelist_100k_rss_mb", oursFeed.growthMB, bareFeed.growthMB);
    const bool sameRows = oursFeed.rows >= bareFeed.rows && oursSmart.rows >= bareSmart.rows;
    return sameRows && scrolled ? 0 : 1;
}
