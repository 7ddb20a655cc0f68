/*
 * Loads a site's icon in two requests, first the page and then the image its link names, and
 * reports the outcome by notification. start answers from the cache or runs request, pageDidLoad,
 * request again and processImageDataInBackground, ending in cacheImage or loadFailedWithError.
 * m_loading and m_cancelled carry the state between these steps, and m_operation is the request
 * now awaited. The object must be owned by a shared_ptr before start, because the callbacks take
 * weak and shared pointers to it.
 */
#include "QVFaviconConnection.h"

#include "Dispatch.h"
#include "HTMLParser.h"
#include "NetworkLog.h"
#include "NotificationCenter.h"
#include "OperationQueue.h"
#include "QVDebug.h"

#include <QStringDecoder>
#include <QtDebug>

namespace {

// Turns down links such as data: or file: ones, for which iconURLForPage then falls back to
// favicon.ico.
bool isWebURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QUrl siteRoot(const QUrl& siteURL) {
    QUrl root = siteURL;
    root.setPath(QStringLiteral("/"));
    root.setQuery(QString());
    root.setFragment(QString());
    return root;
}

} // namespace

QVFaviconConnection::QVFaviconConnection(const QUrl& URL, std::shared_ptr<QVFaviconCache> cache,
                                         QObject* target, const QByteArray& success,
                                         const QByteArray& failure)
    : m_URL(URL), m_cache(std::move(cache)), m_success(success), m_failure(failure) {
    addTarget(target);
}

QVFaviconConnection::~QVFaviconConnection() {
    if (m_operation)
        m_operation->cancel();
}

// A target is held once and weakly, so it gets one notification per outcome and drops out when it
// is destroyed.
void QVFaviconConnection::addTarget(QObject* target) {
    if (target && !hasTarget(target))
        m_targets.append(QPointer<QObject>(target));
}

void QVFaviconConnection::removeTarget(QObject* target) {
    m_targets.removeIf([target](const QPointer<QObject>& t) { return t.isNull() || t.data() == target; });
}

bool QVFaviconConnection::hasTarget(const QObject* target) const {
    // A null target is refused first, since it would equal an entry whose object has been
    // destroyed.
    return target && std::any_of(m_targets.begin(), m_targets.end(),
                                 [target](const QPointer<QObject>& t) { return t.data() == target; });
}

QList<QObject*> QVFaviconConnection::liveTargets() const {
    QList<QObject*> live;
    for (const QPointer<QObject>& t : m_targets)
        if (t)
            live.append(t.data());
    return live;
}

bool QVFaviconConnection::isInCache() const {
    return m_cache && m_cache->contains(m_URL);
}

QImage QVFaviconConnection::cachedImage() const {
    return m_cache ? m_cache->value(m_URL) : QImage();
}

void QVFaviconConnection::start() {
    // A second start during a load does nothing, but one after cancel begins again, though
    // m_loading may still be true.
    if ((m_loading && !m_cancelled) || !m_URL.isValid() || m_URL.isEmpty())
        return;
    QVDebug::logDebugMessage(QStringLiteral("Start downloading favicon for %1"), netlog::redactedURL(m_URL));
    m_loading = true;
    m_cancelled = false;
    if (isInCache()) {
        // A cached icon takes the same way out as a loaded one, so targets get the same
        // notification.
        cacheImage(cachedImage());
        return;
    }
    request(m_URL, false);
}

void QVFaviconConnection::request(const QUrl& url, bool image) {
    URLRequest request(url);
    request.setTimeoutInterval(m_loadingTimeout);
    request.setValue(QStringLiteral("no-cache"), QStringLiteral("Cache-Control"));
    if (image)
        request.setMaximumBodySize(AFURLConnectionOperation::DefaultMaximumDownloadSize);
    auto operation = AFHTTPRequestOperation::create(request);
    // The connection holds the operation and the operation holds this callback, so a strong
    // pointer here could form a circle of owners.
    std::weak_ptr<QVFaviconConnection> weak = weak_from_this();
    // Status codes and content types are not examined: the body is what counts, and an error page
    // where an image was expected fails to decode.
    auto finished = [weak, image](const AFHTTPRequestOperationPtr& op, const Error& error) {
        auto self = weak.lock();
        // A reply counts only for the request still awaited; after cancel or a newer request,
        // m_operation is no longer this one.
        if (!self || self->m_operation != op || self->m_cancelled)
            return;
        self->m_operation.reset();
        // An error of the networking domain that comes with a response still counts as an answer;
        // without a response, or with an error of another domain, the load fails.
        const bool answered =
            op->response().has_value() && (!error || error.domain() == AFNetworkingErrorDomain);
        if (!answered) {
            self->loadFailedWithError(error);
            return;
        }
        if (image)
            self->processImageDataInBackground(op->responseData());
        else
            self->pageDidLoad(op->responseData());
    };
    operation->setCompletionBlockWithSuccess(
        [finished](const AFHTTPRequestOperationPtr& op, const QVariant&) { finished(op, Error()); },
        [finished](const AFHTTPRequestOperationPtr& op, const Error& error) { finished(op, error); });
    // Stored before the operation starts, because the callback drops a reply whose operation is
    // not m_operation.
    m_operation = operation;
    if (m_queue)
        m_queue->addOperation(operation);
    else
        operation->start();
}

