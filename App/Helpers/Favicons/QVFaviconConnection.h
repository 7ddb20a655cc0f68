#pragma once

#include "AFHTTPRequestOperation.h"
#include "Error.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <atomic>
#include <memory>

class OperationQueue;

// The process-wide memory cache of favicons, keyed by site URL.
using QVFaviconCache = QHash<QUrl, QImage>;

// One favicon download for one site URL: the home page first, then the icon it links to or
// "favicon.ico". It reports its outcome by posting "QVFaviconLoadDidFinish" or
// "QVFaviconLoadDidFail" once per waiting target, with that target as the object.
class QVFaviconConnection : public std::enable_shared_from_this<QVFaviconConnection> {
public:
    static inline const QString LoadDidFinishNotification = QStringLiteral("QVFaviconLoadDidFinish");
    static inline const QString LoadDidFailNotification = QStringLiteral("QVFaviconLoadDidFail");
    static inline const QString URLKey = QStringLiteral("URL");
    static inline const QString ImageKey = QStringLiteral("image");
    static inline const QString ErrorKey = QStringLiteral("error");
    static inline const QString ErrorDomain = QStringLiteral("AsyncImageLoader");

    // `success` and `failure` name slots (or invokables) of the targets: success takes a QImage,
    // failure an Error; failure may be empty.
    QVFaviconConnection(const QUrl& URL, std::shared_ptr<QVFaviconCache> cache, QObject* target,
                        const QByteArray& success, const QByteArray& failure);
    ~QVFaviconConnection();

    const QUrl& URL() const { return m_URL; }
    const QByteArray& success() const { return m_success; }
    const QByteArray& failure() const { return m_failure; }
    const QList<QPointer<QObject>>& targets() const { return m_targets; }
    void addTarget(QObject* target);
    void removeTarget(QObject* target);
    bool hasTarget(const QObject* target) const;
    // Targets that still exist; a view that went away is dropped here.
    QList<QObject*> liveTargets() const;

    bool isLoading() const { return m_loading; }
    bool isCancelled() const { return m_cancelled.load(); }

    // Requests run with this time-out, in seconds, on this queue.
    void setLoadingTimeout(double seconds) { m_loadingTimeout = seconds; }
    void setOperationQueue(OperationQueue* queue) { m_queue = queue; }

    void start();
    void cancel();
    bool isInCache() const;
    QImage cachedImage() const;
    // Finish with an image, or with an error.
    void cacheImage(const QImage& image);
    void loadFailedWithError(const Error& error);

    // The href of the first link element whose rel names an icon, trimmed; null when none.
    static QString favIconUrlStringFromHtmlString(const QString& html);
    // Where the icon of a site is fetched from, given the page's bytes: the linked icon when the
    // page is UTF-8 and links an http or https icon, else "favicon.ico" at the site root.
    static QUrl iconURLForPage(const QUrl& siteURL, const QByteArray& page);

private:
    void request(const QUrl& url, bool image);
    void pageDidLoad(const QByteArray& data);
    void processImageDataInBackground(const QByteArray& data);

    QUrl m_URL;
    std::shared_ptr<QVFaviconCache> m_cache;
    QList<QPointer<QObject>> m_targets;
    QByteArray m_success;
    QByteArray m_failure;
    bool m_loading = false;
    std::atomic<bool> m_cancelled{false};
    double m_loadingTimeout = 60.0;
    OperationQueue* m_queue = nullptr;
    AFHTTPRequestOperationPtr m_operation;
};

using QVFaviconConnectionPtr = std::shared_ptr<QVFaviconConnection>;
