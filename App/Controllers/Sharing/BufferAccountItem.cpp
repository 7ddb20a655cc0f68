/*
 * Finds the picture of one profile and draws the badge of its network. The first request for the
 * picture looks on disk under a name hashed from its address; if nothing loads, a grey square is
 * handed out and a download begins. When the reply passes its checks, the bytes go to that same
 * file, the held picture is replaced and a signal tells listeners to ask again. The cache folder
 * has to be set before that first request, because the lookup is not repeated afterwards.
 */
#include "BufferAccountItem.h"

#include "ImageFilters.h"
#include "MD5.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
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

// The match ignores case, so "Twitter" and "twitter" agree. An empty or unlisted name gives Other,
// for which no badge is drawn.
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

QImage BufferAccountItem::serviceOverlay(Network network) {
    struct Badge {
        Network network;
        QRgb colour;
        const char* letters;
    };
    static const Badge badges[] = {{Twitter, 0xff1da1f2, "t"},
                                   {Facebook, 0xff3b5998, "f"},
                                   {LinkedIn, 0xff0077b5, "in"},
                                   {AppDotNet, 0xff4a484c, "a"},
                                   {Google, 0xffdb4437, "g+"}};
    for (const Badge& badge : badges) {
        if (badge.network != network)
            continue;
        // A small round badge in the network's colour with its initials, drawn at twice the size.
        const int side = 18;
        // The bitmap is 36 x 36 pixels with a ratio of 2, so the painter below works in an 18 x 18
        // square.
        QImage overlay(side * 2, side * 2, QImage::Format_ARGB32_Premultiplied);
        overlay.setDevicePixelRatio(2.0);
        overlay.fill(Qt::transparent);
        QPainter painter(&overlay);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(QColor::fromRgba(badge.colour));
        // The inset is half the 1.5 pen: the ellipse runs from 0.75 to 17.25, and its outline
        // reaches 0 and 18 without being clipped.
        painter.drawEllipse(QRectF(0.75, 0.75, side - 1.5, side - 1.5));
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(11);
        painter.setFont(font);
        painter.drawText(QRectF(0, 0, side, side - 1), Qt::AlignCenter, QString::fromLatin1(badge.letters));
        return overlay;
    }
    return QImage();
}

QPixmap BufferAccountItem::avatarWithServiceOverlay() {
    // Without a badge the picture still takes the button's whole 48 x 48.
    return QPixmap::fromImage(
        imagefilters::imageCompositedWithImage(avatar().toImage(), serviceOverlay(serviceType())));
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
    // Set before the download starts, so later calls return the held picture and a failed download
    // is not tried again by this object.
    m_loaded = true;
    downloadAvatar();
    return m_avatar;
}

QNetworkAccessManager& BufferAccountItem::network() {
    // Made on first use, shared by the items and not deleted.
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    return *manager;
}

void BufferAccountItem::downloadAvatar() {
    // Strict parsing turns a malformed address into an invalid URL with an empty scheme, which the
    // test below refuses.
    const QUrl url(m_avatarUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (m_downloading || m_cacheDirectory.isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return;
    }
    m_downloading = true;
    QNetworkReply* reply = network().get(QNetworkRequest(url));
    // Passing this as the context drops the connection when the item is destroyed, so the lambda
    // can't run on a dead object.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_downloading = false;
        // Without an HTTP answer the attribute is missing and reads as 0, which fails the range
        // test.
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
        // QSaveFile replaces the target at commit, so a write cut short leaves no half picture for
        // avatar() to load later.
        QSaveFile file(avatarFilePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
            emit avatarFailed();
            return;
        }
        m_avatar = QPixmap::fromImage(image);
        emit avatarDownloaded();
    });
}