void QVFaviconConnection::pageDidLoad(const QByteArray& data) {
    request(iconURLForPage(m_URL, data), true);
}

QUrl QVFaviconConnection::iconURLForPage(const QUrl& siteURL, const QByteArray& page) {
    const QUrl fallback = siteRoot(siteURL).resolved(QUrl(QStringLiteral("favicon.ico")));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString html = decoder.decode(page);
    if (decoder.hasError())
        return fallback;
    const QString link = favIconUrlStringFromHtmlString(html);
    if (link.isEmpty())
        return fallback;
    // Absolute links stay as they are; relative ones count from the site root.
    const QUrl icon = siteRoot(siteURL).resolved(QUrl(link));
    return isWebURL(icon) ? icon : fallback;
}

QString QVFaviconConnection::favIconUrlStringFromHtmlString(const QString& html) {
    if (html.isEmpty())
        return QString();
    HTMLParser parser(html);
    for (const HTMLNode& link : parser.doc().findChildTags(QStringLiteral("link"))) {
        const QString rel = link.getAttributeNamed(QStringLiteral("rel"));
        const QString href = link.getAttributeNamed(QStringLiteral("href")).trimmed();
        // The first fitting link wins, and "icon" may be part of a longer value such as "shortcut
        // icon" or "apple-touch-icon".
        if (rel.contains(QLatin1String("icon"), Qt::CaseInsensitive) && !href.isEmpty())
            return href;
    }
    return QString();
}

void QVFaviconConnection::processImageDataInBackground(const QByteArray& data) {
    // Held by the queued blocks, so the connection lives until the result has been handled on the
    // main queue.
    std::shared_ptr<QVFaviconConnection> self = shared_from_this();
    DispatchQueue::global().async([self, data] {
        if (self->m_cancelled) {
            DispatchQueue::main().async([self] { self->cacheImage(QImage()); });
            return;
        }
        const QImage image = QImage::fromData(data);
        DispatchQueue::main().async([self, image] {
            // After a cancel even undecodable data goes to cacheImage, which resets the flags and
            // posts nothing, so no failure is reported.
            if (!image.isNull() || self->m_cancelled) {
                self->cacheImage(image);
                return;
            }
            QVariantMap info;
            info.insert(Error::LocalizedDescriptionKey, QStringLiteral("Invalid image data"));
            self->loadFailedWithError(Error(ErrorDomain, 0, info));
        });
    });
}

void QVFaviconConnection::cacheImage(const QImage& image) {
    if (m_cancelled) {
        m_loading = false;
        m_cancelled = false;
        return;
    }
    if (m_cache && !image.isNull())
        m_cache->insert(m_URL, image);
    // Cleared before posting, so a handler that calls start is not turned away as a load in
    // progress.
    m_loading = false;
    QVariantMap info;
    info.insert(ImageKey, image);
    info.insert(URLKey, m_URL);
    // A separate list, so the loop is not disturbed when a handler adds or removes targets.
    const QList<QObject*> targets = liveTargets();
    // With every target gone the loader still has to hear of the outcome to clear its queue.
    if (targets.isEmpty())
        NotificationCenter::defaultCenter().postNotificationName(LoadDidFinishNotification, nullptr, info);
    for (QObject* target : targets)
        NotificationCenter::defaultCenter().postNotificationName(LoadDidFinishNotification, target, info);
}

void QVFaviconConnection::loadFailedWithError(const Error& error) {
    m_loading = false;
    m_cancelled = false;
    QVariantMap info;
    info.insert(URLKey, m_URL);
    info.insert(ErrorKey, QVariant::fromValue(error));
    const QList<QObject*> targets = liveTargets();
    if (targets.isEmpty())
        NotificationCenter::defaultCenter().postNotificationName(LoadDidFailNotification, nullptr, info);
    for (QObject* target : targets)
        NotificationCenter::defaultCenter().postNotificationName(LoadDidFailNotification, target, info);
}

// Dropping m_operation makes a late reply count for nothing. During decoding there is no
// operation, and the flag alone makes cacheImage discard the result.
void QVFaviconConnection::cancel() {
    m_cancelled = true;
    if (m_operation) {
        m_operation->cancel();
        m_operation.reset();
    }
}
