#pragma once

#include <QDateTime>
#include <QString>

// Told by the Feedly client when it renewed its access token, so the owner can store it.
class QVFeedlyClientProtocol {
public:
    virtual ~QVFeedlyClientProtocol() = default;
    virtual void feedlyTokenRefreshed(const QString& accessToken, const QDateTime& expire) = 0;
};
