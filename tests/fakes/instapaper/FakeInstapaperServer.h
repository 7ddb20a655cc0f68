#pragma once

#include "FakeHttpServer.h"

#include <QMap>
#include <QMutex>

// The Instapaper API on loopback. Every request must carry a valid OAuth 1.0a HMAC-SHA1
// signature (checked here with code of our own); a bad one gets 401. Answers are qline records.
//
// Bookmark id "666" and folder id "broken" answer 200 with an error record first. The user
// "half" logs in with an answer that lacks the token secret; a wrong password gets 401.
class FakeInstapaperServer {
public:
    static inline const QString ConsumerKey = QStringLiteral("fake-consumer-key");
    static inline const QString ConsumerSecret = QStringLiteral("fake consumer/secret");
    static inline const QString Username = QStringLiteral("reader@example.org");
    static inline const QString Password = QStringLiteral("p&ss w=rd");

    FakeInstapaperServer();

    QUrl baseURL() const { return m_server.url(QStringLiteral("/")); }
    FakeHttpServer& server() { return m_server; }

    // A token pair the server accepts, as a login of `Username` hands it out.
    static QString tokenFor(const QString& username) { return QStringLiteral("token-") + username; }
    static QString tokenSecretFor(const QString& username) { return QStringLiteral("secret+") + username; }

    // `OAuth realm="r", a="b"` as name to decoded value.
    static QMap<QString, QString> parseAuthorization(const QByteArray& header);
    // All parameters of a request: query, form or JSON body, and the OAuth header ones (not
    // realm and signature), decoded.
    static QMap<QString, QString> requestParameters(const FakeHttpRequest& request);
    // RFC 5849 section 3.6 encoding.
    static QByteArray encode(const QString& text);
    // Base64 of the HMAC-SHA1 of the request's signature base string, as the server computes it.
    QString expectedSignature(const FakeHttpRequest& request, const QString& tokenSecret) const;

    // The signatures the server refused, oldest first.
    int refusedSignatures() const;

private:
    FakeHttpReply answer(const FakeHttpRequest& request);
    bool signatureIsValid(const FakeHttpRequest& request, QString* token) const;

    FakeHttpServer m_server;
    mutable QMutex m_mutex;
    int m_refused = 0;
};
