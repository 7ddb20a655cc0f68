/*
 * Answers Fever API calls from an in-memory account of groups, feeds and items, so that a client
 * can sync against it. A POST is first counted against the planned failures, then api() builds one
 * JSON reply from the parts its query names, or hands a mark to mark(). The request handlers take
 * no lock themselves, while the public setters and getters each lock the model mutex, so a test
 * can change the account between calls. The knobs are plain members that the next reply reads.
 */
#include "FakeFever.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>

namespace {

QJsonObject base(bool auth) {
    return QJsonObject{{"api_version", 3}, {"auth", auth ? 1 : 0}, {"last_refreshed_on_time", 1767225600}};
}

QJsonValue jsonId(qint64 id) {
    return QJsonValue(double(id)); // ids above 2^32 stay exact as doubles up to 2^53
}

} // namespace

// The key is worked out once, as the lower-case hex MD5 of user and password joined by a colon.
// refuse() compares it exactly, so the same digest in upper-case hex is turned away.
FakeFever::FakeFever(const QString& username, const QString& password)
    : m_username(username), m_password(password),
      m_apiKey(QString::fromLatin1(
          QCryptographicHash::hash((username + u':' + password).toUtf8(), QCryptographicHash::Md5).toHex())) {
    handle("POST", EndpointPath, [this](const FakeHttpRequest& request) {
        // Counted before api() looks at the query, so a malformed call uses up a turn of its kind
        // too.
        if (auto failed = nthFailure(callOf(request)))
            return *failed;
        return api(request);
    });
    handle(
        "GET", EndpointPath,
        [this](const FakeHttpRequest& request) {
            // The whole query must be exactly "refresh"; "refresh=1" or an added parameter gets
            // 400 and does not count as a refresh.
            if (request.rawQuery != u"refresh")
                return FakeHttpReply::status(400);
            if (auto failed = nthFailure(Call::Refresh))
                return *failed;
            // A refresh that was made to fail returns above, so refreshCount() holds only those
            // that were answered with the page.
            ++m_refreshes;
            return FakeHttpReply::text("<html><body>Refreshed</body></html>", "text/html").withDelay(m_refreshDelayMs);
        },
        false);
}

// A wrong or absent key gets an ordinary JSON reply with "auth" 0 and no lists, so the client has
// to read "auth" to notice.
std::optional<FakeHttpReply> FakeFever::refuse(const FakeHttpRequest& request) const {
    if (request.form().queryItemValue("api_key") == m_apiKey)
        return std::nullopt;
    return jsonReply(base(false));
}

// Sorts a request into one kind by the first match, so the order matters: a query asking for both
// groups and feeds counts as Groups only. A POST that matches nothing, even one without "items",
// ends up as ItemsSinceId.
FakeFever::Call FakeFever::callOf(const FakeHttpRequest& request) {
    const QUrlQuery& query = request.query;
    if (request.method == "GET")
        return Call::Refresh;
    if (request.form().hasQueryItem("mark"))
        return Call::Mark;
    if (query.hasQueryItem("groups"))
        return Call::Groups;
    if (query.hasQueryItem("feeds"))
        return Call::Feeds;
    if (query.hasQueryItem("unread_item_ids"))
        return Call::UnreadIds;
    if (query.hasQueryItem("saved_item_ids"))
        return Call::SavedIds;
    return query.hasQueryItem("with_ids") ? Call::ItemsWithIds : Call::ItemsSinceId;
}

// Under the model lock.
std::optional<FakeHttpReply> FakeFever::nthFailure(Call call) {
    const auto found = m_nthFailures.find(int(call));
    // The count goes up on each call of the kind and matches n once. With n = 2 the first call
    // passes, the second gets the reply, and the third passes again because 3 is not 2. The entry
    // stays in the hash, spent, until failNthApiCall() replaces it.
    if (found == m_nthFailures.end() || ++found->calls != found->n)
        return std::nullopt;
    return found->reply;
}

QString FakeFever::idText(const QList<qint64>& ids) const {
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    QString text = texts.join(u',');
    // An empty list stays an empty text even with the knob on: {3, 7} gives "3,7,", while no ids
    // give "".
    if (m_trailingComma && !text.isEmpty())
        text += u',';
    return text;
}

