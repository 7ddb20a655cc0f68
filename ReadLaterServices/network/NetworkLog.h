#pragma once

#include "URLRequest.h"

#include <QLoggingCategory>
#include <QString>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(lcNetwork)

// What the HTTP layer writes to logs: URLs and headers with their credentials masked. Request
// bodies are never logged.
namespace netlog {

inline const QString Redacted = QStringLiteral("<redacted>");

// True for query keys and header names that carry secrets.
bool isSecretName(const QString& name);
// The URL with any user info and secret query values replaced.
QString redactedURL(const QUrl& url);
// Text that may hold an address (a stored link, an id): redacted as above when it is a URL with a
// host, as it is otherwise.
QString redactedURLText(const QString& text);
// "Name: value" lines, secret values replaced.
QString redactedHeaders(const URLRequest::HeaderList& headers);

} // namespace netlog
