#pragma once

#include "FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>

// NewsBlur on loopback. POST /api/login sets the "newsblur_sessionid" cookie (a wrong password
// answers "authenticated": false); every other route but /api/logout needs a live session cookie
// and answers 403 without one. Several accounts may be logged in at once; each marking request is
// recorded with the account whose session sent it.
class FakeNewsBlur : public FakeService {
public:
    static inline const QByteArray CookieName = "newsblur_sessionid";

    struct Story {
        QString hash; // "<feed id>:<short hash>"
        QString storyId;
        qint64 feedId = 0;
        QString title;
        bool read = false;
        bool starred = false;
        QDateTime date{};  // "story_date"; none leaves it out
        QString content{}; // "story_content"
    };

    FakeNewsBlur();

    void addAccount(const QString& username, const QString& password);
    // Adds the feed to the folder ("" for the top level); a second call with another folder puts
    // the same feed in that one too. Nested folders are flat titles joined by " - ".
    void addFeed(qint64 id, const QString& title, const QString& folder);
    // A folder with no feeds (yet).
    void addFolder(const QString& folder);
    // Drops the feed from every folder and the feed list (its stories stay).
    void removeFeed(qint64 id);
    // `count` stories over 300 feeds in 20 folders, about 2 KB of HTML each, dated within the last
    // six days; a tenth starred, a fifth read. Hashes are drawn at random, so their order is not
    // the stories' date order.
    void seed(int count, quint32 seed);
    void addStory(const Story& story);
    Story story(const QString& storyId) const;
    // Changes a story's state as a reader elsewhere would.
    void setRead(const QString& storyId, bool read);
    void setStarred(const QString& storyId, bool starred);
    QList<Story> allStories() const;
    int storyCount() const;
    // Folder name ("" for the top level) to feed ids.
    QMap<QString, QList<qint64>> folders() const;
    // "<user> <path>" of every accepted request after login.
    QStringList actions() const;
    int loginCount() const;
    // Requests whose path is this one.
    int requestCount(const QString& path) const;
    using FakeService::requestCount;

    // Knobs.
    // River pages by page number hold this many stories (6 unless set).
    void setRiverPageSize(int size);
    // After `requests` more accepted requests every session has expired: each later request, but a
    // login, answers 200 {"authenticated": false} and none of the keys a signed-in reply has.
    void expireSessionsAfter(int requests);
    // add_url answers without "feed".
    void setAddUrlWithoutFeed(bool without);

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    QString sessionUser(const FakeHttpRequest& request) const;
    void route(const QString& path, std::function<QJsonObject(const FakeHttpRequest&)> answer);
    QJsonObject stories(const QList<Story>& stories) const;
    QJsonObject mark(const FakeHttpRequest& request);
    QJsonObject edit(const FakeHttpRequest& request);

    QHash<QString, QString> m_passwords;
    QHash<QString, QString> m_sessions; // cookie value -> user
    QMap<QString, QList<qint64>> m_folders;
    QHash<qint64, QString> m_feedTitles;
    QList<Story> m_stories;
    QHash<QString, qsizetype> m_hashIndex; // first story of each hash
    QList<qsizetype> m_newestFirst;        // story positions by date, made again after additions
    QStringList m_actions;
    int m_logins = 0;
    int m_riverPageSize = 6;
    int m_requestsBeforeExpiry = -1; // -1: sessions never expire
    bool m_addUrlWithoutFeed = false;
    qint64 m_nextSeedFeed = 10000;
    int m_nextSession = 1;
};
