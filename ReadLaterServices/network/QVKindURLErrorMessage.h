#pragma once

#include "Error.h"
#include "HTTPURLResponse.h"

#include <optional>

// Turns a failed request into the error the user sees: the caller's title as description and a
// fixed sentence for the URL-loading code or the HTTP status as recovery suggestion.
class QVKindURLErrorMessage {
public:
    static inline const QString HTTPStatusErrorDomain = QStringLiteral("com.corvalen.com");

    // The sentence for a URL-loading error code, empty when the table has none.
    static QString messageForURLErrorCode(int code);
    // The sentence for an HTTP status, empty when the table has none.
    static QString messageForHTTPStatus(int status);

    // The error with the title and the code's sentence; the error itself when the code has none.
    static Error kindErrorFromNSURLError(const Error& error, const QString& title);
    // The status's sentence in domain "com.corvalen.com"; else as kindErrorFromNSURLError. For a
    // failure this never returns nothing: without any sentence the title alone describes it.
    static Error kindErrorFromResponse(const std::optional<HTTPURLResponse>& response, const QString& title,
                                       const Error& error);

    // The HTTP status a failed request's error keeps (HTTPURLResponse::StatusCodeErrorKey), looked for
    // in the errors it wraps too; 0 when none.
    static int statusOfError(const Error& error);
    // The error with the status `from` keeps (when it keeps one), for a wrapper made afresh.
    static Error withStatusOf(Error error, const Error& from);

    // Marks the error of a call whose reply the client read as the service refusing what was asked
    // (not the login): sent again, it would be refused again.
    static Error asRefusedByService(Error error);
    // Whether the error, or one it wraps, is so marked.
    static bool isRefusedByService(const Error& error);
};
