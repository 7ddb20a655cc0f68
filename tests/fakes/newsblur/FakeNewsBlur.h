#pragma once

#include "FakeService.h"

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
    };

    FakeNewsBlur();

    void addAccount(const QString& username, const QString& password);
    void addFeed(qint64 id, const QString& title, const QString& folder);
    void addStory(const Story& story);
    Story story(const QString& storyId) const;
    // Folder name ("" for the top level) to feed ids.
    QMap<QString, QList<qint64>> folders() const;
    // "<user> <path>" of every accepted request after login.
    QStringList actions() const;
    int loginCount() const;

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
    QStringList m_actions;
    int m_logins = 0;
    int m_nextSession = 1;
};
