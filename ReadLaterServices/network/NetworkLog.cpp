/*
 * Masks credentials in URLs and headers before they are logged. The URL and header functions both
 * ask isSecretName() which values to hide, so a new kind of secret needs adding only there. Names
 * stay readable and only the values are replaced.
 */
#include "NetworkLog.h"

#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcNetwork, "skimlark.network", QtWarningMsg)

namespace netlog {

bool isSecretName(const QString& name) {
    static const QStringList exact = {
        QStringLiteral("password"),
        QStringLiteral("pass"),
        QStringLiteral("token"),
        QStringLiteral("api_key"),
        QStringLiteral("apikey"),
        QStringLiteral("access_token"),
        QStringLiteral("refresh_token"),
        QStringLiteral("authorization"),
        QStringLiteral("proxy-authorization"),
        QStringLiteral("cookie"),
        QStringLiteral("set-cookie"),
        QStringLiteral("secret"),
        QStringLiteral("client_secret"),
        QStringLiteral("oauth_token"),
        QStringLiteral("oauth_signature"),
        QStringLiteral("x_auth_password"),
    };
    const QString n = name.trimmed().toLower();
    // Suffixes catch prefixed variants: New_Password becomes new_password and matches, while
    // password_hint does not.
    return exact.contains(n) || n.endsWith(QStringLiteral("password")) ||
           n.endsWith(QStringLiteral("_token")) || n.endsWith(QStringLiteral("secret")) ||
           n.endsWith(QStringLiteral("api_key"));
}

QString redactedURL(const QUrl& url) {
    QUrl copy = url;
    // The password is cleared, not masked, so the log does not show whether one was present.
    if (!copy.userInfo().isEmpty()) {
        copy.setUserName(Redacted);
        copy.setPassword(QString());
    }
    if (copy.hasQuery()) {
        QUrlQuery query(copy);
        auto items = query.queryItems(QUrl::FullyEncoded);
        // Keys are decoded before the check, so api%5Fkey is recognised as api_key. The other
        // items keep their encoded form.
        for (auto& item : items)
            if (isSecretName(QUrl::fromPercentEncoding(item.first.toUtf8())))
                item.second = Redacted;
        query.setQueryItems(items);
        copy.setQuery(query);
    }
    // The fragment is dropped whole, as its content is not checked for secrets.
    return copy.toString(QUrl::FullyEncoded | QUrl::RemoveFragment);
}

QString redactedURLText(const QString& text) {
    const QUrl url(text);
    // A plain id such as 12345 parses as a relative URL without a host and so comes back
    // unchanged.
    return url.isValid() && !url.host().isEmpty() ? redactedURL(url) : text;
}

QString redactedHeaders(const URLRequest::HeaderList& headers) {
    QStringList lines;
    for (const auto& h : headers)
        lines << h.first + QStringLiteral(": ") + (isSecretName(h.first) ? Redacted : h.second);
    return lines.join(u'\n');
}

} // namespace netlog
