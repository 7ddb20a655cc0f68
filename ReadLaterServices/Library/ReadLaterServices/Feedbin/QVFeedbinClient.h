#pragma once

#include "AFHTTPClient.h"

#include <QDateTime>
#include <QVariantList>
#include <functional>

// One Feedbin account over the Feedbin API version 2. Every request carries the account's HTTP Basic
// credentials; replies are handed on as decoded JSON. Synchronous calls are for worker threads;
// asynchronous completions run once on the main queue.
class QVFeedbinClient : public AFHTTPClient {
public:
    using Completion = std::function<void(const QVariant& reply, const Error& error)>;

    static constexpr int APIVersion = 2;
    // Setting that replaces the service's API root (tests point it at a fake).
    static inline const QString EndpointKey = QStringLiteral("feedbinApiEndpoint");
    // The setting's value, else the service's HTTPS root.
    static QUrl defaultBaseURL();

    QVFeedbinClient(const QString& username, const QString& password, const QUrl& baseURL = defaultBaseURL());
    QString className() const override { return QStringLiteral("QVFeedbinClient"); }

    const QString& username() const { return m_username; }
    const QString& password() const { return m_password; }

    // Checks the credentials with a subscription read; success hands on the empty string.
    void authenticate(Completion completion);

    QVariant getFeeds(Error* error);
    QVariant getTags(Error* error);
    QVariant getUnreadEntryIds(Error* error);
    QVariant getStarredEntryIds(Error* error);
    // Pages of 50; a 404 ends paging without an error.
    QVariant getEntriesWithIds(const QVariantList& ids, int page, Error* error);
    QVariant getReadEntriesSince(const QDateTime& since, int page, Error* error);

    void markStories(const QVariantList& ids, bool readed, Completion completion);
    void markStoriesReaded(const QVariantList& ids, Completion completion);
    void markStoriesUnreaded(const QVariantList& ids, Completion completion);
    void markStoryReaded(const QVariant& storyId, bool readed, Completion completion);
    void _markStoryAsRead(const QVariant& storyId, Completion completion);
    void _markStoryAsUnread(const QVariant& storyId, Completion completion);
    void markStoryStarred(const QVariant& storyId, bool starred, Completion completion);
    void markStoryStarred(const QVariant& storyId, Completion completion);
    void markStoryUnstarred(const QVariant& storyId, Completion completion);
    void markStoriesAsRead(const QVariantList& ids, Completion completion);
    void markStoriesAsUnread(const QVariantList& ids, Completion completion);

    void addFeedWithUrl(const QString& url, Completion completion);
    void deleteFeed(const QVariant& feedId, Completion completion);

    // Feedbin folders are taggings: drops the feed's taggings, then tags it with the folder name
    // (none: the feed stands at the top level). Blocks the calling thread for the reads and deletes.
    void moveFeed(const QString& feedId, const QString& folderName, Completion completion);
    // The raw transport error on failure.
    QVariant getTaggings(Error* error);
    // Ids (as text) of the feed's taggings; empty, with the error set, when the read failed.
    QStringList getTaggingIdsOfFeedId(const QString& feedId, Error* error = nullptr);
    // Stops at the first failure, with its raw error.
    bool deleteTaggingIds(const QStringList& ids, Error* error);
    void createTaggingWithFeedId(const QString& feedId, const QString& folderName, Completion completion);

    // "/v2/<resource>".
    static QString path(const QString& resource);

private:
    enum class NotFound { Fails, EndsPagingWithBody, EndsPaging };
    QVariant read(const QString& resource, const QVariantMap& parameters, const QString& title, Error* error,
                  NotFound notFound = NotFound::Fails);
    void send(const QString& method, const QString& resource, const QVariantMap& parameters,
              const QString& title, Completion completion);

    QString m_username;
    QString m_password;
};
