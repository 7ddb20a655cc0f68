/*
 * Fetches the readable text of a web page by sending the page's address to the "/parser" path and
 * handing back either an article map or an Error. textContentOfUrl() is the static entry: it goes
 * through the shared client to parseContentWithUrl(), then getResourceWithUrl() and the base
 * class's getPath(). On the way back a failure is rebuilt by constructErrorObjectFromOperation(),
 * so the handler sees the service's own messages where the reply had some.
 */
#include "QVMercuryParser.h"

#include "QVJSONRequestOperation.h"
#include "UserDefaults.h"

#include <QJsonDocument>

namespace {
// An empty stored value counts as unset, so clearing a setting brings the fallback back.
QString settingOr(const QString& key, const QString& fallback) {
    const QString value = UserDefaults::standardUserDefaults().stringForKey(key);
    return value.isEmpty() ? fallback : value;
}
} // namespace

QUrl QVMercuryParser::baseURLSetting() {
    return QUrl(settingOr(QStringLiteral("MercuryBaseURL"), QStringLiteral("https://mercury.postlight.com")));
}

QString QVMercuryParser::apiKeySetting() {
    return settingOr(QStringLiteral("MercuryAPIKey"),
                     QStringLiteral("Rv8Nq3Jw6Zt1Kx4Pm9Hc2Ly7Bf5Gd0Ts3Wq8Ek6U"));
}

QVMercuryParser::QVMercuryParser(const QUrl& baseURL, const QString& accessToken)
    : AFHTTPClient(baseURL), m_accessToken(accessToken) {
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/json"));
    setDefaultHeader(QStringLiteral("x-api-key"), accessToken);
    registerHTTPOperationClass<QVJSONRequestOperation>();
}

// The lambda runs once, under the language's guard for static locals. The settings are read there,
// so a later change to the base URL or key does not reach this instance. The parser is held by
// pointer and not deleted, so its destructor does not run at exit.
QVMercuryParser& QVMercuryParser::sharedMercuryParser() {
    static QVMercuryParser* shared = [] {
        auto* parser = new QVMercuryParser(baseURLSetting(), apiKeySetting());
        parser->operationQueue().setMaxConcurrentOperationCount(2);
        return parser;
    }();
    return *shared;
}

void QVMercuryParser::getResourceWithUrl(const QString& path, const QVariantMap& parameters,
                                         AFSuccessBlock success, AFFailureBlock failure) {
    getPath(path, parameters, std::move(success), std::move(failure));
}

void QVMercuryParser::parseContentWithUrl(const QString& url, AFSuccessBlock success,
                                          AFFailureBlock failure) {
    getResourceWithUrl(QStringLiteral("/parser"), {{QStringLiteral("url"), url}}, std::move(success),
                       [failure](const AFHTTPRequestOperationPtr& operation, const Error& error) {
                           if (failure)
                               failure(operation,
                                       constructErrorObjectFromOperation(
                                           operation, error, QStringLiteral("Failed to parse URL")));
                       });
}

void QVMercuryParser::textContentOfUrl(const QString& url, Handler handler) {
    // A null string is caught here too. -1000 is the URL-loading code for a bad URL, so callers
    // can treat this like a failed request.
    if (url.isEmpty()) {
        if (handler)
            handler({}, Error::make(Error::URLErrorDomain, -1000,
                                    QStringLiteral("Malformed URL: request cannot be initiated")));
        return;
    }
    sharedMercuryParser().parseContentWithUrl(
        url,
        [handler](const AFHTTPRequestOperationPtr&, const QVariant& article) {
            // toMap() gives an empty map when the reply is not a JSON object; the handler then
            // gets an empty article together with an empty error.
            if (handler)
                handler(article.toMap(), {});
        },
        [handler](const AFHTTPRequestOperationPtr&, const Error& error) {
            if (handler)
                handler({}, error);
        });
}

Error QVMercuryParser::constructErrorObjectFromOperation(const AFHTTPRequestOperationPtr& operation,
                                                         const Error& error, const QString& title) {
    // With no operation, or a body that is not JSON, this stays an invalid variant and the default
    // suggestion below is kept.
    const QVariant body =
        operation ? QJsonDocument::fromJson(operation->responseData()).toVariant() : QVariant();
    const QVariantMap answer = body.toMap();
    QString suggestion = QStringLiteral("Unknown Content Parser Error");
    if (body.typeId() == QMetaType::QVariantMap && answer.contains(QStringLiteral("messages"))) {
        const QVariant messages = answer.value(QStringLiteral("messages"));
        // From here the default text is gone: "messages" of another type, such as a number, leaves
        // the suggestion empty.
        suggestion.clear();
        if (messages.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = messages.toMap();
            // The map iterates in key order and a list value gives its first entry alone: {"url":
            // ["bad", "long"], "key": "missing"} becomes "key: missing\nurl: bad\n". Both
            // arguments go into one arg() call so that a "%2" inside a key is not replaced.
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (it->typeId() == QMetaType::QString)
                    suggestion += QStringLiteral("%1: %2\n").arg(it.key(), it->toString());
                else if (it->typeId() == QMetaType::QVariantList && !it->toList().isEmpty())
                    suggestion += QStringLiteral("%1: %2\n").arg(it.key(), it->toList().first().toString());
            }
        } else if (messages.typeId() == QMetaType::QVariantList) {
            for (const QVariant& message : messages.toList())
                if (message.typeId() == QMetaType::QString)
                    suggestion += message.toString() + u'\n';
        } else if (messages.typeId() == QMetaType::QString) {
            suggestion = messages.toString();
        }
    }
    return Error::make(error.domain(), error.code(), title, suggestion);
}
