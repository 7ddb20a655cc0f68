/*
 * Answers favicon requests from the memory cache, then from a TIFF file per host, and after that
 * from the network through a queue of connections. A cached icon is delivered by a later call on
 * the main queue. A network outcome comes back as a notification, which takes the URL's
 * connections out of the queue, calls the waiting targets' slots by name, records the date and
 * starts further connections. The recorded dates are kept per host in the user defaults and hold
 * back repeated downloads.
 */
#include "QVFaviconImageLoader.h"

#include "Clock.h"
#include "Dispatch.h"
#include "QVDataManager.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMetaObject>
#include <QRegularExpression>

namespace favicons {
// The direct connection runs the slot before this returns, so the pointer into the variant stays
// valid for the whole call. The argument's type name comes from the variant, so the slot must take
// that very type. An empty action, as for a request without a failure slot, calls nothing.
bool invokeAction(QObject* target, const QByteArray& action, const QVariant& value) {
    if (!target || action.isEmpty())
        return false;
    return QMetaObject::invokeMethod(target, action.constData(), Qt::DirectConnection,
                                     QGenericArgument(value.metaType().name(), value.constData()));
}
} // namespace favicons

namespace {

bool isSiteURL(const QUrl& URL) {
    const QString scheme = URL.scheme().toLower();
    return URL.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !URL.host().isEmpty();
}

// Host names, IPv4 and IPv6 addresses; nothing that could name another folder.
bool isPlainHostName(const QString& host) {
    // The first character may not be a dot, which rules out "..", and a slash is refused at any
    // position. The colon admits IPv6 hosts such as "::1".
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9_:-][a-z0-9._:-]*$"));
    return host.size() <= 253 && plain.match(host).hasMatch();
}

} // namespace

QVFaviconImageLoader& QVFaviconImageLoader::sharedLoader() {
    static QVFaviconImageLoader* loader = new QVFaviconImageLoader(
        QVDataManager::sharedInstance().applicationFilesDirectory(), UserDefaults::standardUserDefaults());
    return *loader;
}

// Loaders built without a cache of their own share this one, so an icon kept by one is found by
// the others.
std::shared_ptr<QVFaviconCache> QVFaviconImageLoader::defaultCache() {
    static const std::shared_ptr<QVFaviconCache> cache = std::make_shared<QVFaviconCache>();
    return cache;
}

QVFaviconImageLoader::QVFaviconImageLoader(const QString& applicationFilesDirectory, UserDefaults& defaults,
                                           std::shared_ptr<QVFaviconCache> cache)
    : m_applicationFilesDirectory(applicationFilesDirectory), m_defaults(defaults), m_cache(std::move(cache)),
      m_operationQueue(QStringLiteral("com.corvalen.Skimlark.favicons")) {
    auto& center = NotificationCenter::defaultCenter();
    m_observers << center.addObserver(QVFaviconConnection::LoadDidFinishNotification, nullptr, nullptr,
                                      [this](const Notification& n) { imageLoaded(n); })
                << center.addObserver(QVFaviconConnection::LoadDidFailNotification, nullptr, nullptr,
                                      [this](const Notification& n) { imageFailed(n); })
                << center.addObserver(TargetReleasedNotification, nullptr, nullptr,
                                      [this](const Notification& n) { targetReleased(n); });
}