FakeHttpReply FakeFever::api(const FakeHttpRequest& request) {
    const QUrlQuery& query = request.query;
    if (!query.hasQueryItem("api"))
        return FakeHttpReply::status(400);
    // A mark is found by its form field and ends the call here, so lists named in the same query
    // are not sent.
    if (request.form().hasQueryItem("mark"))
        return mark(request);
    // From here the parts add up: one query may name groups, feeds, items and both id lists, and
    // all of them land in this one object.
    QJsonObject reply = base(true);
    if (query.hasQueryItem("groups")) {
        QJsonArray groups, feedsGroups;
        for (const auto& [id, title] : std::as_const(m_groups)) {
            groups.append(QJsonObject{{"id", jsonId(id)}, {"title", title}});
            // A group without feeds is still listed under "groups" but gets no "feeds_groups"
            // entry, so a client cannot count on finding one for each group.
            const QList<qint64> feeds = m_groupFeeds.value(id);
            if (!feeds.isEmpty()) {
                QStringList texts;
                for (qint64 feed : feeds)
                    texts << QString::number(feed);
                feedsGroups.append(QJsonObject{{"group_id", jsonId(id)}, {"feed_ids", texts.join(u',')}});
            }
        }
        // Only the "groups" key goes missing when dropped; "feeds_groups" is still sent, which
        // leaves a reply that is well formed but incomplete.
        if (!m_droppedLists.contains(int(Call::Groups)))
            reply.insert("groups", groups);
        reply.insert("feeds_groups", feedsGroups);
    }
    if (query.hasQueryItem("feeds")) {
        QJsonArray feeds;
        for (const Feed& feed : std::as_const(m_feeds)) {
            QJsonObject f{{"id", jsonId(feed.id)},
                          {"favicon_id", 1},
                          {"title", feed.title},
                          {"url", feed.url},
                          {"is_spark", feed.isSpark ? 1 : 0},
                          {"last_updated_on_time", 1767225600}};
            // A server without the site's address sends null.
            f.insert("site_url", feed.siteUrl.isEmpty() ? QJsonValue() : QJsonValue(feed.siteUrl));
            feeds.append(f);
        }
        if (!m_droppedLists.contains(int(Call::Feeds)))
            reply.insert("feeds", feeds);
    }
    if (query.hasQueryItem("items")) {
        const QJsonObject items = itemsReply(request);
        // An empty object is how itemsReply() reports a bad request. A good reply with no matching
        // items is not empty, since it still holds "items" and "total_items".
        if (items.isEmpty())
            return FakeHttpReply::status(400);
        for (auto it = items.begin(); it != items.end(); ++it)
            reply.insert(it.key(), it.value());
    }
    // The items are walked in key order, so both id texts come out ascending. An item that is
    // unread and saved appears in both.
    QList<qint64> unread, saved;
    for (const Item& item : std::as_const(m_items)) {
        if (!item.read)
            unread << item.id;
        if (item.saved)
            saved << item.id;
    }
    if (query.hasQueryItem("unread_item_ids"))
        reply.insert("unread_item_ids", idText(unread));
    if (query.hasQueryItem("saved_item_ids"))
        reply.insert("saved_item_ids", idText(saved));
    if (query.hasQueryItem("links")) {
        // Links need all three paging parameters to be present, though their values are not read,
        // and the list is always empty.
        if (!query.hasQueryItem("offset") || !query.hasQueryItem("range") || !query.hasQueryItem("page"))
            return FakeHttpReply::status(400);
        reply.insert("links", QJsonArray());
    }
    return jsonReply(reply);
}

QJsonObject FakeFever::itemsReply(const FakeHttpRequest& request) const {
    const QUrlQuery& query = request.query;
    QJsonArray items;
    // Stands in for items whose createdOnTime is 0. It is taken per reply, so such an item's date
    // moves forward with the clock.
    const qint64 anHourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    const auto add = [&items, anHourAgo](const Item& item) {
        items.append(QJsonObject{{"id", jsonId(item.id)},
                                 {"feed_id", jsonId(item.feedId)},
                                 {"title", item.title},
                                 {"author", ""},
                                 {"html", item.html},
                                 {"url", item.url},
                                 {"is_read", item.read ? 1 : 0},
                                 {"is_saved", item.saved ? 1 : 0},
                                 {"created_on_time", jsonId(item.createdOnTime ? item.createdOnTime : anHourAgo)}});
    };
    if (query.hasQueryItem("with_ids")) {
        QSet<qint64> wanted;
        // Full decoding turns "%2C" back into a comma before the split. The set drops repeated
        // ids, and text that is no number becomes 0.
        for (const QString& id : query.queryItemValue("with_ids", QUrl::FullyDecoded).split(u','))
            wanted.insert(id.toLongLong());
        // The limit applies to distinct ids: 50 pass and 51 make the whole call fail with 400,
        // rather than being cut to a page.
        if (wanted.size() > PageSize)
            return {};
        // A QSet has no useful order, so the ids are sorted to keep replies repeatable. Ids the
        // account lacks are skipped without an error.
        QList<qint64> sorted(wanted.begin(), wanted.end());
        std::sort(sorted.begin(), sorted.end());
        for (qint64 id : std::as_const(sorted))
            if (const auto found = m_items.constFind(id); found != m_items.cend())
                add(*found);
    } else {
        bool ok = true;
        // Without since_id the listing starts from the lowest positive id. A since_id that is
        // present but not a number clears ok and leads to 400.
        const qint64 since =
            query.hasQueryItem("since_id") ? query.queryItemValue("since_id").toLongLong(&ok) : 0;
        if (!ok)
            return {};
        // The 50 lowest ids above since_id; a repeating server forgets since_id.
        QList<const Item*> page;
        // upperBound() starts at the first id strictly above since_id. With ids 1 to 120, since_id
        // 50 gives 51 to 100, and since_id 100 gives 101 to 120. The repeating knob starts from 0
        // each time, so it would give 1 to 50 for both.
        for (auto it = m_items.upperBound(m_sinceRepeating ? 0 : since); it != m_items.cend() && page.size() < PageSize;
             ++it)
            page.append(&*it);
        // Turned round only after the page is chosen, so the same items come back: 100 down to 51
        // in place of 51 to 100.
        if (m_sinceDescending)
            std::reverse(page.begin(), page.end());
        for (const Item* found : std::as_const(page))
            add(*found);
    }
    // "total_items" counts the whole account, not the items in this reply.
    return QJsonObject{{"items", items}, {"total_items", int(m_items.size())}};
}

