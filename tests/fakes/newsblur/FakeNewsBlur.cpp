/*
 * Plays a NewsBlur account in memory: login hands out a session cookie, and the reader calls then
 * query or change feeds, folders and stories. Reader calls are registered through route, which
 * handles session expiry and the action log before it runs the actual answer; refuse turns away
 * requests without a known session. Stories sit in one list in insertion order, with a hash index
 * and a newest-first order that both hold positions in that list, so removing or reordering
 * stories would break them. The public methods take the model mutex to set up or inspect the same
 * state.
 */
#include "FakeNewsBlur.h"

#include <QJsonArray>
#include <QNetworkCookie>
#include <QRandomGenerator>
#include <algorithm>
#include <numeric>

namespace {

// Reads the decoded form body, not the query string. A missing field comes back as an empty
// string, so callers that must tell the two apart use hasQueryItem.
QString field(const FakeHttpRequest& request, const QString& name) {
    return request.form().queryItemValue(name, QUrl::FullyDecoded);
}

QJsonObject ok(QJsonObject reply = {}) {
    reply.insert("result", "ok");
    reply.insert("authenticated", true);
    return reply;
}

// Keeps "authenticated" true, so a client can tell a rejected operation from a lost session.
QJsonObject problem(const QString& message) {
    return QJsonObject{{"result", "error"}, {"authenticated", true}, {"message", message}};
}

} // namespace

