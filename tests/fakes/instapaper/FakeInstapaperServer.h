#pragma once

#include "FakeService.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <functional>
#include <optional>

// The Instapaper API on loopback, with an account that keeps its state between calls. Every
// request must carry a valid OAuth 1.0a HMAC-SHA1 signature (checked here with code of our own); a
// bad one gets 401. Answers are qline records.
//
// Each bookmark lives in one folder ("unread", "archive" or a user folder); "starred" lists the
// starred ones, most recently starred first, the others newest first. bookmarks/list answers a meta
// record whose delete_ids name the `have` ids no longer in the folder, the user, then the bookmarks
// of the folder the caller lacks or holds with another hash (at most `limit`, 500 at most).
//
// The sample account (the default) holds bookmarks 1 and 2 in Unread, 7 in Archives and the folders
// Work (10) and Home (20); get_text of a bookmark it does not know serves a sample page. An empty
// account knows nothing and answers an unknown bookmark with an error record.
// Bookmark id "666" and folder id "broken" answer 200 with an error record first; bookmark id
// "1500" answers 500. Folder id "mixed" lists Unread with an error record last. The user "half"
// logs in with an answer that lacks the token secret; a wrong password gets 401.
class FakeInstapaperServer : public FakeService {
public:
    static inline const QString ConsumerKey = QStringLiteral("fake-consumer-key");
    static inline const QString ConsumerSecret = QStringLiteral("fake consumer/secret");
    static inline const QString Username = QStringLiteral("reader@example.org");
    static inline const QString Password = QStringLiteral("p&ss w=rd");
    static constexpr int ListLimit = 500;

    struct Bookmark {
        QString id;
        QString url;
        QString title;
        QString description;
        QString folder = QStringLiteral("unread"); // "unread", "archive" or a user folder id
        bool starred = false;
        double progress = 0;
        qint64 progressTimestamp = 0;
        qint64 time = 0;        // saved, seconds since 1970
        qint64 starredTime = 0; // order of the starred list
        QString text;           // empty: a page made from the title
        int revision = 0;       // changes the hash
    };
    struct Folder {
        QString id;
        QString title;
        int position = 0;
    };

    enum class Start { Sample, Empty };
    explicit FakeInstapaperServer(Start start = Start::Sample);

    QUrl baseURL() const { return url(QStringLiteral("/")); }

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

    // The signatures the server refused.
    int refusedSignatures() const;

    // The account. Ids left empty are given the next free number; changes made through update
    // give the bookmark a new hash.
    QString addFolder(const Folder& folder);
    void removeFolder(const QString& id);
    QList<Folder> folders() const; // by position
    QString addBookmark(const Bookmark& bookmark);
    void updateBookmark(const QString& id, const std::function<void(Bookmark&)>& change);
    void removeBookmark(const QString& id);
    std::optional<Bookmark> bookmark(const QString& id) const;
    QList<Bookmark> bookmarks() const;
    static QString hashOf(const Bookmark& bookmark);
    static QString textOf(const Bookmark& bookmark);

    // Replaces the account with `count` bookmarks of about 2 KB text each, a tenth of them starred,
    // in Unread, Archives and 17 user folders, no folder listing more than 500: up to 10,000 are
    // all listed somewhere (past 9,500 the rest are starred Archives beyond its newest 500).
    void seed(int count, quint32 seed);

    // The `nth` call (1: the next) from now of an API call ("bookmarks/list") gets the reply.
    void failCall(const QString& call, int nth, const FakeHttpReply& reply);

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    FakeHttpReply answer(const FakeHttpRequest& request);
    FakeHttpReply answerBookmarkList(const QString& folder, const QMap<QString, QString>& p);
    FakeHttpReply answerBookmarkCall(const QString& call, const QMap<QString, QString>& p);
    FakeHttpReply answerFolderCall(const QString& call, const QMap<QString, QString>& p);
    bool signatureIsValid(const FakeHttpRequest& request, QString* token) const;
    QString nextId();
    void insertSample();

    // Under the model lock.
    QMap<QString, Bookmark> m_bookmarks; // by id
    QMap<QString, Folder> m_folders;     // by id
    qint64 m_lastId = 100;
    bool m_sampleTextForUnknown = false;
    mutable QMutex m_refusedMutex;
    mutable int m_refused = 0;
};
