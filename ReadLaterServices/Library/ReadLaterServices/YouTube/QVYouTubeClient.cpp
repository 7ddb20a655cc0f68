/*
 * Fetches the service's description of one video and picks from it a playable stream URL and a
 * poster. The answer is read as a query string whose stream list is itself a set of query strings,
 * so parametersFromQueryString runs once on the whole body and again on each stream. The request
 * goes through the base client's synchronous path, so the calling thread waits for it.
 */
#include "QVYouTubeClient.h"

#include "UserDefaults.h"

#include <QDebug>

QVYouTubeClient::QVYouTubeClient(const QUrl& baseURL) : AFHTTPClient(baseURL) {}

QUrl QVYouTubeClient::endpointFromDefaults(const UserDefaults& defaults) {
    // Trimming makes a blank setting count as unset, which gives the default without the warning
    // below.
    const QString setting = defaults.stringForKey(EndpointDefaultsKey).trimmed();
    if (setting.isEmpty())
        return QUrl(DefaultEndpoint);
    // Strict parsing rejects malformed text instead of repairing it. A value such as
    // "localhost:8080" is read as having the scheme "localhost", so it too ends in the warning and
    // the default.
    const QUrl url(setting, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty())
        return url;
    qWarning().noquote() << QStringLiteral("The setting %1 is not an http or https URL; using %2")
                                .arg(EndpointDefaultsKey, DefaultEndpoint);
    return QUrl(DefaultEndpoint);
}

QVYouTubeClient& QVYouTubeClient::sharedClient() {
    // Made once under the language's lock for statics; never released, like the process's other
    // shared clients.
    static QVYouTubeClient* shared = [] {
        auto* client = new QVYouTubeClient(endpointFromDefaults(UserDefaults::standardUserDefaults()));
        // This caps only operations put on the queue. getVideoInfoForVideoId starts its operation
        // directly and is not counted.
        client->operationQueue().setMaxConcurrentOperationCount(SharedQueueWidth);
        return client;
    }();
    return *shared;
}

std::optional<QVariantMap> QVYouTubeClient::getVideoInfoForVideoId(const QString& videoId,
                                                                   const QString& type, Error* error) {
    Q_UNUSED(error);
    registerHTTPOperationClass<AFHTTPRequestOperation>();
    setParameterEncoding(AFFormURLParameterEncoding);
    AFHTTPRequestOperationPtr operation;
    // The leading slash makes the path replace the one in the base URL. A timeout of 0 keeps the
    // request's own, and the operation is asked for because the raw body is read from it, not the
    // decoded result.
    synchronouslyGetPath(QStringLiteral("/get_video_info"), {{QStringLiteral("video_id"), videoId}}, 0,
                         &operation, nullptr);
    // A status error does not stop the reading: whatever body came back is read.
    if (!operation || !operation->response())
        return std::nullopt;
    const QVariantMap info = parametersFromQueryString(QString::fromUtf8(operation->responseData()));

    QString videoUrl;
    const QString streamMap = info.value(QStringLiteral("url_encoded_fmt_stream_map")).toString();
    // Splitting at commas before the second decoding keeps escaped commas inside a stream's URL
    // from cutting it in two.
    for (const QString& piece : streamMap.split(u',', Qt::SkipEmptyParts)) {
        const QVariantMap stream = parametersFromQueryString(piece);
        const QString url = stream.value(QStringLiteral("url")).toString();
        if (stream.value(QStringLiteral("itag")).toString() != type || url.isEmpty())
            continue;
        // The last matching stream wins.
        const QString signature = stream.value(QStringLiteral("sig")).toString();
        // The signature is joined with "&", which relies on the stream's URL already having a
        // query.
        videoUrl = signature.isEmpty() ? url : url + QStringLiteral("&signature=") + signature;
    }
    if (videoUrl.isEmpty())
        return std::nullopt;

    // The larger poster is preferred. With neither present the poster is empty, yet the stream is
    // still returned.
    QString poster = info.value(QStringLiteral("iurlmaxres")).toString();
    if (poster.isEmpty())
        poster = info.value(QStringLiteral("iurlsd")).toString();
    return QVariantMap{{VideoUrlKey, videoUrl}, {PosterKey, poster}};
}

QVariantMap QVYouTubeClient::parametersFromQueryString(const QString& string) {
    QVariantMap parameters;
    if (string.isEmpty())
        return parameters;
    const qsizetype question = string.lastIndexOf(u'?');
    const QString query = question < 0 ? string : string.mid(question + 1);
    for (const QString& pair : query.split(u'&')) {
        const qsizetype equals = pair.indexOf(u'=');
        // "a=1&b=&=c&d" yields just a. Only the first "=" divides, so "k=x=y" gives k the value
        // "x=y". Splitting comes before decoding, so escaped separators stay in their values.
        if (equals <= 0 || equals == pair.size() - 1)
            continue;
        const QString key = QUrl::fromPercentEncoding(pair.left(equals).toUtf8());
        const QString value = QUrl::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
        if (!key.isEmpty() && !value.isEmpty())
            parameters.insert(key, value);
    }
    return parameters;
}