// Login and logout go straight to handle instead of route, so they neither count towards session
// expiry nor appear in the action log.
FakeNewsBlur::FakeNewsBlur() {
    handle(
        "POST", "/api/login",
        [this](const FakeHttpRequest& request) {
            const QString user = field(request, "username");
            const auto known = m_passwords.constFind(user);
            // An unknown user and a wrong password get the same answer. Its "result" is still
            // "ok", so a client has to look at "authenticated" or "code" to notice the failure.
            if (known == m_passwords.cend() || *known != field(request, "password"))
                return jsonReply(QJsonObject{
                    {"authenticated", false},
                    {"code", -1},
                    {"result", "ok"},
                    {"errors", QJsonObject{{"__all__", QJsonArray{"That password is incorrect."}}}}});
            // Reached only after the password matched, so failed attempts are not counted.
            ++m_logins;
            // The running number keeps sessions apart, even for repeated logins of one user, whose
            // earlier sessions stay valid. With the number at 7, user "anna" gets "s7-4".
            const QString session = QStringLiteral("s%1-%2").arg(m_nextSession++).arg(user.size());
            m_sessions.insert(session, user);
            return jsonReply(QJsonObject{{"authenticated", true}, {"code", 1}, {"result", "ok"}})
                .withHeader("Set-Cookie", CookieName + '=' + session.toLatin1() + "; Path=/; HttpOnly");
        },
        false);
    handle(
        "POST", "/api/logout",
        [this](const FakeHttpRequest& request) {
            // parseCookies expects Set-Cookie syntax, where a semicolon starts an attribute and a
            // newline starts another cookie. Without the replacement, "a=1; b=2" would yield only
            // the cookie a. The name is not checked here: a value that is no session removes
            // nothing.
            for (const QNetworkCookie& cookie :
                 QNetworkCookie::parseCookies(request.header("Cookie").replace("; ", "\n")))
                m_sessions.remove(QString::fromLatin1(cookie.value()));
            return jsonReply(QJsonObject{{"authenticated", false}, {"result", "ok"}});
        },
        false);
    route("/reader/refresh_feeds", [this](const FakeHttpRequest&) {
        QJsonObject feeds;
        for (auto it = m_feedTitles.cbegin(); it != m_feedTitles.cend(); ++it)
            feeds.insert(QString::number(it.key()), QJsonObject{{"ps", 0}, {"nt", 0}, {"ng", 0}});
        return ok({{"feeds", feeds}});
    });
    route("/reader/feeds", [this](const FakeHttpRequest& request) {
        const QUrlQuery& q = request.query;
        // The options are compulsory: a client that leaves one out or sends another value gets an
        // error instead of a feed list.
        if (q.queryItemValue("flat") != u"true" || q.queryItemValue("include_favicons") != u"false" ||
            q.queryItemValue("update_counts") != u"false")
            return problem("Unexpected options");
        QJsonObject feeds, folders;
        for (auto it = m_feedTitles.cbegin(); it != m_feedTitles.cend(); ++it)
            feeds.insert(QString::number(it.key()),
                         QJsonObject{{"id", it.key()},
                                     {"feed_title", it.value()},
                                     {"feed_link", QStringLiteral("https://feed%1.example.com/").arg(it.key())},
                                     {"feed_address", QStringLiteral("https://feed%1.example.com/rss").arg(it.key())},
                                     {"updated_seconds_ago", 3600}});
        for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
            QJsonArray ids;
            for (qint64 id : it.value())
                ids.append(id);
            // Feeds outside any folder are kept under the empty name, which goes out as a single
            // space.
            folders.insert(it.key().isEmpty() ? QStringLiteral(" ") : it.key(), ids);
        }
        return ok({{"feeds", feeds}, {"flat_folders", folders}});
    });
    route("/reader/unread_story_hashes", [this](const FakeHttpRequest&) {
        QJsonObject byFeed;
        for (const Story& s : m_stories) {
            if (s.read)
                continue;
            // A QJsonArray taken from the object is a copy, so it has to be inserted again after
            // the append. For a feed's first unread story the lookup gives an empty array.
            QJsonArray list = byFeed.value(QString::number(s.feedId)).toArray();
            list.append(s.hash);
            byFeed.insert(QString::number(s.feedId), list);
        }
        return ok({{"unread_feed_story_hashes", byFeed}});
    });
    route("/reader/starred_story_hashes", [this](const FakeHttpRequest&) {
        QJsonArray hashes;
        for (const Story& s : m_stories)
            if (s.starred)
                hashes.append(s.hash);
        return ok({{"starred_story_hashes", hashes}});
    });
    // Returns stories in the order of the "h" parameters. Unknown hashes are skipped without an
    // error, and a hash sent twice yields its story twice.
    const auto byHash = [this](const FakeHttpRequest& request, bool starredOnly) {
        const QStringList hashes = request.query.allQueryItemValues("h", QUrl::FullyDecoded);
        QList<Story> found;
        for (const QString& hash : hashes)
            if (const auto at = m_hashIndex.constFind(hash); at != m_hashIndex.cend())
                if (const Story& s = m_stories[*at]; !starredOnly || s.starred)
                    found << s;
        return found;
    };
    // Works in two modes: with any "h" parameter it returns exactly those stories and ignores
    // paging, otherwise it serves one page of the river.
    route("/reader/river_stories", [this, byHash](const FakeHttpRequest& request) {
        if (request.query.hasQueryItem("h"))
            return stories(byHash(request, false));
        const int page = request.query.queryItemValue("page").toInt();
        const QString filter = request.query.queryItemValue("read_filter");
        if (page < 1 || request.query.queryItemValue("order") != u"newest" ||
            (filter != u"all" && filter != u"unread"))
            return problem("Bad page, order or filter");
        // The order is cached and rebuilt only when the number of stories differs. That is enough
        // while stories are just appended and keep their dates; code that edits a date or replaces
        // a story must also clear m_newestFirst. The stable sort leaves stories of equal date in
        // insertion order.
        if (m_newestFirst.size() != m_stories.size()) {
            m_newestFirst.resize(m_stories.size());
            std::iota(m_newestFirst.begin(), m_newestFirst.end(), qsizetype(0));
            std::stable_sort(m_newestFirst.begin(), m_newestFirst.end(),
                             [this](qsizetype a, qsizetype b) { return m_stories[a].date > m_stories[b].date; });
        }
        // Pages start at 1: with a page size of 12, page 3 skips 24 stories. A page past the end
        // is an empty list, not an error.
        const qsizetype skip = qsizetype(page - 1) * m_riverPageSize;
        qsizetype seen = 0;
        QList<Story> onPage;
        for (qsizetype i : std::as_const(m_newestFirst)) {
            const Story& s = m_stories[i];
            if (filter != u"all" && s.read)
                continue;
            // Counts only stories that passed the filter. With "unread", marking stories read
            // between two page requests therefore moves later stories onto earlier pages.
            if (seen++ >= skip)
                onPage << s;
            if (onPage.size() == m_riverPageSize)
                break;
        }
        return stories(onPage);
    });
    // Hashes of stories that are not starred at this moment are dropped from the answer.
    route("/reader/starred_stories",
          [this, byHash](const FakeHttpRequest& request) { return stories(byHash(request, true)); });
    for (const char* path : {"/reader/mark_story_as_read", "/reader/mark_story_as_unread",
                             "/reader/mark_story_as_starred", "/reader/mark_story_as_unstarred"})
        route(QString::fromLatin1(path), [this](const FakeHttpRequest& request) { return mark(request); });
    for (const char* path : {"/reader/add_url", "/reader/add_folder", "/reader/move_feed_to_folder",
                             "/reader/delete_feed", "/reader/rename_folder", "/reader/delete_folder"})
        route(QString::fromLatin1(path), [this](const FakeHttpRequest& request) { return edit(request); });
}

