/*
 * Plays a bookmark service from memory: answer() takes the calls of the six registered paths and
 * reads or changes one list of posts, which has an index from URL to list position beside it.
 * Tests reach the same list through the public methods, which take the model lock; answer() and
 * the private helpers take none and count on it being held. Posts are written through store(),
 * which renews hash and meta, and single ones are removed through dropAt(), so list and index stay
 * in step. The order of checks in answer() decides which failure a client sees when several apply.
 */
#include "FakePinboardServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimeZone>

namespace {
const char* const Paths[] = {"/v1/user/api_token/", "/v1/posts/update", "/v1/posts/all",
                             "/v1/posts/get",       "/v1/posts/add",    "/v1/posts/delete"};

FakeHttpReply json(const QVariant& value, int code = 200) {
    return FakeHttpReply::json(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact), code);
}

FakeHttpReply resultCode(const QString& code) {
    return json(QVariantMap{{"result_code", code}});
}

QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// A fixed start instead of the current time, so generated times do not depend on the day of the
// run.
const QDateTime Epoch(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
} // namespace

FakePinboardServer::FakePinboardServer() {
    for (const char* path : Paths)
        handle(
            "GET", QLatin1String(path), [this](const FakeHttpRequest& r) { return answer(r); }, false);
}

// MD5 of the URL's UTF-8 bytes in hex. Nothing else of the post goes in, so an edit keeps the
// hash.
QString FakePinboardServer::hashOf(const QString& href) {
    return md5(href.toUtf8());
}

// The running change number goes in front of the URL before hashing, so meta differs even when a
// post is stored again with equal fields. Values for hash or meta that the caller put in the map
// are overwritten.
void FakePinboardServer::touch(QVariantMap& post) {
    post.insert("hash", hashOf(post.value("href").toString()));
    post.insert("meta", md5(QByteArray::number(++m_changes) + post.value("href").toString().toUtf8()));
}

int FakePinboardServer::indexOf(const QString& href) const {
    return m_index.value(href, -1);
}

// A known URL is replaced in place, which keeps its position and so the index valid. A new one is
// indexed under the size before the append, which is the position it is about to get.
void FakePinboardServer::store(QVariantMap post) {
    touch(post);
    const QString href = post.value("href").toString();
    const int at = indexOf(href);
    if (at >= 0) {
        m_posts[at] = post;
        return;
    }
    m_index.insert(href, int(m_posts.size()));
    m_posts.append(post);
}

// Defaults go in first and the given fields on top. Replacing a post this way resets fields that
// are not given instead of keeping the old ones. The default time adds a minute for each post
// held: with three posts it is 08:03:00.
void FakePinboardServer::addPost(const QVariantMap& post) {
    QMutexLocker lock(&modelMutex());
    QVariantMap full{{"description", ""}, {"extended", ""},
                     {"tags", ""},        {"toread", "yes"},
                     {"shared", "no"},    {"time", Epoch.addSecs(60 * m_posts.size()).toString(Qt::ISODate)}};
    for (auto it = post.cbegin(); it != post.cend(); ++it)
        full.insert(it.key(), it.value());
    store(full);
}

// Merges into a copy and stores that, which also renews meta. The fields should leave "href"
// alone, because store() files the post by it.
bool FakePinboardServer::changePost(const QString& href, const QVariantMap& fields) {
    QMutexLocker lock(&modelMutex());
    const int at = indexOf(href);
    if (at < 0)
        return false;
    QVariantMap post = m_posts.at(at);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        post.insert(it.key(), it.value());
    store(post);
    return true;
}

bool FakePinboardServer::removePost(const QString& href) {
    QMutexLocker lock(&modelMutex());
    const int at = indexOf(href);
    if (at < 0)
        return false;
    dropAt(at);
    return true;
}

// Removal moves the later posts down by one, so the index is rebuilt whole: dropping position 1 of
// four turns 2 and 3 into 1 and 2.
void FakePinboardServer::dropAt(int at) {
    m_posts.removeAt(at);
    m_index.clear();
    for (int i = 0; i < m_posts.size(); ++i)
        m_index.insert(m_posts.at(i).value("href").toString(), i);
}

std::optional<QVariantMap> FakePinboardServer::post(const QString& href) const {
    QMutexLocker lock(&modelMutex());
    const int at = indexOf(href);
    if (at < 0)
        return std::nullopt;
    return m_posts.at(at);
}

QList<QVariantMap> FakePinboardServer::posts() const {
    QMutexLocker lock(&modelMutex());
    return m_posts;
}

int FakePinboardServer::postCount() const {
    QMutexLocker lock(&modelMutex());
    return int(m_posts.size());
}

void FakePinboardServer::clearPosts() {
    QMutexLocker lock(&modelMutex());
    m_posts.clear();
    m_index.clear();
}

