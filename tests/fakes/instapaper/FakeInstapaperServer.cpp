/*
 * Plays the Instapaper API from an in-memory account of bookmarks and folders, answering in lines
 * of form-encoded records. Each request's OAuth signature is recomputed in refuse(), and answer()
 * then sends the call on to the list, bookmark or folder handler. Each change a client should
 * notice raises the bookmark's revision, from which its hash is made, and listing compares that
 * hash with the one the client sent. The handlers take no lock of their own, whereas the public
 * methods that touch the account lock the model mutex.
 */
#include "FakeInstapaperServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>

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

const QString ApiPrefix = QStringLiteral("/api/1/");
const QByteArray UserRecord = "type=user&user_id=54321&username=reader%40example.org\n";

FakeHttpReply qline(const QByteArray& body, int code = 200) {
    return FakeHttpReply::text(body, "text/plain; charset=utf-8", code);
}

// The default status is 200: most errors about bookmarks and folders are an error record inside a
// successful HTTP reply, so a client has to read the records. Login and signature errors pass a
// real HTTP status.
FakeHttpReply errorRecord(int code, const char* message, int status = 200) {
    return qline("type=error&error_code=" + QByteArray::number(code) + "&message=" +
                     FakeInstapaperServer::encode(QString::fromLatin1(message)) + "\n",
                 status);
}

QString formDecoded(QByteArray text) {
    // Plus signs must become spaces before percent decoding, or an encoded plus would be lost:
    // "a+b%2Bc" has to give "a b+c".
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

void addFormPairs(QMap<QString, QString>& into, const QByteArray& text) {
    for (const QByteArray& pair : text.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first "=" splits, so "a=b=c" gives the value "b=c". A name without "=" gets an
        // empty value, and a repeated name keeps its last one.
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            into.insert(formDecoded(pair), QString());
        else
            into.insert(formDecoded(pair.left(eq)), formDecoded(pair.mid(eq + 1)));
    }
}

// Numbers in records as the service writes them, whatever the locale.
QByteArray number(double value) {
    // Six significant digits: 0.5 is written "0.5" and 0.123456789 becomes "0.123457".
    return QByteArray::number(value, 'g', 6);
}

// Builds one line and keeps the fields in the given order. Values are joined as they are, so the
// caller must encode any text that could hold "&", "=" or a line break.
QByteArray record(const QList<QPair<const char*, QByteArray>>& fields) {
    QByteArrayList parts;
    for (const auto& [key, value] : fields)
        parts << QByteArray(key) + '=' + value;
    return parts.join('&') + '\n';
}

QByteArray bookmarkRecord(const FakeInstapaperServer::Bookmark& b) {
    using F = FakeInstapaperServer;
    return record({{"type", "bookmark"},
                   {"bookmark_id", F::encode(b.id)},
                   {"url", F::encode(b.url)},
                   {"title", F::encode(b.title)},
                   {"description", F::encode(b.description)},
                   {"time", QByteArray::number(b.time)},
                   {"starred", b.starred ? "1" : "0"},
                   {"private_source", ""},
                   {"hash", F::encode(F::hashOf(b))},
                   {"progress", number(b.progress)},
                   {"progress_timestamp", QByteArray::number(b.progressTimestamp)}});
}

QByteArray folderRecord(const FakeInstapaperServer::Folder& f) {
    using F = FakeInstapaperServer;
    return record({{"type", "folder"},
                   {"folder_id", F::encode(f.id)},
                   {"title", F::encode(f.title)},
                   {"position", QByteArray::number(f.position)},
                   {"display_title", F::encode(f.title)},
                   {"sync_to_mobile", "1"}});
}

// These names are not kept in m_folders, so code that checks a folder id has to ask here as well.
// "starred" is a view over the starred flag, not a place a bookmark is stored in.
bool isFixedFolder(const QString& id) {
    return id == u"unread" || id == u"archive" || id == u"starred";
}

const QString SampleText = QString::fromUtf8("<html><body><p>Caf\xc3\xa9 &amp; text</p></body></html>");
} // namespace

