/*
 * Keeps a Feedbin account in memory and answers a client's HTTP calls from it. The constructor
 * ties paths to handlers, which read and change the same lists and id sets that the public methods
 * fill and report, so a test can set up an account, let a client work on it and look at the
 * outcome. The public methods hold modelMutex() while they touch that state; the handlers and
 * their helpers take no lock here. Read state is not stored on an entry: an entry counts as read
 * when its id is missing from m_unread.
 */
#include "FakeFeedbin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// "/v2/taggings/17.json" -> 17; 0 when the last segment is not "<number>.json".
qint64 idOfPath(const QString& path) {
    QString last = path.section(u'/', -1);
    if (!last.endsWith(u".json"))
        return 0;
    last.chop(5);
    // Text that is no number, as in "abc.json", also becomes 0. Ids from m_nextId start at 1001,
    // so 0 matches no subscription or tagging and the DELETE handlers answer 404.
    return last.toLongLong();
}

} // namespace

FakeFeedbin::FakeFeedbin(const QString& username, const QString& password)
    : m_authorization("Basic " + (username + u':' + password).toUtf8().toBase64()) {
    handle("GET", "/v2/subscriptions.json", [this](const FakeHttpRequest&) {
        QJsonArray list;
        // A null siteUrl, the default of addSubscription(), is sent as JSON null, while an empty
        // but non-null one goes out as "".
        for (const Subscription& s : m_subscriptions)
            list.append(QJsonObject{{"id", s.id},
                                    {"feed_id", s.feedId},
                                    {"title", s.title},
                                    {"feed_url", s.feedUrl},
                                    {"site_url", s.siteUrl.isNull() ? QJsonValue() : QJsonValue(s.siteUrl)}});
        return jsonReply(list);
    });
    handle("POST", "/v2/subscriptions.json", [this](const FakeHttpRequest& request) {
        const QString url = jsonBody(request).value("feed_url").toString();
        // A missing or non-string feed_url also reads as empty and ends here.
        if (url.isEmpty())
            return FakeHttpReply::status(400);
        // The subscription and its feed take two numbers from the same counter: from 1000, the
        // subscription gets 1001 and the feed 1002. The URL doubles as the title.
        const qint64 id = ++m_nextId;
        const Subscription s{id, ++m_nextId, url, url, {}};
        m_subscriptions.append(s);
        return jsonReply(QJsonObject{{"id", s.id}, {"feed_id", s.feedId}, {"feed_url", s.feedUrl}}, 201);
    });
    handle("DELETE", "/v2/subscriptions/*", [this](const FakeHttpRequest& request) {
        const qint64 id = idOfPath(request.path);
        // removeIf returns how many items went, so an unknown id gives 0 and with it the 404.
        const auto removed = m_subscriptions.removeIf([id](const Subscription& s) { return s.id == id; });
        return removed ? FakeHttpReply::status(204) : FakeHttpReply::status(404);
    });
    handle("GET", "/v2/taggings.json", [this](const FakeHttpRequest&) {
        QJsonArray list;
        for (const Tagging& t : m_taggings)
            list.append(QJsonObject{{"id", t.id}, {"feed_id", t.feedId}, {"name", t.name}});
        return jsonReply(list);
    });
    handle("POST", "/v2/taggings.json", [this](const FakeHttpRequest& request) {
        const QJsonObject body = jsonBody(request);
        // Going through QVariant accepts both 42 and "42"; a missing value becomes 0 and is
        // refused below.
        const qint64 feedId = body.value("feed_id").toVariant().toLongLong();
        const QString name = body.value("name").toString();
        // The feed id is not looked up in m_subscriptions, so a tagging may name a feed without a
        // subscription.
        if (feedId == 0 || name.isEmpty())
            return FakeHttpReply::status(400);
        const Tagging t{++m_nextId, feedId, name};
        m_taggings.append(t);
        return jsonReply(QJsonObject{{"id", t.id}, {"feed_id", t.feedId}, {"name", t.name}}, 201);
    });
    handle("DELETE", "/v2/taggings/*", [this](const FakeHttpRequest& request) {
        // This is the tagging's own id, as returned on creation, not the feed id.
        const qint64 id = idOfPath(request.path);
        const auto removed = m_taggings.removeIf([id](const Tagging& t) { return t.id == id; });
        return removed ? FakeHttpReply::status(204) : FakeHttpReply::status(404);
    });
    // Registered for any method because idList() itself tells GET, POST and DELETE apart. Passing
    // the set and its JSON key lets unread and starred share that code.
    handle("*", "/v2/unread_entries.json",
           [this](const FakeHttpRequest& request) { return idList(request, m_unread, "unread_entries"); });
    handle("*", "/v2/starred_entries.json",
           [this](const FakeHttpRequest& request) { return idList(request, m_starred, "starred_entries"); });
    handle("GET", "/v2/entries.json", [this](const FakeHttpRequest& request) { return entries(request); });
}

