/*
 * Builds requests and signs them with OAuth 1.0 HMAC-SHA1, putting the result into the
 * Authorization header. For each signature a fresh set of oauth_ values is made, merged with the
 * request's parameters into a sorted text, joined with method and address into the base string,
 * and hashed with the two secrets as key. The same oauth_ values, plus the signature, are then
 * written into the header. Credentials and flags are guarded by m_mutex in each client, while the
 * record of used nonces is shared by the process under its own lock.
 */
#include "STLOAuthClient.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QSet>
#include <QUuid>
#include <algorithm>

namespace {
// Nonces issued during the current second, shared by every client of the process; requests are
// signed on whatever thread builds them, so the set is locked.
struct NonceState {
    std::mutex mutex;
    QSet<QString> nonces;
    // No clock reading of today matches -1, so the first request takes the new-second path.
    qint64 second = -1;
};

NonceState& nonceState() {
    static NonceState state;
    return state;
}
} // namespace

STLOAuthClient::STLOAuthClient(const QUrl& baseURL, const QString& consumerKey, const QString& secret,
                               const QString& username, const QString& password)
    : AFHTTPClient(baseURL), m_consumerKey(consumerKey), m_consumerSecret(secret), m_username(username),
      m_password(password) {}

// The null strings matter: a null consumer key is left out of the header until setConsumerKey
// provides one, whereas an empty but non-null one would be sent.
STLOAuthClient::STLOAuthClient(const QUrl& baseURL) : STLOAuthClient(baseURL, {}, {}, {}, {}) {}

// Each getter returns a copy made under the lock, so the caller's value does not change when a
// setter runs later. m_mutex must not be held by the caller, as signRequests() and realm() take it
// themselves.
#define STL_LOCKED_GETTER(type, name, member)                                                                \
    type STLOAuthClient::name() const {                                                                      \
        std::lock_guard lock(m_mutex);                                                                       \
        return member;                                                                                       \
    }
STL_LOCKED_GETTER(QString, consumerKey, m_consumerKey)
STL_LOCKED_GETTER(QString, consumerSecret, m_consumerSecret)
STL_LOCKED_GETTER(QString, tokenIdentifier, m_tokenIdentifier)
STL_LOCKED_GETTER(QString, tokenSecret, m_tokenSecret)
STL_LOCKED_GETTER(QString, username, m_username)
STL_LOCKED_GETTER(QString, password, m_password)
STL_LOCKED_GETTER(QString, realm, m_realm)
STL_LOCKED_GETTER(bool, signRequests, m_signRequests)
STL_LOCKED_GETTER(bool, isXAuthWithAuthhenticationHeader, m_isXAuthWithAuthhenticationHeader)
#undef STL_LOCKED_GETTER

void STLOAuthClient::setRealm(const QString& realm) {
    std::lock_guard lock(m_mutex);
    m_realm = realm;
}

void STLOAuthClient::setSignRequests(bool on) {
    std::lock_guard lock(m_mutex);
    m_signRequests = on;
}

void STLOAuthClient::setXAuthWithAuthhenticationHeader(bool on) {
    std::lock_guard lock(m_mutex);
    m_isXAuthWithAuthhenticationHeader = on;
}

// Passing a null token takes oauth_token out of later headers; the next signature already uses the
// new secret.
void STLOAuthClient::setAccessToken(const QString& token, const QString& secret) {
    std::lock_guard lock(m_mutex);
    m_tokenIdentifier = token;
    m_tokenSecret = secret;
}

void STLOAuthClient::setConsumerKey(const QString& key, const QString& secret) {
    std::lock_guard lock(m_mutex);
    m_consumerKey = key;
    m_consumerSecret = secret;
}

