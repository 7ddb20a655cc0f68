/*
 * Answers video-information requests from a table of videos that a test fills. The route handler
 * looks the id up and replyBody() turns the video into a form-encoded body. The table is shared
 * between the test and the handler, so both take the mutex.
 */
#include "FakeVideoInfoService.h"

#include <QMutexLocker>
#include <QUrlQuery>

namespace {

// key=value with both sides percent-encoded, as a form body writes them.
QByteArray pair(const QString& key, const QString& value) {
    return QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
}

} // namespace

FakeVideoInfoService::FakeVideoInfoService() {
    m_server.route("GET", QStringLiteral("/get_video_info"),
                   [this](const FakeHttpRequest& request) { return answer(request); });
}

void FakeVideoInfoService::setVideo(const QString& videoId, const Video& video) {
    QMutexLocker lock(&m_mutex);
    m_videos.insert(videoId, video);
}

QByteArray FakeVideoInfoService::replyBody(const Video& video) {
    QList<QByteArray> fields{pair(QStringLiteral("status"), QStringLiteral("ok"))};
    // With the flag set and no streams, the field is still sent, with an empty value.
    if (video.hasStreamMap) {
        QStringList pieces;
        for (const Stream& stream : video.streams) {
            QList<QByteArray> parts{pair(QStringLiteral("itag"), stream.itag),
                                    pair(QStringLiteral("quality"), QStringLiteral("medium"))};
            if (!stream.url.isEmpty())
                parts.append(pair(QStringLiteral("url"), stream.url));
            if (!stream.sig.isEmpty())
                parts.append(pair(QStringLiteral("sig"), stream.sig));
            // A piece is already encoded and is encoded again as part of the map, so ":" in a URL
            // becomes "%3A" and then "%253A". A comma inside a value is "%2C" by now, so the
            // commas joining the pieces stay unambiguous.
            pieces.append(QString::fromLatin1(parts.join('&')));
        }
        fields.append(pair(QStringLiteral("url_encoded_fmt_stream_map"), pieces.join(u',')));
    }
    if (!video.iurlmaxres.isEmpty())
        fields.append(pair(QStringLiteral("iurlmaxres"), video.iurlmaxres));
    if (!video.iurlsd.isEmpty())
        fields.append(pair(QStringLiteral("iurlsd"), video.iurlsd));
    return fields.join('&');
}

FakeHttpReply FakeVideoInfoService::answer(const FakeHttpRequest& request) {
    // Decoded fully, so that it compares equal to the plain id given to setVideo.
    const QString id = request.query.queryItemValue(QStringLiteral("video_id"), QUrl::FullyDecoded);
    // Held until the reply is built, because found points into the table and setVideo could move
    // its entries.
    QMutexLocker lock(&m_mutex);
    const auto found = m_videos.constFind(id);
    if (found == m_videos.constEnd())
        return FakeHttpReply::text("status=fail&errorcode=100&reason=This+video+does+not+exist.",
                                   "application/x-www-form-urlencoded");
    return FakeHttpReply::text(replyBody(*found), "application/x-www-form-urlencoded", found->statusCode)
        .withCut(found->cut);
}
