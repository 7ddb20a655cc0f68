/*
 * Plays a read-later service from memory: sign-in, item lists, batches of actions, adding pages,
 * and the browser's approval page. refuse() holds the checks on content type, consumer key and
 * access token, and answer() hands a request on by its path. Items are kept by id with a second
 * map from URL to id, and store() fills both. m_clock starts at the present and moves on by one
 * with each change, so a client can pass the "since" of one reply to ask for later changes. The
 * public methods that tests use take the model lock, while the request side takes none itself.
 */
#include "FakePocketServer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>

namespace {
FakeHttpReply json(const QVariant& value) {
    return FakeHttpReply::json(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

// The reason travels in the X-Error header, as it does for the failures that get() and send()
// report with a JSON body.
FakeHttpReply refused(int code, const QByteArray& message) {
    return FakeHttpReply::status(code, code == 401 ? "401 Unauthorized" : "Forbidden")
        .withHeader("X-Error", message);
}

// The records carry booleans as the strings "1" and "0", not as JSON true and false.
QString flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Seeding picks words by position, so adding or moving one changes the titles and texts a given
// seed makes.
const QStringList Words{"river",  "lantern", "quiet",  "harbour", "signal", "meadow", "copper", "winter",
                        "garden", "letter",  "orbit",  "pencil",  "marble", "thread", "window", "season",
                        "ladder", "violet",  "engine", "canyon",  "velvet", "mirror", "basket", "island"};
} // namespace

FakePocketServer::FakePocketServer() {
    // Set before the first item is built, whose times lie an hour before it.
    m_clock = QDateTime::currentSecsSinceEpoch();
    // The values are positional and must follow the order of Item's fields.
    const Item first{QStringLiteral("229279689"),
                     QStringLiteral("http://example.org/pocket-item"),
                     QStringLiteral("Pocket item"),
                     0,
                     false,
                     {},
                     m_clock - 3600,
                     m_clock - 3600,
                     true,
                     0,
                     0,
                     QStringLiteral("<div><p>A saved page.</p></div>")};
    store(first);
    for (const char* path : {"/v3/oauth/request", "/v3/oauth/authorize", "/v3/get", "/v3/send", "/v3/add"})
        handle("POST", QLatin1String(path), [this](const FakeHttpRequest& r) { return answer(r); });
    // The authorization page: approves at once and sends the browser back to the program.
    handle(
        "GET", QStringLiteral("/auth/authorize"),
        [](const FakeHttpRequest& r) {
            const QString back = r.query.queryItemValue("redirect_uri", QUrl::FullyDecoded);
            // Without a return address there is nowhere to send the browser, so that is refused
            // like a wrong token.
            if (r.query.queryItemValue("request_token", QUrl::FullyDecoded) != RequestToken || back.isEmpty())
                return FakeHttpReply::status(403, "Unknown request token");
            // Escaped for the link in the page, since quotes or ampersands in the address would
            // break the attribute; the Location header takes it unescaped.
            return FakeHttpReply::text(QStringLiteral("<a href=\"%1\">Back to the program</a>")
                                           .arg(back.toHtmlEscaped())
                                           .toUtf8(),
                                       "text/html", 302)
                .withHeader("Location", back.toUtf8());
        },
        false);
}

// Anything but a JSON object gives an empty map, so later lookups yield empty values and the
// checks fail in the ordinary way.
QVariantMap FakePocketServer::body(const FakeHttpRequest& request) {
    return QJsonDocument::fromJson(request.body).toVariant().toMap();
}

void FakePocketServer::setAuthorizeWithoutToken(bool on) {
    QMutexLocker lock(&modelMutex());
    m_withoutToken = on;
}

// The first failed check decides the reply. Sign-in paths skip the access token, which a client
// does not have until authorize has answered. The content type is matched by its start, so a
// charset after it is accepted.
std::optional<FakeHttpReply> FakePocketServer::refuse(const FakeHttpRequest& request) const {
    const QVariantMap p = body(request);
    if (!request.header("Content-Type").startsWith("application/json"))
        return refused(400, "Expected a JSON body");
    if (p.value("consumer_key").toString() != ConsumerKey)
        return refused(403, "Invalid consumer key.");
    if (!request.path.startsWith(u"/v3/oauth/") && p.value("access_token").toString() != AccessToken)
        return refused(401, "Invalid access token.");
    return std::nullopt;
}

FakeHttpReply FakePocketServer::answer(const FakeHttpRequest& request) {
    const QVariantMap p = body(request);
    if (request.path == u"/v3/oauth/request") {
        if (request.header("X-Accept") != "application/json" || p.value("redirect_uri").toString().isEmpty())
            return refused(400, "Missing redirect url.");
        return json(QVariantMap{{"code", RequestToken}});
    }
    if (request.path == u"/v3/oauth/authorize") {
        if (p.value("code").toString() != RequestToken)
            return refused(403, "User rejected code.");
        if (m_withoutToken)
            return json(QVariantMap{{"username", Username}});
        return json(QVariantMap{{"access_token", AccessToken}, {"username", Username}});
    }
    if (request.path == u"/v3/get")
        return get(p);
    if (request.path == u"/v3/add")
        return add(p);
    // Of the paths registered for this handler, just /v3/send is left here.
    return send(p.value("actions").toList());
}

FakeHttpReply FakePocketServer::get(const QVariantMap& p) {
    if (p.value("tag").toString() == u"xerror")
        return json(QVariantMap{{"status", 2}}).withHeader("X-Error", "Something went wrong.");
    // The key's presence counts, not its value: "since" 0 still asks for changes and so includes
    // deleted items. Numbers are read by way of toString(), so they may come as JSON numbers or
    // strings.
    const bool bySince = p.contains("since");
    const qint64 since = p.value("since").toString().toLongLong();
    const QString state = p.value("state").toString();
    QList<const Item*> found;
    for (const Item& item : std::as_const(m_items)) {
        // An item changed exactly at "since" is included. If the last change was at 1005, the
        // reply carries 1005, and asking from there returns that item once more.
        if (bySince && item.timeUpdated < since)
            continue;
        // Deleted items show only to a "since" request, as changes.
        if (item.status == 2 && !bySince)
            continue;
        // This also drops deleted items, even from a "since" request; the archive filter does the
        // same. Other values of state filter nothing.
        if (state == u"unread" && item.status != 0)
            continue;
        if (state == u"archive" && item.status != 1)
            continue;
        // Pointers into m_items, valid because nothing changes the map before the reply is built.
        found.append(&item);
    }
    // Newest first, with the id breaking ties so that pages do not overlap between requests. The
    // order decides which items fall on a page; within the reply, QVariantMap sorts them by id.
    std::sort(found.begin(), found.end(), [](const Item* a, const Item* b) {
        return a->timeAdded != b->timeAdded ? a->timeAdded > b->timeAdded : a->id < b->id;
    });
    // Clamped so that an offset past the end gives an empty page. With ten items, offset 8 and
    // count 5 give two items, and offset 20 gives none. Without "count" the rest of the list
    // follows.
    const qsizetype offset =
        std::clamp<qsizetype>(p.value("offset").toString().toLongLong(), 0, found.size());
    qsizetype count = found.size() - offset;
    if (p.contains("count"))
        count = std::min<qsizetype>(count, std::max<qlonglong>(0, p.value("count").toString().toLongLong()));
    QVariantMap list;
    for (const Item* item : found.mid(offset, count))
        list.insert(item->id, itemRecord(*item));
    // An empty result changes the type of "list" from an object to an array and the status from 1
    // to 2, so clients must cope with both.
    return json(QVariantMap{{"status", list.isEmpty() ? 2 : 1},
                            {"complete", 1},
                            {"list", list.isEmpty() ? QVariant(QVariantList()) : QVariant(list)},
                            {"error", QVariant()},
                            {"search_meta", QVariantMap{{"search_type", "normal"}}},
                            {"since", m_clock}});
}

// A deleted item shrinks to its id and status, so a client learns of the deletion but gets no
// content.
QVariantMap FakePocketServer::itemRecord(const Item& item) const {
    if (item.status == 2)
        return {{"item_id", item.id}, {"status", "2"}};
    static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
    QVariantMap tags;
    for (const QString& tag : item.tags)
        tags.insert(tag, QVariantMap{{"item_id", item.id}, {"tag", tag}});
    // word_count is the number of blanks in the HTML plus one: the constructor's item has two
    // blanks and reports "3". The excerpt is cut after the markup is removed, so no tag is split.
    QVariantMap record{{"item_id", item.id},
                       {"resolved_id", item.id},
                       {"given_url", item.url},
                       {"given_title", item.title},
                       {"favorite", flag(item.favorite)},
                       {"status", QString::number(item.status)},
                       {"time_added", QString::number(item.timeAdded)},
                       {"time_updated", QString::number(item.timeUpdated)},
                       {"time_read", "0"},
                       {"time_favorited", "0"},
                       {"sort_id", 0},
                       {"resolved_title", item.title},
                       {"resolved_url", item.url},
                       {"excerpt", QString(item.html).remove(markup).left(120)},
                       {"is_article", flag(item.isArticle)},
                       {"is_index", "0"},
                       {"has_video", QString::number(item.hasVideo)},
                       {"has_image", QString::number(item.hasImage)},
                       {"word_count", QString::number(item.html.count(u' ') + 1)}};
    // An item without tags has no "tags" key at all.
    if (!tags.isEmpty())
        record.insert("tags", tags);
    return record;
}

// Item 666 fails the whole request only when it is the sole action. In a batch it goes through
// apply() like the others, where a failed action gives false in its place and the status stays 1.
FakeHttpReply FakePocketServer::send(const QVariantList& actions) {
    if (actions.size() == 1 && actions.first().toMap().value("item_id").toString() == u"666")
        return json(QVariantMap{{"status", 0}, {"action_results", QVariantList{false}}})
            .withHeader("X-Error", "Invalid item.");
    QVariantList results;
    for (const QVariant& action : actions)
        results.append(apply(action.toMap()));
    return json(QVariantMap{{"status", 1}, {"action_results", results}});
}

// Returns false for an unknown or deleted item, so "readd" cannot bring back a deleted one; add()
// with its URL can.
bool FakePocketServer::apply(const QVariantMap& action) {
    const QString name = action.value("action").toString();
    auto it = m_items.find(action.value("item_id").toString());
    if (it == m_items.end() || it->status == 2)
        return false;
    Item& item = *it;
    if (name == u"archive")
        item.status = 1;
    else if (name == u"readd" || name == u"add")
        item.status = 0;
    else if (name == u"favorite")
        item.favorite = true;
    else if (name == u"unfavorite")
        item.favorite = false;
    else if (name == u"delete")
        item.status = 2;
    else if (name == u"tags_clear")
        item.tags.clear();
    else if (name == u"tags_replace")
        item.tags = action.value("tags").toStringList();
    else if (name == u"tags_add") {
        for (const QString& tag : action.value("tags").toStringList())
            if (!item.tags.contains(tag))
                item.tags.append(tag);
    } else {
        // Leaves before the clock moves, so an unknown action does not show up as a change.
        return false;
    }
    // Each action gets its own time: from 1000, two actions stamp 1001 and 1002. One that alters
    // nothing, such as archiving twice, still counts as an update.
    item.timeUpdated = ++m_clock;
    return true;
}

// A known URL keeps its id, favourite mark, time added and HTML, but takes the new title even when
// that is empty. Setting the status to 0 brings archived and deleted items back.
FakeHttpReply FakePocketServer::add(const QVariantMap& p) {
    const QString url = p.value("url").toString();
    if (url.isEmpty())
        return refused(400, "Missing url.");
    Item item;
    if (const QString known = m_idByUrl.value(url); !known.isEmpty())
        item = m_items.value(known);
    else
        item.id = newItemId();
    item.url = url;
    item.title = p.value("title").toString();
    // Tags come as one comma-separated string here, not as the list that apply() reads. Without
    // the key the old tags stay.
    if (p.contains("tags"))
        item.tags = p.value("tags").toString().split(u',', Qt::SkipEmptyParts);
    item.status = 0;
    item.timeUpdated = ++m_clock;
    if (!item.timeAdded)
        item.timeAdded = item.timeUpdated;
    if (item.html.isEmpty())
        item.html = QStringLiteral("<div><p>Saved from %1.</p></div>").arg(url.toHtmlEscaped());
    store(item);
    return json(QVariantMap{{"item", QVariantMap{{"item_id", item.id}, {"normal_url", url}}}, {"status", 1}});
}

// Skips numbers already in use, since seed() and putItem() choose ids without this counter.
QString FakePocketServer::newItemId() {
    QString id;
    do
        id = QString::number(++m_nextId);
    while (m_items.contains(id));
    return id;
}

void FakePocketServer::store(Item item) {
    // Done first, while the item still has its fields; the next line may move them away.
    m_idByUrl.insert(item.url, item.id);
    m_items.insert(item.id, std::move(item));
}

qint64 FakePocketServer::clock() const {
    QMutexLocker lock(&modelMutex());
    return m_clock;
}

void FakePocketServer::setClock(qint64 seconds) {
    QMutexLocker lock(&modelMutex());
    m_clock = seconds;
}

// Both maps must go together: a URL left behind would lead add() to an id that has no item. The
// clock and the id counter run on.
void FakePocketServer::clear() {
    QMutexLocker lock(&modelMutex());
    m_items.clear();
    m_idByUrl.clear();
}

void FakePocketServer::putItem(const Item& item) {
    QMutexLocker lock(&modelMutex());
    // Keeps the clock from lagging behind a stored item: with the clock at 1000 and an item of
    // 1500, the next change is stamped 1501.
    m_clock = std::max(m_clock, item.timeUpdated);
    store(item);
}

std::optional<FakePocketServer::Item> FakePocketServer::item(const QString& id) const {
    QMutexLocker lock(&modelMutex());
    const auto it = m_items.constFind(id);
    return it == m_items.cend() ? std::nullopt : std::optional<Item>(*it);
}

QList<FakePocketServer::Item> FakePocketServer::items() const {
    QMutexLocker lock(&modelMutex());
    return m_items.values();
}

// The item stays in the map with status 2, so that "since" requests can report it. The lock is
// taken in updateItem().
void FakePocketServer::deleteItem(const QString& id) {
    updateItem(id, [](Item& item) { item.status = 2; });
}

// The callback runs under the model lock and should touch just the item it is given, leaving id
// and url alone because the maps are keyed by them. A timeUpdated it sets is overwritten. An
// unknown id does nothing.
void FakePocketServer::updateItem(const QString& id, const std::function<void(Item&)>& change) {
    QMutexLocker lock(&modelMutex());
    const auto it = m_items.find(id);
    if (it == m_items.end())
        return;
    change(*it);
    it->timeUpdated = ++m_clock;
}

void FakePocketServer::seed(int count, quint32 seed) {
    QRandomGenerator random(seed);
    QMutexLocker lock(&modelMutex());
    m_items.clear();
    m_idByUrl.clear();
    // Items lie a minute apart and end a minute before the clock: 100 items start 6000 seconds
    // back and the last is at 60. Later changes are therefore newer than the seeded ones.
    const qint64 start = m_clock - qint64(count) * 60;
    const QStringList tagNames{"reading", "work", "recipes", "travel", "science"};
    for (int n = 0; n < count; ++n) {
        Item item;
        item.id = QString::number(100000000 + n);
        item.url = QStringLiteral("http://example.org/articles/%1").arg(n);
        QStringList title;
        for (int w = 0; w < 4; ++w)
            title.append(Words.at(random.bounded(int(Words.size()))));
        title.first()[0] = title.first()[0].toUpper();
        item.title = title.join(u' ');
        // State follows from the position, not from the generator, so tests can work it out: items
        // 2, 5 and 8 are archived, 0 and 10 are favourites, and 9 and 19 are videos instead of
        // articles.
        item.status = n % 3 == 2 ? 1 : 0;
        item.favorite = n % 10 == 0;
        if (n % 4 == 1)
            item.tags = {tagNames.at(random.bounded(int(tagNames.size())))};
        item.timeAdded = start + qint64(n) * 60;
        item.timeUpdated = item.timeAdded;
        item.isArticle = n % 10 != 9;
        item.hasVideo = n % 10 == 9 ? 2 : 0;
        QString html = QStringLiteral("<div><h1>%1</h1>").arg(item.title);
        // Adds whole paragraphs until the text reaches 2000 characters, so it ends somewhat above
        // that.
        while (html.size() < 2000) {
            html += QStringLiteral("<p>");
            for (int w = 0; w < 24; ++w)
                html += Words.at(random.bounded(int(Words.size()))) + u' ';
            html += QStringLiteral("</p>");
        }
        item.html = html + QStringLiteral("</div>");
        store(std::move(item));
    }
}

// Looks the page up by its exact URL. Archived items still have their article; unknown and deleted
// ones give nothing.
std::optional<QByteArray> FakePocketServer::articleFor(const QString& pageUrl) const {
    QMutexLocker lock(&modelMutex());
    const QString id = m_idByUrl.value(pageUrl);
    const auto it = m_items.constFind(id);
    if (id.isEmpty() || it == m_items.cend() || it->status == 2)
        return std::nullopt;
    return QJsonDocument(QJsonObject{{"title", it->title}, {"article", it->html}, {"resolvedUrl", it->url}})
        .toJson(QJsonDocument::Compact);
}