// Sets one flag on one item and answers with the bare base object. An id the account lacks is
// answered like a success and changes nothing.
FakeHttpReply FakeFever::mark(const FakeHttpRequest& request) {
    const QUrlQuery form = request.form();
    const qint64 id = form.queryItemValue("id").toLongLong();
    const QString as = form.queryItemValue("as");
    if (form.queryItemValue("mark") != u"item")
        return FakeHttpReply::status(400);
    // Checked before the lookup, so an unknown action is refused whether or not the item exists.
    // The branch below can then take anything but read and unread to be about saving.
    if (as != u"read" && as != u"unread" && as != u"saved" && as != u"unsaved")
        return FakeHttpReply::status(400);
    const auto found = m_items.find(id);
    if (found != m_items.end()) {
        if (as == u"read" || as == u"unread")
            found->read = as == u"read";
        else
            found->saved = as == u"saved";
    }
    return jsonReply(base(true));
}

void FakeFever::addGroup(qint64 id, const QString& title) {
    QMutexLocker guard(&modelMutex());
    m_groups.append({id, title});
}

// The group's feed list goes with it, so a later group with the same id starts empty. The feeds
// themselves stay in the account.
void FakeFever::removeGroup(qint64 id) {
    QMutexLocker guard(&modelMutex());
    m_groups.removeIf([id](const QPair<qint64, QString>& g) { return g.first == id; });
    m_groupFeeds.remove(id);
}

// Takes no lock, because the overload it calls does.
void FakeFever::addFeed(qint64 id, const QString& title) {
    addFeed({id, title, QStringLiteral("https://feeds.example.com/%1.xml").arg(id), {}, false});
}

void FakeFever::addFeed(const Feed& feed) {
    QMutexLocker guard(&modelMutex());
    m_feeds.append(feed);
}

// Removes the feed from all groups too, so "feeds_groups" does not name a missing feed. Its items
// stay and are still served.
void FakeFever::removeFeed(qint64 id) {
    QMutexLocker guard(&modelMutex());
    m_feeds.removeIf([id](const Feed& f) { return f.id == id; });
    for (QList<qint64>& feeds : m_groupFeeds)
        feeds.removeAll(id);
}

// The group need not exist yet: its list is created here, but api() sends it only once addGroup()
// has added the group.
void FakeFever::addFeedToGroup(qint64 feedId, qint64 groupId) {
    QMutexLocker guard(&modelMutex());
    m_groupFeeds[groupId].append(feedId);
}

void FakeFever::addItem(const Item& item) {
    QMutexLocker guard(&modelMutex());
    m_items.insert(item.id, item);
}

void FakeFever::setRead(qint64 id, bool read) {
    QMutexLocker guard(&modelMutex());
    if (const auto found = m_items.find(id); found != m_items.end())
        found->read = read;
}

void FakeFever::setSaved(qint64 id, bool saved) {
    QMutexLocker guard(&modelMutex());
    if (const auto found = m_items.find(id); found != m_items.end())
        found->saved = saved;
}

// An unknown id gives a default Item, recognisable by its id 0.
FakeFever::Item FakeFever::item(qint64 id) const {
    QMutexLocker guard(&modelMutex());
    return m_items.value(id);
}

