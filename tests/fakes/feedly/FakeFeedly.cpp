/*
 * Plays the Feedly service from memory, from OAuth sign-in to read and saved marks. A client gets
 * a code, swaps it for a token in token(), lists ids page by page through streamIds() and fetches
 * the contents through entriesById(). Calls that a test may count, fail or follow with token
 * expiry are named by a Route, and run() wraps their handlers. m_entries keeps the order of
 * arrival and m_entryIndex maps an id to its position there, so the two must change together.
 * Methods that set or read the model lock modelMutex(); helpers such as grant() and findEntry()
 * expect it to be held.
 */
#include "FakeFeedly.h"

#include <QJsonArray>
#include <algorithm>
#include <QRandomGenerator>

namespace {

// Upper limit for one page of ids, whatever count the request names.
constexpr int MaxIds = 10000;

// The answer is the same for a missing, an unknown and an expired token.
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

// Sent where the client expects an array. The id streams answer with an object anyway, so there it
// goes under "ids" instead.
const QJsonObject NotAList{{"errorCode", 0}, {"note", "not a list"}};

// The raw path's segments after the prefix, each decoded: "/v3/tags/a%2Fb/c" -> ["a/b", "c"].
QStringList segmentsAfter(const FakeHttpRequest& request, const QString& prefix) {
    // Works on the raw path because Feedly ids contain slashes: in the decoded path, "a%2Fb" could
    // not be told from two segments. Another prefix gives an empty list, which callers must test
    // before they use segment 0.
    if (!request.rawPath.startsWith(prefix))
        return {};
    QStringList out;
    // Splitting has to come before decoding. Nothing after the prefix still yields one segment, an
    // empty one.
    for (const QString& raw : request.rawPath.mid(prefix.size()).split(u'/'))
        out << QUrl::fromPercentEncoding(raw.toLatin1());
    return out;
}

// The id list a streams/ids call asks for; none for a stream the fake does not know.
std::optional<FakeFeedly::Route> idsRoute(const FakeHttpRequest& request) {
    const QString stream = request.query.queryItemValue("streamId", QUrl::FullyDecoded);
    const QString user = QStringLiteral("user/%1/").arg(FakeFeedly::UserId);
    // A stream of another user leaves kind empty and so matches nothing below. For the fake's own
    // user, "user/<id>/tag/global.saved" is cut to "tag/global.saved".
    const QString kind = stream.startsWith(user) ? stream.mid(user.size()) : QString();
    if (kind == u"category/global.all")
        return FakeFeedly::Route::UnreadIds;
    if (kind == u"tag/global.saved")
        return FakeFeedly::Route::StarredIds;
    if (kind == u"tag/global.read")
        return FakeFeedly::Route::ReadIds;
    return std::nullopt;
}

// The method and path (as registered) a route is served on.
QPair<QByteArray, QString> callOf(FakeFeedly::Route route) {
    using Route = FakeFeedly::Route;
    switch (route) {
    case Route::Categories:
        return {"GET", QStringLiteral("/v3/categories")};
    case Route::Subscriptions:
        return {"GET", QStringLiteral("/v3/subscriptions")};
    case Route::UnreadIds:
    case Route::StarredIds:
    case Route::ReadIds:
        return {"GET", QStringLiteral("/v3/streams/ids")};
    case Route::Entries:
        return {"POST", QStringLiteral("/v3/entries/.mget")};
    case Route::Markers:
        return {"POST", QStringLiteral("/v3/markers")};
    case Route::SavedTag:
        return {"*", QStringLiteral("/v3/tags/*")};
    }
    return {};
}

// Whether the request is a call of the route.
bool isCallOf(FakeFeedly::Route route, const FakeHttpRequest& request) {
    const auto [method, path] = callOf(route);
    if (method != "*" && method != request.method)
        return false;
    // Only the star is cut off, so the slash stays part of the prefix: "/v3/tags/x" matches,
    // "/v3/tags" does not.
    if (path.endsWith(u"/*") ? !request.path.startsWith(path.chopped(1)) : request.path != path)
        return false;
    // An unknown stream gives an empty optional, which equals no route.
    return path != u"/v3/streams/ids" || idsRoute(request) == route;
}

// Anything but an array gives an empty list, and an element that is not a string becomes an empty
// one, which callers then look up like any other id.
QStringList strings(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& v : value.toArray())
        out << v.toString();
    return out;
}

