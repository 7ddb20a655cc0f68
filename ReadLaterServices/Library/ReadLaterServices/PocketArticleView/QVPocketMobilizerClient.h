#pragma once

#include "AFHTTPClient.h"

// Fetches the readable text of a saved page from Pocket's article-view service.
class QVPocketMobilizerClient : public AFHTTPClient {
public:
    // Settings "PocketArticleViewBaseURL" and "PocketArticleViewAPIKey": the service's HTTPS root
    // and the application's key when unset.
    static QUrl baseURLSetting();
    static QString apiKeySetting();

    QVPocketMobilizerClient(const QUrl& baseURL, const QString& apiKey);
    QString className() const override { return QStringLiteral("QVPocketMobilizerClient"); }

    // Made once, from the settings, on first use.
    static QVPocketMobilizerClient& sharedPocketMobilizerClient();

    QString apiKey() const { return m_apiKey; }

    // Without a URL nothing is sent and the failure block runs at once, with no operation.
    void getArticleWithUrl(const QString& url, AFSuccessBlock success, AFFailureBlock failure);

    // The error's domain and code with the title and the resolution; the operation is not read.
    static Error constructErrorObjectFromOperation(const AFHTTPRequestOperationPtr& operation,
                                                   const Error& error, const QString& title,
                                                   const QString& resolution);

private:
    QString m_apiKey;
};
