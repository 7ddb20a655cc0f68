#include "FakeInstapaperServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace {
const char* const Paths[] = {
    "oauth/access_token", "account/verify_credentials",
    "bookmarks/list",     "bookmarks/update_read_progress",
    "bookmarks/add",      "bookmarks/delete",
    "bookmarks/star",     "bookmarks/unstar",
    "bookmarks/archive",  "bookmarks/unarchive",
    "bookmarks/move",     "bookmarks/get_text",
    "folders/list",       "folders/add",
    "folders/delete",     "folders/set_order",
};

FakeHttpReply qline(const QByteArray& body, int code = 200) {
    return FakeHttpReply::text(body, "text/plain; charset=utf-8", code);
}

QString formDecoded(QByteArray text) {
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

void addFormPairs(QMap<QString, QString>& into, const QByteArray& text) {
    for (const QByteArray& pair : text.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            into.insert(formDecoded(pair), QString());
        else
            into.insert(formDecoded(pair.left(eq)), formDecoded(pair.mid(eq + 1)));
    }
}
} // namespace

FakeInstapaperServer::FakeInstapaperServer() {
    for (const char* path : Paths)
        m_server.route("POST", QStringLiteral("/api/1/") + QLatin1String(path),
                       [this](const FakeHttpRequest& r) { return answer(r); });
}

int FakeInstapaperServer::refusedSignatures() const {
    QMutexLocker lock(&m_mutex);
    return m_refused;
}

QByteArray FakeInstapaperServer::encode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
            u == '.' || u == '_' || u == '~') {
            out += char(u);
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

QMap<QString, QString> FakeInstapaperServer::parseAuthorization(const QByteArray& header) {
    QMap<QString, QString> items;
    if (!header.startsWith("OAuth "))
        return items;
    for (QByteArray item : header.mid(6).split(',')) {
        item = item.trimmed();
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            continue;
        QByteArray value = item.mid(eq + 1);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        items.insert(QString::fromLatin1(item.left(eq)),
                     QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return items;
}

QMap<QString, QString> FakeInstapaperServer::requestParameters(const FakeHttpRequest& request) {
    QMap<QString, QString> parameters;
    addFormPairs(parameters, request.rawQuery.toUtf8());
    const QByteArray type = request.header("Content-Type");
    if (type.startsWith("application/x-www-form-urlencoded")) {
        addFormPairs(parameters, request.body);
    } else if (type.startsWith("application/json")) {
        const QJsonObject object = QJsonDocument::fromJson(request.body).object();
        for (auto it = object.begin(); it != object.end(); ++it)
            parameters.insert(it.key(), it.value().toVariant().toString());
    }
    QMap<QString, QString> oauth = parseAuthorization(request.header("Authorization"));
    oauth.remove(QStringLiteral("realm"));
    oauth.remove(QStringLiteral("oauth_signature"));
    for (auto it = oauth.cbegin(); it != oauth.cend(); ++it)
        parameters.insert(it.key(), it.value());
    return parameters;
}

QString FakeInstapaperServer::expectedSignature(const FakeHttpRequest& request,
                                                const QString& tokenSecret) const {
    const QMap<QString, QString> parameters = requestParameters(request);
    QList<QPair<QByteArray, QByteArray>> pairs;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        pairs.append({encode(it.key()), encode(it.value())});
    std::sort(pairs.begin(), pairs.end());
    QByteArrayList items;
    for (const auto& [k, v] : pairs)
        items << k + '=' + v;
    const QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(request.path);
    const QByteArray base =
        request.method.toUpper() + '&' + encode(url) + '&' + encode(QString::fromLatin1(items.join('&')));
    const QByteArray key = encode(ConsumerSecret) + '&' + encode(tokenSecret);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(base, key, QCryptographicHash::Sha1).toBase64());
}

bool FakeInstapaperServer::signatureIsValid(const FakeHttpRequest& request, QString* token) const {
    const QMap<QString, QString> oauth = parseAuthorization(request.header("Authorization"));
    if (oauth.value(QStringLiteral("oauth_consumer_key")) != ConsumerKey ||
        oauth.value(QStringLiteral("oauth_signature_method")) != u"HMAC-SHA1" ||
        oauth.value(QStringLiteral("oauth_nonce")).isEmpty() ||
        oauth.value(QStringLiteral("oauth_timestamp")).isEmpty())
        return false;
    *token = oauth.value(QStringLiteral("oauth_token"));
    QString tokenSecret;
    if (!token->isEmpty()) {
        if (*token != tokenFor(Username))
            return false;
        tokenSecret = tokenSecretFor(Username);
    }
    return oauth.value(QStringLiteral("oauth_signature")) == expectedSignature(request, tokenSecret);
}

FakeHttpReply FakeInstapaperServer::answer(const FakeHttpRequest& request) {
    QString token;
    if (!signatureIsValid(request, &token)) {
        QMutexLocker lock(&m_mutex);
        ++m_refused;
        return qline("type=error&error_code=401&message=Invalid+signature", 401);
    }
    const QMap<QString, QString> p = requestParameters(request);
    const QString call = request.path.mid(QStringLiteral("/api/1/").size());
    if (call == u"oauth/access_token") {
        const QString user = p.value(QStringLiteral("x_auth_username"));
        if (p.value(QStringLiteral("x_auth_mode")) != u"client_auth")
            return qline("type=error&error_code=400&message=Missing+x_auth_mode", 400);
        if (user == u"half")
            return qline("oauth_token=half-token");
        if (user != Username || p.value(QStringLiteral("x_auth_password")) != Password)
            return qline("type=error&error_code=401&message=Invalid+xAuth+credentials.", 401);
        return qline("oauth_token=" + encode(tokenFor(user)) +
                     "&oauth_token_secret=" + encode(tokenSecretFor(user)));
    }
    if (token.isEmpty())
        return qline("type=error&error_code=403&message=Not+logged+in", 403);

    const QString bookmark = p.value(QStringLiteral("bookmark_id"));
    const QString folder = p.value(QStringLiteral("folder_id"));
    if (bookmark == u"666" || folder == u"broken")
        return qline("type=error&error_code=1241&message=Invalid+or+missing+bookmark_id\n"
                     "type=bookmark&bookmark_id=1\n");
    if (bookmark == u"1500")
        return qline("type=error&error_code=1500&message=Encountered+an+unexpected+error.", 500);
    if (call == u"account/verify_credentials")
        return qline("type=user&user_id=54321&username=reader%40example.org\n");
    if (call == u"bookmarks/get_text")
        return FakeHttpReply::text("<html><body><p>Caf\xc3\xa9 &amp; text</p></body></html>",
                                   "text/html; charset=utf-8");
    if (call == u"bookmarks/list") {
        QByteArray body =
            "type=meta\ntype=user&user_id=54321&username=reader%40example.org\n"
            "type=bookmark&bookmark_id=1&title=First+one&url=http%3A%2F%2Fexample.org%2F1&progress=0.5\n"
            "type=bookmark&bookmark_id=2&title=Second&url=http%3A%2F%2Fexample.org%2F2\n";
        if (folder == u"mixed")
            body += "type=error&error_code=1&message=Later+records+do+not+count\n";
        return qline(body);
    }
    if (call.startsWith(u"folders/"))
        return qline("type=folder&folder_id=10&title=Work&position=1\ntype=folder&folder_id=20&title=Home&"
                     "position=2\n");
    return qline("type=bookmark&bookmark_id=" + encode(bookmark.isEmpty() ? QStringLiteral("99") : bookmark) +
                 "&title=Saved\n");
}
