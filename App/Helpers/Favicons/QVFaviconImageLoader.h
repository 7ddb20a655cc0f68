#pragma once

#include "QVFaviconConnection.h"

#include "NotificationCenter.h"
#include "OperationQueue.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

class UserDefaults;

// Fetches, caches and hands out the favicons of web sites, keyed by site URL (scheme and host).
// Three levels: the memory cache, one TIFF file per host in the "favicon" folder, the network.
// Targets are QObjects; actions name their slots. Everything runs on the main thread.
class QVFaviconImageLoader : public QObject {
    Q_OBJECT
public:
    static inline const QString TargetReleasedNotification = QStringLiteral("QVFaviconTargetReleased");
    static inline const QString FaviconsKey = QStringLiteral("Favicons");
    static constexpr qint64 FetchHoldOffSeconds = 86400;

    // The shared loader over the application files folder and the standard settings.
    static QVFaviconImageLoader& sharedLoader();
    static std::shared_ptr<QVFaviconCache> defaultCache();

    QVFaviconImageLoader(const QString& applicationFilesDirectory, UserDefaults& defaults,
                         std::shared_ptr<QVFaviconCache> cache = defaultCache());
    ~QVFaviconImageLoader() override;

    std::shared_ptr<QVFaviconCache> cache() const { return m_cache; }
    const QList<QVFaviconConnectionPtr>& connections() const { return m_connections; }
    unsigned concurrentLoads() const { return m_concurrentLoads; }
    double loadingTimeout() const { return m_loadingTimeout; }
    void setLoadingTimeout(double seconds) { m_loadingTimeout = seconds; }

    // Sends `success` with the image to the target later (never inside this call), or `failure`
    // with an error. A URL that is not an http or https site URL queues nothing.
    void loadImageWithURL(const QUrl& URL, QObject* target, const QByteArray& success,
                          const QByteArray& failure);
    void loadImageWithURL(const QUrl& URL, QObject* target, const QByteArray& action) {
        loadImageWithURL(URL, target, action, QByteArray());
    }
    // The memory cache, else the disk file (then kept in memory); never the network.
    QImage imageFromCacheForURL(const QUrl& URL);
    void cancelLoadingURL(const QUrl& URL, QObject* target);
    void cancelLoadingImagesForTarget(QObject* target, const QByteArray& action);
    QUrl URLForTarget(const QObject* target, const QByteArray& action) const;

    // The icon file of the URL's host inside the "favicon" folder; empty for a missing URL or a
    // host that cannot be a plain file name there.
    QString faviconPathForURL(const QUrl& URL) const;
    QImage loadFaviconFromFileForURL(const QUrl& URL) const;
    void updateFaviconDateForURL(const QUrl& URL);
    QDateTime faviconDateForURL(const QUrl& URL) const;

    void updateQueue();

signals:
    // An icon arrived from the network for this site URL (after the targets were served).
    void faviconDidLoad(const QUrl& siteURL);

private:
    void imageLoaded(const Notification& notification);
    void imageFailed(const Notification& notification);
    void targetReleased(const Notification& notification);
    // Cancels the queued connections of the URL and takes them out of the queue.
    QList<QVFaviconConnectionPtr> takeConnectionsForURL(const QUrl& URL);
    // Takes the target from the matching connections; one left without targets is dropped.
    void withdraw(QObject* target, const std::function<bool(const QVFaviconConnection&)>& matches);
    void sendLater(QObject* target, const QByteArray& action, const QVariant& value);
    void writeFavicon(const QImage& image, const QUrl& URL) const;

    QString m_applicationFilesDirectory;
    UserDefaults& m_defaults;
    std::shared_ptr<QVFaviconCache> m_cache;
    QList<QVFaviconConnectionPtr> m_connections;
    unsigned m_concurrentLoads = 2;
    double m_loadingTimeout = 60.0;
    OperationQueue m_operationQueue;
    QList<NotificationCenter::Token> m_observers;
};

// Calls a slot that takes one argument (a QImage or an Error) by name.
namespace favicons {
bool invokeAction(QObject* target, const QByteArray& action, const QVariant& value);
}
