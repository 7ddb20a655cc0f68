/*
 * Asks Pocket's article-view service for the readable text of a page and hands the outcome to the
 * caller's blocks. The address and the key come from the settings or from built-in values, and the
 * shared client reads them once, when it is built. getArticleWithUrl posts fixed options plus the
 * page's URL; a failure is rewritten into an error with a title and a text naming the URL, while a
 * success goes to the caller's block unchanged.
 */
#include "QVPocketMobilizerClient.h"

#include "QVJSONRequestOperation.h"
#include "UserDefaults.h"

namespace {
// A stored empty text counts as unset, so a setting cannot blank the address or the key.
QString settingOr(const QString& key, const QString& fallback) {
    const QString value = UserDefaults::standardUserDefaults().stringForKey(key);
    return value.isEmpty() ? fallback : value;
}
} // namespace

QUrl QVPocketMobilizerClient::baseURLSetting() {
    return QUrl(
        settingOr(QStringLiteral("PocketArticleViewBaseURL"), QStringLiteral("https://text.getpocket.com")));
}

QString QVPocketMobilizerClient::apiKeySetting() {
    return settingOr(QStringLiteral("PocketArticleViewAPIKey"),
                     QStringLiteral("Xk2Lp8Qr4Tz6Vn0Wb3Hj7Mc1Fd5Gs9Ae"));
}

QVPocketMobilizerClient::QVPocketMobilizerClient(const QUrl& baseURL, const QString& apiKey)
    : AFHTTPClient(baseURL), m_apiKey(apiKey) {
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("*/*"));
    registerHTTPOperationClass<QVJSONRequestOperation>();
}

QVPocketMobilizerClient& QVPocketMobilizerClient::sharedPocketMobilizerClient() {
    // The object is never deleted, so the returned reference stays valid until the process ends.
    // Settings changed after the first call do not reach it.
    static QVPocketMobilizerClient* shared = new QVPocketMobilizerClient(baseURLSetting(), apiKeySetting());
    return *shared;
}

void QVPocketMobilizerClient::getArticleWithUrl(const QString& url, AFSuccessBlock success,
                                                AFFailureBlock failure) {
    if (url.isEmpty()) {
        if (failure)
            failure(nullptr,
                    Error::make(Error::URLErrorDomain, -1000,
                                QStringLiteral("Failed to fetch article content"),
                                QStringLiteral("Cannot download article content because of invalid URL.")));
        return;
    }
    postPath(QStringLiteral("/v3beta/text"),
             {{QStringLiteral("apikey"), m_apiKey},
              {QStringLiteral("videos"), QStringLiteral("0")},
              {QStringLiteral("output"), QStringLiteral("json")},
              {QStringLiteral("refresh"), QStringLiteral("0")},
              {QStringLiteral("url"), url}},
             std::move(success),
             [failure, url](const AFHTTPRequestOperationPtr& operation, const Error& error) {
                 // The block holds copies of failure and url and nothing of the client;
                 // constructErrorObjectFromOperation can be called from here because it is static.
                 if (failure)
                     failure(operation,
                             constructErrorObjectFromOperation(
                                 operation, error, QStringLiteral("Failed to download article for bookmark"),
                                 QStringLiteral("Cannot download article for url: %1.").arg(url)));
             });
}

Error QVPocketMobilizerClient::constructErrorObjectFromOperation(const AFHTTPRequestOperationPtr&,
                                                                 const Error& error, const QString& title,
                                                                 const QString& resolution) {
    return Error::make(error.domain(), error.code(), title, resolution);
}
