#pragma once

#include "AFHTTPClient.h"

#include <QVariantList>
#include <functional>

// A self-hosted Fever server at the endpoint the user gave. Every API call is a form POST to a
// query-only path ("?api&groups") beside the endpoint's own path, carrying the API key made from the
// account's name and password; the server's "auth" member says whether it took the key.
class QVFeverClient : public AFHTTPClient {
public:
    using Completion = std::function<void(const QVariant& reply, const Error& error)>;
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark");

    QVFeverClient(const QUrl& apiEndpoint, const QString& username, const QString& password);
    QString className() const override { return QStringLiteral("QVFeverClient"); }

    const QString& username() const { return m_username; }
    const QString& password() const { return m_password; }

    // MD5 of "<user>:<password>", lower-case hexadecimal.
    QString apiKey() const;
    // Only "api_key".
    QVariantMap defaultParameters() const;
    // The default parameters with the extra ones over them, posted to the path.
    void postResourceWithUrl(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                             AFFailureBlock failure);
    // True when the reply's "auth" is true; else false and the "Failed to login" error.
    static bool isAuthenticated(const QVariant& reply, Error* error);

    void login(Completion completion);
    // Makes the server refresh its feeds; no API key, up to 30 minutes. Once `isCancelled` answers
    // true the wait ends with the cancellation error.
    bool refreshOnServer(Error* error, std::function<bool()> isCancelled = {});

    // A refused key gives the reply together with the "Failed to login" error.
    QVariant getGroups(Error* error);
    QVariant getFeeds(Error* error);
    QVariant getStoriesSinceId(quint64 sinceId, Error* error);
    QVariant getStoriesWithIds(const QVariantList& ids, Error* error);
    QVariant getUnreadStoryIds(Error* error);
    QVariant getFavoriteStoryIds(Error* error);
    QVariant getHotLinksOffset(quint64 offset, quint64 range, quint64 page, Error* error);

    void markStoryReaded(const QVariant& storyId, bool readed, Completion completion);
    void markStoryStarred(const QVariant& storyId, bool starred, Completion completion);
    void _markStoryAsRead(const QVariant& storyId, Completion completion);
    void _markStoryAsUnread(const QVariant& storyId, Completion completion);
    void _markStoryStarred(const QVariant& storyId, Completion completion);
    void _markStoryUnstarred(const QVariant& storyId, Completion completion);
    void _markStory(const QVariant& storyId, const QString& value, Completion completion);

private:
    QVariant read(const QString& path, const QString& title, Error* error);

    QString m_username;
    QString m_password;
};
