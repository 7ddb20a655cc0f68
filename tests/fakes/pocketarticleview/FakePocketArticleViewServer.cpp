#include "FakePocketArticleViewServer.h"

FakePocketArticleViewServer::FakePocketArticleViewServer() {
    m_server.route("POST", "/v3beta/text", [](const FakeHttpRequest& request) {
        const QUrlQuery form = request.form();
        if (form.queryItemValue("apikey") != APIKey)
            return FakeHttpReply::status(403, "Forbidden");
        const QString url = form.queryItemValue("url", QUrl::FullyDecoded);
        if (url == u"http://example.org/gone")
            return FakeHttpReply::json(R"({"error":"not found"})", 404);
        return FakeHttpReply::json(
            QStringLiteral(R"({"title":"Viewed","article":"<div>Text</div>","resolvedUrl":"%1"})")
                .arg(url)
                .toUtf8());
    });
}
