#pragma once

#include "FakeHttpServer.h"

#include <QMutex>
#include <QVariantMap>

// The Pinboard v1 API on loopback. The token exchange takes HTTP Basic authorization; every other
// call must carry auth_token "user:token" (401 otherwise). Posts live in memory, keyed by URL.
// Failures answer 200 with a result code other than "done" ("item not found" for unknown URLs and
// for posts/all with tag "missing"); the URL "http://example.org/500" gets a 500.
class FakePinboardServer {
public:
    static inline const QString Username = QStringLiteral("pinner");
    static inline const QString Password = QStringLiteral("pass:word");
    static inline const QString Token = QStringLiteral("ABC123");
    // Logs in with 200 and no "result".
    static inline const QString TokenlessUser = QStringLiteral("tokenless");

    FakePinboardServer();

    QUrl baseURL() const { return m_server.url(QStringLiteral("/")); }
    FakeHttpServer& server() { return m_server; }
    // A post the server holds, as posts/get lists it.
    void addPost(const QVariantMap& post);

private:
    FakeHttpReply answer(const FakeHttpRequest& request);

    FakeHttpServer m_server;
    QMutex m_mutex;
    QList<QVariantMap> m_posts;
};