FakeInstapaperServer::FakeInstapaperServer(Start start) {
    // All calls share one handler, which tells them apart by path. A new call needs an entry in
    // Paths as well as a branch in the answer methods.
    for (const char* path : Paths)
        handle("POST", ApiPrefix + QLatin1String(path), [this](const FakeHttpRequest& r) { return answer(r); });
    if (start == Start::Sample) {
        QMutexLocker lock(&modelMutex());
        insertSample();
    }
}

// The caller holds the model lock. The times fall from "1" to "7", so Unread lists "1" before "2",
// while "7" shows up only in the archive.
void FakeInstapaperServer::insertSample() {
    // Makes bookmarks/get_text answer with the sample page even for ids the account does not hold;
    // seed() turns this off again.
    m_sampleTextForUnknown = true;
    m_folders.insert(QStringLiteral("10"), {QStringLiteral("10"), QStringLiteral("Work"), 1});
    m_folders.insert(QStringLiteral("20"), {QStringLiteral("20"), QStringLiteral("Home"), 2});
    auto sample = [](const char* id, const char* title, qint64 time) {
        Bookmark b;
        b.id = QString::fromLatin1(id);
        b.url = QStringLiteral("http://example.org/") + b.id;
        b.title = QString::fromLatin1(title);
        b.time = time;
        return b;
    };
    Bookmark first = sample("1", "First one", 1700000300);
    first.progress = 0.5;
    first.text = SampleText;
    Bookmark second = sample("2", "Second", 1700000200);
    Bookmark archived = sample("7", "Kept", 1700000100);
    archived.folder = QStringLiteral("archive");
    for (const Bookmark& b : {first, second, archived})
        m_bookmarks.insert(b.id, b);
}

// The count has a mutex of its own, so reading it does not involve the model lock.
int FakeInstapaperServer::refusedSignatures() const {
    QMutexLocker lock(&m_refusedMutex);
    return m_refused;
}

// Percent-encodes the UTF-8 bytes the way OAuth 1.0 signatures need it: only letters, digits and
// "-._~" stay, and hex digits are upper case. A space becomes "%20", never "+", and "é" becomes
// "%C3%A9". Another spelling of the same text would change the signature.
QByteArray FakeInstapaperServer::encode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        // char may be signed, and a byte above 127 would then give a negative index into hex.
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

