/*
 * Turns the form-encoded reply of a token request into an AFOAuth1Token, or into null when the
 * reply has no usable key and secret.
 */
#include "AFOAuth1Token.h"

#include <QHash>
#include <QUrl>

AFOAuth1Token::AFOAuth1Token(const QString& key_, const QString& secret_, const QString& session_,
                             const QDateTime& expiration_, bool renewable_)
    : key(key_), secret(secret_), session(session_), expiration(expiration_), renewable(renewable_) {}

std::shared_ptr<AFOAuth1Token> AFOAuth1Token::fromQueryString(const QString& queryString) {
    if (queryString.isEmpty())
        return nullptr;
    QHash<QString, QString> values;
    for (const QString& pair : queryString.split(u'&')) {
        const qsizetype eq = pair.indexOf(u'=');
        // Skips pairs with no "=", no name or no value, so "oauth_token=&oauth_token_secret=s"
        // yields null.
        if (eq <= 0 || eq == pair.size() - 1)
            continue;
        // Decoding comes after the split, so an escaped "&" or "=" stays inside its value. A
        // repeated name keeps its last value.
        values.insert(QUrl::fromPercentEncoding(pair.left(eq).toUtf8()),
                      QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8()));
    }
    if (!values.contains(QStringLiteral("oauth_token")) ||
        !values.contains(QStringLiteral("oauth_token_secret")))
        return nullptr;
    QDateTime expiration;
    // A duration of 3600 expires an hour from now; text that is not a number counts as 0.
    if (values.contains(QStringLiteral("oauth_token_duration")))
        expiration = QDateTime::currentDateTimeUtc().addSecs(
            values.value(QStringLiteral("oauth_token_duration")).toLongLong());
    const bool renewable = values.value(QStringLiteral("oauth_token_renewable")).toLower().startsWith(u't');
    return std::make_shared<AFOAuth1Token>(
        values.value(QStringLiteral("oauth_token")), values.value(QStringLiteral("oauth_token_secret")),
        values.value(QStringLiteral("oauth_session_handle")), expiration, renewable);
}