QString savedTag() {
    return QStringLiteral("user/%1/tag/global.saved").arg(FakeFeedly::UserId);
}

} // namespace

FakeFeedly::FakeFeedly(const QString& clientId, const QString& clientSecret, const QString& redirectUri)
    : m_clientId(clientId), m_clientSecret(clientSecret), m_redirectUri(redirectUri) {
    // Handlers registered with a final false look after credentials themselves, through run() or
    // refuse(). The two sign-in calls need none, as the client has no token yet.
    handle(
        "POST", "/v3/auth/token", [this](const FakeHttpRequest& request) { return token(request); }, false);
    handle(
        "GET", "/v3/auth/auth", [this](const FakeHttpRequest& request) { return authorizationPage(request); },
        false);
    // refuse() applies the same delay on this path, so a refused profile call is as slow as a
    // successful one.
    handle("GET", "/v3/profile", [this](const FakeHttpRequest&) {
        return jsonReply(QJsonObject{{"id", UserId}, {"email", "reader@example.com"}, {"client", "skimlark"}})
            .withDelay(m_profileDelay);
    });
    route(Route::Categories, "GET", "/v3/categories", [this](const FakeHttpRequest&) {
        if (m_nonList.contains(Route::Categories))
            return jsonReply(NotAList);
        QJsonArray list;
        for (auto it = m_categories.cbegin(); it != m_categories.cend(); ++it)
            list.append(QJsonObject{{"id", it.key()}, {"label", it.value()}});
        return jsonReply(list);
    });
    handle("POST", "/v3/categories/*", [this](const FakeHttpRequest& request) {
        const QStringList segments = segmentsAfter(request, "/v3/categories/");
        const QString label = jsonBody(request).value("label").toString();
        // This call only renames: the category must exist, and an empty or missing label is
        // refused. The size test comes first because segments may be empty.
        if (segments.size() != 1 || !m_categories.contains(segments[0]) || label.isEmpty())
            return badRequest("unknown category");
        m_categories[segments[0]] = label;
        return empty();
    });
    handle(
        "*", "/v3/subscriptions",
        [this](const FakeHttpRequest& request) {
            // Only GET goes through run() as Route::Subscriptions. A change to a subscription
            // therefore does not use up an expiry that waits for the listing.
            if (request.method != "GET")
                return subscriptionsCall(request);
            return run(Route::Subscriptions, request, [this, &request] { return subscriptionsCall(request); });
        },
        false);
    handle("DELETE", "/v3/subscriptions/*", [this](const FakeHttpRequest& request) {
        const QStringList segments = segmentsAfter(request, "/v3/subscriptions/");
        // removeIf returns the number removed, so an id that is not there gives 0 and the 400.
        if (segments.size() != 1 ||
            !m_subscriptions.removeIf([&](const Subscription& s) { return s.id == segments[0]; }))
            return badRequest("unknown subscription");
        return jsonReply(QJsonObject{});
    });
    // Not registered through route(), because which Route it is depends on the streamId of each
    // request.
    handle(
        "GET", "/v3/streams/ids", [this](const FakeHttpRequest& request) { return streamIds(request); }, false);
    route(Route::Entries, "POST", "/v3/entries/.mget",
          [this](const FakeHttpRequest& request) { return entriesById(request); });
    route(Route::Markers, "POST", "/v3/markers", [this](const FakeHttpRequest& request) {
        const QJsonObject body = jsonBody(request);
        const QString action = body.value("action").toString();
        if (body.value("type") != "entries" || (action != u"markAsRead" && action != u"keepUnread"))
            return badRequest("bad marker");
        const bool read = action == u"markAsRead";
        // Ids the fake does not hold are passed over without an error. The time set here is what
        // the read stream compares with newerThan; keepUnread puts it back to 0.
        for (const QString& id : strings(body.value("entryIds")))
            if (Entry* e = findEntry(id)) {
                e->read = read;
                e->readAtMs = read ? QDateTime::currentMSecsSinceEpoch() : 0;
            }
        return empty();
    });
    route(Route::SavedTag, "*", "/v3/tags/*", [this](const FakeHttpRequest& request) { return tags(request); });
}

void FakeFeedly::route(Route which, const QByteArray& method, const QString& path, Handler handler) {
    // The outer lambda copies the handler because it is kept for later requests. The inner one may
    // hold references, as run() calls it before returning.
    handle(
        method, path,
        [this, which, handler](const FakeHttpRequest& request) {
            return run(which, request, [&] { return handler(request); });
        },
        false);
}