QString STLOAuthClient::percentEncoded(const QString& text) {
    // QUrl leaves exactly the unreserved set alone and writes upper-case hexadecimal digits.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

URLRequest STLOAuthClient::requestWithMethod(const QString& method, const QString& path,
                                             const QVariantMap& parameters,
                                             const AFRequestSettings& settings) {
    // The base class builds the request from the same method, path and parameters that are signed
    // below; if the two differed, the service would compute another signature and refuse the
    // request.
    URLRequest request = AFHTTPClient::requestWithMethod(method, path, parameters, settings);
    if (signRequests())
        request.setValue(authorizationHeaderValueForMethod(method, path, parameters),
                         QStringLiteral("Authorization"));
    return request;
}

URLRequest STLOAuthClient::unsignedRequestWithMethod(const QString& method, const QString& path,
                                                     const QVariantMap& parameters) {
    return AFHTTPClient::requestWithMethod(method, path, parameters);
}

URLRequest STLOAuthClient::signedRequestWithMethod(const QString& method, const QString& path,
                                                   const QVariantMap& parameters) {
    // Names the base version on purpose: the override would sign as well while signRequests() is
    // on, and use up a second nonce for one request. Here the flag has no say.
    URLRequest request = AFHTTPClient::requestWithMethod(method, path, parameters);
    request.setValue(authorizationHeaderValueForMethod(method, path, parameters),
                     QStringLiteral("Authorization"));
    return request;
}

QVariantMap STLOAuthClient::mutableDictionaryWithOAuthInitialData() {
    QVariantMap d;
    d.insert(QStringLiteral("oauth_signature_method"), QStringLiteral("HMAC-SHA1"));
    d.insert(QStringLiteral("oauth_version"), QStringLiteral("1.0"));
    {
        // The block ends before the nonce is made, so m_mutex and the process-wide nonce lock are
        // never held together here.
        std::lock_guard lock(m_mutex);
        if (!m_consumerKey.isNull())
            d.insert(QStringLiteral("oauth_consumer_key"), m_consumerKey);
        if (!m_tokenIdentifier.isNull())
            d.insert(QStringLiteral("oauth_token"), m_tokenIdentifier);
        // Being among the oauth_ values, the login goes into both the signature and the header,
        // not into the request's own parameters.
        if (m_isXAuthWithAuthhenticationHeader) {
            d.insert(QStringLiteral("x_auth_mode"), QStringLiteral("client_auth"));
            if (!m_username.isNull())
                d.insert(QStringLiteral("x_auth_username"), m_username);
            if (!m_password.isNull())
                d.insert(QStringLiteral("x_auth_password"), m_password);
        }
    }
    addGeneratedTimestampAndNonceInto(d);
    return d;
}

void STLOAuthClient::addGeneratedTimestampAndNonceInto(QVariantMap& dictionary) {
    NonceState& state = nonceState();
    std::lock_guard lock(state.mutex);
    qint64 second = 0;
    QString nonce;
    // The clock is read again on each try, so nonce and timestamp belong together. A nonce is
    // refused only if it was already used in the same second; with another timestamp the pair is
    // new anyway.
    do {
        second = QDateTime::currentSecsSinceEpoch();
        nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    } while (second == state.second && state.nonces.contains(nonce));
    // Any change of second empties the set, including a clock set back, so it holds no more than
    // one second's nonces.
    if (second != state.second) {
        state.second = second;
        state.nonces.clear();
    }
    state.nonces.insert(nonce);
    dictionary.insert(QStringLiteral("oauth_nonce"), nonce);
    dictionary.insert(QStringLiteral("oauth_timestamp"), QString::number(second));
}

QString STLOAuthClient::stringWithOAuthParameters(const QVariantMap& oauthParameters,
                                                  const QVariantMap& requestParameters) {
    // Starts from the request's parameters and lets the oauth_ values overwrite them, so on a
    // shared name the one sent in the header is the one signed. Example: b = "2" and a = "x y"
    // give "a=x%20y&b=2".
    QVariantMap all = requestParameters;
    for (auto it = oauthParameters.cbegin(); it != oauthParameters.cend(); ++it)
        all.insert(it.key(), it.value());
    QList<QPair<QString, QString>> pairs;
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        pairs.append({percentEncoded(it.key()), percentEncoded(it.value().toString())});
    // Literal order of the encoded texts, as RFC 5849 sorts them (upper case before lower case).
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        const int c = QString::compare(a.first, b.first, Qt::CaseSensitive);
        return c != 0 ? c < 0 : QString::compare(a.second, b.second, Qt::CaseSensitive) < 0;
    });
    QStringList items;
    for (const auto& [key, value] : pairs)
        items << key + u'=' + value;
    return items.join(u'&');
}

