#include "FakeFeedly.h"

#include <QJsonArray>

namespace {

FakeHttpReply unauthorized() {
    return FakeService::jsonReply(
        QJsonObject{{"errorCode", 401}, {"errorId", "ap3int-sv2.2026"}, {"errorMessage", "token expired"}},
        401);
}

FakeHttpReply badRequest(const QString& message) {
    return FakeService::jsonReply(QJsonObject{{"errorCode", 400}, {"errorMessage", message}}, 400);
}

FakeHttpReply empty() {
    return FakeHttpReply::status(200, {}, {});
}

// The raw path's segments after the prefix, each decoded: "/v3/tags/a%2Fb/c" -> ["a/b", "c"].
QStringList segmentsAfter(const FakeHttpRequest& request, const QString& prefix) {
    if (!request.rawPath.startsWith(prefix))
        return {};
    QStringList out;
    for (const QString& raw : request.rawPath.mid(prefix.size()).split(u'/'))
        out << QUrl::fromPercentEncoding(raw.toLatin1());
    return out;
}

QStringList strings(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& v : value.toArray())
        out << v.toString();
    return out;
}

} // namespace

FakeFeedly::FakeFeedly(const QString& clientId, const QString& clientSecret, const QString& redirectUri)
    : m_clientId(clientId), m_clientSecret(clientSecret), m_redirectUri(redirectUri) {
    handle(
        "POST", "/v3/auth/token", [this](const FakeHttpRequest& request) { return token(request); }, false);
    handle("GET", "/v3/profile", [this](const FakeHttpRequest&) {
        return jsonReply(QJsonObject{{"id", UserId}, {"email", "reader@example.com"}, {"client", "skimlark"}})
            .withDelay(m_profileDelay);
    });
    handle("GET", "/v3/categories", [this](const FakeHttpRequest&) {
        QJsonArray list;
        for (auto it = m_categories.cbegin(); it != m_categories.cend(); ++it)
            list.append(QJsonObject{{"id", it.key()}, {"label", it.value()}});
        return jsonReply(list);
    });
    handle("POST", "/v3/categories/*", [this](const FakeHttpRequest& request) {
        const QStringList segments = segmentsAfter(request, "/v3/categories/");
        const QString label = jsonBody(request).value("label").toString();
        if (segments.size() != 1 || !m_categories.contains(segments[0]) || label.isEmpty())
            return badRequest("unknown category");
        m_categories[segments[0]] = label;
        return empty();
    });
    handle("*", "/v3/subscriptions",
           [this](const FakeHttpRequest& request) { return subscriptionsCall(request); });
    handle("DELETE", "/v3/subscriptions/*", [this](const FakeHttpRequest& request) {
        const QStringList segments = segmentsAfter(request, "/v3/subscriptions/");
        if (segments.size() != 1 ||
            !m_subscriptions.removeIf([&](const Subscription& s) { return s.id == segments[0]; }))
            return badRequest("unknown subscription");
        return jsonReply(QJsonObject{});
    });
    handle("GET", "/v3/streams/ids", [this](const FakeHttpRequest& request) { return streamIds(request); });
    handle("POST", "/v3/entries/.mget", [this](const FakeHttpRequest& request) {
        QJsonArray list;
        for (const QString& id : strings(jsonBody(request).value("ids")))
            for (const Entry& e : m_entries)
                if (e.id == id)
                    list.append(QJsonObject{{"id", e.id}, {"unread", !e.read}});
        return jsonReply(list);
    });
    handle("POST", "/v3/markers", [this](const FakeHttpRequest& request) {
        const QJsonObject body = jsonBody(request);
        const QString action = body.value("action").toString();
        if (body.value("type") != "entries" || (action != u"markAsRead" && action != u"keepUnread"))
            return badRequest("bad marker");
        const QStringList ids = strings(body.value("entryIds"));
        for (Entry& e : m_entries)
            if (ids.contains(e.id))
                e.read = action == u"markAsRead";
        return empty();
    });
    handle("*", "/v3/tags/*", [this](const FakeHttpRequest& request) { return tags(request); });
}

std::optional<FakeHttpReply> FakeFeedly::refuse(const FakeHttpRequest& request) const {
    const QByteArray header = request.header("Authorization");
    const auto found = m_tokens.constFind(QString::fromLatin1(header.mid(6)));
    if (!header.startsWith("OAuth ") || found == m_tokens.cend() || *found <= QDateTime::currentDateTimeUtc())
        return unauthorized().withDelay(request.path == u"/v3/profile" ? m_profileDelay : 0);
    return std::nullopt;
}

QString FakeFeedly::grant(qint64 expiresIn) {
    const QString token = QStringLiteral("access-%1").arg(m_next++);
    m_tokens.insert(token, QDateTime::currentDateTimeUtc().addSecs(expiresIn));
    return token;
}

FakeHttpReply FakeFeedly::token(const FakeHttpRequest& request) {
    const QUrlQuery form = request.form();
    const auto value = [&form](const char* name) { return form.queryItemValue(name, QUrl::FullyDecoded); };
    if (value("client_id") != m_clientId || value("client_secret") != m_clientSecret)
        return badRequest("invalid client");
    if (value("grant_type") == u"authorization_code") {
        if (!m_codes.remove(value("code")) || value("redirect_uri") != m_redirectUri)
            return badRequest("invalid code");
        ++m_grants;
        return jsonReply(QJsonObject{{"access_token", grant(m_lifetime)},
                                     {"refresh_token", RefreshToken},
                                     {"expires_in", m_lifetime},
                                     {"id", UserId},
                                     {"token_type", "Bearer"}});
    }
    if (value("grant_type") == u"refresh_token") {
        if (!m_refreshAllowed || value("refresh_token") != RefreshToken)
            return badRequest("invalid refresh token");
        ++m_grants;
        return jsonReply(
            QJsonObject{{"access_token", grant(m_lifetime)}, {"expires_in", m_lifetime}, {"id", UserId}});
    }
    return badRequest("unsupported grant");
}

