/*
 * Fills in the media type, charset and body length from the headers once, at construction, so the
 * getters only return stored values.
 */
#include "HTTPURLResponse.h"

#include "URLRequest.h"

HTTPURLResponse::HTTPURLResponse(const QUrl& url, int statusCode, const HeaderList& headers)
    : m_url(url), m_status(statusCode), m_headers(headers) {
    const QString contentType = valueForHeader(QStringLiteral("Content-Type"));
    if (!contentType.isEmpty()) {
        // For text/html; charset="UTF-8" the first part gives the type, and the second gives UTF-8
        // once its quotes are stripped.
        const QStringList parts = contentType.split(u';');
        m_mimeType = parts.first().trimmed().toLower();
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString param = parts[i].trimmed();
            const qsizetype eq = param.indexOf(u'=');
            // Requiring eq > 0 skips parameters without a name or an equals sign. If charset is
            // repeated, the last one wins.
            if (eq > 0 && param.left(eq).trimmed().compare(u"charset", Qt::CaseInsensitive) == 0) {
                QString value = param.mid(eq + 1).trimmed();
                if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                    value = value.mid(1, value.size() - 2);
                m_textEncodingName = value;
            }
        }
    }
    bool ok = false;
    // Text that is no number, or a negative one, leaves the length at -1.
    const qint64 length = valueForHeader(QStringLiteral("Content-Length")).trimmed().toLongLong(&ok);
    if (ok && length >= 0)
        m_expectedLength = length;
}

QString HTTPURLResponse::valueForHeader(const QString& name) const {
    return headerValue(m_headers, name);
}
