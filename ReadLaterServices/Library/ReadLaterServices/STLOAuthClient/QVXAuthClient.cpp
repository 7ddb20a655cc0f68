/*
 * Exchanges login parameters for an OAuth token pair, sends requests by path, and parses two text
 * formats: the form-encoded token answer and line-based records. A complete pair is stored twice,
 * here under m_tokenMutex for the getters and in the base class for signing, and from then on the
 * client is set up for JSON. Both parsers build on percentDecodedBytes but differ in strictness:
 * one damaged field makes authenticate refuse the whole token answer, while a record only loses
 * that field.
 */
#include "QVXAuthClient.h"

#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"

#include <QStringDecoder>

namespace {
// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; percentDecodedBytes relies on
// the negative value to spot a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded to bytes; nothing when an escape is broken.
std::optional<QByteArray> percentDecodedBytes(const QString& text) {
    const QByteArray in = text.toUtf8();
    QByteArray bytes;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            bytes += in[i];
            continue;
        }
        // The bounds are checked before each read, so an escape cut off by the end counts as
        // broken: in "%4" the second digit is missing, lo becomes -1 and the whole text is
        // refused. "%C3" gives 12 * 16 + 3 = 195.
        const int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += char(hi * 16 + lo);
        // Skips the two digits; the loop's own step then passes the last of them.
        i += 2;
    }
    return bytes;
}

// Percent escapes decoded as UTF-8; nothing when an escape is broken or the bytes are not whole
// UTF-8 characters (one cut off at the end included).
std::optional<QString> percentDecoded(const QString& text) {
    const std::optional<QByteArray> bytes = percentDecodedBytes(text);
    if (!bytes)
        return std::nullopt;
    // Stateless: a character cut off at the end is an error, not one waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}
} // namespace

QString QVXAuthClient::accessToken() const {
    std::lock_guard lock(m_tokenMutex);
    return m_accessToken;
}

QString QVXAuthClient::accessTokenSecret() const {
    std::lock_guard lock(m_tokenMutex);
    return m_accessTokenSecret;
}

void QVXAuthClient::authenticate(const QString& path, const QVariantMap& params, TokenSuccess success,
                                 AFFailureBlock failure) {
    // Expires when the client is destroyed, which lets the success block find out whether the
    // members it reaches through this still exist.
    std::weak_ptr<char> life = m_life;
    postPath(
        path, params,
        [this, life, success, failure](const AFHTTPRequestOperationPtr& operation, const QVariant&) {
            bool unreadable = false;
            // Latin-1 turns each byte into one character and cannot fail, so damage in the answer
            // shows up only in the percent decoding, which reports it through unreadable.
            const QVariantMap answer =
                parametersFromTokenAnswer(QString::fromLatin1(operation->responseData()), &unreadable);
            if (unreadable) {
                // A field cut short could hand over a token the service never sent.
                if (failure)
                    failure(operation,
                            Error::make(
                                ErrorDomain, 100,
                                QStringLiteral("The service answered with a token that cannot be read.")));
                return;
            }
            const QString token = answer.value(QStringLiteral("oauth_token")).toString();
            const QString secret = answer.value(QStringLiteral("oauth_token_secret")).toString();
            if (token.isEmpty() || secret.isEmpty()) {
                // A 2xx answer without the pair would leave the account signed in with nothing.
                if (failure)
                    failure(operation,
                            Error::make(ErrorDomain, 100,
                                        QStringLiteral("The service answered without an access token.")));
                return;
            }
            // With the client gone its members are left alone, but the caller's success block
            // below still receives the pair.
            if (!life.expired()) {
                {
                    std::lock_guard lock(m_tokenMutex);
                    m_accessToken = token;
                    m_accessTokenSecret = secret;
                }
                // Signing reads the base class's copy, not the members set above; without this
                // call later requests would go out with the earlier token or with none. It takes
                // the base class's own lock, after m_tokenMutex has been released.
                setAccessToken(token, secret);
                // The switch to JSON waits for a usable pair: a failed exchange returns earlier
                // and leaves encoding, header and operation class as they were.
                setParameterEncoding(AFJSONParameterEncoding);
                setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/json"));
                registerHTTPOperationClass<QVJSONRequestOperation>();
            }
            if (success)
                success(token, secret);
        },
        [failure](const AFHTTPRequestOperationPtr& operation, const Error& error) {
            if (failure)
                failure(operation, error);
        });
}