QList<FakeFever::Item> FakeFever::items() const {
    QMutexLocker guard(&modelMutex());
    return m_items.values();
}

QList<FakeFever::Feed> FakeFever::feeds() const {
    QMutexLocker guard(&modelMutex());
    return m_feeds;
}

QHash<qint64, QList<qint64>> FakeFever::feedsOfGroups() const {
    QMutexLocker guard(&modelMutex());
    return m_groupFeeds;
}

int FakeFever::refreshCount() const {
    QMutexLocker guard(&modelMutex());
    return m_refreshes;
}

// Adds to what the fake already holds instead of replacing it. The random choices depend only on
// the seed and the order of the draws, but the dates hang on the current time.
void FakeFever::seed(int count, quint32 seed, int feeds, int groups, qint64 firstId) {
    QRandomGenerator random(seed);
    qint64 firstFeedId = 0;
    {
        // Held only while reading the highest ids in use. It must be released before addGroup()
        // and addFeed(), which lock the same mutex.
        QMutexLocker guard(&modelMutex());
        for (const Feed& feed : std::as_const(m_feeds))
            firstFeedId = qMax(firstFeedId, feed.id);
        for (const auto& group : std::as_const(m_groups))
            firstFeedId = qMax(firstFeedId, group.first);
        if (firstId <= 0)
            firstId = (m_items.isEmpty() ? 0 : m_items.lastKey()) + 1;
    }
    firstFeedId += 1;
    // Group ids follow straight after the feed ids, so the two never overlap. An empty fake with
    // 300 feeds and 20 groups gets feeds 1 to 300 and groups 301 to 320.
    const qint64 firstGroupId = firstFeedId + feeds;
    for (int g = 0; g < groups; ++g)
        addGroup(firstGroupId + g, QStringLiteral("Group %1").arg(g + 1));
    QList<qint64> feedIds;
    for (int f = 0; f < feeds; ++f) {
        const qint64 feedId = firstFeedId + f;
        feedIds.append(feedId);
        addFeed({feedId, QStringLiteral("Feed %1").arg(f + 1), QStringLiteral("https://feeds.example.com/%1.xml").arg(f + 1),
                 QStringLiteral("https://site%1.example.com/").arg(f + 1), false});
        // Feeds are dealt out in turn: with 20 groups the first and the 21st feed both join the
        // first group.
        if (groups > 0)
            addFeedToGroup(feedId, firstGroupId + f % groups);
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString paragraph = QStringLiteral(
        "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
        "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco.</p>");
    QMutexLocker guard(&modelMutex());
    for (int i = 0; i < count; ++i) {
        Item item;
        item.id = firstId + i;
        item.feedId = feedIds.isEmpty() ? 0 : feedIds[int(random.bounded(quint32(feedIds.size())))];
        item.title = QStringLiteral("Story %1 of feed %2").arg(item.id).arg(item.feedId);
        // Within the last six days, so every read one is newer than the sync's week.
        item.createdOnTime = now - qint64(random.bounded(6 * 86400)) - 60;
        item.html = QStringLiteral("<h1>%1</h1>").arg(item.title) + paragraph.repeated(10);
        item.url = QStringLiteral("https://site.example.com/story/%1").arg(item.id);
        // Saved and read never meet on a seeded item, as a multiple of 10 leaves 0 when divided by
        // 5, not 1. Of 100 items 10 are saved, 20 are read, and all the saved ones are unread.
        item.saved = i % 10 == 0;
        item.read = i % 5 == 1;
        m_items.insert(item.id, item);
    }
}

void FakeFever::setRefreshDelay(int ms) {
    QMutexLocker guard(&modelMutex());
    m_refreshDelayMs = ms;
}

void FakeFever::setTrailingComma(bool on) {
    QMutexLocker guard(&modelMutex());
    m_trailingComma = on;
}

void FakeFever::setSinceDescending(bool on) {
    QMutexLocker guard(&modelMutex());
    m_sinceDescending = on;
}

void FakeFever::setSinceRepeating(bool on) {
    QMutexLocker guard(&modelMutex());
    m_sinceRepeating = on;
}

// Only Groups and Feeds have an effect, because api() looks up no other kind in the set.
void FakeFever::dropList(Call call, bool dropped) {
    QMutexLocker guard(&modelMutex());
    if (dropped)
        m_droppedLists.insert(int(call));
    else
        m_droppedLists.remove(int(call));
}

// Each kind holds one planned failure. A new one replaces the old and starts counting from 0, so n
// = 1 hits the very next call.
void FakeFever::failNthApiCall(Call call, int n, const FakeHttpReply& reply) {
    QMutexLocker guard(&modelMutex());
    m_nthFailures.insert(int(call), {n, 0, reply});
}