// Under the model lock: counts the call down for the expiries waiting on the route, checks the
// credentials, and expires the tokens after the call when one came due.
FakeHttpReply FakeFeedly::run(Route which, const FakeHttpRequest& request,
                              const std::function<FakeHttpReply()>& answer) {
    // The expiry is noted first and carried out after the answer, so the call that triggers it
    // still succeeds with its token and the next one is refused.
    bool expire = false;
    // The index moves on only when nothing was removed, since removal slides the next item into
    // place i. The route is compared first, so calls of other routes leave the count alone. A
    // count of 2 drops to 1 on the first matching call and comes due on the second.
    for (qsizetype i = 0; i < m_expiries.size();) {
        if (m_expiries[i].first == which && --m_expiries[i].second == 0) {
            expire = true;
            m_expiries.removeAt(i);
        } else {
            ++i;
        }
    }
    if (auto refused = refuse(request))
        return *refused;
    FakeHttpReply reply = answer();
    // refuse() takes an expiry at or before the present as expired, so one second back takes
    // effect at once. The tokens stay in the map with their old date.
    if (expire)
        for (auto it = m_tokens.begin(); it != m_tokens.end(); ++it)
            it.value() = QDateTime::currentDateTimeUtc().addSecs(-1);
    return reply;
}

std::optional<FakeHttpReply> FakeFeedly::refuse(const FakeHttpRequest& request) const {
    const QByteArray header = request.header("Authorization");
    // Skips the six characters of "OAuth " before knowing that they are there; the next line
    // checks the prefix. There, the test against cend() must stay ahead of reading *found.
    const auto found = m_tokens.constFind(QString::fromLatin1(header.mid(6)));
    if (!header.startsWith("OAuth ") || found == m_tokens.cend() || *found <= QDateTime::currentDateTimeUtc())
        return unauthorized().withDelay(request.path == u"/v3/profile" ? m_profileDelay : 0);
    return std::nullopt;
}

// Tokens and codes draw on the same counter, so at 7 a token "access-7" may be followed by
// "code-8". Zero or negative seconds give a token that is expired from the start.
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
        // remove() reports whether the code was there and deletes it in the same step, so a code
        // works once. It runs first, so a wrong redirect address uses the code up too.
        if (!m_codes.remove(value("code")) || value("redirect_uri") != m_redirectUri)
            return badRequest("invalid code");
        // Counts exchanges of either kind that succeed; tokens from issueAccessToken() are not
        // included.
        ++m_grants;
        return jsonReply(QJsonObject{{"access_token", grant(m_lifetime)},
                                     {"refresh_token", RefreshToken},
                                     {"expires_in", m_lifetime},
                                     {"id", UserId},
                                     {"token_type", "Bearer"}});
    }
    // The reply carries no new refresh token, so the client has to keep the one from its first
    // exchange, which stays good for further refreshes.
    if (value("grant_type") == u"refresh_token") {
        if (!m_refreshAllowed || value("refresh_token") != RefreshToken)
            return badRequest("invalid refresh token");
        ++m_grants;
        return jsonReply(
            QJsonObject{{"access_token", grant(m_lifetime)}, {"expires_in", m_lifetime}, {"id", UserId}});
    }
    return badRequest("unsupported grant");
}

FakeHttpReply FakeFeedly::authorizationPage(const FakeHttpRequest& request) {
    const auto value = [&request](const char* name) {
        return request.query.queryItemValue(name, QUrl::FullyDecoded);
    };
    if (value("client_id") != m_clientId || value("redirect_uri") != m_redirectUri ||
        value("response_type") != u"code")
        return badRequest("invalid authorization request");
    const QString code = QStringLiteral("code-%1").arg(m_next++);
    m_codes.insert(code);
    QUrlQuery back;
    // QUrlQuery leaves a plus sign as it is, and a reader may take that for a space. Encoding
    // first sends a state "a+b" as "a%2Bb", so the client gets back exactly what it sent.
    back.addQueryItem("code", QString::fromLatin1(QUrl::toPercentEncoding(code)));
    back.addQueryItem("state", QString::fromLatin1(QUrl::toPercentEncoding(value("state"))));
    QUrl redirect(m_redirectUri);
    redirect.setQuery(back);
    // Called from within the handler, before the reply is returned, so the observer knows the
    // address before the client does.
    if (m_authorizationObserver)
        m_authorizationObserver(redirect);
    const QByteArray target = redirect.toEncoded();
    // The address is given twice: in the Location header and as a link in the page, for a browser
    // that shows the page instead of following the redirect.
    return FakeHttpReply::text("<html><body><p>Signed in as reader@example.com.</p><p><a href=\"" + target +
                                   "\">Back to Skimlark</a></p></body></html>",
                               "text/html; charset=utf-8", 302)
        .withHeader("Location", target);
}

