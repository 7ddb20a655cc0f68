#pragma once

#include "AFHTTPClient.h"

#include <QNetworkCookie>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <mutex>

// One NewsBlur account. NewsBlur keeps the login in a cookie; each client keeps its own (never the
// process's shared cookie jar), so two accounts never act under each other's login. A call made
// while the client holds no login cookie first logs in once with the client's credentials.
class QVNewsBlurClient : public AFHTTPClient {
public:
    using Completion = std::function<void(const QVariant& reply, const Error& error)>;
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark");
    // Setting that replaces the service's root.
    static inline const QString EndpointKey = QStringLiteral("newsblurApiEndpoint");
    static QUrl defaultBaseURL();

    QVNewsBlurClient(const QString& username, const QString& password,
                     const QUrl& baseURL = defaultBaseURL());
    QString className() const override { return QStringLiteral("QVNewsBlurClient"); }

    const QString& username() const { return m_username; }
    const QString& password() const { return m_password; }
    bool hasLoginCookie() const;

    // Adds the client's own login cookie and keeps the platform's cookie jar out of the request.
    URLRequest requestWithMethod(const QString& method, const QString& path, const QVariantMap& parameters,
                                 const AFRequestSettings& settings = {}) override;

    void login(Completion completion);
    bool loginSynchronously(Error* error);
    void logout(Completion completion);
    // The reply's "authenticated" (false once logged out).
    bool logoutSynchronously(Error* error);

    bool refreshFeeds(Error* error);
    QVariant getReaderFeeds(Error* error);
    QVariant getUnreadStoryHashes(Error* error);
    QVariant getStarredStoryHashes(Error* error);
    // One "h" per distinct hash.
    QVariant getUnreadStoriesWithHashes(const QStringList& hashes, Error* error);
    QVariant getStarredStoriesWithHashes(const QStringList& hashes, Error* error);
    QVariant getRiverStoriesOfPage(int page, bool unreadOnly, Error* error);

    void _markStoryAsRead(const QVariant& storyId, const QVariant& feedId, Completion completion);
    void _markStoryAsUnread(const QVariant& storyId, const QVariant& feedId, Completion completion);
    void markStoryStarred(const QVariant& storyId, const QVariant& feedId, Completion completion);
    void markStoryUnstarred(const QVariant& storyId, const QVariant& feedId, Completion completion);
    void markStoryReaded(const QVariant& storyId, const QVariant& feedId, bool readed, Completion completion);
    void markStoryStarred(const QVariant& storyId, const QVariant& feedId, bool starred,
                          Completion completion);

    // A null folder adds the feed at the top level.
    void addFeedWithUrl(const QString& url, const QString& folderName, Completion completion);
    void addFolder(const QString& name, Completion completion);
    void moveFeed(const QVariant& feedId, const QString& fromFolder, const QString& toFolder,
                  Completion completion);
    void deleteFeed(const QVariant& feedId, const QString& fromFolder, Completion completion);
    void renameFolder(const QString& folder, const QString& title, const QString& inFolder,
                      Completion completion);
    void deleteFolder(const QString& folder, const QString& fromFolder, const QVariantList& feedIds,
                      Completion completion);

private:
    QVariantMap credentials() const;
    bool takeLoginCookies(const AFHTTPRequestOperationPtr& operation, const QVariant& reply);
    void dropLoginCookies();
    // Logs in first when no cookie is held; concurrent callers share one login.
    bool ensureLoggedIn(Error* error);
    void withLogin(std::function<void(const Error&)> then);
    QVariant read(const QString& path, const QVariantMap& parameters, const QString& title, Error* error);
    void post(const QString& path, const QVariantMap& parameters, const QString& title,
              Completion completion);

    QString m_username;
    QString m_password;
    mutable std::mutex m_cookieMutex;
    QList<QNetworkCookie> m_cookies;
    // Callers waiting for the login under way; shared with that login's reply, which may land
    // after the client is gone and must still answer each of them once.
    struct LoginWaiters {
        std::vector<std::function<void(const Error&)>> waiters;
        bool pending = false;
    };
    std::shared_ptr<LoginWaiters> m_login = std::make_shared<LoginWaiters>();
    std::mutex m_syncLoginMutex;
    std::shared_ptr<char> m_life = std::make_shared<char>();
};