QVFaviconImageLoader::~QVFaviconImageLoader() {
    // The observers go first, so no notification raised while the connections are cancelled can
    // reach a loader that is being destroyed.
    for (NotificationCenter::Token token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
    for (const QVFaviconConnectionPtr& connection : std::as_const(m_connections))
        connection->cancel();
}

void QVFaviconImageLoader::loadImageWithURL(const QUrl& URL, QObject* target, const QByteArray& success,
                                            const QByteArray& failure) {
    // A request without a site URL would sit in the queue for good.
    if (!isSiteURL(URL) || !target)
        return;
    const QImage image = imageFromCacheForURL(URL);
    if (!image.isNull()) {
        sendLater(target, success, image);
        return;
    }
    for (const QVFaviconConnectionPtr& connection : std::as_const(m_connections)) {
        if (connection->URL() == URL) {
            connection->addTarget(target);
            return;
        }
    }
    auto connection = std::make_shared<QVFaviconConnection>(URL, m_cache, target, success, failure);
    connection->setLoadingTimeout(m_loadingTimeout);
    connection->setOperationQueue(&m_operationQueue);
    // A new request goes in front of the first waiting one: with A loading and B and C waiting, D
    // makes the order A, D, B, C.
    const auto waiting = std::find_if(m_connections.begin(), m_connections.end(),
                                      [](const QVFaviconConnectionPtr& c) { return !c->isLoading(); });
    if (waiting != m_connections.end()) {
        m_connections.insert(waiting, connection);
        updateQueue();
        return;
    }
    const QDateTime lastFetch = faviconDateForURL(URL);
    // A date at most one day old holds the request back. With an outcome recorded on Monday at
    // 10:00, a request on Tuesday at 09:00 is answered with the failure action, while one at 11:00
    // is queued. Failed loads are dated as well, so they count here too.
    if (lastFetch.isValid() && lastFetch >= Clock::now().addSecs(-FetchHoldOffSeconds)) {
        if (!failure.isEmpty())
            sendLater(target, failure, QVariant::fromValue(Error()));
        return;
    }
    m_connections.append(connection);
    updateQueue();
}

QImage QVFaviconImageLoader::imageFromCacheForURL(const QUrl& URL) {
    if (!isSiteURL(URL))
        return QImage();
    const auto cached = m_cache->constFind(URL);
    if (cached != m_cache->constEnd())
        return *cached;
    const QImage image = loadFaviconFromFileForURL(URL);
    // A null image is not stored, so a missing file is looked for again at the next call and an
    // icon written later is found.
    if (!image.isNull())
        m_cache->insert(URL, image);
    return image;
}

void QVFaviconImageLoader::updateQueue() {
    unsigned started = 0;
    // A copy: starting a connection may finish it at once and change the queue.
    const QList<QVFaviconConnectionPtr> queue = m_connections;
    for (const QVFaviconConnectionPtr& connection : queue) {
        // An earlier start in this loop may have taken connections out of the queue. The copy
        // keeps them alive, but they must not be started any more.
        if (connection->isLoading() || !m_connections.contains(connection))
            continue;
        if (connection->isInCache()) {
            connection->start();
        } else if (started < m_concurrentLoads) {
            connection->start();
            ++started;
        }
    }
}

QList<QVFaviconConnectionPtr> QVFaviconImageLoader::takeConnectionsForURL(const QUrl& URL) {
    QList<QVFaviconConnectionPtr> taken;
    for (qsizetype i = m_connections.size() - 1; i >= 0; --i) {
        if (m_connections.at(i)->URL() != URL)
            continue;
        taken << m_connections.takeAt(i);
        // The callers read the targets and action names of these connections after the cancel, so
        // cancelling has to leave them in place.
        taken.last()->cancel();
    }
    return taken;
}

void QVFaviconImageLoader::imageLoaded(const Notification& notification) {
    const QUrl URL = notification.userInfo().value(QVFaviconConnection::URLKey).toUrl();
    const QImage image = notification.userInfo().value(QVFaviconConnection::ImageKey).value<QImage>();
    // The connections leave the queue before any slot runs. A slot is called directly and may turn
    // to the loader again, which then meets a queue without the finished entries.
    const QList<QVFaviconConnectionPtr> finished = takeConnectionsForURL(URL);
    for (const QVFaviconConnectionPtr& connection : finished)
        for (QObject* target : connection->liveTargets())
            favicons::invokeAction(target, connection->success(), image);
    // A connection posts once per waiting target, but the first notification already serves them
    // all. With three targets, the second and third find nothing to take, so the file is written
    // and the signal sent once. A download that belongs to another loader is passed over in the
    // same way.
    if (!finished.isEmpty() && !image.isNull())
        writeFavicon(image, URL);
    updateFaviconDateForURL(URL);
    if (!finished.isEmpty() && !image.isNull())
        emit faviconDidLoad(URL);
    updateQueue();
}

void QVFaviconImageLoader::imageFailed(const Notification& notification) {
    const QUrl URL = notification.userInfo().value(QVFaviconConnection::URLKey).toUrl();
    const QVariant error = notification.userInfo().value(QVFaviconConnection::ErrorKey);
    for (const QVFaviconConnectionPtr& connection : takeConnectionsForURL(URL))
        for (QObject* target : connection->liveTargets())
            favicons::invokeAction(target, connection->failure(), error);
    // A failure is dated like a success, which starts the hold-off that loadImageWithURL checks.
    updateFaviconDateForURL(URL);
    updateQueue();
}

void QVFaviconImageLoader::targetReleased(const Notification& notification) {
    const QObject* target = notification.objectPointer<QObject>();
    for (qsizetype i = m_connections.size() - 1; i >= 0; --i) {
        if (m_connections.at(i)->hasTarget(target)) {
            m_connections.at(i)->cancel();
            m_connections.removeAt(i);
        }
    }
    updateQueue();
}

void QVFaviconImageLoader::cancelLoadingURL(const QUrl& URL, QObject* target) {
    withdraw(target, [&URL](const QVFaviconConnection& c) { return c.URL() == URL; });
}

void QVFaviconImageLoader::cancelLoadingImagesForTarget(QObject* target, const QByteArray& action) {
    withdraw(target, [&action](const QVFaviconConnection& c) { return c.success() == action; });
}

void QVFaviconImageLoader::withdraw(QObject* target,
                                    const std::function<bool(const QVFaviconConnection&)>& matches) {
    for (qsizetype i = m_connections.size() - 1; i >= 0; --i) {
        const QVFaviconConnectionPtr connection = m_connections.at(i);
        if (!matches(*connection) || !connection->hasTarget(target))
            continue;
        connection->removeTarget(target);
        // The download goes on while another target waits: with two views on one site, the first
        // to leave only takes itself off, and the second ends the connection. Targets already
        // destroyed do not count.
        if (connection->liveTargets().isEmpty()) {
            connection->cancel();
            m_connections.removeAt(i);
        }
    }
}

// Empty once the outcome has come, since finished connections leave the queue, and also for an
// icon served from a cache, which never enters it.
QUrl QVFaviconImageLoader::URLForTarget(const QObject* target, const QByteArray& action) const {
    for (qsizetype i = m_connections.size() - 1; i >= 0; --i) {
        const QVFaviconConnectionPtr& connection = m_connections.at(i);
        if (connection->success() == action && connection->hasTarget(target))
            return connection->URL();
    }
    return QUrl();
}

void QVFaviconImageLoader::sendLater(QObject* target, const QByteArray& action, const QVariant& value) {
    QPointer<QObject> guarded(target);
    // A target that is gone by then is skipped.
    DispatchQueue::main().async([guarded, action, value] {
        if (guarded)
            favicons::invokeAction(guarded.data(), action, value);
    });
}

QString QVFaviconImageLoader::faviconPathForURL(const QUrl& URL) const {
    if (!URL.isValid() || m_applicationFilesDirectory.isEmpty())
        return QString();
    // The encoded form turns an international name into ASCII, so "bücher.de" becomes
    // "xn--bcher-kva.de" and passes the host check. Scheme, port and path play no part, so they
    // share one file per host.
    const QString host = URL.host(QUrl::FullyEncoded).toLower();
    if (!isPlainHostName(host))
        return QString();
    const QString folder = QDir::cleanPath(m_applicationFilesDirectory + QStringLiteral("/favicon"));
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + host + QStringLiteral(".tiff"));
    if (QFileInfo(path).path() != folder)
        return QString();
    return path;
}