FakeHttpReply FakeFeedly::streamIds(const FakeHttpRequest& request) {
    // Settled before run(), which needs the route in order to count the call. An unknown stream is
    // therefore answered with 400 before credentials are looked at.
    const std::optional<Route> stream = idsRoute(request);
    if (!stream)
        return badRequest("invalid stream id");
    const Route which = *stream;
    return run(which, request, [&]() -> FakeHttpReply {
        // A missing count converts to 0 and is refused below, while 20000 is cut to 10000.
        const int count = std::min(request.query.queryItemValue("count").toInt(), MaxIds);
        // Milliseconds since the epoch, used by the read stream alone. When missing it is 0, which
        // lets through every read entry with a read time above 0.
        const qint64 newerThan = request.query.queryItemValue("newerThan").toLongLong();
        const bool unreadOnly = request.query.queryItemValue("unreadOnly") == u"true";
        const QString continuation = request.query.queryItemValue("continuation", QUrl::FullyDecoded);
        if (count <= 0)
            return badRequest("invalid count");
        qsizetype skip = 0;
        if (!continuation.isEmpty()) {
            bool ok = false;
            // The continuation is "next-" and the number of matches already sent: "next-250" gives
            // 250. The prefix is tested only afterwards, so skip must not be used before that
            // check.
            skip = continuation.mid(5).toLongLong(&ok);
            if (!continuation.startsWith(u"next-") || !ok)
                return badRequest("invalid continuation");
        }
        if (m_nonList.contains(which))
            return jsonReply(QJsonObject{{"ids", NotAList}});
        QJsonArray ids;
        qsizetype matched = 0;
        bool more = false;
        for (const Entry& e : m_entries) {
            bool wanted = false;
            // Without unreadOnly the category stream lists read entries too.
            if (which == Route::UnreadIds)
                wanted = !unreadOnly || !e.read;
            else if (which == Route::StarredIds)
                wanted = e.saved;
            else
                wanted = e.read && e.readAtMs > newerThan;
            // The count goes up only for wanted entries, because the right side is not evaluated
            // for others. Thus skip = 2 passes over the first two matches, not the first two
            // entries.
            if (!wanted || matched++ < skip)
                continue;
            // The page is closed only when one more match turns up, so a last page that is exactly
            // full carries no continuation. Four matches with count 2 give "next-2" and then
            // nothing; five give "next-2", "next-4" and a last page of one.
            if (ids.size() == count) {
                more = true;
                break;
            }
            ids.append(e.id);
        }
        QJsonObject reply{{"ids", ids}};
        if (more)
            reply.insert("continuation", QStringLiteral("next-%1").arg(skip + ids.size()));
        return jsonReply(reply);
    });
}

// A null string or an undefined value leaves its field out altogether, so a test can serve entries
// that lack it. An empty string or an explicit JSON null is still sent.
QJsonValue FakeFeedly::entryJson(const Entry& e) const {
    QJsonObject out{{"id", e.id}, {"unread", !e.read}};
    if (!e.title.isNull())
        out.insert("title", e.title);
    if (!e.streamId.isNull()) {
        QJsonObject origin{{"streamId", e.streamId}};
        // The feed's title comes from the subscription list, so an entry whose feed is not
        // subscribed keeps its origin but without a title.
        for (const Subscription& s : m_subscriptions)
            if (s.id == e.streamId && !s.title.isNull())
                origin.insert("title", s.title);
        out.insert("origin", origin);
    }
    if (!e.published.isUndefined())
        out.insert("published", e.published);
    if (!e.crawled.isUndefined())
        out.insert("crawled", e.crawled);
    if (!e.updated.isUndefined())
        out.insert("updated", e.updated);
    if (!e.html.isNull())
        out.insert("content", QJsonObject{{"content", e.html}, {"direction", "ltr"}});
    if (!e.url.isNull())
        out.insert("alternate", QJsonArray{QJsonObject{{"href", e.url}, {"type", "text/html"}}});
    if (e.saved)
        out.insert("tags", QJsonArray{QJsonObject{{"id", savedTag()}, {"label", ""}}});
    return out;
}