// Gives the fields of an OAuth header with quotes removed and values decoded, or an empty map for
// any other scheme. Splitting at commas works because a comma inside a value is sent
// percent-encoded.
QMap<QString, QString> FakeInstapaperServer::parseAuthorization(const QByteArray& header) {
    QMap<QString, QString> items;
    if (!header.startsWith("OAuth "))
        return items;
    for (QByteArray item : header.mid(6).split(',')) {
        item = item.trimmed();
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            continue;
        // Cut at the first "=" only, so one later in the value is kept.
        QByteArray value = item.mid(eq + 1);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        items.insert(QString::fromLatin1(item.left(eq)),
                     QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return items;
}

// Collects the parameters from the query, the body and the OAuth header, where a later source
// replaces an earlier one of the same name. Both the signature check and answer() read from this,
// so what is acted on is also what was signed.
QMap<QString, QString> FakeInstapaperServer::requestParameters(const FakeHttpRequest& request) {
    QMap<QString, QString> parameters;
    addFormPairs(parameters, request.rawQuery.toUtf8());
    const QByteArray type = request.header("Content-Type");
    if (type.startsWith("application/x-www-form-urlencoded")) {
        addFormPairs(parameters, request.body);
    } else if (type.startsWith("application/json")) {
        // A JSON body is flattened to name and text, so its top-level members are signed like form
        // fields. A body that is no JSON object adds nothing.
        const QJsonObject object = QJsonDocument::fromJson(request.body).object();
        for (auto it = object.begin(); it != object.end(); ++it)
            parameters.insert(it.key(), it.value().toVariant().toString());
    }
    QMap<QString, QString> oauth = parseAuthorization(request.header("Authorization"));
    oauth.remove(QStringLiteral("realm"));
    // The signature cannot cover itself, and OAuth leaves the realm out as well.
    oauth.remove(QStringLiteral("oauth_signature"));
    for (auto it = oauth.cbegin(); it != oauth.cend(); ++it)
        parameters.insert(it.key(), it.value());
    return parameters;
}

// Builds the HMAC-SHA1 signature a client should have sent for this request. The base text is
// method, address and sorted parameter list, each encoded and joined by "&".
QString FakeInstapaperServer::expectedSignature(const FakeHttpRequest& request,
                                                const QString& tokenSecret) const {
    const QMap<QString, QString> parameters = requestParameters(request);
    QList<QPair<QByteArray, QByteArray>> pairs;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        pairs.append({encode(it.key()), encode(it.value())});
    // Sorted after encoding, because OAuth orders by the encoded bytes, which can differ from the
    // order of the plain names in the map.
    std::sort(pairs.begin(), pairs.end());
    QByteArrayList items;
    for (const auto& [k, v] : pairs)
        items << k + '=' + v;
    // The path goes in without its query, whose parameters are already in the sorted list. The
    // client must sign the same host spelling and port.
    const QString address = QStringLiteral("http://127.0.0.1:%1%2").arg(url().port()).arg(request.path);
    // The parameter list is encoded a second time here, as OAuth asks: a space in a value is "%20"
    // in the list and "%2520" in the base text.
    const QByteArray base =
        request.method.toUpper() + '&' + encode(address) + '&' + encode(QString::fromLatin1(items.join('&')));
    // The "&" stays even when there is no token secret yet, as in the call that fetches the access
    // token.
    const QByteArray key = encode(ConsumerSecret) + '&' + encode(tokenSecret);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(base, key, QCryptographicHash::Sha1).toBase64());
}

// Accepts a request without a token, signed with the consumer secret alone, since the token call
// has none to send. answer() then refuses the other calls that lack one. The token is written only
// once the consumer fields have passed.
bool FakeInstapaperServer::signatureIsValid(const FakeHttpRequest& request, QString* token) const {
    const QMap<QString, QString> oauth = parseAuthorization(request.header("Authorization"));
    if (oauth.value(QStringLiteral("oauth_consumer_key")) != ConsumerKey ||
        oauth.value(QStringLiteral("oauth_signature_method")) != u"HMAC-SHA1" ||
        oauth.value(QStringLiteral("oauth_nonce")).isEmpty() ||
        oauth.value(QStringLiteral("oauth_timestamp")).isEmpty())
        return false;
    *token = oauth.value(QStringLiteral("oauth_token"));
    QString tokenSecret;
    // A token that is present must be the one made for Username; only then is its secret used for
    // the signature.
    if (!token->isEmpty()) {
        if (*token != tokenFor(Username))
            return false;
        tokenSecret = tokenSecretFor(Username);
    }
    return oauth.value(QStringLiteral("oauth_signature")) == expectedSignature(request, tokenSecret);
}

std::optional<FakeHttpReply> FakeInstapaperServer::refuse(const FakeHttpRequest& request) const {
    QString token;
    if (signatureIsValid(request, &token))
        return std::nullopt;
    QMutexLocker lock(&m_refusedMutex);
    ++m_refused;
    return errorRecord(401, "Invalid signature", 401);
}

// Takes the short name, such as "bookmarks/list", and adds the prefix under which the constructor
// registered it.
void FakeInstapaperServer::failCall(const QString& call, int nth, const FakeHttpReply& reply) {
    failNthCall("POST", ApiPrefix + call, nth, reply);
}

// Order counts here: the login call comes first because it has no token, then the token check,
// then the ids that force errors, and only then the real work.
FakeHttpReply FakeInstapaperServer::answer(const FakeHttpRequest& request) {
    const QString call = request.path.mid(ApiPrefix.size());
    const QMap<QString, QString> p = requestParameters(request);
    if (call == u"oauth/access_token") {
        const QString user = p.value(QStringLiteral("x_auth_username"));
        if (p.value(QStringLiteral("x_auth_mode")) != u"client_auth")
            return errorRecord(400, "Missing x_auth_mode", 400);
        // This user name yields a reply with a token but no secret, for testing how a client
        // handles half a login.
        if (user == u"half")
            return qline("oauth_token=half-token");
        if (user != Username || p.value(QStringLiteral("x_auth_password")) != Password)
            return errorRecord(401, "Invalid xAuth credentials.", 401);
        return qline("oauth_token=" + encode(tokenFor(user)) +
                     "&oauth_token_secret=" + encode(tokenSecretFor(user)));
    }
    if (p.value(QStringLiteral("oauth_token")).isEmpty())
        return errorRecord(403, "Not logged in", 403);

    const QString bookmark = p.value(QStringLiteral("bookmark_id"));
    const QString folder = p.value(QStringLiteral("folder_id"));
    // These ids trigger the mixed reply on any call that carries them: an error record followed by
    // a bookmark record, all under status 200. A client that stops at the first record and one
    // that reads on see different things.
    if (bookmark == u"666" || folder == u"broken")
        return qline("type=error&error_code=1241&message=Invalid+or+missing+bookmark_id\n"
                     "type=bookmark&bookmark_id=1\n");
    // The same kind of trigger, here for an error that also has the HTTP status 500.
    if (bookmark == u"1500")
        return errorRecord(1500, "Encountered an unexpected error.", 500);
    if (call == u"account/verify_credentials")
        return qline(UserRecord);
    if (call == u"bookmarks/list")
        return answerBookmarkList(folder.isEmpty() ? QStringLiteral("unread") : folder, p);
    if (call.startsWith(u"folders/"))
        return answerFolderCall(call, p);
    return answerBookmarkCall(call, p);
}

// Answers with a meta record, the user record and the bookmarks the caller lacks or holds in an
// older state. The caller's "have" list decides what is left out and what is reported as gone.
FakeHttpReply FakeInstapaperServer::answerBookmarkList(const QString& folder, const QMap<QString, QString>& p) {
    // "mixed" lists Unread and adds an error record at the very end, after records that look good.
    const bool mixed = folder == u"mixed";
    const QString listed = mixed ? QStringLiteral("unread") : folder;
    if (!isFixedFolder(listed) && !m_folders.contains(listed))
        return errorRecord(1242, "Invalid or missing folder_id");
    const bool starred = listed == u"starred";
    QList<const Bookmark*> members;
    for (const Bookmark& b : std::as_const(m_bookmarks))
        if (starred ? b.starred : b.folder == listed)
            members.append(&b);
    // The starred list is ordered by when the star was set, the others by the bookmark's own time,
    // newest first in both. The stable sort keeps replies the same when times are equal.
    std::stable_sort(members.begin(), members.end(), [starred](const Bookmark* a, const Bookmark* b) {
        return starred ? a->starredTime > b->starredTime : a->time > b->time;
    });
    // delete_ids name what left the folder, not what lies past the limit.
    QSet<QString> memberIds;
    // Has to run before the list is cut to the limit, or a bookmark past the limit would be
    // reported as deleted.
    for (const Bookmark* b : std::as_const(members))
        memberIds.insert(b->id);
    bool limitIsNumber = false;
    int limit = p.value(QStringLiteral("limit")).toInt(&limitIsNumber);
    // A missing, unreadable, zero or negative limit falls back to 25, and one above ListLimit is
    // lowered to it.
    limit = std::clamp(limitIsNumber && limit > 0 ? limit : 25, 1, ListLimit);
    if (members.size() > limit)
        members.resize(limit);

    // "id", "id:hash" or "id:hash:progress:progress_timestamp" each.
    QHash<QString, QString> hadHash;
    QStringList hadOrder;
    for (const QString& entry : p.value(QStringLiteral("have")).split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(u':');
        const QString id = parts.value(0);
        hadOrder.append(id);
        // An entry without a hash is stored with an empty one, which later means "has it, do not
        // send it again".
        hadHash.insert(id, parts.value(1));
        auto stored = m_bookmarks.find(id);
        if (parts.size() >= 4 && stored != m_bookmarks.end()) {
            // A newer reading position of the caller's wins.
            const qint64 when = parts.value(3).toLongLong();
            // Only a strictly later timestamp wins, so sending the same position twice changes
            // nothing.
            if (when > stored->progressTimestamp) {
                stored->progress = parts.value(2).toDouble();
                stored->progressTimestamp = when;
                // Raising the revision before the hashes are compared below means the caller's old
                // hash no longer fits, so the bookmark comes back with its new hash.
                ++stored->revision;
            }
        }
    }
    QByteArray body;
    for (const Bookmark* b : std::as_const(members)) {
        const auto had = hadHash.constFind(b->id);
        // Sent when the caller does not name the bookmark or names it with an outdated hash. With
        // 1 and 2 in the folder and "have" set to "1,9", only 2 is sent, and 9 is reported as
        // gone.
        if (had == hadHash.cend() || (!had->isEmpty() && *had != hashOf(*b)))
            body += bookmarkRecord(*b);
    }
    QStringList gone;
    // Keeps the order of the caller's list and names each id once, however often it was sent.
    for (const QString& id : std::as_const(hadOrder))
        if (!memberIds.contains(id) && !gone.contains(id))
            gone.append(id);
    QByteArray meta = "type=meta";
    if (!gone.isEmpty())
        meta += "&delete_ids=" + encode(gone.join(u','));
    body = meta + '\n' + UserRecord + body;
    if (mixed)
        body += "type=error&error_code=1&message=Later+records+do+not+count\n";
    return qline(body);
}

FakeHttpReply FakeInstapaperServer::answerBookmarkCall(const QString& call, const QMap<QString, QString>& p) {
    const QString id = p.value(QStringLiteral("bookmark_id"));
    // Handled before the lookup by id, since an add names its bookmark by URL.
    if (call == u"bookmarks/add") {
        const QString address = p.value(QStringLiteral("url"));
        if (address.isEmpty())
            return errorRecord(1240, "Invalid URL specified");
        // A folder the account lacks leaves the bookmark in Unread.
        QString folder = p.value(QStringLiteral("folder_id"));
        if (!m_folders.contains(folder))
            folder = QStringLiteral("unread");
        // The URL identifies a bookmark: adding one that exists updates it and keeps its id, time
        // and star. It also moves it, so adding an archived page again without a folder puts it
        // back in Unread.
        auto same = std::find_if(m_bookmarks.begin(), m_bookmarks.end(),
                                 [&](const Bookmark& b) { return b.url == address; });
        Bookmark* b = same == m_bookmarks.end() ? nullptr : &*same;
        if (!b) {
            Bookmark added;
            added.id = nextId();
            added.url = address;
            added.time = QDateTime::currentSecsSinceEpoch();
            b = &*m_bookmarks.insert(added.id, added);
        }
        // Without a title the service names the bookmark after its page.
        const QString title = p.value(QStringLiteral("title"));
        // A given title wins, then the one already stored, then the address.
        b->title = title.isEmpty() ? (b->title.isEmpty() ? address : b->title) : title;
        // Tests for presence, not for content, so an empty description clears the old one while a
        // missing one leaves it alone.
        if (p.contains(QStringLiteral("description")))
            b->description = p.value(QStringLiteral("description"));
        b->folder = folder;
        ++b->revision;
        return qline(bookmarkRecord(*b));
    }
    const auto found = m_bookmarks.find(id);
    if (found == m_bookmarks.end()) {
        // Only in the sample account does an unknown id still have a text; other calls on it fail
        // even there.
        if (call == u"bookmarks/get_text" && m_sampleTextForUnknown)
            return FakeHttpReply::text(SampleText.toUtf8(), "text/html; charset=utf-8");
        return errorRecord(1241, "Invalid or missing bookmark_id");
    }
    Bookmark& b = *found;
    if (call == u"bookmarks/get_text")
        return FakeHttpReply::text(textOf(b).toUtf8(), "text/html; charset=utf-8");
    if (call == u"bookmarks/delete") {
        // The record must be built before the erase, because b refers to the entry that goes away.
        const QByteArray gone = bookmarkRecord(b);
        m_bookmarks.erase(found);
        return qline(gone);
    }
    if (call == u"bookmarks/star" || call == u"bookmarks/unstar") {
        b.starred = call == u"bookmarks/star";
        // Unstarring leaves the old time in place, which does no harm as the starred list looks at
        // the flag first. The value is in milliseconds, so bookmarks starred now rank above the
        // seeded ones, whose values lie near 1700000000.
        if (b.starred)
            b.starredTime = QDateTime::currentMSecsSinceEpoch();
    } else if (call == u"bookmarks/archive") {
        b.folder = QStringLiteral("archive");
    } else if (call == u"bookmarks/unarchive") {
        b.folder = QStringLiteral("unread");
    } else if (call == u"bookmarks/move") {
        const QString folder = p.value(QStringLiteral("folder_id"));
        // Only the account's own folders are valid targets. "archive" and "unread" are not in
        // m_folders, so those moves go through archive and unarchive.
        if (!m_folders.contains(folder))
            return errorRecord(1242, "Invalid or missing folder_id");
        b.folder = folder;
    } else if (call == u"bookmarks/update_read_progress") {
        // Stored whatever the timestamp says, unlike a position sent with a list call, which has
        // to be newer.
        b.progress = p.value(QStringLiteral("progress")).toDouble();
        b.progressTimestamp = p.value(QStringLiteral("progress_timestamp")).toLongLong();
    }
    // Each change above ends here, so the hash in the reply is already the new one. Reading the
    // text and deleting return earlier and raise nothing.
    ++b.revision;
    return qline(bookmarkRecord(b));
}

// Adding answers with the new folder alone. Deleting and reordering fall through to the end and
// answer, as folders/list does, with all folders by position.
FakeHttpReply FakeInstapaperServer::answerFolderCall(const QString& call, const QMap<QString, QString>& p) {
    if (call == u"folders/add") {
        const QString title = p.value(QStringLiteral("title"));
        if (title.isEmpty())
            return errorRecord(1250, "Invalid or missing title");
        int last = 0;
        for (const Folder& f : std::as_const(m_folders))
            last = std::max(last, f.position);
        // One past the highest position in use, so the new folder comes last even when there are
        // gaps; the first folder gets 1.
        const Folder added{nextId(), title, last + 1};
        m_folders.insert(added.id, added);
        return qline(folderRecord(added));
    }
    if (call == u"folders/delete") {
        const QString id = p.value(QStringLiteral("folder_id"));
        if (!m_folders.remove(id))
            return errorRecord(1242, "Invalid or missing folder_id");
        // What was in it goes to the archive.
        for (Bookmark& b : m_bookmarks)
            if (b.folder == id) {
                b.folder = QStringLiteral("archive");
                // The move changes the bookmark, so clients must get it again with their next list
                // of the archive.
                ++b.revision;
            }
    } else if (call == u"folders/set_order") {
        // The text has the form "10:2,20:1", which puts folder 20 before folder 10. Unknown ids
        // are skipped, folders not named keep their position, and a missing number counts as 0.
        for (const QString& pair : p.value(QStringLiteral("order")).split(u',', Qt::SkipEmptyParts)) {
            const QStringList parts = pair.split(u':');
            auto folder = m_folders.find(parts.value(0));
            if (folder != m_folders.end())
                folder->position = parts.value(1).toInt();
        }
    }
    QList<Folder> sorted = m_folders.values();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Folder& a, const Folder& b) { return a.position < b.position; });
    QByteArray body;
    for (const Folder& f : std::as_const(sorted))
        body += folderRecord(f);
    return qline(body);
}

