#include "FakeFever.h"

#include <QCryptographicHash>
#include <QJsonArray>

namespace {

QJsonObject base(bool auth) {
    return QJsonObject{{"api_version", 3}, {"auth", auth ? 1 : 0}, {"last_refreshed_on_time", 1767225600}};
}

QString idList(const QList<qint64>& ids) {
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    return texts.join(u',');
}

} // namespace

FakeFever::FakeFever(const QString& username, const QString& password)
    : m_apiKey(QString::fromLatin1(
          QCryptographicHash::hash((username + u':' + password).toUtf8(), QCryptographicHash::Md5).toHex())) {
    handle("POST", EndpointPath, [this](const FakeHttpRequest& request) { return api(request); });
    handle(
        "GET", EndpointPath,
        [this](const FakeHttpRequest& request) {
            if (request.rawQuery != u"refresh")
                return FakeHttpReply::status(400);
            ++m_refreshes;
            return FakeHttpReply::text("<html><body>Refreshed</body></html>", "text/html");
        },
        false);
}

std::optional<FakeHttpReply> FakeFever::refuse(const FakeHttpRequest& request) const {
    if (request.form().queryItemValue("api_key") == m_apiKey)
        return std::nullopt;
    return jsonReply(base(false));
}

FakeHttpReply FakeFever::api(const FakeHttpRequest& request) {
    const QUrlQuery& query = request.query;
    if (!query.hasQueryItem("api"))
        return FakeHttpReply::status(400);
    if (request.form().hasQueryItem("mark"))
        return mark(request);
    QJsonObject reply = base(true);
    if (query.hasQueryItem("groups")) {
        QJsonArray groups;
        for (const auto& [id, title] : m_groups)
            groups.append(QJsonObject{{"id", id}, {"title", title}});
        reply.insert("groups", groups);
    }
    if (query.hasQueryItem("feeds")) {
        QJsonArray feeds;
        for (const auto& [id, title] : m_feeds)
            feeds.append(QJsonObject{{"id", id}, {"title", title}});
        reply.insert("feeds", feeds);
    }
    if (query.hasQueryItem("items")) {
        const QJsonObject items = itemsReply(request);
        if (items.isEmpty())
            return FakeHttpReply::status(400);
        for (auto it = items.begin(); it != items.end(); ++it)
            reply.insert(it.key(), it.value());
    }
    QList<qint64> unread, saved;
    for (const Item& item : m_items) {
        if (!item.read)
            unread << item.id;
        if (item.saved)
            saved << item.id;
    }
    if (query.hasQueryItem("unread_item_ids"))
        reply.insert("unread_item_ids", idList(unread));
    if (query.hasQueryItem("saved_item_ids"))
        reply.insert("saved_item_ids", idList(saved));
    if (query.hasQueryItem("links")) {
        if (!query.hasQueryItem("offset") || !query.hasQueryItem("range") || !query.hasQueryItem("page"))
            return FakeHttpReply::status(400);
        reply.insert("links", QJsonArray());
    }
    return jsonReply(reply);
}

QJsonObject FakeFever::itemsReply(const FakeHttpRequest& request) const {
    const QUrlQuery& query = request.query;
    QJsonArray items;
    const auto add = [&items](const Item& item) {
        items.append(QJsonObject{{"id", item.id},
                                 {"feed_id", item.feedId},
                                 {"title", item.title},
                                 {"is_read", item.read ? 1 : 0},
                                 {"is_saved", item.saved ? 1 : 0}});
    };
    if (query.hasQueryItem("with_ids")) {
        QSet<qint64> wanted;
        for (const QString& id : query.queryItemValue("with_ids", QUrl::FullyDecoded).split(u','))
            wanted.insert(id.toLongLong());
        if (wanted.size() > PageSize)
            return {};
        for (const Item& item : m_items)
            if (wanted.contains(item.id))
                add(item);
    } else {
        bool ok = true;
        const qint64 since =
            query.hasQueryItem("since_id") ? query.queryItemValue("since_id").toLongLong(&ok) : 0;
        if (!ok)
            return {};
        for (const Item& item : m_items)
            if (item.id > since && items.size() < PageSize)
                add(item);
    }
    return QJsonObject{{"items", items}, {"total_items", int(m_items.size())}};
}

FakeHttpReply FakeFever::mark(const FakeHttpRequest& request) {
    const QUrlQuery form = request.form();
    const qint64 id = form.queryItemValue("id").toLongLong();
    const QString as = form.queryItemValue("as");
    if (form.queryItemValue("mark") != u"item")
        return FakeHttpReply::status(400);
    for (Item& item : m_items) {
        if (item.id != id)
            continue;
        if (as == u"read" || as == u"unread")
            item.read = as == u"read";
        else if (as == u"saved" || as == u"unsaved")
            item.saved = as == u"saved";
        else
            return FakeHttpReply::status(400);
    }
    return jsonReply(base(true));
}

void FakeFever::addGroup(qint64 id, const QString& title) {
    QMutexLocker guard(&modelMutex());
    m_groups.append({id, title});
}

void FakeFever::addFeed(qint64 id, const QString& title) {
    QMutexLocker guard(&modelMutex());
    m_feeds.append({id, title});
}

void FakeFever::addItem(const Item& item) {
    QMutexLocker guard(&modelMutex());
    m_items.append(item);
}

FakeFever::Item FakeFever::item(qint64 id) const {
    QMutexLocker guard(&modelMutex());
    for (const Item& item : m_items)
        if (item.id == id)
            return item;
    return {};
}

int FakeFever::refreshCount() const {
    QMutexLocker guard(&modelMutex());
    return m_refreshes;
}