// Adds to the posts already held. The seed is part of each URL, so two different seeds do not
// collide, while repeating a seed replaces its own posts. The draws come from one generator in
// sequence; an extra draw changes what follows it.
void FakePinboardServer::seed(int count, quint32 seed) {
    static const char* const Tags[] = {"reading", "qt",     "cooking", "travel", "music",
                                       "science", "design", "history", "tools",  "later"};
    static const char* const Words[] = {"notes", "on",    "the",   "quiet", "art",   "of",   "building",
                                        "small", "tools", "river", "walks", "north", "light"};
    QRandomGenerator random(seed);
    const auto word = [&] { return QString::fromLatin1(Words[random.bounded(int(std::size(Words)))]); };
    QList<QVariantMap> made;
    made.reserve(count);
    for (int i = 0; i < count; ++i) {
        QStringList title{word(), word(), word()};
        title.first()[0] = title.first()[0].toUpper();
        QStringList tags;
        // Draws up to three tags and drops repeats, so three draws with "qt" twice leave two tags.
        for (int t = random.bounded(4); t > 0; --t) {
            const QString tag = QString::fromLatin1(Tags[random.bounded(int(std::size(Tags)))]);
            if (!tags.contains(tag))
                tags.append(tag);
        }
        made.append({{"href", QStringLiteral("http://example.com/%1/%2").arg(seed).arg(i)},
                     {"description", title.join(u' ') + QStringLiteral(" %1").arg(i)},
                     {"extended", QStringLiteral("Why this one: %1 %2 %3.").arg(word(), word(), word())},
                     {"tags", tags.join(u' ')},
                     {"toread", random.bounded(10) == 0 ? "no" : "yes"},
                     {"shared", random.bounded(5) == 0 ? "yes" : "no"},
                     {"time", Epoch.addSecs(qint64(i) * 97).toString(Qt::ISODate)}});
    }
    // The posts are built from locals, so the lock is needed just for storing them.
    QMutexLocker lock(&modelMutex());
    for (const QVariantMap& p : std::as_const(made))
        store(p);
}

void FakePinboardServer::setRefusingAll(bool refusing) {
    QMutexLocker lock(&modelMutex());
    m_refusing = refusing;
}

void FakePinboardServer::setTooManyRequests(int count) {
    QMutexLocker lock(&modelMutex());
    m_tooMany = count;
}

void FakePinboardServer::setListBody(const QByteArray& body) {
    QMutexLocker lock(&modelMutex());
    m_listBody = body;
}

// Calls are counted from the server's creation, not from this call: after two calls of a path, nth
// 3 hits the next one. The count moves on, so the reply is given once.
void FakePinboardServer::failCall(const QString& path, int nth, const FakeHttpReply& reply) {
    QMutexLocker lock(&modelMutex());
    m_failedCalls.insert({path, nth}, reply);
}

// An Authorization header is refused even beside a valid token, so a client that sends its
// password past the token exchange is noticed.
std::optional<FakeHttpReply> FakePinboardServer::refuse(const FakeHttpRequest& request) const {
    if (m_refusing ||
        request.query.queryItemValue("auth_token", QUrl::FullyDecoded) != Username + u':' + Token ||
        request.hasHeader("Authorization"))
        return FakeHttpReply::status(401, "401 Forbidden");
    return std::nullopt;
}

// Counting comes first, so calls that end in an error also count towards nth. A planned failure
// returns before m_tooMany is touched and uses up none of the 429 replies.
FakeHttpReply FakePinboardServer::answer(const FakeHttpRequest& request) {
    const int call = ++m_calls[request.path];
    if (const auto failed = m_failedCalls.constFind({request.path, call}); failed != m_failedCalls.cend())
        return *failed;
    if (m_tooMany > 0) {
        --m_tooMany;
        return FakeHttpReply::status(429, "Too Many Requests");
    }
    const auto q = [&](const char* name) { return request.query.queryItemValue(name, QUrl::FullyDecoded); };
    if (q("format") != u"json")
        return FakeHttpReply::status(400, "format=json expected");
    if (request.path == u"/v1/user/api_token/") {
        // Compares the whole encoded value, so the colon inside the password needs no splitting.
        const QByteArray basic =
            "Basic " + QStringLiteral("%1:%2").arg(Username, Password).toUtf8().toBase64();
        if (!m_refusing && request.header("Authorization") == basic)
            return json(QVariantMap{{"result", Token}});
        if (request.header("Authorization") == "Basic " + (TokenlessUser + ":x").toUtf8().toBase64())
            return json(QVariantMap{{"status", "ok"}});
        return FakeHttpReply::status(401, "401 Forbidden");
    }
    // Checked after the token exchange, because that call carries the very Authorization header
    // that refuse() rejects.
    if (auto refused = refuse(request))
        return *refused;

    const QString url = q("url");
    if (url == u"http://example.org/500")
        return FakeHttpReply::status(500, "Internal Server Error");
    const int found = indexOf(url);
    if (request.path == u"/v1/posts/update")
        return json(QVariantMap{{"update_time", "2026-12-01T10:00:00Z"}});
    if (request.path == u"/v1/posts/all") {
        // Tests for null, not empty: a body that is empty but not null is still sent, and a null
        // one brings the list back.
        if (!m_listBody.isNull())
            return FakeHttpReply::json(m_listBody);
        if (q("tag") == u"missing")
            return resultCode("item not found");
        return json(QVariantList(m_posts.cbegin(), m_posts.cend()));
    }
    if (request.path == u"/v1/posts/get") {
        if (found < 0)
            return resultCode("item not found");
        return json(QVariantMap{{"date", "2026-12-01T10:00:00Z"},
                                {"user", Username},
                                {"posts", QVariantList{m_posts.at(found)}}});
    }
    if (request.path == u"/v1/posts/add") {
        if (url.isEmpty())
            return resultCode("missing url");
        // Parameters left out become empty strings, so an add replaces the whole post and merges
        // nothing from the old one.
        QVariantMap post{{"href", url},       {"description", q("description")}, {"extended", q("extended")},
                         {"tags", q("tags")}, {"shared", q("shared")},           {"toread", q("toread")}};
        // As the service: a replaced post keeps its time.
        post.insert("time", found >= 0 ? m_posts.at(found).value("time")
                                       : QVariant(Epoch.addSecs(60 * m_posts.size()).toString(Qt::ISODate)));
        store(post);
        return resultCode("done");
    }
    // posts/delete
    if (found < 0)
        return resultCode("item not found");
    dropAt(found);
    return resultCode("done");
}