// Folders and bookmarks draw from the same counter, so an id made here is not given to both. The
// caller holds the model lock.
QString FakeInstapaperServer::nextId() {
    return QString::number(++m_lastId);
}

// The hash covers only the id and the revision, not the content. Code that changes a bookmark must
// therefore raise its revision, or a client that sends the old hash is never sent the change.
QString FakeInstapaperServer::hashOf(const Bookmark& b) {
    const QByteArray basis = (b.id + u'|' + QString::number(b.revision)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(basis, QCryptographicHash::Md5).toHex().left(8));
}

QString FakeInstapaperServer::textOf(const Bookmark& b) {
    if (!b.text.isEmpty())
        return b.text;
    // The title is escaped because it goes into HTML. Both values are filled in by one arg() call,
    // so a "%2" inside a title is not taken for a placeholder.
    return QStringLiteral("<html><body><h1>%1</h1><p>The text of bookmark %2.</p></body></html>")
        .arg(b.title.toHtmlEscaped(), b.id);
}

// A folder without an id gets the next free one; one whose id is already in use replaces the old
// folder. The returned id is the one stored.
QString FakeInstapaperServer::addFolder(const Folder& folder) {
    QMutexLocker lock(&modelMutex());
    Folder added = folder;
    if (added.id.isEmpty())
        added.id = nextId();
    m_folders.insert(added.id, added);
    return added.id;
}

