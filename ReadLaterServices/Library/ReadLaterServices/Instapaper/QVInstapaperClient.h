#pragma once

#include "QVXAuthClient.h"

#include <optional>

// The Instapaper full API, version 1: xAuth login, bookmarks, reading progress, article text and
// folders. Every call is a signed POST; record calls answer in qline and hand the records on.
class QVInstapaperClient : public QVXAuthClient {
public:
    // Exactly one of the two is set.
    using Completion = std::function<void(const QVariant& result, const Error& error)>;
    using LoginCompletion =
        std::function<void(const QString& accessToken, const QString& accessTokenSecret, const Error& error)>;
    static constexpr int APIVersion = 1;

    // Settings "InstapaperBaseURL", "InstapaperConsumerKey" and "InstapaperConsumerSecret", the
    // service's own root and the application's consumer pair when unset.
    static QUrl baseURLSetting();
    static QString consumerKeySetting();
    static QString consumerSecretSetting();

    // Login mode: serves authenticate() only.
    static std::shared_ptr<QVInstapaperClient>
    initWithConsumerKeyUsername(const QUrl& baseURL, const QString& consumerKey, const QString& secret,
                                const QString& username, const QString& password);
    // Token mode: every answer arrives as raw bytes and the records decide success.
    static std::shared_ptr<QVInstapaperClient>
    initWithConsumerKeyAccessToken(const QUrl& baseURL, const QString& consumerKey, const QString& secret,
                                   const QString& accessToken, const QString& accessTokenSecret);

    QVInstapaperClient(const QUrl& baseURL, const QString& consumerKey, const QString& secret,
                       const QString& username, const QString& password);
    QString className() const override { return QStringLiteral("QVInstapaperClient"); }

    using QVXAuthClient::authenticate;
    void authenticate(LoginCompletion onComplete);
    void verifyCredentials(Completion onComplete);
    std::optional<QVariantList> getBookmarksInFolder(const QString& folderId, unsigned long limit,
                                                     const QString& have, Error* error);
    void updateReadProgressOfBookmark(const QString& bookmarkId, float progress, double progressTimestamp,
                                      Completion onComplete);
    // title, description and folderId go out only when not null.
    void addBookmarkWithUrl(const QString& url, const QString& title, const QString& description,
                            const QString& folderId, Completion onComplete);
    void deleteBookmarkWithId(const QString& bookmarkId, Completion onComplete);
    void starBookmarkWithId(const QString& bookmarkId, Completion onComplete);
    void unstarBookmarkWithId(const QString& bookmarkId, Completion onComplete);
    void archiveBookmarkWithId(const QString& bookmarkId, Completion onComplete);
    void unarchiveBookmarkWithId(const QString& bookmarkId, Completion onComplete);
    void markBookmarkWithIdFavorited(const QString& bookmarkId, bool favorited, Completion onComplete);
    void markBookmarkWithIdArchived(const QString& bookmarkId, bool archived, Completion onComplete);
    void moveBookmarkWithId(const QString& bookmarkId, const QString& folderId, Completion onComplete);
    // The article's HTML as text; an answer that is an error record is an error.
    void getTextOfBookmarkWithId(const QString& bookmarkId, Completion onComplete);
    std::optional<QVariantList> getFolderList(Error* error);
    void addFolderWithTitle(const QString& title, Completion onComplete);
    void deleteFolderWithId(const QString& folderId, Completion onComplete);
    // Each folder is read for "folder_id" and "pos".
    void setFoldersOrder(const QVariantList& folders, Completion onComplete);

    static void handleResponseOperation(const AFHTTPRequestOperationPtr& operation, const QString& title,
                                        const Completion& onComplete);
    // Whether the first record of the answer (JSON or qline) is of type "error".
    static bool isResponseError(const QByteArray& data);
    // Whether the answer's first line is an error record: the test for bodies that are not records.
    static bool isErrorRecordReply(const QByteArray& data);
    Error errorFromResponseData(const QByteArray& data, const Error& error, const QString& title) override;
    static Error instapaperErrorFromResponseData(const QByteArray& data, const Error& error,
                                                 const QString& title);

    static QString path(const char* format);

private:
    void recordCall(const char* format, QVariantMap parameters, const QString& title, Completion onComplete);
    std::optional<QVariantList> synchronousRecordCall(const char* format, QVariantMap parameters,
                                                      const QString& title, Error* error);
};