// Registers a reader call for any method. The wrapper runs in a fixed order: expiry check,
// countdown, log entry, answer. A request that meets the expiry is therefore not logged, while one
// that ends in an error record is.
void FakeNewsBlur::route(const QString& path, std::function<QJsonObject(const FakeHttpRequest&)> answer) {
    handle("*", path, [this, answer](const FakeHttpRequest& request) {
        // Zero means expired, and a negative value means no limit. Starting from 2, two calls are
        // answered and the third clears all sessions. The counter then stays at zero, so later
        // calls are treated alike until expireSessionsAfter sets another value.
        if (m_requestsBeforeExpiry == 0) {
            m_sessions.clear();
            return jsonReply(QJsonObject{{"authenticated", false}, {"result", "ok"}});
        }
        if (m_requestsBeforeExpiry > 0)
            --m_requestsBeforeExpiry;
        m_actions << sessionUser(request) + u' ' + request.path;
        return jsonReply(answer(request));
    });
}

// Gives the user behind the session cookie, or an empty string both for a missing cookie and for
// an unknown or expired session. The first cookie of the right name decides. The header is copied
// because replace changes it in place.
QString FakeNewsBlur::sessionUser(const FakeHttpRequest& request) const {
    QByteArray header = request.header("Cookie");
    for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(header.replace("; ", "\n")))
        if (cookie.name() == CookieName)
            return m_sessions.value(QString::fromLatin1(cookie.value()));
    return {};
}

// Returning nullopt lets the request through. The refusal says "result" "error" with status 403,
// whereas the expiry answer in route says "ok", so clients meet two forms of a lost session.
std::optional<FakeHttpReply> FakeNewsBlur::refuse(const FakeHttpRequest& request) const {
    if (!sessionUser(request).isEmpty())
        return std::nullopt;
    return jsonReply(QJsonObject{{"authenticated", false}, {"result", "error"}, {"message", "Not logged in"}},
                     403);
}