// Leaves the folder's bookmarks as they are, unlike the folders/delete call, which moves them to
// the archive.
void FakeInstapaperServer::removeFolder(const QString& id) {
    QMutexLocker lock(&modelMutex());
    m_folders.remove(id);
}

QList<FakeInstapaperServer::Folder> FakeInstapaperServer::folders() const {
    QMutexLocker lock(&modelMutex());
    QList<Folder> sorted = m_folders.values();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Folder& a, const Folder& b) { return a.position < b.position; });
    return sorted;
}

// Stored with the revision it brings along. To change a bookmark so that clients notice, use
// updateBookmark(), which raises it.
QString FakeInstapaperServer::addBookmark(const Bookmark& bookmark) {
    QMutexLocker lock(&modelMutex());
    Bookmark added = bookmark;
    if (added.id.isEmpty())
        added.id = nextId();
    m_bookmarks.insert(added.id, added);
    return added.id;
}

// The change runs with the model lock held and edits the stored bookmark in place. It must leave
// the id alone, as the entry stays under its old key. An unknown id is ignored, and the change is
// not called.
void FakeInstapaperServer::updateBookmark(const QString& id, const std::function<void(Bookmark&)>& change) {
    QMutexLocker lock(&modelMutex());
    auto found = m_bookmarks.find(id);
    if (found == m_bookmarks.end())
        return;
    change(*found);
    ++found->revision;
}