// An empty result lets the request through. The header must equal the value built once in the
// constructor from username and password.
std::optional<FakeHttpReply> FakeFeedbin::refuse(const FakeHttpRequest& request) const {
    if (request.header("Authorization") == m_authorization)
        return std::nullopt;
    return FakeHttpReply::status(401, "HTTP Basic: Access denied.\n");
}

FakeHttpReply FakeFeedbin::idList(const FakeHttpRequest& request, QSet<qint64>& ids, const QString& key) {
    if (request.method == "GET") {
        QJsonArray list;
        // QSet has no fixed order, so the ids are sorted to make the answer the same for the same
        // content.
        QList<qint64> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        for (qint64 id : sorted)
            list.append(id);
        return jsonReply(list);
    }
    if (request.method != "POST" && request.method != "DELETE")
        return FakeHttpReply::status(405);
    // The ids must sit in an array under the set's own key, such as {"unread_entries":[5,6]}; a
    // bare array or another key gives 400.
    const QJsonValue given = jsonBody(request).value(key);
    if (!given.isArray())
        return FakeHttpReply::status(400);
    QJsonArray changed;
    for (const QJsonValue& v : given.toArray()) {
        const qint64 id = v.toVariant().toLongLong();
        if (request.method == "POST")
            ids.insert(id);
        else
            ids.remove(id);
        // Every id given is echoed, whether or not the set changed: a POST of [5,5] answers [5,5],
        // though the set holds 5 once. The ids are not checked against m_entries.
        changed.append(id);
    }
    return jsonReply(changed);
}

FakeHttpReply FakeFeedbin::entries(const FakeHttpRequest& request) const {
    // A missing or unreadable page converts to 0 and is raised to 1.
    const int page = qMax(1, request.query.queryItemValue("page").toInt());
    const int perPage =
        request.query.hasQueryItem("per_page") ? request.query.queryItemValue("per_page").toInt() : 100;
    QSet<qint64> wanted;
    // Kept apart from the wanted set so that "ids=" with nothing after it matches no entry, while
    // leaving the parameter out turns the filter off.
    const bool byIds = request.query.hasQueryItem("ids");
    // Decoding first turns "1%2C2" into "1,2", so that the split finds the comma.
    for (const QString& id :
         request.query.queryItemValue("ids", QUrl::FullyDecoded).split(u',', Qt::SkipEmptyParts))
        wanted.insert(id.toLongLong());
    const bool readOnly = request.query.queryItemValue("read") == u"true";
    QDateTime since;
    if (request.query.hasQueryItem("since")) {
        // The client sends seven fraction digits; milliseconds are what counts.
        QString text = request.query.queryItemValue("since", QUrl::FullyDecoded);
        // Keeps three digits and drops the rest, so ".1234567Z" becomes ".123Z". A shorter
        // fraction does not match and stays as it is.
        static const QRegularExpression fraction(QStringLiteral(R"(\.(\d{3})\d*)"));
        text.replace(fraction, QStringLiteral(".\\1"));
        since = QDateTime::fromString(text, Qt::ISODateWithMs);
        // A date that cannot be read is refused; going on would leave since invalid, which below
        // means no date filter.
        if (!since.isValid())
            return FakeHttpReply::status(400);
    }
    QList<Entry> matching;
    // An entry has to pass all the filters given. Matches keep the order in which entries were
    // added, not the order of their dates.
    for (const Entry& e : m_entries) {
        if (byIds && !wanted.contains(e.id))
            continue;
        if (readOnly && m_unread.contains(e.id))
            continue;
        // The bound is exclusive: an entry created exactly at since is left out.
        if (since.isValid() && e.createdAt <= since)
            continue;
        matching.append(e);
    }
    // With 250 matches and 100 a page, page 3 starts at 200 and returns the last 50, and page 4
    // starts at 300 and gets 404. Page 1 is exempt, so no matches at all gives an empty list. The
    // cast makes the product 64-bit on 64-bit platforms.
    const qsizetype start = qsizetype(page - 1) * perPage;
    if (page > 1 && start >= matching.size())
        return FakeHttpReply::status(404, {}, {});
    QJsonArray list;
    for (qsizetype i = start; i < qMin(matching.size(), start + perPage); ++i)
        list.append(entryJson(matching[i]));
    return jsonReply(list);
}

