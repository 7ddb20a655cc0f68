#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// The status line and headers of an HTTP reply, as they arrived.
class HTTPURLResponse {
public:
    using HeaderList = QList<QPair<QString, QString>>;

    // Where the error of a request the server answered with a failing status keeps that status:
    // callers tell a refusal (4xx) from a server that could not answer (5xx) by it.
    static inline const QString StatusCodeErrorKey = QStringLiteral("HTTPStatusCode");

    HTTPURLResponse() = default;
    HTTPURLResponse(const QUrl& url, int statusCode, const HeaderList& headers);

    const QUrl& URL() const { return m_url; }
    int statusCode() const { return m_status; }
    const HeaderList& allHeaderFields() const { return m_headers; }
    QString valueForHeader(const QString& name) const;
    // The media type of "Content-Type", lower-case, without parameters; empty when none was sent.
    const QString& MIMEType() const { return m_mimeType; }
    // The "charset" parameter of "Content-Type"; empty when none was sent.
    const QString& textEncodingName() const { return m_textEncodingName; }
    // "Content-Length", or -1 when unknown.
    qint64 expectedContentLength() const { return m_expectedLength; }

private:
    QUrl m_url;
    int m_status = 0;
    HeaderList m_headers;
    QString m_mimeType;
    QString m_textEncodingName;
    qint64 m_expectedLength = -1;
};