FakeHttpReply FakeFeedly::entriesById(const FakeHttpRequest& request) const {
    if (m_nonList.contains(Route::Entries))
        return jsonReply(NotAList);
    QJsonArray list;
    // Entries come back in the order asked for, and an id given twice is answered twice.
    for (const QString& id : strings(jsonBody(request).value("ids"))) {
        const auto found = m_entryIndex.constFind(id);
        if (found != m_entryIndex.cend())
            list.append(entryJson(m_entries.at(*found)));
        else if (m_unknownNotFound)
            return jsonReply(QJsonObject{{"errorCode", 404}, {"errorMessage", "entry not found"}}, 404);
    }
    return jsonReply(list);
}

FakeHttpReply FakeFeedly::tags(const FakeHttpRequest& request) {
    const QStringList segments = segmentsAfter(request, "/v3/tags/");
    // The tag id contains slashes, so the client has to send them as %2F for the id to arrive as a
    // single segment.
    if (segments.isEmpty() || segments[0] != savedTag())
        return badRequest("unknown tag");
    QStringList ids;
    // PUT takes its ids from the body, DELETE from a second path segment: "a,b" there clears the
    // mark on a and b.
    if (request.method == "PUT" && segments.size() == 1)
        ids = strings(jsonBody(request).value("entryIds"));
    else if (request.method == "DELETE" && segments.size() == 2)
        ids = segments[1].split(u',');
    else
        return badRequest("bad tag call");
    for (const QString& id : ids)
        if (Entry* e = findEntry(id))
            e->saved = request.method == "PUT";
    return empty();
}

FakeHttpReply FakeFeedly::subscriptionsCall(const FakeHttpRequest& request) {
    if (request.method == "GET") {
        if (m_nonList.contains(Route::Subscriptions))
            return jsonReply(NotAList);
        QJsonArray list;
        for (const Subscription& s : m_subscriptions) {
            QJsonArray categories;
            for (const auto& [id, label] : s.categories)
                categories.append(QJsonObject{{"id", id}, {"label", label}});
            QJsonObject item{{"id", s.id}, {"categories", categories}};
            if (!s.title.isNull())
                item.insert("title", s.title);
            if (!s.website.isNull())
                item.insert("website", s.website);
            list.append(item);
        }
        return jsonReply(list);
    }
    if (request.method != "POST")
        return FakeHttpReply::status(405);
    // Checked here for POST alone, since GET has already been checked by run().
    if (auto refused = refuse(request))
        return *refused;
    const QJsonObject body = jsonBody(request);
    const QString id = body.value("id").toString();
    if (!id.startsWith(u"feed/"))
        return badRequest("invalid feed id");
    Subscription s{id, body.value("title").toString(id.mid(5)), {}, {}};
    // Posting a feed that is already there updates it. The website is kept, and the title too
    // unless the body has one, but the categories are replaced by those in the body.
    for (const Subscription& old : m_subscriptions)
        if (old.id == id) {
            s.website = old.website;
            if (!body.contains("title"))
                s.title = old.title;
        }
    for (const QJsonValue& c : body.value("categories").toArray()) {
        const QString categoryId = c.toObject().value("id").toString();
        const QString label = c.toObject().value("label").toString();
        s.categories.append({categoryId, label});
        // A category not seen before is created along the way; a known one keeps its label in
        // m_categories.
        if (!m_categories.contains(categoryId))
            m_categories.insert(categoryId, label);
    }
    // Old values were copied above, so the old item can go now. Removing before appending keeps
    // one subscription per id and moves an updated one to the end.
    m_subscriptions.removeIf([&](const Subscription& old) { return old.id == id; });
    m_subscriptions.append(s);
    return jsonReply(QJsonArray{QJsonObject{{"id", id}}});
}

// Gives a test a code that token() accepts once, without a visit to the authorization page.
QString FakeFeedly::issueAuthCode() {
    QMutexLocker guard(&modelMutex());
    const QString code = QStringLiteral("code-%1").arg(m_next++);
    m_codes.insert(code);
    return code;
}

void FakeFeedly::setAuthorizationObserver(std::function<void(const QUrl&)> observer) {
    QMutexLocker guard(&modelMutex());
    m_authorizationObserver = std::move(observer);
}

