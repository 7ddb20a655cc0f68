#pragma once

#include <QString>
#include <QVariantMap>

// An error value: domain, code and user information. The localized description holds a short
// title, the recovery suggestion the sentence shown to the user.
class Error {
public:
    static inline const QString LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
    static inline const QString LocalizedRecoverySuggestionKey =
        QStringLiteral("NSLocalizedRecoverySuggestion");
    static inline const QString LocalizedFailureReasonKey = QStringLiteral("NSLocalizedFailureReason");
    static inline const QString LocalizedRecoveryOptionsKey = QStringLiteral("NSLocalizedRecoveryOptions");
    static inline const QString UnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
    static inline const QString URLErrorKey = QStringLiteral("NSErrorFailingURLKey");
    static inline const QString FilePathKey = QStringLiteral("NSFilePath");

    // Domains of the platform the program's errors pass through.
    static inline const QString URLErrorDomain = QStringLiteral("NSURLErrorDomain");
    static inline const QString CocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    static inline const QString POSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

    Error() = default;
    Error(QString domain, int code, QVariantMap userInfo = {})
        : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo)) {}

    // Convenience: description and recovery suggestion in one go.
    static Error make(const QString& domain, int code, const QString& description,
                      const QString& recoverySuggestion = QString());

    bool isNull() const { return m_domain.isEmpty() && m_code == 0 && m_userInfo.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    QVariantMap& userInfo() { return m_userInfo; }

    QString localizedDescription() const;
    QString localizedRecoverySuggestion() const {
        return m_userInfo.value(LocalizedRecoverySuggestionKey).toString();
    }
    QString localizedFailureReason() const { return m_userInfo.value(LocalizedFailureReasonKey).toString(); }

    // "Error Domain=<domain> Code=<code> \"<description>\"", for logs.
    QString debugDescription() const;

    // This error or the first of those it wraps (each under UnderlyingErrorKey of the one before)
    // for which `matches` holds; a null error when none does. Clients may wrap the transport error
    // in one of their own.
    template <typename Match> Error firstInChain(const Match& matches) const;

    bool operator==(const Error& o) const {
        return m_domain == o.m_domain && m_code == o.m_code && m_userInfo == o.m_userInfo;
    }

private:
    QString m_domain;
    int m_code = 0;
    QVariantMap m_userInfo;
};

// Writes an error through an optional out-parameter, as the callers expect.
inline void setError(Error* out, const Error& e) {
    if (out)
        *out = e;
}

Q_DECLARE_METATYPE(Error)

template <typename Match> Error Error::firstInChain(const Match& matches) const {
    for (Error e = *this; e; e = e.userInfo().value(UnderlyingErrorKey).value<Error>())
        if (matches(e))
            return e;
    return Error();
}