QString STLOAuthClient::baseURLforAddress(const QUrl& url) {
    // Checked in debug builds only; the client's base URL has to be absolute for a host to be
    // there.
    Q_ASSERT_X(!url.host().isEmpty(), "baseURLforAddress",
               qPrintable(QStringLiteral("URL host missing: %1").arg(url.toString())));
    const QString scheme = url.scheme().toLower();
    QString authority = url.host().toLower();
    const int port = url.port();
    // QUrl reports -1 when no port is written. The default port is left out and any other is kept:
    // https on 443 adds nothing, https on 8443 adds ":8443", and http on 443 keeps ":443". The
    // comparison relies on the scheme being lower-cased above.
    if (port >= 0 && !(port == 80 && scheme == u"http") && !(port == 443 && scheme == u"https"))
        authority += u':' + QString::number(port);
    // Only the path is taken, without query or fragment; the parameters enter the base string
    // separately, through stringWithOAuthParameters.
    return QStringLiteral("%1://%2%3").arg(scheme, authority, url.path(QUrl::FullyEncoded));
}

QString STLOAuthClient::signatureForBaseString(const QString& baseString) const {
    QString keyText;
    {
        std::lock_guard lock(m_mutex);
        // The "&" stays even without a token secret: for the consumer secret "a b" and no token
        // the key is "a%20b&".
        keyText = percentEncoded(m_consumerSecret) + u'&' + percentEncoded(m_tokenSecret);
    }
    const QByteArray digest =
        QMessageAuthenticationCode::hash(baseString.toUtf8(), keyText.toUtf8(), QCryptographicHash::Sha1);
    // The 20 bytes of SHA-1 become 28 characters ending in "=". Base64 can also contain "+" and
    // "/", which is why the header code percent-encodes the signature.
    return QString::fromLatin1(digest.toBase64());
}

QString STLOAuthClient::authorizationHeaderValueForMethod(const QString& method, const QString& path,
                                                          const QVariantMap& parameters) {
    return authorizationHeaderValueWithOAuthParameters(method, path, parameters,
                                                       mutableDictionaryWithOAuthInitialData());
}

QString STLOAuthClient::authorizationHeaderValueWithOAuthParameters(const QString& method,
                                                                    const QString& path,
                                                                    const QVariantMap& parameters,
                                                                    QVariantMap oauthParameters) {
    // Follows the usual URL rules: a path with a leading "/" replaces the base URL's path, while
    // "x" resolved against "/v1/" gives "/v1/x" and against "/v1" gives "/x".
    const QUrl url = baseURL().resolved(QUrl(path));
    // All three texts go into one arg() call, which fills the markers in a single pass. Chained
    // calls would take the "%2" of an encoded "%2F" for a place marker and spoil the base string.
    const QString base = QStringLiteral("%1&%2&%3")
                             .arg(method.toUpper(), percentEncoded(baseURLforAddress(url)),
                                  percentEncoded(stringWithOAuthParameters(oauthParameters, parameters)));
    // Inserted only after the base string is finished, since the signature cannot cover itself.
    // The map is this method's own copy, so nonce and timestamp in the header are exactly those
    // just signed.
    oauthParameters.insert(QStringLiteral("oauth_signature"), signatureForBaseString(base));

    QStringList items;
    for (auto it = oauthParameters.cbegin(); it != oauthParameters.cend(); ++it)
        items << QStringLiteral("%1=\"%2\"").arg(it.key(), percentEncoded(it.value().toString()));
    QString realmText = realm();
    // The realm is not part of the base string, so choosing another one leaves the signature
    // unchanged.
    if (realmText.isEmpty())
        realmText = baseURLforAddress(baseURL());
    return QStringLiteral("OAuth realm=\"%1\", %2").arg(realmText, items.join(QStringLiteral(", ")));
}