void QVXAuthClient::postResourceWithUrl(const QString& path, const QVariantMap& parameters, int timeout,
                                        AFSuccessBlock success, AFFailureBlock failure) {
    // Built and queued in separate steps so that the time-out can be set in between. The request
    // gets its Authorization header only while signRequests() is on.
    URLRequest request = requestWithMethod(QStringLiteral("POST"), path, parameters);
    if (timeout != 0)
        request.setTimeoutInterval(timeout);
    enqueueHTTPRequestOperation(
        HTTPRequestOperationWithRequest(request, std::move(success), std::move(failure)));
}

void QVXAuthClient::getResourceWithUrl(const QString& path, const QVariantMap& parameters,
                                       AFSuccessBlock success, AFFailureBlock failure) {
    getPath(path, parameters, std::move(success), std::move(failure));
}

void QVXAuthClient::deleteResourceWithUrl(const QString& path, const QVariantMap& parameters,
                                          AFSuccessBlock success, AFFailureBlock failure) {
    deletePath(path, parameters, std::move(success), std::move(failure));
}

QVariantList QVXAuthClient::convertToJSONFromQline(const QString& text) {
    QVariantList records;
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        QVariantMap record;
        for (const QString& field : line.split(u'&')) {
            // A field needs exactly one raw "=": "title=a=b" is dropped whole, while "title=a%3Db"
            // passes and becomes "a=b", because decoding comes after this test.
            if (field.count(u'=') != 1)
                continue;
            const qsizetype eq = field.indexOf(u'=');
            QString value = field.mid(eq + 1);
            // Must come before the percent decoding, or an escaped plus would turn into a space
            // too: "a+b%2Bc" becomes "a b+c".
            value.replace(u'+', u' ');
            const std::optional<QByteArray> decoded = percentDecodedBytes(value);
            if (!decoded)
                continue;
            // Bytes that are not whole UTF-8 characters stay as U+FFFD: a title is never cut short.
            record.insert(field.left(eq), QString::fromUtf8(*decoded));
        }
        // "type=" with an empty value is enough to keep the record. A line whose type field was
        // skipped above, for a broken escape say, is lost with all its other fields.
        if (record.contains(QStringLiteral("type")))
            records.append(record);
    }
    return records;
}

QVariantMap QVXAuthClient::parametersFromTokenAnswer(const QString& text, bool* unreadable) {
    if (unreadable)
        *unreadable = false;
    // Drops all up to the last "?", so an answer in the form of a URL is read as well. Without a
    // "?" lastIndexOf gives -1 and the text is taken from position 0, that is, whole.
    const QString query = text.mid(text.lastIndexOf(u'?') + 1);
    QVariantMap parameters;
    // Fields are cut at "&" before a name is looked for: a field without "=" is a name with no
    // value, and never takes in the next field's name.
    for (const QStringView field : QStringView(query).split(u'&')) {
        // Only the first "=" separates, so "oauth_token=ab==" keeps the value "ab==". Unlike in
        // convertToJSONFromQline, a plus sign stays a plus sign.
        const qsizetype eq = field.indexOf(u'=');
        const QString name = (eq < 0 ? field : field.left(eq)).trimmed().toString();
        const QString value = eq < 0 ? QString() : field.mid(eq + 1).trimmed().toString();
        if (name.isEmpty() || value.isEmpty())
            continue;
        // A bad field does not stop the loop: the others are still collected, and the flag stays
        // set even when the damaged field is not one of the token pair.
        const std::optional<QString> decodedName = percentDecoded(name);
        const std::optional<QString> decodedValue = percentDecoded(value);
        if (decodedName && decodedValue)
            parameters.insert(*decodedName, *decodedValue);
        else if (unreadable)
            *unreadable = true;
    }
    return parameters;
}

Error QVXAuthClient::errorFromResponseData(const QByteArray&, const Error& error, const QString& title) {
    return xAuthErrorFromError(error, title);
}

Error QVXAuthClient::xAuthErrorFromError(const Error& error, const QString& title) {
    // The original description moves into the suggestion because the caller's title takes its
    // place as the main text.
    if (error)
        return QVKindURLErrorMessage::withStatusOf(
            Error::make(error.domain(), error.code(), title, error.localizedDescription()), error);
    return Error::make(ErrorDomain, 100, title, QStringLiteral("Unknown error"));
}
