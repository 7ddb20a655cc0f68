#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class AFMultipartBodyStream;

// The first value of a header in a list, names compared without case; null when absent.
QString headerValue(const QList<QPair<QString, QString>>& headers, const QString& name,
                    bool* found = nullptr);

// A mutable HTTP request: URL, method, headers (names compared without case), a body held in
// memory or a multipart body stream, a time-out, an overall deadline, a body size limit and the
// cookie switch.
class URLRequest {
public:
    using HeaderList = QList<QPair<QString, QString>>;
    static constexpr double DefaultTimeoutInterval = 60.0;
    static constexpr double DefaultDeadlineInterval = 300.0;

    URLRequest() = default;
    explicit URLRequest(const QUrl& url) : m_url(url) {}

    const QUrl& url() const { return m_url; }
    void setURL(const QUrl& url) { m_url = url; }

    const QString& HTTPMethod() const { return m_method; }
    void setHTTPMethod(const QString& method) { m_method = method; }

    const HeaderList& allHTTPHeaderFields() const { return m_headers; }
    void setAllHTTPHeaderFields(const HeaderList& headers) { m_headers = headers; }
    QString valueForHTTPHeaderField(const QString& name) const;
    bool hasHTTPHeaderField(const QString& name) const;
    // Replaces any value of the same name; an empty (null) value removes the header.
    void setValue(const QString& value, const QString& field);
    void removeHTTPHeaderField(const QString& name);

    const QByteArray& HTTPBody() const { return m_body; }
    void setHTTPBody(const QByteArray& body) { m_body = body; }

    // A streamed body; each load reads a fresh copy of it.
    const std::shared_ptr<AFMultipartBodyStream>& HTTPBodyStream() const { return m_bodyStream; }
    void setHTTPBodyStream(std::shared_ptr<AFMultipartBodyStream> stream) {
        m_bodyStream = std::move(stream);
    }

    // The longest silence, in seconds: restarts with every chunk sent or received. 0 or less: none.
    double timeoutInterval() const { return m_timeout; }
    void setTimeoutInterval(double seconds) { m_timeout = seconds; }
    // The longest a whole load (redirects and all) may take, however steadily its body arrives; never
    // shorter than the time-out, so a call that allows a long silence keeps it. 0 or less: none.
    double deadlineInterval() const { return m_deadline; }
    void setDeadlineInterval(double seconds) { m_deadline = seconds; }
    // The most body bytes a load may take; past it the load fails with -1103. Unset: the operation's
    // own limit (AFURLConnectionOperation::maximumBodySize). 0 or less: none.
    std::optional<qint64> maximumBodySize() const { return m_maximumBodySize; }
    void setMaximumBodySize(std::optional<qint64> bytes) { m_maximumBodySize = bytes; }

    bool HTTPShouldHandleCookies() const { return m_handleCookies; }
    void setHTTPShouldHandleCookies(bool on) { m_handleCookies = on; }

private:
    QUrl m_url;
    QString m_method = QStringLiteral("GET");
    HeaderList m_headers;
    QByteArray m_body;
    std::shared_ptr<AFMultipartBodyStream> m_bodyStream;
    double m_timeout = DefaultTimeoutInterval;
    double m_deadline = DefaultDeadlineInterval;
    std::optional<qint64> m_maximumBodySize;
    bool m_handleCookies = true;
};