FakeHttpReply FakeFeedly::streamIds(const FakeHttpRequest& request) const {
    const QString stream = request.query.queryItemValue("streamId", QUrl::FullyDecoded);
    const int count = request.query.queryItemValue("count").toInt();
    const qint64 newerThan = request.query.queryItemValue("newerThan").toLongLong();
    const bool unreadOnly = request.query.queryItemValue("unreadOnly") == u"true";
    const QString user = QStringLiteral("user/%1/").arg(UserId);
    if (!stream.startsWith(user) || count <= 0)
        return badRequest("invalid stream id");
    const QString kind = stream.mid(user.size());
    QJsonArray ids;
    for (const Entry& e : m_entries) {
        bool wanted = false;
        if (kind == u"category/global.all")
            wanted = !unreadOnly || !e.read;
        else if (kind == u"tag/global.saved")
            wanted = e.saved;
        else if (kind == u"tag/global.read")
            wanted = e.read && e.readAtMs > newerThan;
        else
            return badRequest("invalid stream id");
        if (wanted && ids.size() < count)
            ids.append(e.id);
    }
    return jsonReply(QJsonObject{{"ids", ids}});
}

FakeHttpReply FakeFeedly::tags(const FakeHttpRequest& request) {
    const QStringList segments = segmentsAfter(request, "/v3/tags/");
    if (segments.isEmpty() || segments[0] != QStringLiteral("user/%1/tag/global.saved").arg(UserId))
        return badRequest("unknown tag");
    QStringList ids;
    if (request.method == "PUT" && segments.size() == 1)
        ids = strings(jsonBody(request).value("entryIds"));
    else if (request.method == "DELETE" && segments.size() == 2)
        ids = segments[1].split(u',');
    else
        return badRequest("bad tag call");
    for (Entry& e : m_entries)
        if (ids.contains(e.id))
            e.saved = request.method == "PUT";
    return empty();
}

FakeHttpReply FakeFeedly::subscriptionsCall(const FakeHttpRequest& request) {
    if (request.method == "GET") {
        QJsonArray list;
        for (const Subscription& s : m_subscriptions) {
            QJsonArray categories;
            for (const auto& [id, label] : s.categories)
                categories.append(QJsonObject{{"id", id}, {"label", label}});
            list.append(QJsonObject{{"id", s.id}, {"title", s.title}, {"categories", categories}});
        }
        return jsonReply(list);
    }
    if (request.method != "POST")
        return FakeHttpReply::status(405);
    const QJsonObject body = jsonBody(request);
    const QString id = body.value("id").toString();
    if (!id.startsWith(u"feed/"))
        return badRequest("invalid feed id");
    Subscription s{id, body.value("title").toString(id.mid(5)), {}};
    for (const QJsonValue& c : body.value("categories").toArray())
        s.categories.append({c.toObject().value("id").toString(), c.toObject().value("label").toString()});
    m_subscriptions.removeIf([&](const Subscription& old) { return old.id == id; });
    m_subscriptions.append(s);
    return jsonReply(QJsonArray{QJsonObject{{"id", id}}});
}

QString FakeFeedly::issueAuthCode() {
    QMutexLocker guard(&modelMutex());
    const QString code = QStringLiteral("code-%1").arg(m_next++);
    m_codes.insert(code);
    return code;
}

QString FakeFeedly::issueAccessToken(qint64 expiresIn) {
    QMutexLocker guard(&modelMutex());
    return grant(expiresIn);
}

void FakeFeedly::expireAccessTokens() {
    QMutexLocker guard(&modelMutex());
    for (auto it = m_tokens.begin(); it != m_tokens.end(); ++it)
        it.value() = QDateTime::currentDateTimeUtc().addSecs(-1);
}

void FakeFeedly::setTokenLifetime(qint64 seconds) {
    QMutexLocker guard(&modelMutex());
    m_lifetime = seconds;
}

void FakeFeedly::setProfileDelay(int ms) {
    QMutexLocker guard(&modelMutex());
    m_profileDelay = ms;
}

void FakeFeedly::setRefreshAllowed(bool allowed) {
    QMutexLocker guard(&modelMutex());
    m_refreshAllowed = allowed;
}

int FakeFeedly::tokenGrants() const {
    QMutexLocker guard(&modelMutex());
    return m_grants;
}

void FakeFeedly::addEntry(const Entry& entry) {
    QMutexLocker guard(&modelMutex());
    m_entries.append(entry);
}

void FakeFeedly::addCategory(const QString& id, const QString& label) {
    QMutexLocker guard(&modelMutex());
    m_categories.insert(id, label);
}

void FakeFeedly::addSubscription(const Subscription& subscription) {
    QMutexLocker guard(&modelMutex());
    m_subscriptions.append(subscription);
}

FakeFeedly::Entry FakeFeedly::entry(const QString& id) const {
    QMutexLocker guard(&modelMutex());
    for (const Entry& e : m_entries)
        if (e.id == id)
            return e;
    return {};
}

QMap<QString, QString> FakeFeedly::categories() const {
    QMutexLocker guard(&modelMutex());
    return m_categories;
}

QList<FakeFeedly::Subscription> FakeFeedly::subscriptions() const {
    QMutexLocker guard(&modelMutex());
    return m_subscriptions;
}