// Takes the lock that grant() relies on; token() calls grant() from its handler instead.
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
    // Applies to tokens granted from now on and is also what expires_in reports. Tokens already
    // given out keep their date.
    m_lifetime = seconds;
}

void FakeFeedly::setProfileDelay(int ms) {
    QMutexLocker guard(&modelMutex());
    m_profileDelay = ms;
}

// When false, a refresh gets 400, while access tokens already granted remain valid until their
// date.
void FakeFeedly::setRefreshAllowed(bool allowed) {
    QMutexLocker guard(&modelMutex());
    m_refreshAllowed = allowed;
}

int FakeFeedly::tokenGrants() const {
    QMutexLocker guard(&modelMutex());
    return m_grants;
}

void FakeFeedly::failCall(Route which, int nth, const FakeHttpReply& reply) {
    const auto [method, path] = callOf(which);
    // Method and path alone would mix up the three id streams, so the matcher also checks which
    // stream a request asks for.
    failNthCall(method, path, nth, reply,
                [which](const FakeHttpRequest& request) { return isCallOf(which, request); });
}

void FakeFeedly::answerNonList(Route which) {
    QMutexLocker guard(&modelMutex());
    m_nonList.insert(which);
}

void FakeFeedly::expireTokensAfterCall(Route which, int nth) {
    QMutexLocker guard(&modelMutex());
    // Counting starts with the next call, which is number 1. run() compares after subtracting, so
    // nth has to be at least 1. Several expiries may wait side by side.
    m_expiries.append({which, nth});
}

void FakeFeedly::setUnknownEntriesNotFound(bool notFound) {
    QMutexLocker guard(&modelMutex());
    m_unknownNotFound = notFound;
}

int FakeFeedly::calls(Route which) const {
    // Counts from the request log, not from a counter in run(). For the id streams, isCallOf()
    // reads each logged query again.
    const QList<FakeHttpRequest> log = requests();
    return int(std::count_if(log.cbegin(), log.cend(),
                             [which](const FakeHttpRequest& r) { return isCallOf(which, r); }));
}

// The pointer leads into m_entries, so it must not be kept past an append, which may move the
// items, nor past the release of the lock.
FakeFeedly::Entry* FakeFeedly::findEntry(const QString& id) {
    const auto found = m_entryIndex.constFind(id);
    return found == m_entryIndex.cend() ? nullptr : &m_entries[*found];
}

void FakeFeedly::addEntryLocked(const Entry& entry) {
    if (Entry* existing = findEntry(entry.id)) {
        *existing = entry;
        return;
    }
    // The size before the append is the position the new entry is about to get, so this line must
    // come first. A replaced entry keeps its position, and its index stays right.
    m_entryIndex.insert(entry.id, m_entries.size());
    m_entries.append(entry);
}

void FakeFeedly::addEntry(const Entry& entry) {
    QMutexLocker guard(&modelMutex());
    addEntryLocked(entry);
}

void FakeFeedly::setEntryState(const QString& id, bool read, bool saved) {
    QMutexLocker guard(&modelMutex());
    if (Entry* e = findEntry(id)) {
        // The read time changes only when the state does, so marking a read entry as read again
        // keeps its first time. The markers call, by contrast, sets a new time on every
        // markAsRead.
        if (read != e->read)
            e->readAtMs = read ? QDateTime::currentMSecsSinceEpoch() : 0;
        e->read = read;
        e->saved = saved;
    }
}

void FakeFeedly::addCategory(const QString& id, const QString& label) {
    QMutexLocker guard(&modelMutex());
    m_categories.insert(id, label);
}

void FakeFeedly::removeCategory(const QString& id) {
    QMutexLocker guard(&modelMutex());
    m_categories.remove(id);
    // Subscriptions hold their own copies of id and label, so the category has to be taken out
    // there too, or the listing would go on naming it.
    for (Subscription& s : m_subscriptions)
        s.categories.removeIf([&id](const auto& category) { return category.first == id; });
}

void FakeFeedly::addSubscription(const Subscription& subscription) {
    QMutexLocker guard(&modelMutex());
    // Replaces a subscription with the same id. Unlike the POST call, this does not add its
    // categories to m_categories; use addCategory() for that.
    m_subscriptions.removeIf([&](const Subscription& old) { return old.id == subscription.id; });
    m_subscriptions.append(subscription);
}