QJsonObject FakeNewsBlur::stories(const QList<Story>& list) const {
    QJsonArray out;
    for (const Story& s : list) {
        QJsonObject story{{"story_hash", s.hash},
                          {"story_feed_id", s.feedId},
                          {"story_title", s.title},
                          {"story_content", s.content},
                          {"story_permalink", QStringLiteral("https://feed%1.example.com/%2").arg(s.feedId).arg(s.hash)},
                          {"story_authors", "A. Writer"},
                          {"read_status", s.read ? 1 : 0},
                          {"starred", s.starred}};
        // An empty id or an invalid date leaves its key out altogether, which lets a test offer
        // stories with missing fields.
        if (!s.storyId.isEmpty())
            story.insert("id", s.storyId);
        if (s.date.isValid())
            story.insert("story_date", s.date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        out.append(story);
    }
    return ok({{"stories", out}});
}

// Both the story id and the feed id must match, and only the first such story changes. Marking a
// story with the state it already has succeeds as well.
QJsonObject FakeNewsBlur::mark(const FakeHttpRequest& request) {
    const QString storyId = field(request, "story_id");
    const qint64 feedId = field(request, "feed_id").toLongLong();
    for (Story& s : m_stories) {
        if (s.storyId != storyId || s.feedId != feedId)
            continue;
        // The leading "_as_" matters: "unread" also ends in "read", but "_as_unread" does not end
        // in "_as_read". The same holds for starred and unstarred, so the second test yields the
        // new value directly.
        if (request.path.endsWith("_as_read") || request.path.endsWith("_as_unread"))
            s.read = request.path.endsWith("_as_read");
        else
            s.starred = request.path.endsWith("_as_starred");
        return ok();
    }
    return problem("No such story");
}

// Picks the operation by the end of the path; whatever matches none of the tests is handled as
// delete_folder, so a newly registered path needs its branch before that part.
QJsonObject FakeNewsBlur::edit(const FakeHttpRequest& request) {
    const QString path = request.path;
    const qint64 feedId = field(request, "feed_id").toLongLong();
    if (path.endsWith("/add_url")) {
        // The field must be present but may be empty, which stands for the top level.
        if (!request.form().hasQueryItem("folder"))
            return problem("No folder given");
        const qint64 id = 900 + m_feedTitles.size();
        m_feedTitles.insert(id, field(request, "url"));
        m_folders[field(request, "folder")] << id;
        // The feed has been added by now; the answer merely lacks its id, so the client has to
        // find it through the feed list.
        if (m_addUrlWithoutFeed)
            return ok();
        return ok({{"feed", QJsonObject{{"id", id}}}});
    }
    if (path.endsWith("/add_folder")) {
        // The subscript alone creates an empty folder, and leaves an existing one with its feeds.
        m_folders[field(request, "folder")];
        return ok();
    }
    if (path.endsWith("/move_feed_to_folder") || path.endsWith("/delete_feed")) {
        const QString from = field(request, "in_folder");
        // contains comes first because the subscript would otherwise create the unknown folder.
        // removeOne reports whether the feed was there and has already taken it out when the code
        // below goes on.
        if (!m_folders.contains(from) || !m_folders[from].removeOne(feedId))
            return problem("Feed not in that folder");
        if (path.endsWith("/move_feed_to_folder"))
            m_folders[field(request, "to_folder")] << feedId;
        else
            m_feedTitles.remove(feedId);
        return ok();
    }
    if (path.endsWith("/rename_folder")) {
        const QString folder = field(request, "folder_to_rename");
        // "in_folder" has to be sent, but its value plays no part, since folders are kept flat.
        if (!m_folders.contains(folder) || !request.form().hasQueryItem("in_folder"))
            return problem("No such folder");
        // take removes the old name and hands its feed list, order included, to the new one.
        m_folders.insert(field(request, "new_folder_name"), m_folders.take(folder));
        return ok();
    }
    // delete_folder: the folder goes with the feeds listed.
    const QString folder = field(request, "folder_to_delete");
    if (!m_folders.contains(folder) || !request.form().hasQueryItem("in_folder"))
        return problem("No such folder");
    // Only the feeds the client lists are dropped; another feed of that folder stays known but
    // loses its place in it.
    for (const QString& id : request.form().allQueryItemValues("feed_id[]"))
        m_feedTitles.remove(id.toLongLong());
    m_folders.remove(folder);
    return ok();
}

void FakeNewsBlur::addAccount(const QString& username, const QString& password) {
    QMutexLocker guard(&modelMutex());
    m_passwords.insert(username, password);
}

// Calling this again with another folder puts the feed in both; the latest title counts. A folder
// not yet known is created.
void FakeNewsBlur::addFeed(qint64 id, const QString& title, const QString& folder) {
    QMutexLocker guard(&modelMutex());
    m_feedTitles.insert(id, title);
    m_folders[folder] << id;
}

// With a repeated hash the story is still stored and shows up in the river, but lookups by hash
// keep finding the first one.
void FakeNewsBlur::addStory(const Story& story) {
    QMutexLocker guard(&modelMutex());
    if (!m_hashIndex.contains(story.hash))
        m_hashIndex.insert(story.hash, m_stories.size());
    m_stories << story;
}

// Returns a copy of the first match, or a default Story for an unknown id.
FakeNewsBlur::Story FakeNewsBlur::story(const QString& storyId) const {
    QMutexLocker guard(&modelMutex());
    for (const Story& s : m_stories)
        if (s.storyId == storyId)
            return s;
    return {};
}

QMap<QString, QList<qint64>> FakeNewsBlur::folders() const {
    QMutexLocker guard(&modelMutex());
    return m_folders;
}

QStringList FakeNewsBlur::actions() const {
    QMutexLocker guard(&modelMutex());
    return m_actions;
}

int FakeNewsBlur::loginCount() const {
    QMutexLocker guard(&modelMutex());
    return m_logins;
}

void FakeNewsBlur::addFolder(const QString& folder) {
    QMutexLocker guard(&modelMutex());
    m_folders[folder];
}

// Takes the feed out of all folders, unlike the delete_feed call, which works on the one named.
// Its stories stay.
void FakeNewsBlur::removeFeed(qint64 id) {
    QMutexLocker guard(&modelMutex());
    m_feedTitles.remove(id);
    for (QList<qint64>& ids : m_folders)
        ids.removeAll(id);
}

QList<FakeNewsBlur::Story> FakeNewsBlur::allStories() const {
    QMutexLocker guard(&modelMutex());
    return m_stories;
}

int FakeNewsBlur::storyCount() const {
    QMutexLocker guard(&modelMutex());
    return int(m_stories.size());
}

int FakeNewsBlur::requestCount(const QString& path) const {
    int count = 0;
    for (const FakeHttpRequest& request : requests())
        count += request.path == path;
    return count;
}

// At least 1, because a page size of 0 would never meet the test that ends a page, and each page
// would hold the whole river.
void FakeNewsBlur::setRiverPageSize(int size) {
    QMutexLocker guard(&modelMutex());
    m_riverPageSize = qMax(1, size);
}

// 0 expires the sessions at the next reader call; a negative number switches expiry off.
void FakeNewsBlur::expireSessionsAfter(int requests) {
    QMutexLocker guard(&modelMutex());
    m_requestsBeforeExpiry = requests;
}

void FakeNewsBlur::setAddUrlWithoutFeed(bool without) {
    QMutexLocker guard(&modelMutex());
    m_addUrlWithoutFeed = without;
}

// Adds to the account instead of replacing it. The seed fixes the random picks, but the dates also
// depend on the current time.
void FakeNewsBlur::seed(int count, quint32 seed) {
    constexpr int Feeds = 300;
    constexpr int Folders = 20;
    QRandomGenerator random(seed);
    qint64 firstFeed = 0;
    {
        // Reserves a block of 300 feed ids, so a further call gets new feeds. The lock ends with
        // this block because addFeed takes the same mutex itself.
        QMutexLocker guard(&modelMutex());
        firstFeed = m_nextSeedFeed;
        m_nextSeedFeed += Feeds;
    }
    // Deals the feeds out in turn, 15 to a folder: "Feed 1" and "Feed 21" both land in "Folder 1".
    for (int f = 0; f < Feeds; ++f)
        addFeed(firstFeed + f, QStringLiteral("Feed %1").arg(f + 1), QStringLiteral("Folder %1").arg(f % Folders + 1));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString paragraph = QStringLiteral(
        "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
        "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco.</p>");
    QMutexLocker guard(&modelMutex());
    // Numbering goes on from the stories already there, so a second call does not repeat ids or
    // titles.
    const qsizetype first = m_stories.size();
    m_stories.reserve(first + count);
    for (int i = 0; i < count; ++i) {
        Story s;
        // All picks come from one generator in a fixed order: feed, hash lead, date. An extra draw
        // in between would change everything after it. For feed 5, lead 0xab and number 36 the
        // hash is "5:0000ab10"; the lead is padded to six digits so that the number starts at a
        // fixed place.
        s.feedId = firstFeed + qint64(random.bounded(quint32(Feeds)));
        // A random lead, then the running number: unique, in no relation to the dates.
        s.hash = QStringLiteral("%1:%2%3")
                     .arg(s.feedId)
                     .arg(random.bounded(0x1000000u), 6, 16, QLatin1Char('0'))
                     .arg(first + i, 0, 36);
        s.storyId = QStringLiteral("https://feed%1.example.com/story/%2").arg(s.feedId).arg(first + i);
        s.title = QStringLiteral("Story %1 of feed %2").arg(first + i).arg(s.feedId);
        // Between one minute and just under six days and one minute ago, so no story lies in the
        // future.
        s.date = now.addSecs(-qint64(random.bounded(6 * 86400)) - 60);
        s.content = QStringLiteral("<h1>%1</h1>").arg(s.title) + paragraph.repeated(10);
        // Of 100 stories, 10 are starred (0, 10, 20...) and 20 read (1, 6, 11...). The two never
        // meet, so all starred ones start out unread.
        s.starred = i % 10 == 0;
        s.read = i % 5 == 1;
        // Must come before the append, while the size still equals the position the story is about
        // to take.
        m_hashIndex.insert(s.hash, m_stories.size());
        m_stories.append(s);
    }
}

// Changes all stories with this id, whatever their feed, whereas mark stops at the first match. An
// unknown id changes nothing.
void FakeNewsBlur::setRead(const QString& storyId, bool read) {
    QMutexLocker guard(&modelMutex());
    for (Story& s : m_stories)
        if (s.storyId == storyId)
            s.read = read;
}

// Leaves the cached river order valid, as that depends on dates alone.
void FakeNewsBlur::setStarred(const QString& storyId, bool starred) {
    QMutexLocker guard(&modelMutex());
    for (Story& s : m_stories)
        if (s.storyId == storyId)
            s.starred = starred;
}
