#pragma once

#include <QDateTime>
#include <QString>
#include <memory>

// An OAuth 1.0a token: key, secret, session handle, verifier, expiry and renewability.
class AFOAuth1Token {
public:
    AFOAuth1Token(const QString& key, const QString& secret, const QString& session,
                  const QDateTime& expiration, bool renewable);
    // From a reply body such as "oauth_token=k&oauth_token_secret=s"; nothing for an empty text or
    // one that lacks the key or the secret.
    static std::shared_ptr<AFOAuth1Token> fromQueryString(const QString& queryString);

    QString key;
    QString secret;
    QString session;
    QString verifier;
    QDateTime expiration; // invalid: none
    bool renewable = false;
    bool canBeRenewed() const { return renewable; }
};

using AFOAuth1TokenPtr = std::shared_ptr<AFOAuth1Token>;