void FakeInstapaperServer::removeBookmark(const QString& id) {
    QMutexLocker lock(&modelMutex());
    m_bookmarks.remove(id);
}

std::optional<FakeInstapaperServer::Bookmark> FakeInstapaperServer::bookmark(const QString& id) const {
    QMutexLocker lock(&modelMutex());
    const auto found = m_bookmarks.constFind(id);
    if (found == m_bookmarks.cend())
        return std::nullopt;
    return *found;
}

QList<FakeInstapaperServer::Bookmark> FakeInstapaperServer::bookmarks() const {
    QMutexLocker lock(&modelMutex());
    return m_bookmarks.values();
}

// Replaces the whole account with a generated one. Each random draw moves the generator on, so
// adding or reordering draws changes all data made after them.
void FakeInstapaperServer::seed(int count, quint32 seed) {
    static const char* const Words[] = {"river", "signal", "garden", "ledger", "orbit",  "lantern",
                                        "copper", "meadow", "harbor", "static", "willow", "cipher"};
    QRandomGenerator random(seed);
    auto word = [&] { return QString::fromLatin1(Words[random.bounded(int(std::size(Words)))]); };
    QMutexLocker lock(&modelMutex());
    m_bookmarks.clear();
    m_folders.clear();
    m_sampleTextForUnknown = false;
    // Ids restart here, so the 17 folders get 1001 to 1017 and the first bookmark 1018.
    m_lastId = 1000;
    QStringList homes{QStringLiteral("unread"), QStringLiteral("archive")};
    for (int i = 1; i <= 17; ++i) {
        const Folder folder{nextId(), QStringLiteral("%1 %2").arg(word(), QString::number(i)), i};
        m_folders.insert(folder.id, folder);
        homes.append(folder.id);
    }
    // Past what the nineteen folders list, starred bookmarks of the archive older than its newest 500:
    // the starred list, most recently starred first, is where they show.
    const int listedInFolders = int(homes.size()) * ListLimit;
    const int starredCount = count / 10;
    // With a ListLimit of 500 the nineteen folders show 9500 bookmarks. For a count of 10000 the
    // remaining 500 become overflow; for 2000 there is none. The upper bound keeps the overflow
    // within one starred list and within the tenth that is starred.
    const int overflow = std::clamp(count - listedInFolders, 0, std::min(ListLimit, starredCount));
    const int spread = count - overflow;
    const qint64 newest = 1700000000;
    QList<int> starredSpread;
    for (int i = 0; i < spread; ++i)
        starredSpread.append(i);
    // Shuffling all indexes and keeping the first few picks the starred ones at random without
    // repeats. The overflow ones are starred anyway, so they are taken off the number: for 10000
    // that leaves 500 of 1000.
    std::shuffle(starredSpread.begin(), starredSpread.end(), random);
    starredSpread.resize(std::min<qsizetype>(starredSpread.size(), starredCount - overflow));
    const QSet<int> starredIndexes(starredSpread.cbegin(), starredSpread.cend());
    // Made once and shared by all texts, which keeps seeding thousands of bookmarks quick.
    QString filler;
    for (int i = 0; i < 30; ++i)
        filler += QStringLiteral("<p>%1 %2 %3 %4 %5 %6 %7 %8 %9.</p>")
                      .arg(word(), word(), word(), word(), word(), word(), word(), word(), word());
    for (int i = 0; i < count; ++i) {
        Bookmark b;
        b.id = nextId();
        const bool extra = i >= spread;
        // Dealt out in turn over the homes, so each gets the same number give or take one.
        b.folder = extra ? QStringLiteral("archive") : homes.at(i % homes.size());
        // Each bookmark is a minute older than the one before. The overflow ones come last and are
        // thus older than everything else in the archive, beyond what its list shows.
        b.time = newest - i * 60;
        b.title = QStringLiteral("%1 %2 %3").arg(word(), word(), b.id);
        b.url = QStringLiteral("https://example.org/%1/%2").arg(word(), b.id);
        b.description = QStringLiteral("About %1 and %2.").arg(word(), word());
        b.starred = extra || starredIndexes.contains(i);
        if (b.starred)
            b.starredTime = extra ? newest + (count - i) : newest - count - i;
        // About a quarter have been read in part, from 0 to 0.99, with a position set an hour
        // after the bookmark's time.
        if (random.bounded(4) == 0) {
            b.progress = random.bounded(100) / 100.0;
            b.progressTimestamp = b.time + 3600;
        }
        // Starting the filler at a shifting offset of 0 to 96 characters makes the texts differ
        // from one bookmark to the next.
        b.text = QStringLiteral("<html><body><h1>%1</h1>%2</body></html>").arg(b.title, filler.mid(i % 97));
        m_bookmarks.insert(b.id, b);
    }
}