QJsonObject FakeFeedbin::entryJson(const Entry& e) {
    const QDateTime published = e.published.isValid() ? e.published : e.createdAt;
    // Times are converted to UTC, so their text ends in "Z". The summary is cut from the raw
    // content and may hold markup.
    return QJsonObject{{"id", e.id},
                       {"feed_id", e.feedId},
                       {"title", e.title},
                       {"url", e.url.isEmpty() ? QStringLiteral("https://example.com/%1").arg(e.id) : e.url},
                       {"author", QJsonValue()},
                       {"content", e.content},
                       {"summary", e.content.left(80)},
                       {"published", published.toUTC().toString(Qt::ISODateWithMs)},
                       {"created_at", e.createdAt.toUTC().toString(Qt::ISODateWithMs)}};
}

qint64 FakeFeedbin::addSubscription(qint64 feedId, const QString& title, const QString& feedUrl,
                                    const QString& siteUrl) {
    QMutexLocker guard(&modelMutex());
    // The guard is still held at the return, so m_nextId there is the id just given. The feed id
    // is the caller's choice.
    m_subscriptions.append({++m_nextId, feedId, title, feedUrl, siteUrl});
    return m_nextId;
}

// Goes by feed id, unlike the DELETE route, which takes the subscription id. The feed's taggings
// and entries stay.
void FakeFeedbin::removeSubscription(qint64 feedId) {
    QMutexLocker guard(&modelMutex());
    m_subscriptions.removeIf([feedId](const Subscription& s) { return s.feedId == feedId; });
}

void FakeFeedbin::removeTaggings(const QString& name) {
    QMutexLocker guard(&modelMutex());
    m_taggings.removeIf([&name](const Tagging& t) { return t.name == name; });
}

void FakeFeedbin::setUnread(qint64 id, bool unread) {
    setMember(m_unread, id, unread);
}

void FakeFeedbin::setStarred(qint64 id, bool starred) {
    setMember(m_starred, id, starred);
}

// The lock for setUnread() and setStarred() is taken here, so neither takes it before calling.
void FakeFeedbin::setMember(QSet<qint64>& set, qint64 id, bool member) {
    QMutexLocker guard(&modelMutex());
    if (member)
        set.insert(id);
    else
        set.remove(id);
}

