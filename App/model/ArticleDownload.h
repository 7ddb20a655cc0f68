#pragma once

#include "Error.h"

#include <QString>
#include <QVariantMap>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AFHTTPClient;

// One article download: the request to the service that suits the account, and what its reply asks
// of the bookmark. It never touches the bookmark itself; the bookmark applies the outcome on its
// context's queue (Bookmark::downloadArticle and its waiting form).
class ArticleDownload {
public:
    struct Source {
        int serviceType = -1;
        QString bookmarkId;
        QString url;
    };
    // What the bookmark is to do with the reply: on an error nothing but report it.
    struct Outcome {
        Error error;
        std::optional<QString> html;
        std::optional<QString> title;
        std::optional<QVariantMap> videos;
    };
    using ReplyHandler = std::function<void(const Outcome& outcome)>;

    // Sends the request: Instapaper (1) through the account's client `apiClient`, Pocket (2) through
    // the shared article-view client, Pinboard (4) through the shared Mercury parser. `onReply` runs
    // once when the outcome is known: on the main queue, or before this returns when nothing could
    // be sent.
    static std::shared_ptr<ArticleDownload> start(const Source& source, AFHTTPClient* apiClient,
                                                  ReplyHandler onReply = {});
    // A download that failed before it began.
    static std::shared_ptr<ArticleDownload> failed(const Error& error, ReplyHandler onReply = {});

    bool isFinished() const;
    // Blocks until the outcome is known. Never on the main thread: the replies arrive there.
    void wait() const;
    Outcome outcome() const;

    // The outcome of each service's reply.
    static Outcome instapaperOutcome(const QVariant& page, const Error& error);
    static Outcome pocketOutcome(const QVariant& reply, const QString& url);
    static Outcome mercuryOutcome(const QVariant& reply);

private:
    explicit ArticleDownload(ReplyHandler onReply) : m_onReply(std::move(onReply)) {}
    void finish(Outcome outcome);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finishedCondition;
    bool m_finished = false;
    Outcome m_outcome;
    ReplyHandler m_onReply;
};