QImage QVFaviconImageLoader::loadFaviconFromFileForURL(const QUrl& URL) const {
    const QString path = faviconPathForURL(URL);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QImage();
    QImageReader reader(path);
    // The bytes decide the format, not the ".tiff" suffix. An unreadable file gives a null image,
    // which imageFromCacheForURL does not keep.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

void QVFaviconImageLoader::writeFavicon(const QImage& image, const QUrl& URL) const {
    const QString path = faviconPathForURL(URL);
    if (path.isEmpty())
        return;
    // A failed write only costs a later download.
    QImageWriter writer(path, "tiff");
    if (!writer.write(image))
        qInfo().noquote() << QStringLiteral("Could not write favicon %1: %2").arg(path, writer.errorString());
}

void QVFaviconImageLoader::updateFaviconDateForURL(const QUrl& URL) {
    if (!URL.isValid() || URL.host().isEmpty())
        return;
    QVariantMap dates = m_defaults.dictionaryForKey(FaviconsKey);
    dates.insert(URL.host(), Clock::now());
    m_defaults.setObject(dates, FaviconsKey);
}

QDateTime QVFaviconImageLoader::faviconDateForURL(const QUrl& URL) const {
    if (!URL.isValid() || URL.host().isEmpty())
        return QDateTime();
    // A host without an entry gives an invalid date, which loadImageWithURL takes as no earlier
    // fetch.
    return m_defaults.dictionaryForKey(FaviconsKey).value(URL.host()).toDateTime();
}