void FakeFeedbin::seed(int entries, quint32 seed, int feeds, int folders) {
    // The same seed and arguments repeat the same choices only while the draws below keep their
    // order. Dates are offsets from the current time, so they move from run to run.
    QRandomGenerator random(seed);
    QList<qint64> feedIds;
    qint64 firstFeedId = 0;
    {
        // The block gives the lock back before the loop, where addSubscription() and addTagging()
        // take it themselves.
        QMutexLocker guard(&modelMutex());
        firstFeedId = m_nextId * 10; // clear of the subscription and tagging ids handed out so far
    }
    for (int f = 0; f < feeds; ++f) {
        const qint64 feedId = firstFeedId + f;
        feedIds.append(feedId);
        addSubscription(feedId, QStringLiteral("Feed %1").arg(f + 1),
                        QStringLiteral("https://feeds.example.com/%1.xml").arg(f + 1),
                        QStringLiteral("https://site%1.example.com/").arg(f + 1));
        // Feeds go round the folders: with 20 folders, feeds 0 and 20 both land in "Folder 1".
        // Zero folders skips the tagging and also the division by zero.
        if (folders > 0)
            addTagging(feedId, QStringLiteral("Folder %1").arg(f % folders + 1));
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString paragraph = QStringLiteral(
        "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
        "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco.</p>");
    QMutexLocker guard(&modelMutex());
    // Read after the loop, which has moved the counter. On a new fake with the default 300 feeds
    // and 20 folders it goes from 1000 to 1600, so entries begin at 1601.
    const qint64 firstId = m_nextId + 1;
    for (int i = 0; i < entries; ++i) {
        Entry e;
        e.id = firstId + i;
        // With no feeds there is nothing to draw from, and the entry gets feed id 0.
        e.feedId = feedIds.isEmpty() ? 0 : feedIds[int(random.bounded(quint32(feedIds.size())))];
        e.title = QStringLiteral("Story %1 of feed %2").arg(e.id).arg(e.feedId);
        // Within the last six days, so every read one is inside the sync's window.
        e.createdAt = now.addSecs(-qint64(random.bounded(6 * 86400)) - 60);
        // Publishing comes up to an hour before creation, so the two dates usually differ and a
        // client that mixes them up can be noticed.
        e.published = e.createdAt.addSecs(-qint64(random.bounded(3600)));
        e.content = QStringLiteral("<h1>%1</h1>").arg(e.title) + paragraph.repeated(10);
        m_entries.append(e);
        // Starred are i = 0, 10, 20 and so on; read are i = 1, 6, 11 and so on. The two never
        // meet, so every starred entry starts out unread.
        if (i % 10 == 0)
            m_starred.insert(e.id);
        if (i % 5 != 1)
            m_unread.insert(e.id);
    }
    // Moves the counter past the entry ids, so later ones cannot repeat them: 100 entries from
    // 1601 end at 1700 and leave it at 1701.
    m_nextId = firstId + entries;
}

// The reply is valid JSON of the wrong shape, which tests the client's handling of structure
// rather than of broken text.
void FakeFeedbin::answerNonList(const QString& path) {
    failRoute("GET", path, jsonReply(QJsonObject{{"error", "not a list"}}));
}

qint64 FakeFeedbin::addTagging(qint64 feedId, const QString& name) {
    QMutexLocker guard(&modelMutex());
    m_taggings.append({++m_nextId, feedId, name});
    return m_nextId;
}

// The caller picks an id not yet in use: m_nextId is not moved and no earlier entry is replaced. A
// false flag adds nothing to its set, but does not take the id out either.
void FakeFeedbin::addEntry(const Entry& entry, bool unread, bool starred) {
    QMutexLocker guard(&modelMutex());
    m_entries.append(entry);
    if (unread)
        m_unread.insert(entry.id);
    if (starred)
        m_starred.insert(entry.id);
}

// Like the getters below, this builds its result under the lock and returns it by value, so the
// caller can go through it while requests change the model.
QList<QPair<qint64, QString>> FakeFeedbin::taggings() const {
    QMutexLocker guard(&modelMutex());
    QList<QPair<qint64, QString>> out;
    for (const Tagging& t : m_taggings)
        out.append({t.feedId, t.name});
    return out;
}

QList<qint64> FakeFeedbin::subscriptionIds() const {
    QMutexLocker guard(&modelMutex());
    QList<qint64> out;
    for (const Subscription& s : m_subscriptions)
        out.append(s.id);
    return out;
}

QList<qint64> FakeFeedbin::feedIds() const {
    QMutexLocker guard(&modelMutex());
    QList<qint64> out;
    for (const Subscription& s : m_subscriptions)
        out.append(s.feedId);
    return out;
}

QList<FakeFeedbin::Entry> FakeFeedbin::entryList() const {
    QMutexLocker guard(&modelMutex());
    return m_entries;
}

QSet<qint64> FakeFeedbin::unreadIds() const {
    QMutexLocker guard(&modelMutex());
    return m_unread;
}

QSet<qint64> FakeFeedbin::starredIds() const {
    QMutexLocker guard(&modelMutex());
    return m_starred;
}
