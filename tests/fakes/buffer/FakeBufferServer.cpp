/*
 * Answers four Buffer calls with fixed JSON, a shared 401 reply or an HTML error page. The
 * constructor registers the handlers, and they judge a request by its own content, storing nothing
 * between calls, so calls may come in any order. The token call hands out the same constant that
 * authorized() later looks for.
 */
#include "FakeBufferServer.h"

namespace {
bool authorized(const FakeHttpRequest& request) {
    // The whole value is compared byte for byte, so "bearer buf-token" with a small b is refused.
    return request.header("Authorization") == "Bearer " + FakeBufferServer::AccessToken.toUtf8();
}

const FakeHttpReply Unauthorized = FakeHttpReply::json(R"({"error":"Unauthorized","code":401})", 401);
} // namespace

FakeBufferServer::FakeBufferServer() {
    m_server.route("POST", "/1/oauth2/token.json", [](const FakeHttpRequest& request) {
        const QUrlQuery form = request.form();
        // Full decoding matters for the secret: "fake%2Fclient%2Bsecret" has to become
        // "fake/client+secret" before it is compared.
        const auto value = [&](const char* name) { return form.queryItemValue(name, QUrl::FullyDecoded); };
        // These checks come before the code is read, so a wrong secret with a good code gives 401,
        // not 400.
        if (value("client_id") != ClientId || value("client_secret") != ClientSecret ||
            value("grant_type") != u"authorization_code" ||
            value("redirect_uri") != u"skimlark://buffer/auth")
            return FakeHttpReply::json(R"({"error":"invalid_client"})", 401);
        // Must stand before the GoodCode test, which would turn this code away with 400.
        if (value("code") == u"tokenless")
            return FakeHttpReply::json(R"({"token_type":"bearer"})");
        if (value("code") != GoodCode)
            return FakeHttpReply::json(R"({"error":"invalid_grant","error_description":"Bad code"})", 400);
        return FakeHttpReply::json(QStringLiteral(R"({"access_token":"%1"})").arg(AccessToken).toUtf8());
    });
    m_server.route("GET", "/1/user.json", [](const FakeHttpRequest& request) {
        return authorized(request) ? FakeHttpReply::json(R"({"id":"u1","name":"Sharer"})") : Unauthorized;
    });
    m_server.route("GET", "/1/profiles.json", [](const FakeHttpRequest& request) {
        return authorized(request)
                   ? FakeHttpReply::json(R"([{"id":"p1","service":"one"},{"id":"p2","service":"two"}])")
                   : Unauthorized;
    });
    m_server.route("POST", "/1/updates/create.json", [](const FakeHttpRequest& request) {
        if (!authorized(request))
            return Unauthorized;
        const QString text = request.form().queryItemValue("text", QUrl::FullyDecoded);
        // Only the exact text counts; "reject this" is accepted as an ordinary update.
        if (text == u"reject")
            return FakeHttpReply::json(R"({"success":false,"message":"Update rejected","code":1004})", 400);
        if (text == u"html")
            return FakeHttpReply::text("<html><body>Oops</body></html>", "text/html", 500);
        return FakeHttpReply::json(R"({"success":true,"buffer_count":1,"updates":[{"id":"up1"}]})");
    });
}
