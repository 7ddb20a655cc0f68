#pragma once

#include "AFHTTPClient.h"

#include <QVariantMap>
#include <optional>

class UserDefaults;

// Turns a video id of the video site into a directly playable stream URL and a poster image URL,
// so that an article's embedded video can be shown as a plain video element.
class QVYouTubeClient : public AFHTTPClient {
public:
    // The setting that points the shared client elsewhere (an http or https root).
    static inline const QString EndpointDefaultsKey = QStringLiteral("youtubeApiEndpoint");
    static inline const QString DefaultEndpoint = QStringLiteral("https://www.youtube.com");
    static inline const QString VideoUrlKey = QStringLiteral("videoUrl");
    static inline const QString PosterKey = QStringLiteral("poster");
    static constexpr int SharedQueueWidth = 3;

    explicit QVYouTubeClient(const QUrl& baseURL);
    QString className() const override { return QStringLiteral("QVYouTubeClient"); }

    // Made on first use from the setting, kept for the life of the process.
    static QVYouTubeClient& sharedClient();
    // The setting's URL when it is an http or https root, else the default https one.
    static QUrl endpointFromDefaults(const UserDefaults& defaults);

    // Synchronous (blocks its caller for the request): the stream of the given type ("18") and
    // the poster, as {videoUrl, poster}; nothing when there is no answer or no such stream. Both
    // are returned as the service sent them. The error is never written: a failure shows only as
    // nothing.
    std::optional<QVariantMap> getVideoInfoForVideoId(const QString& videoId, const QString& type,
                                                      Error* error);

    // The key=value pairs after the last "?" (the whole text without one), separated by "&",
    // percent-decoded as UTF-8; pairs with an empty key or value are dropped, a later key wins.
    static QVariantMap parametersFromQueryString(const QString& string);
};
