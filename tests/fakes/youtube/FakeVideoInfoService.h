#pragma once

#include "FakeHttpServer.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

// The video-information service on 127.0.0.1: GET /get_video_info?video_id=<id> answers with a
// form-encoded body holding the video's stream map and poster addresses. Unknown ids get
// "status=fail" (with status 200, as the service does).
class FakeVideoInfoService {
public:
    struct Stream {
        QString itag;
        QString url; // empty: the piece carries no url
        QString sig; // empty: the piece carries no sig
    };
    struct Video {
        QList<Stream> streams;
        bool hasStreamMap = true;
        QString iurlmaxres;
        QString iurlsd;
        int statusCode = 200;
        // How the reply ends (cut before answering, for instance).
        FakeHttpReply::Cut cut = FakeHttpReply::Cut::None;
    };

    FakeVideoInfoService();

    void setVideo(const QString& videoId, const Video& video);
    // The body served for a video, as the service would encode it.
    static QByteArray replyBody(const Video& video);

    QUrl url() const { return m_server.url(QStringLiteral("/")); }
    QList<FakeHttpRequest> requests() const { return m_server.requests(); }
    void clearRequests() { m_server.clearRequests(); }

private:
    FakeHttpReply answer(const FakeHttpRequest& request);

    FakeHttpServer m_server;
    QMutex m_mutex;
    QHash<QString, Video> m_videos;
};
