#include "FakePocketServer.h"

#include <QJsonDocument>

namespace {
FakeHttpReply json(const QVariant& value) {
    return FakeHttpReply::json(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

FakeHttpReply refused(int code, const QByteArray& message) {
    return FakeHttpReply::status(code, code == 401 ? "401 Unauthorized" : "Forbidden")
        .withHeader("X-Error", message);
}
} // namespace

FakePocketServer::FakePocketServer() {
    for (const char* path : {"/v3/oauth/request", "/v3/oauth/authorize", "/v3/get", "/v3/send", "/v3/add"})
        m_server.route("POST", QLatin1String(path), [this](const FakeHttpRequest& r) { return answer(r); });
}

QVariantMap FakePocketServer::body(const FakeHttpRequest& request) {
    return QJsonDocument::fromJson(request.body).toVariant().toMap();
}

void FakePocketServer::setAuthorizeWithoutToken(bool on) {
    QMutexLocker lock(&m_mutex);
    m_withoutToken = on;
}

FakeHttpReply FakePocketServer::answer(const FakeHttpRequest& request) {
    const QVariantMap p = body(request);
    if (!request.header("Content-Type").startsWith("application/json"))
        return refused(400, "Expected a JSON body");
    if (p.value("consumer_key").toString() != ConsumerKey)
        return refused(403, "Invalid consumer key.");
    if (request.path == u"/v3/oauth/request") {
        if (request.header("X-Accept") != "application/json" || p.value("redirect_uri").toString().isEmpty())
            return refused(400, "Missing redirect url.");
        return json(QVariantMap{{"code", RequestToken}});
    }
    if (request.path == u"/v3/oauth/authorize") {
        if (p.value("code").toString() != RequestToken)
            return refused(403, "User rejected code.");
        QMutexLocker lock(&m_mutex);
        if (m_withoutToken)
            return json(QVariantMap{{"username", Username}});
        return json(QVariantMap{{"access_token", AccessToken}, {"username", Username}});
    }
    if (p.value("access_token").toString() != AccessToken)
        return refused(401, "Invalid access token.");
    if (request.path == u"/v3/get") {
        if (p.value("tag").toString() == u"xerror")
            return json(QVariantMap{{"status", 2}}).withHeader("X-Error", "Something went wrong.");
        return json(
            QVariantMap{{"status", 1},
                        {"list", QVariantMap{{"229279689", QVariantMap{{"item_id", "229279689"},
                                                                       {"resolved_title", "Pocket item"},
                                                                       {"favorite", "0"}}}}}});
    }
    if (request.path == u"/v3/add")
        return json(QVariantMap{{"item", QVariantMap{{"item_id", "1"}, {"normal_url", p.value("url")}}},
                                {"status", 1}});
    // send
    const QVariantList actions = p.value("actions").toList();
    if (actions.size() == 1 && actions.first().toMap().value("item_id").toString() == u"666")
        return json(QVariantMap{{"status", 0}, {"action_results", QVariantList{false}}})
            .withHeader("X-Error", "Invalid item.");
    return json(QVariantMap{{"status", 1}, {"action_results", QVariantList{true}}});
}
