#pragma once

#include "AFHTTPClient.h"

// Asks the Mercury text-extraction service for the readable content of a web page and hands its
// article dictionary on unchanged.
class QVMercuryParser : public AFHTTPClient {
public:
    using Handler = std::function<void(const QVariantMap& article, const Error& error)>;

    // Settings "MercuryBaseURL" and "MercuryAPIKey": the service's root and the application's key
    // when unset.
    static QUrl baseURLSetting();
    static QString apiKeySetting();

    // Every request carries the key as "x-api-key".
    QVMercuryParser(const QUrl& baseURL, const QString& accessToken);
    QString className() const override { return QStringLiteral("QVMercuryParser"); }

    // Made once, from the settings, on first use; runs at most two requests at a time.
    static QVMercuryParser& sharedMercuryParser();

    QString accessToken() const { return m_accessToken; }

    void parseContentWithUrl(const QString& url, AFSuccessBlock success, AFFailureBlock failure);
    void getResourceWithUrl(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                            AFFailureBlock failure);
    // Without a URL the handler runs at once, before this returns.
    static void textContentOfUrl(const QString& url, Handler handler);

    // The error's domain and code, the title, and the service's "messages" as suggestion.
    static Error constructErrorObjectFromOperation(const AFHTTPRequestOperationPtr& operation,
                                                   const Error& error, const QString& title);

private:
    QString m_accessToken;
};
