#pragma once

#include "FakeService.h"

#include <QHash>
#include <QList>
#include <QVariantMap>

// The Pinboard v1 API on loopback. The token exchange takes HTTP Basic authorization; every other
// call must carry auth_token "user:token" (401 otherwise) and format=json (400 otherwise).
//
// The account is a list of posts keyed by URL, each with its hash (fixed by the URL), a change
// marker "meta" (new with every change), description, extended, tags (blank-separated), time,
// toread and shared. posts/all lists them; posts/get?url gives one; posts/add replaces that URL's
// post ("done"); posts/delete?url removes it. Failures answer 200 with a result code other than
// "done" ("item not found" for unknown URLs and for posts/all with tag "missing"); the URL
// "http://example.org/500" gets a 500.
class FakePinboardServer : public FakeService {
public:
    static inline const QString Username = QStringLiteral("pinner");
    static inline const QString Password = QStringLiteral("pass:word");
    static inline const QString Token = QStringLiteral("ABC123");
    // Logs in with 200 and no "result".
    static inline const QString TokenlessUser = QStringLiteral("tokenless");

    FakePinboardServer();

    QUrl baseURL() const { return url(QStringLiteral("/")); }

    // A post the server holds, as posts/get lists it; "href" is required, the rest is filled in
    // (hash, meta, time, toread "yes", shared "no") where missing. Replaces a post of that URL.
    void addPost(const QVariantMap& post);
    // Changes fields of a stored post (and its meta); false when there is none.
    bool changePost(const QString& href, const QVariantMap& fields);
    bool removePost(const QString& href);
    std::optional<QVariantMap> post(const QString& href) const;
    QList<QVariantMap> posts() const;
    int postCount() const;
    void clearPosts();
    // `count` believable posts from a seed: the same seed gives the same posts. About one in ten
    // is read, one in five shared, most carry one to three tags.
    void seed(int count, quint32 seed);
    // The hash the service gives the post of that URL.
    static QString hashOf(const QString& href);

    // Knobs: every call refused with 401; the next `count` calls answered 429; posts/all answered
    // with this body (200) instead of the list; the nth call (from 1) of a route answered with the
    // reply (failRoute of FakeService answers every call).
    void setRefusingAll(bool refusing);
    void setTooManyRequests(int count);
    void setListBody(const QByteArray& body);
    void failCall(const QString& path, int nth, const FakeHttpReply& reply);

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    FakeHttpReply answer(const FakeHttpRequest& request);
    // Sets hash and a new meta; the caller holds the model lock.
    void store(QVariantMap post);
    void touch(QVariantMap& post);
    int indexOf(const QString& href) const;
    void dropAt(int at);

    QList<QVariantMap> m_posts;
    QHash<QString, int> m_index; // href -> position in m_posts
    quint64 m_changes = 0;
    bool m_refusing = false;
    int m_tooMany = 0;
    QByteArray m_listBody;
    QHash<QString, int> m_calls;                             // path -> calls so far
    QHash<QPair<QString, int>, FakeHttpReply> m_failedCalls; // (path, nth)
};
