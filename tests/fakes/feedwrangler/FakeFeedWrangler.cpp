#include "FakeFeedWrangler.h"

#include <QJsonArray>

namespace {

// A parameter from the query, or from the form of a POST.
QString parameter(const FakeHttpRequest& request, const QString& name) {
    const QUrlQuery source = request.method == "POST" ? request.form() : request.query;
    return source.queryItemValue(name, QUrl::FullyDecoded);
}

bool hasParameter(const FakeHttpRequest& request, const QString& name) {
    return (request.method == "POST" ? request.form() : request.query).hasQueryItem(name);
}

FakeHttpReply success(QJsonObject reply = {}) {
    reply.insert("result", "success");
    reply.insert("error", QJsonValue::Null);
    return FakeService::jsonReply(reply);
}

FakeHttpReply failure(const QString& message) {
    return FakeService::jsonReply(QJsonObject{{"result", "error"}, {"error", message}});
}

QJsonObject itemJson(const FakeFeedWrangler::Item& item) {
    return QJsonObject{{"feed_item_id", item.id},
                       {"feed_id", item.feedId},
                       {"title", item.title},
                       {"read", item.read},
                       {"starred", item.starred}};
}

} // namespace

FakeFeedWrangler::FakeFeedWrangler(const QString& email, const QString& password, const QString& clientKey)
    : m_email(email), m_password(password), m_clientKey(clientKey) {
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
    handle("GET", "/api/v2/subscriptions/list", [this](const FakeHttpRequest&) {
        QJsonArray feeds;
        for (const auto& [id, feed] : m_feeds)
            feeds.append(QJsonObject{{"feed_id", id}, {"title", feed.first}, {"feed_url", feed.second}});
        return success({{"feeds", feeds}});
    });
    handle("GET", "/api/v2/feed_items/list", [this](const FakeHttpRequest& r) { return list(r, false); });
    handle("GET", "/api/v2/feed_items/list_ids", [this](const FakeHttpRequest& r) { return list(r, true); });
    handle("GET", "/api/v2/feed_items/get", [this](const FakeHttpRequest& request) {
        QJsonArray items;
        for (const QString& id : parameter(request, "feed_item_ids").split(u',', Qt::SkipEmptyParts))
            for (const Item& item : m_items)
                if (item.id == id.toLongLong())
                    items.append(itemJson(item));
        return success({{"count", items.size()}, {"feed_items", items}});
    });
    handle("GET", "/api/v2/streams/list", [this](const FakeHttpRequest&) {
        QJsonArray streams;
        for (const auto& [id, stream] : m_streams)
            streams.append(QJsonObject{{"stream_id", id}, {"title", stream.first}});
        return success({{"streams", streams}});
    });
    handle("GET", "/api/v2/streams/stream_item_ids", [this](const FakeHttpRequest& request) {
        for (const auto& [id, stream] : m_streams) {
            if (QString::number(id) != parameter(request, "stream_id"))
                continue;
            QJsonArray ids;
            for (qint64 item : stream.second)
                ids.append(item);
            return success({{"feed_item_ids", ids}});
        }
        return failure("No such stream");
    });
    handle("POST", "/api/v2/feed_items/mark_all_read", [this](const FakeHttpRequest& request) {
        const QStringList ids = parameter(request, "feed_item_ids").split(u',', Qt::SkipEmptyParts);
        if (ids.isEmpty())
            return failure("No items given");
        for (Item& item : m_items)
            if (ids.contains(QString::number(item.id)))
                item.read = true;
        return success();
    });
    handle("POST", "/api/v2/feed_items/update", [this](const FakeHttpRequest& r) { return update(r); });
    handle("GET", "/api/v2/subscriptions/add_feed_and_wait", [this](const FakeHttpRequest& request) {
        const QString url = parameter(request, "feed_url");
        if (!url.startsWith(u"http") || parameter(request, "choose_first") != u"true")
            return failure("Could not find a feed at that address");
        const qint64 id = 500 + m_feeds.size();
        m_feeds.append({id, {url, url}});
        return success({{"feed", QJsonObject{{"feed_id", id}, {"title", url}, {"feed_url", url}}}});
    });
    handle("GET", "/api/v2/subscriptions/remove_feed", [this](const FakeHttpRequest& request) {
        const qint64 id = parameter(request, "feed_id").toLongLong();
        if (!m_feeds.removeIf([id](const auto& feed) { return feed.first == id; }))
            return failure("You are not subscribed to that feed");
        return success();
    });
}

std::optional<FakeHttpReply> FakeFeedWrangler::refuse(const FakeHttpRequest& request) const {
    if (parameter(request, "access_token") != AccessToken)
        return failure("Invalid access token");
    if (parameter(request, "format") != u"json")
        return FakeHttpReply::text("<html>format?</html>", "text/html", 406);
    return std::nullopt;
}

FakeHttpReply FakeFeedWrangler::list(const FakeHttpRequest& request, bool idsOnly) const {
    bool limitOk = false, offsetOk = false;
    const int limit = parameter(request, "limit").toInt(&limitOk);
    const int offset = parameter(request, "offset").toInt(&offsetOk);
    if (!limitOk || !offsetOk || limit <= 0 || offset < 0)
        return failure("Bad limit or offset");
    QJsonArray items;
    int skipped = 0;
    for (const Item& item : m_items) {
        if (hasParameter(request, "read") && item.read != (parameter(request, "read") == u"true"))
            continue;
        if (hasParameter(request, "starred") && item.starred != (parameter(request, "starred") == u"true"))
            continue;
        if (hasParameter(request, "feed_id") && QString::number(item.feedId) != parameter(request, "feed_id"))
            continue;
        if (skipped++ < offset || items.size() >= limit)
            continue;
        items.append(idsOnly ? QJsonObject{{"feed_item_id", item.id}} : itemJson(item));
    }
    return success({{"count", items.size()}, {"feed_items", items}});
}

FakeHttpReply FakeFeedWrangler::update(const FakeHttpRequest& request) {
    const qint64 id = parameter(request, "feed_item_id").toLongLong();
    for (Item& item : m_items) {
        if (item.id != id)
            continue;
        if (hasParameter(request, "read"))
            item.read = parameter(request, "read") == u"true";
        if (hasParameter(request, "starred"))
            item.starred = parameter(request, "starred") == u"true";
        return success({{"feed_item", itemJson(item)}});
    }
    return failure("No such feed item");
}

void FakeFeedWrangler::addFeed(qint64 id, const QString& title, const QString& url) {
    QMutexLocker guard(&modelMutex());
    m_feeds.append({id, {title, url}});
}

void FakeFeedWrangler::addItem(const Item& item) {
    QMutexLocker guard(&modelMutex());
    m_items.append(item);
}

void FakeFeedWrangler::addStream(qint64 id, const QString& title, const QList<qint64>& itemIds) {
    QMutexLocker guard(&modelMutex());
    m_streams.append({id, {title, itemIds}});
}

FakeFeedWrangler::Item FakeFeedWrangler::item(qint64 id) const {
    QMutexLocker guard(&modelMutex());
    for (const Item& item : m_items)
        if (item.id == id)
            return item;
    return {};
}

QList<qint64> FakeFeedWrangler::feedIds() const {
    QMutexLocker guard(&modelMutex());
    QList<qint64> ids;
    for (const auto& feed : m_feeds)
        ids << feed.first;
    return ids;
}