void FakeFeedly::removeSubscription(const QString& id) {
    QMutexLocker guard(&modelMutex());
    m_subscriptions.removeIf([&](const Subscription& s) { return s.id == id; });
}

void FakeFeedly::seed(int count, quint32 seed) {
    static const QStringList Words{"river", "signal", "harbour", "lantern", "quiet", "engine", "market",
                                   "orbit", "paper", "season", "garden", "copper", "winter", "ledger",
                                   "mirror", "valley", "thread", "beacon", "canvas", "meadow"};
    // The same seed repeats ids, feeds and texts as long as the order of the draws stays the same.
    // Dates are worked out from the current time and differ between runs.
    QRandomGenerator random(seed);
    const auto sentence = [&random] {
        QString text;
        for (int w = 0; w < 12; ++w)
            text += Words.at(int(random.bounded(Words.size()))) + u' ';
        return text;
    };
    // Held to the end, which is why the loops below write to the lists directly or use
    // addEntryLocked(): addEntry() would take the lock again.
    QMutexLocker guard(&modelMutex());
    constexpr int Folders = 20;
    constexpr int Feeds = 300;
    for (int f = 0; f < Folders; ++f)
        m_categories.insert(categoryId(QStringLiteral("topic-%1").arg(f)), QStringLiteral("Topic %1").arg(f));
    QStringList feeds;
    for (int s = 0; s < Feeds; ++s) {
        const QString folder = categoryId(QStringLiteral("topic-%1").arg(s % Folders));
        const QString id = QStringLiteral("feed/https://site%1.example/feed.xml").arg(s);
        // With s % 20, the 300 feeds spread evenly, 15 to a folder. Nothing here looks for an
        // earlier subscription with the same id, so call seed() once for a fake.
        m_subscriptions.append({id, QStringLiteral("Site %1").arg(s), {{folder, m_categories.value(folder)}},
                                QStringLiteral("https://www.site%1.example/").arg(s)});
        feeds << id;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 span = 6LL * 24 * 3600 * 1000; // all within the last six days
    for (int i = 0; i < count; ++i) {
        Entry e;
        // Ids in an order unlike their dates.
        e.id = QStringLiteral("%1_%2").arg(random.generate(), 8, 16, QChar(u'0')).arg(i);
        e.streamId = feeds.at(int(random.bounded(Feeds)));
        e.title = sentence().trimmed();
        // Spreads the entries evenly, newest first: with count 5 they are one to five days old.
        // Dividing by count + 1 keeps the oldest inside the span.
        const qint64 published = now - span * (i + 1) / (count + 1);
        e.published = double(published);
        e.crawled = double(published + 1000);
        e.updated = e.published;
        QString html;
        // Whole paragraphs are added until the text has at least 2048 characters, so the length
        // varies a little.
        while (html.size() < 2048)
            html += QStringLiteral("<p>%1</p>").arg(sentence());
        e.html = html;
        // The position in feeds is the site number, so the link points to the same site as the
        // entry's feed.
        e.url = QStringLiteral("https://site%1.example/posts/%2").arg(feeds.indexOf(e.streamId)).arg(i);
        // Saved are i = 3, 13, 23 and so on, read are i = 1, 6, 11 and so on. They never overlap,
        // so 100 entries give 10 saved ones, all unread, and 20 read ones.
        e.saved = i % 10 == 3;
        e.read = i % 5 == 1;
        // Read one minute after publishing, so read times are spread like the dates and newerThan
        // can divide them.
        e.readAtMs = e.read ? published + 60000 : 0;
        addEntryLocked(e);
    }
}

FakeFeedly::Entry FakeFeedly::entry(const QString& id) const {
    QMutexLocker guard(&modelMutex());
    const auto found = m_entryIndex.constFind(id);
    // An unknown id gives a default Entry, not an error. Both cases return a copy, which later
    // marks do not change.
    return found == m_entryIndex.cend() ? Entry{} : m_entries.at(*found);
}

QList<FakeFeedly::Entry> FakeFeedly::entries() const {
    QMutexLocker guard(&modelMutex());
    return m_entries;
}

QMap<QString, QString> FakeFeedly::categories() const {
    QMutexLocker guard(&modelMutex());
    return m_categories;
}

QList<FakeFeedly::Subscription> FakeFeedly::subscriptions() const {
    QMutexLocker guard(&modelMutex());
    return m_subscriptions;
}
