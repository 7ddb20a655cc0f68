#include "BufferAccountItem.h"

#include "MD5.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

namespace {

QPixmap placeholder() {
    QPixmap image(48, 48);
    image.fill(QColor(0xcc, 0xcc, 0xcc));
    return image;
}

} // namespace

BufferAccountItem::BufferAccountItem(QString identifier, QString username, QString service, bool isDefaultProfile,
                                     QString avatarUrl, QObject* parent)
    : QObject(parent), m_identifier(std::move(identifier)), m_username(std::move(username)),
      m_service(std::move(service)), m_avatarUrl(std::move(avatarUrl)), m_isDefaultProfile(isDefaultProfile) {}

BufferAccountItem::Network BufferAccountItem::serviceType() const {
    const QString name = m_service.toLower();
    if (name == QLatin1String("twitter"))
        return Twitter;
    if (name == QLatin1String("facebook"))
        return Facebook;
    if (name == QLatin1String("linkedin"))
        return LinkedIn;
    if (name == QLatin1String("appdotnet"))
        return AppDotNet;
    if (name == QLatin1String("google"))
        return Google;
    return Other;
}

QString BufferAccountItem::avatarFilePath() const {
    return QDir(m_cacheDirectory).filePath(md5::MD5Hash(m_avatarUrl));
}

QPixmap BufferAccountItem::avatar() {
    if (m_loaded)
        return m_avatar;
    QPixmap cached;
    if (!m_avatarUrl.isEmpty() && !m_cacheDirectory.isEmpty() && cached.load(avatarFilePath())) {
        m_avatar = cached;
        m_loaded = true;
        return m_avatar;
    }
    m_avatar = placeholder();
    m_loaded = true;
    downloadAvatar();
    return m_avatar;
}

QNetworkAccessManager& BufferAccountItem::network() {
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    return *manager;
}

void BufferAccountItem::downloadAvatar() {
    const QUrl url(m_avatarUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (m_downloading || m_cacheDirectory.isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return;
    }
    m_downloading = true;
    QNetworkReply* reply = network().get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_downloading = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        QImage image;
        // Only a picture is kept: an error page would otherwise stand for the avatar for good.
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299 ||
            !image.loadFromData(body)) {
            emit avatarFailed();
            return;
        }
        QDir().mkpath(m_cacheDirectory);
        QSaveFile file(avatarFilePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
            emit avatarFailed();
            return;
        }
        m_avatar = QPixmap::fromImage(image);
        emit avatarDownloaded();
    });
}
