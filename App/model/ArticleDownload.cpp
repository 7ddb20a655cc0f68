/*
 * Sends one article request to the service that matches the source and reduces the reply to an
 * outcome. Replies, failures and requests that cannot be sent all end in finish, which stores the
 * first outcome, wakes waiting threads and then runs the handler. One mutex guards the state, and
 * the handler is called outside it. The reply callbacks hold a shared pointer, so a download stays
 * alive until its answer comes even if the caller drops it.
 */
#include "ArticleDownload.h"

#include "ArticleHtml.h"
#include "QVInstapaperClient.h"
#include "QVMercuryParser.h"
#include "QVPocketMobilizerClient.h"
#include "Service.h"
#include "StringHelpers.h"

std::shared_ptr<ArticleDownload> ArticleDownload::start(const Source& source, AFHTTPClient* apiClient,
                                                        ReplyHandler onReply) {
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<ArticleDownload> download(new ArticleDownload(std::move(onReply)));
    auto failure = [download](const AFHTTPRequestOperationPtr&, const Error& error) {
        download->finish({error, {}, {}, {}});
    };
    switch (source.serviceType) {
    case 1: {
        // The cast gives null both for a missing client and for one of another class; either way
        // the download finishes before start returns.
        auto* client = dynamic_cast<QVInstapaperClient*>(apiClient);
        if (!client) {
            download->finish(
                {Error::make(Service::ErrorDomain, 0, QStringLiteral("Instapaper: Failed to get article"),
                             QStringLiteral("The account's credentials could not be read.")),
                 {},
                 {},
                 {}});
            break;
        }
        client->getTextOfBookmarkWithId(source.bookmarkId,
                                        [download](const QVariant& page, const Error& error) {
                                            download->finish(instapaperOutcome(page, error));
                                        });
        break;
    }
    case 2: {
        // Copied because the reply arrives after the source reference may have ended, and
        // pocketOutcome needs the address as a fallback title.
        const QString url = source.url;
        QVPocketMobilizerClient::sharedPocketMobilizerClient().getArticleWithUrl(
            url,
            [download, url](const AFHTTPRequestOperationPtr&, const QVariant& reply) {
                download->finish(pocketOutcome(reply, url));
            },
            failure);
        break;
    }
    case 4:
        QVMercuryParser::sharedMercuryParser().parseContentWithUrl(
            source.url,
            [download](const AFHTTPRequestOperationPtr&, const QVariant& reply) {
                download->finish(mercuryOutcome(reply));
            },
            failure);
        break;
    default:
        download->finish({Error::make(Service::ErrorDomain, Service::UnsupportedErrorCode,
                                      QStringLiteral("Failed to download article")),
                          {},
                          {},
                          {}});
    }
    return download;
}

std::shared_ptr<ArticleDownload> ArticleDownload::failed(const Error& error, ReplyHandler onReply) {
    std::shared_ptr<ArticleDownload> download(new ArticleDownload(std::move(onReply)));
    download->finish({error, {}, {}, {}});
    return download;
}

// The first call wins; a later one returns without touching the outcome or the handler.
void ArticleDownload::finish(Outcome outcome) {
    ReplyHandler onReply;
    Outcome kept;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_finished = true;
        m_outcome = std::move(outcome);
        // The handler gets its own copy, so it can run after the lock is released.
        kept = m_outcome;
        // Moving the handler out lets go of what it captured once this call ends, including a
        // pointer back to the download, which would otherwise keep itself alive.
        onReply = std::move(m_onReply);
        m_onReply = nullptr;
    }
    m_finishedCondition.notify_all();
    // Called without the lock, so the handler may call isFinished or outcome. Waiters were woken
    // just before, so wait can return while the handler is still running.
    if (onReply)
        onReply(kept);
}

bool ArticleDownload::isFinished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

void ArticleDownload::wait() const {
    std::unique_lock lock(m_mutex);
    // The condition covers spurious wake-ups and returns at once when the download has already
    // finished.
    m_finishedCondition.wait(lock, [this] { return m_finished; });
}

// Before the download finishes this is an empty outcome without an error, so check isFinished or
// wait first.
ArticleDownload::Outcome ArticleDownload::outcome() const {
    std::lock_guard lock(m_mutex);
    return m_outcome;
}

ArticleDownload::Outcome ArticleDownload::instapaperOutcome(const QVariant& page, const Error& error) {
    if (error)
        return {error, {}, {}, {}};
    return {{}, page.toString(), {}, {}};
}

ArticleDownload::Outcome ArticleDownload::pocketOutcome(const QVariant& reply, const QString& url) {
    const QVariantMap answer = reply.toMap();
    Outcome outcome;
    const QVariant article = answer.value(QStringLiteral("article"));
    // Without article text the html stays unset, yet the outcome carries no error and still gets a
    // title.
    if (article.typeId() == QMetaType::QString) {
        QString html = article.toString();
        const QVariant images = answer.value(QStringLiteral("images"));
        if (images.typeId() == QMetaType::QVariantMap)
            html = articlehtml::replacePocketImageMarkers(html, images.toMap());
        // Image markers are resolved above, but video markers stay in the html; the map is passed
        // along so they can be replaced later.
        if (answer.contains(QStringLiteral("videos")))
            outcome.videos = answer.value(QStringLiteral("videos")).toMap();
        outcome.html = html;
    }
    const QVariant title = answer.value(QStringLiteral("title"));
    // A missing, empty or non-text title falls back to the address, so title is set for every
    // reply.
    outcome.title =
        title.typeId() == QMetaType::QString && !title.toString().isEmpty() ? title.toString() : url;
    return outcome;
}

ArticleDownload::Outcome ArticleDownload::mercuryOutcome(const QVariant& reply) {
    Outcome outcome;
    const QString content = strings::safeStringValue(reply.toMap().value(QStringLiteral("content")));
    // A reply with no usable content leaves html unset rather than empty, and no error is set.
    if (!content.isNull())
        outcome.html = content;
    return outcome;
}
