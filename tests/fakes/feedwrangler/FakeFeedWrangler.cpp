/*
 * Answers the HTTP calls of a feed reader's API from feeds, items and streams held in memory, so a
 * client can be tested against known data. The constructor binds each path to a handler; apart
 * from the login these go through serve, which can bend a reply just before it is sent. A test
 * fills or reads the same lists through the public methods, which take modelMutex, while the
 * private lookups take no lock and rely on their caller. Calls that change items or feeds
 * therefore show up in later replies and in the test's own queries. Refused or failed calls carry
 * the outcome in the JSON body.
 */
#include "FakeFeedWrangler.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <algorithm>
#include <optional>

namespace {

// A parameter from the query, or from the form of a POST.
QString parameter(const FakeHttpRequest& request, const QString& name) {
    // A POST is read from its form alone, so a parameter put in the URL of a POST goes unseen. A
    // missing parameter comes back as an empty string; use hasParameter where absent and empty
    // must differ.
    const QUrlQuery source = request.method == "POST" ? request.form() : request.query;
    return source.queryItemValue(name, QUrl::FullyDecoded);
}

bool hasParameter(const FakeHttpRequest& request, const QString& name) {
    return (request.method == "POST" ? request.form() : request.query).hasQueryItem(name);
}

// The two outcome keys are inserted last, so they replace any "result" or "error" the caller put
// in the object.
FakeHttpReply success(QJsonObject reply = {}) {
    reply.insert("result", "success");
    reply.insert("error", QJsonValue::Null);
    return FakeService::jsonReply(reply);
}

// Built through the same jsonReply call as success, so a client has to look at "result" to tell
// the two apart.
FakeHttpReply failure(const QString& message) {
    return FakeService::jsonReply(QJsonObject{{"result", "error"}, {"error", message}});
}

// Empty pieces are dropped but unreadable ones become 0: "12,,x" gives 12 and 0. The result is
// therefore not empty for a string such as "x", which matters to callers that test for an empty
// list.
QList<qint64> idList(const QString& joined) {
    QList<qint64> ids;
    for (const QString& id : joined.split(u',', Qt::SkipEmptyParts))
        ids << id.trimmed().toLongLong();
    return ids;
}

QJsonObject itemJson(const FakeFeedWrangler::Item& item) {
    return QJsonObject{{"feed_item_id", item.id},
                       {"feed_id", item.feedId},
                       {"title", item.title},
                       {"url", item.url.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(item.url)},
                       {"body", item.body},
                       {"author", QJsonValue::Null},
                       {"published_at", item.publishedAt},
                       {"created_at", item.publishedAt},
                       {"updated_at", item.publishedAt},
                       {"read", item.read},
                       {"starred", item.starred},
                       {"read_later", false}};
}

// Every list in the object becomes an object.
QByteArray withoutLists(const QByteArray& body) {
    // Just the top level is changed: lists nested deeper, such as the "feeds" of one stream,
    // vanish with the list that held them, while "count" keeps its number. A failure reply holds
    // no list and keeps its content.
    QJsonObject object = QJsonDocument::fromJson(body).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it->isArray())
            *it = QJsonObject{{"unexpected", true}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

FakeFeedWrangler::FakeFeedWrangler(const QString& email, const QString& password, const QString& clientKey)
    : m_email(email), m_password(password), m_clientKey(clientKey) {
    // Registered through handle rather than serve, so answerNonList has no effect here. The token
    // it returns is the one refuse expects on later calls.
    handle(
        "GET", "/api/v2/users/authorize",
        [this](const FakeHttpRequest& request) {
            if (parameter(request, "client_key") != m_clientKey)
                return failure("Invalid client key");
            if (parameter(request, "email") != m_email || parameter(request, "password") != m_password)
                return failure("Invalid email or password");
            return success({{"access_token", AccessToken}, {"user", QJsonObject{{"email", m_email}}}});
        },
        false);
    serve("GET", "/api/v2/subscriptions/list", [this](const FakeHttpRequest&) {
        QJsonArray feeds;
        for (const Feed& feed : m_feeds)
            feeds.append(feedJson(feed));
        return success({{"feeds", feeds}});
    });
    serve("GET", "/api/v2/feed_items/list", [this](const FakeHttpRequest& r) { return list(r, false); });
    serve("GET", "/api/v2/feed_items/list_ids", [this](const FakeHttpRequest& r) { return list(r, true); });
    serve("GET", "/api/v2/feed_items/get", [this](const FakeHttpRequest& request) {
        const QList<qint64> ids = idList(parameter(request, "feed_item_ids"));
        // Exactly MaxItemsById ids still pass. Repeated ids count towards the limit and are
        // answered once per mention.
        if (ids.size() > MaxItemsById)
            return failure("Too many feed items requested");
        QJsonArray items;
        // Items come in the order asked for, and unknown ids are left out without an error, so
        // "count" may be smaller than the number of ids sent.
        for (qint64 id : ids)
            if (const Item* item = findItem(id))
                items.append(itemJson(*item));
        return success({{"count", items.size()}, {"feed_items", items}});
    });
    serve("GET", "/api/v2/streams/list", [this](const FakeHttpRequest&) {
        QJsonArray streams;
        for (const Stream& stream : m_streams)
            streams.append(streamJson(stream));
        return success({{"streams", streams}});
    });
    serve("GET", "/api/v2/streams/stream_item_ids", [this](const FakeHttpRequest& request) {
        for (const Stream& stream : m_streams) {
            // Compared as text, so "0200" does not match stream 200.
            if (QString::number(stream.id) != parameter(request, "stream_id"))
                continue;
            QJsonArray items;
            for (qint64 id : streamItems(stream))
                items.append(QJsonObject{{"feed_item_id", id}});
            return success({{"count", items.size()}, {"feed_items", items}});
        }
        return failure("No such stream");
    });
    serve("POST", "/api/v2/feed_items/mark_all_read", [this](const FakeHttpRequest& request) {
        const QList<qint64> ids = idList(parameter(request, "feed_item_ids"));
        if (ids.isEmpty())
            return failure("No items given");
        // Unknown ids are passed over and the call still succeeds; just a list with no ids at all
        // is an error.
        for (qint64 id : ids)
            if (Item* item = findItem(id))
                item->read = true;
        return success();
    });
    serve("POST", "/api/v2/feed_items/update", [this](const FakeHttpRequest& r) { return update(r); });
    serve("GET", "/api/v2/subscriptions/add_feed_and_wait",
          [this](const FakeHttpRequest& r) { return addFeedAndWait(r); });
    // Changes state although it is a GET. It also drops items, which removeFeed, the test's own
    // way to remove a feed, does not do.
    serve("GET", "/api/v2/subscriptions/remove_feed", [this](const FakeHttpRequest& request) {
        const qint64 id = parameter(request, "feed_id").toLongLong();
        if (!isSubscribed(id))
            return failure("You are not subscribed to that feed");
        m_feeds.removeIf([id](const Feed& feed) { return feed.id == id; });
        // The feed's items go with it, except those the reader starred.
        m_items.removeIf([id](const Item& item) { return item.feedId == id && !item.starred; });
        return success();
    });
}

// The wrapper looks the path up in m_nonListPaths on each request, not at registration, so a test
// can switch the bending on and off between calls. The path and handler are captured by value
// because the wrapper outlives this call.
void FakeFeedWrangler::serve(const QByteArray& method, const QString& path, Handler handler) {
    handle(method, path, [this, path, handler](const FakeHttpRequest& request) {
        FakeHttpReply reply = handler(request);
        if (m_nonListPaths.contains(path))
            reply.body = withoutLists(reply.body);
        return reply;
    });
}

// The token is checked before the format, so a call wrong in both gets the JSON failure rather
// than the 406 page. Both are read through parameter, so a POST must carry them in its form.
std::optional<FakeHttpReply> FakeFeedWrangler::refuse(const FakeHttpRequest& request) const {
    if (parameter(request, "access_token") != AccessToken)
        return failure("Invalid access token");
    if (parameter(request, "format") != u"json")
        return FakeHttpReply::text("<html>format?</html>", "text/html", 406);
    return std::nullopt;
}

// Filters first, then sorts, then cuts the page, so offset counts matching items. With 5 matches,
// limit 2 and offset 4 the reply holds one item and "count" is 1, the size of the page and not the
// total. An offset past the end succeeds with an empty list.
FakeHttpReply FakeFeedWrangler::list(const FakeHttpRequest& request, bool idsOnly) const {
    bool limitOk = false, offsetOk = false;
    const int limit = parameter(request, "limit").toInt(&limitOk);
    const int offset = parameter(request, "offset").toInt(&offsetOk);
    if (!limitOk || !offsetOk || limit <= 0 || offset < 0)
        return failure("Bad limit or offset");
    // The filters are read once, not per item: a page is asked of the whole account.
    const auto flag = [&](const QString& name) {
        // An absent parameter means no filter; a present one filters for true or, with any value
        // but "true", for false.
        return hasParameter(request, name) ? std::optional<bool>(parameter(request, name) == u"true")
                                           : std::nullopt;
    };
    const std::optional<bool> read = flag("read"), starred = flag("starred");
    const std::optional<QString> feedId =
        hasParameter(request, "feed_id") ? std::optional<QString>(parameter(request, "feed_id")) : std::nullopt;
    // Holds pointers into m_items to avoid copying bodies; they stay valid because the list is not
    // changed while the page is built.
    QList<const Item*> chosen;
    for (const Item& item : m_items) {
        if ((read && item.read != *read) || (starred && item.starred != *starred) ||
            (feedId && QString::number(item.feedId) != *feedId))
            continue;
        chosen << &item;
    }
    // Ids come in id order, whole items newest first.
    std::sort(chosen.begin(), chosen.end(), [idsOnly](const Item* a, const Item* b) {
        // Equal dates fall back to the higher id first, which gives whole items a fixed order and
        // keeps pages from overlapping. Items 3 and 7 of the same second come as 7, 3 here but as
        // 3, 7 in an id listing.
        if (idsOnly || a->publishedAt == b->publishedAt)
            return idsOnly ? a->id < b->id : a->id > b->id;
        return a->publishedAt > b->publishedAt;
    });
    QJsonArray items;
    for (qsizetype i = offset; i < chosen.size() && items.size() < limit; ++i)
        items.append(idsOnly ? QJsonObject{{"feed_item_id", chosen[i]->id}} : itemJson(*chosen[i]));
    return success({{"count", items.size()}, {"feed_items", items}});
}

// Each flag changes only if its parameter is present, so read can be set without touching starred.
// The reply is built after the change and shows the new state.
FakeHttpReply FakeFeedWrangler::update(const FakeHttpRequest& request) {
    Item* item = findItem(parameter(request, "feed_item_id").toLongLong());
    if (!item)
        return failure("No such feed item");
    if (hasParameter(request, "read"))
        item->read = parameter(request, "read") == u"true";
    if (hasParameter(request, "starred"))
        item->starred = parameter(request, "starred") == u"true";
    return success({{"feed_item", itemJson(*item)}});
}

FakeHttpReply FakeFeedWrangler::addFeedAndWait(const FakeHttpRequest& request) {
    const QString url = parameter(request, "feed_url");
    if (!url.startsWith(u"http") || parameter(request, "choose_first") != u"true")
        return failure("Could not find a feed at that address");
    // Adding a feed that is already there returns the existing entry, so repeating the call makes
    // no duplicate.
    for (const Feed& feed : m_feeds)
        if (feed.feedUrl == url)
            return success({{"feed", feedJson(feed)}});
    // The feed count is just a starting point, since removals can leave that id in use. With feeds
    // 500, 501 and 502, removing 500 leaves two, so the search starts at 502, finds it taken and
    // settles on 503.
    qint64 id = 500 + m_feeds.size();
    while (isSubscribed(id))
        ++id;
    m_feeds.append({id, url, url, url, QDateTime::currentSecsSinceEpoch()});
    return success({{"feed", feedJson(m_feeds.last())}});
}

QJsonObject FakeFeedWrangler::feedJson(const Feed& feed) const {
    return QJsonObject{{"feed_id", feed.id},
                       {"title", feed.title},
                       {"feed_url", feed.feedUrl},
                       {"site_url", feed.siteUrl.isEmpty() ? QJsonValue(QJsonValue::Null) : feed.siteUrl},
                       {"last_updated_on_time", feed.updatedAt}};
}

// Feeds follow the order of feedIds, and ids without a subscribed feed are skipped. The list comes
// from feedIds alone, so a stream with allFeeds set does not list every feed here.
QJsonObject FakeFeedWrangler::streamJson(const Stream& stream) const {
    QJsonArray feeds;
    for (qint64 id : stream.feedIds)
        for (const Feed& feed : m_feeds)
            if (feed.id == id)
                feeds.append(feedJson(feed));
    return QJsonObject{
        {"stream_id", stream.id},
        {"title", stream.title},
        {"search_term", stream.searchTerm.isEmpty() ? QJsonValue(QJsonValue::Null) : stream.searchTerm},
        {"all_feeds", stream.allFeeds},
        {"only_unread", false},
        {"feeds", feeds}};
}

// The first rule that applies wins: a fixed id list, even an empty one, then the search term, then
// the feeds. A search looks at titles across all items, ignoring feedIds and allFeeds. Ids come in
// the order of m_items.
QList<qint64> FakeFeedWrangler::streamItems(const Stream& stream) const {
    if (stream.itemIds)
        return *stream.itemIds;
    QList<qint64> ids;
    for (const Item& item : m_items) {
        const bool listed = !stream.searchTerm.isEmpty()
                                ? item.title.contains(stream.searchTerm, Qt::CaseInsensitive)
                                : stream.allFeeds || stream.feedIds.contains(item.feedId);
        if (listed)
            ids << item.id;
    }
    return ids;
}

// Takes no lock, so public methods must hold modelMutex first. The pointer is good until m_items
// next changes, and null means no such item.
const FakeFeedWrangler::Item* FakeFeedWrangler::findItem(qint64 id) const {
    for (const Item& item : m_items)
        if (item.id == id)
            return &item;
    return nullptr;
}

FakeFeedWrangler::Item* FakeFeedWrangler::findItem(qint64 id) {
    // Reuses the const lookup; dropping const is sound because this overload runs on a non-const
    // object.
    return const_cast<Item*>(std::as_const(*this).findItem(id));
}

bool FakeFeedWrangler::isSubscribed(qint64 feedId) const {
    return std::any_of(m_feeds.cbegin(), m_feeds.cend(), [feedId](const Feed& f) { return f.id == feedId; });
}

void FakeFeedWrangler::addFeed(qint64 id, const QString& title, const QString& url) {
    // Leaves locking to the other overload, so the mutex is taken once.
    addFeed({id, title, url, {}, 0});
}

void FakeFeedWrangler::addFeed(const Feed& feed) {
    QMutexLocker guard(&modelMutex());
    m_feeds.append(feed);
}

// Items of the feed stay, so a test can have items whose feed is gone.
void FakeFeedWrangler::removeFeed(qint64 id) {
    QMutexLocker guard(&modelMutex());
    m_feeds.removeIf([id](const Feed& feed) { return feed.id == id; });
}

void FakeFeedWrangler::addItem(const Item& item) {
    QMutexLocker guard(&modelMutex());
    m_items.append(item);
}

// The title is also passed as the search term, but the fixed ids take precedence in streamItems,
// so the term is merely reported by streamJson.
void FakeFeedWrangler::addStream(qint64 id, const QString& title, const QList<qint64>& itemIds) {
    setStream({id, title, title, false, {}, itemIds});
}

// A stream with a known id is replaced in place and keeps its position in the list; a new one goes
// to the end.
void FakeFeedWrangler::setStream(const Stream& stream) {
    QMutexLocker guard(&modelMutex());
    for (Stream& existing : m_streams) {
        if (existing.id == stream.id) {
            existing = stream;
            return;
        }
    }
    m_streams.append(stream);
}

void FakeFeedWrangler::removeStream(qint64 id) {
    QMutexLocker guard(&modelMutex());
    m_streams.removeIf([id](const Stream& stream) { return stream.id == id; });
}

void FakeFeedWrangler::setItemState(qint64 id, bool read, bool starred) {
    QMutexLocker guard(&modelMutex());
    if (Item* item = findItem(id)) {
        item->read = read;
        item->starred = starred;
    }
}

// An unknown id gives a default Item, so compare its id to tell a miss from a hit.
FakeFeedWrangler::Item FakeFeedWrangler::item(qint64 id) const {
    QMutexLocker guard(&modelMutex());
    const Item* found = findItem(id);
    return found ? *found : Item{};
}

QList<FakeFeedWrangler::Item> FakeFeedWrangler::items() const {
    QMutexLocker guard(&modelMutex());
    return m_items;
}

QList<qint64> FakeFeedWrangler::feedIds() const {
    QMutexLocker guard(&modelMutex());
    QList<qint64> ids;
    for (const Feed& feed : m_feeds)
        ids << feed.id;
    return ids;
}

QList<FakeFeedWrangler::Feed> FakeFeedWrangler::feeds() const {
    QMutexLocker guard(&modelMutex());
    return m_feeds;
}

QList<FakeFeedWrangler::Stream> FakeFeedWrangler::streams() const {
    QMutexLocker guard(&modelMutex());
    return m_streams;
}

// Uses the same rules as the stream_item_ids call. An unknown stream gives an empty list here,
// where the call answers a failure.
QList<qint64> FakeFeedWrangler::streamItemIds(qint64 streamId) const {
    QMutexLocker guard(&modelMutex());
    for (const Stream& stream : m_streams)
        if (stream.id == streamId)
            return streamItems(stream);
    return {};
}

// Replaces all feeds, items and streams. The random draws follow the seed, but dates are counted
// back from the current time, so they shift between runs. Adding or reordering draws changes all
// the data drawn after them.
void FakeFeedWrangler::seed(int itemCount, quint32 seed, int feedCount, int streamCount) {
    QRandomGenerator random(seed);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString paragraph = QStringLiteral(
        "<p>The committee met on a grey morning to weigh the harbour plans, the ferry timetable and the "
        "cost of the new sea wall. Residents asked for more benches along the promenade.</p>\n");
    QMutexLocker guard(&modelMutex());
    m_feeds.clear();
    m_items.clear();
    m_streams.clear();
    for (int f = 0; f < feedCount; ++f) {
        const qint64 id = 1000 + f;
        const QString host = QStringLiteral("https://site%1.example").arg(f);
        m_feeds.append({id, QStringLiteral("Site %1 News").arg(f), host + "/feed.xml", host,
                        now - random.bounded(86400)});
    }
    for (int s = 0; s < streamCount; ++s) {
        Stream stream{200 + s, QStringLiteral("Folder %1").arg(s + 1), {}, false, {}, std::nullopt};
        // Deals the feeds out in turn, so each lands in one folder. With 5 feeds and 2 folders,
        // the first gets 1000, 1002 and 1004, the second 1001 and 1003.
        for (int f = s; f < feedCount; f += std::max(1, streamCount))
            stream.feedIds << 1000 + f;
        m_streams.append(stream);
    }
    // Added whatever streamCount is. It finds its items by title, so it cuts across the folders:
    // of 10 items, numbers 0 and 7 match.
    m_streams.append({199, QStringLiteral("Harbour"), QStringLiteral("harbour"), false, {}, std::nullopt});
    // Ids are handed out in a shuffled order so that id order and date order differ.
    QList<qint64> ids;
    for (int i = 0; i < itemCount; ++i)
        ids << 100000 + i;
    std::shuffle(ids.begin(), ids.end(), random);
    for (int i = 0; i < itemCount; ++i) {
        Item item;
        item.id = ids[i];
        // The check keeps bounded from being called with 0 when there are no feeds.
        item.feedId = feedCount > 0 ? 1000 + random.bounded(feedCount) : 0;
        item.title = QStringLiteral("%1 story %2").arg(i % 7 == 0 ? "Harbour" : "Town").arg(i);
        // Starred items have i = 0, 10, 20 and read ones i = 1, 6, 11, so no seeded item is both.
        item.starred = i % 10 == 0;
        item.read = i % 5 == 1;
        // Read items fall inside the last six days; the others anywhere in the last month.
        item.publishedAt = now - 60 - random.bounded(item.read ? 6 * 86400 : 30 * 86400);
        item.url = QStringLiteral("https://site%1.example/%2.html").arg(item.feedId - 1000).arg(item.id);
        for (int p = 0; p < 10; ++p)
            item.body += paragraph;
        m_items.append(item);
    }
}

// The path must be spelled as it was given to serve. The setting lasts until switched off, and
// seed does not reset it.
void FakeFeedWrangler::answerNonList(const QString& path, bool on) {
    QMutexLocker guard(&modelMutex());
    if (on)
        m_nonListPaths.insert(path);
    else
        m_nonListPaths.remove(path);
}
