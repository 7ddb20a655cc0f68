/*
 * Rewrites a failed request's error into one that pairs the caller's title with a sentence from
 * one of two fixed tables, keyed by URL-loading code and by HTTP status. A response's status is
 * tried first, and the error's own code is the fallback when the status has no sentence. Rewritten
 * errors start with fresh user info, so the HTTP status is copied over from the old error or one
 * it wraps. The mark for a refusal by the service also sits in user info but is not copied, so it
 * has to be set after rewriting.
 */
#include "QVKindURLErrorMessage.h"

// The lookup goes by number alone and does not see the error's domain. An empty result is a
// signal, not a failure: kindErrorFromNSURLError then hands the error back as it is, so adding a
// code here also changes which errors get rewritten.
QString QVKindURLErrorMessage::messageForURLErrorCode(int code) {
    switch (code) {
    case -1:
        return QStringLiteral("Unknown error happened");
    case -999:
        return QStringLiteral("Request cancelled");
    case -1000:
        return QStringLiteral("URL is malformed and a request cannot be initiated");
    case -1001:
        return QStringLiteral("Request is timed out");
    case -1002:
        return QStringLiteral("URL cannot be handled");
    case -1003:
        return QStringLiteral("Host not found");
    case -1004:
        return QStringLiteral("Cannot connect to host");
    case -1005:
        return QStringLiteral("Network connection lost");
    case -1006:
        return QStringLiteral("Host not found (DNS Error)");
    case -1007:
        return QStringLiteral("Too many redirects");
    case -1008:
        return QStringLiteral("The requested resource was not found");
    case -1009:
        return QStringLiteral("Internet connection is not available");
    case -1010:
        return QStringLiteral("Redirected to a non-existent location");
    case -1011:
        return QStringLiteral("The response received from the server for request could not be processed. It "
                              "may be caused by an exception in the server.");
    // Both codes give the sentence that status 401 has in the other table, so the user sees no
    // difference between them.
    case -1012:
    case -1013:
        return QStringLiteral("Authentication required");
    case -1014:
        return QStringLiteral("Network connection terminated");
    // These three codes share one sentence; a caller that must tell them apart can still read
    // code(), which the rewritten error keeps.
    case -1015:
    case -1016:
    case -1017:
        return QStringLiteral("Content data cannot be decoded");
    case -1018:
        return QStringLiteral("International roaming is disabled");
    case -1019:
        return QStringLiteral("Simultaneous phone and data communication not allowed");
    case -1020:
        return QStringLiteral("Cellular network disallows the connection");
    case -1021:
        return QStringLiteral("Body stream exhausted");
    case -1100:
        return QStringLiteral("File doesn't exist");
    case -1101:
        return QStringLiteral("The requested file is not a plain file, but a directory");
    case -1102:
        return QStringLiteral("Resource cannot be read due to insufficient permissions");
    case -1103:
        return QStringLiteral("Response data exceeds the maximum allowed");
    case -1200:
        return QStringLiteral("An attempt to establish a secure connection failed");
    case -1201:
        return QStringLiteral("The server certificate expired");
    case -1202:
        return QStringLiteral("The server certificate is signed by a root server which is not trusted");
    case -1203:
        return QStringLiteral("The server certificate is not signed by any root server");
    case -1204:
        return QStringLiteral("The server certificate is not yet valid");
    case -1205:
        return QStringLiteral("The server certificate is rejected");
    case -1206:
        return QStringLiteral("A client certificate is required to authenticate the SSL connection");
    case -2000:
        return QStringLiteral("Item cannot load from cache");
    case -3000:
        return QStringLiteral("Unable to create the downloaded file on disk due to a I/O failure");
    case -3001:
        return QStringLiteral("Unable to open the downloaded file on disk");
    case -3002:
        return QStringLiteral("Unable to close the downloaded file on disk");
    case -3003:
        return QStringLiteral("Unable to write to the downloaded file on disk");
    case -3004:
        return QStringLiteral("Unable to remove a downloaded file from disk");
    case -3005:
        return QStringLiteral("Unable to move a downloaded file on disk");
    case -3006:
        return QStringLiteral("Failed to decode an encoded file during the download");
    case -3007:
        return QStringLiteral("Failed to decode an encoded file after download");
    default:
        return {};
    }
}

// Statuses below 400 have no entry, and neither has 0, which stands for a missing response in
// kindErrorFromResponse. Some error statuses, such as 423, are absent too; kindErrorFromResponse
// covers those with the title alone when the error gives no better text.
QString QVKindURLErrorMessage::messageForHTTPStatus(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Invalid request");
    case 401:
        return QStringLiteral("Authentication required");
    case 402:
        return QStringLiteral("Payment Required");
    case 403:
        return QStringLiteral(
            "You're authenticated, but access denied due to lack of permission or rate limiting");
    case 404:
        return QStringLiteral("The resource you requested does not exists");
    case 405:
        return QStringLiteral(
            "A request was made of a resource using a request method not supported by that resource");
    case 406:
        return QStringLiteral("The contentent of requested resource is not acceptable");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Timeout");
    case 409:
        return QStringLiteral("The item already exists");
    case 410:
        return QStringLiteral(
            "The resource requested is no longer available and will not be available again");
    case 411:
        return QStringLiteral("The request did not specify the length of its content");
    case 412:
        return QStringLiteral(
            "The server does not meet one of the preconditions that the requester put on the request");
    case 413:
        return QStringLiteral("The request is larger than the server is willing or able to process");
    case 414:
        return QStringLiteral("Request-URI Too Long");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 416:
        return QStringLiteral(
            "The client has asked for a portion of the file, but the server cannot supply that portion");
    case 417:
        return QStringLiteral("Expectation Failed");
    case 418:
        return QStringLiteral("I'm a teapot");
    case 422:
        return QStringLiteral(
            "The request was well-formed but was unable to be followed due to semantic errors");
    case 426:
        return QStringLiteral("Upgrade Required");
    case 428:
        return QStringLiteral("Precondition Required");
    case 429:
        return QStringLiteral("Too many requests");
    case 431:
        return QStringLiteral("Request Header Fields Too Large");
    case 444:
        return QStringLiteral("No Response");
    case 451:
        return QStringLiteral("Unavailable For Legal Reasons");
    case 494:
        return QStringLiteral("Request Header Too Large");
    case 495:
        return QStringLiteral("Cert Error");
    case 496:
        return QStringLiteral("No Cert");
    case 497:
        return QStringLiteral("HTTP to HTTPS");
    case 499:
        return QStringLiteral("Client Closed Request");
    case 500:
        return QStringLiteral("An unknown error has occurred on the remote server");
    case 501:
        return QStringLiteral("The server either does not recognize the request method, or it lacks the "
                              "ability to fulfill the request");
    case 502:
        return QStringLiteral("Received an invalid response from the upstream server");
    case 503:
        return QStringLiteral("The remote server is down for scheduled maintenance");
    case 504:
        return QStringLiteral("Timeout: did not receive a timely response from the upstream server");
    case 505:
        return QStringLiteral("The server does not support the HTTP protocol version used in the request");
    case 506:
        return QStringLiteral(
            "Transparent content negotiation for the request results in a circular reference");
    case 507:
        return QStringLiteral(
            "The server is unable to store the representation needed to complete the request");
    case 508:
        return QStringLiteral("The server detected an infinite loop while processing the request");
    case 509:
        return QStringLiteral("Bandwidth Limit Exceeded");
    case 510:
        return QStringLiteral("Further extensions to the request are required for the server to fulfill it");
    case 511:
        return QStringLiteral("Network Authentication Required");
    case 598:
        return QStringLiteral("Network read timeout error");
    case 599:
        return QStringLiteral("Network connect timeout error");
    default:
        return {};
    }
}

// Code -1001 with the title "Sync failed" becomes an error of the same domain and code, described
// as "Sync failed" with the suggestion "Request is timed out".
Error QVKindURLErrorMessage::kindErrorFromNSURLError(const Error& error, const QString& title) {
    const QString message = messageForURLErrorCode(error.code());
    if (message.isEmpty())
        return error;
    // The new user info holds just these two entries, so other details of the old error are
    // dropped.
    QVariantMap info;
    info.insert(Error::LocalizedRecoverySuggestionKey, message);
    info.insert(Error::LocalizedDescriptionKey, title);
    // The HTTP status is the one detail carried over; without this step statusOfError would return
    // 0 for the rewritten error.
    return withStatusOf(Error(error.domain(), error.code(), info), error);
}

// The search stops at the first error in the chain with a non-zero status, so a status on the
// outer error wins over one on an error it wraps.
int QVKindURLErrorMessage::statusOfError(const Error& error) {
    const auto statusOf = [](const Error& e) {
        // A missing entry converts to 0, which is why 0 can serve as "no status" throughout.
        return e.userInfo().value(HTTPURLResponse::StatusCodeErrorKey).toInt();
    };
    return statusOf(error.firstInChain([&statusOf](const Error& e) { return statusOf(e) != 0; }));
}

Error QVKindURLErrorMessage::withStatusOf(Error error, const Error& from) {
    // A status found in the old error replaces one already in the new error; when none is found,
    // the new error's own entry stays untouched.
    if (const int status = statusOfError(from))
        error.userInfo().insert(HTTPURLResponse::StatusCodeErrorKey, status);
    return error;
}

namespace {
// Setting and testing the mark must use the same key, so it is defined once here and kept private
// to this file.
const QString RefusedByServiceKey = QStringLiteral("QVRefusedByService");
}

// The mark goes on the outermost error and leaves its domain, code and texts alone, so the message
// shown to the user does not change.
Error QVKindURLErrorMessage::asRefusedByService(Error error) {
    error.userInfo().insert(RefusedByServiceKey, true);
    return error;
}

// Looking through the whole chain means the mark survives when a caller wraps the error in another
// one. An error without the entry reads as false.
bool QVKindURLErrorMessage::isRefusedByService(const Error& error) {
    return bool(
        error.firstInChain([](const Error& e) { return e.userInfo().value(RefusedByServiceKey).toBool(); }));
}

// Status 404 with an error of code -1011 gives an error in HTTPStatusErrorDomain that has the 404
// sentence, code -1011 and 404 under the status key. Status 423 with no error has no sentence and
// gives code 423 with the title.
Error QVKindURLErrorMessage::kindErrorFromResponse(const std::optional<HTTPURLResponse>& response,
                                                   const QString& title, const Error& error) {
    // Without a response the status is 0, which has no sentence, so the URL-loading error decides
    // the result.
    const int status = response ? response->statusCode() : 0;
    const QString message = messageForHTTPStatus(status);
    if (message.isEmpty()) {
        const Error fallback = kindErrorFromNSURLError(error, title);
        // An existing error is returned even for a status of 400 or more, since it says more than
        // the title alone. Below 400 the fallback is returned even when it holds no error, so a
        // plain 200 is not turned into a failure.
        if (fallback || status < 400)
            return fallback;
        // An error status without a sentence still fails, under the caller's title.
        Error failed = Error::make(HTTPStatusErrorDomain, status, title);
        // The status is stored under the key as well as in the code, because statusOfError reads
        // the key and ignores the code.
        failed.userInfo().insert(HTTPURLResponse::StatusCodeErrorKey, status);
        return failed;
    }
    QVariantMap info;
    info.insert(Error::LocalizedRecoverySuggestionKey, message);
    info.insert(Error::LocalizedDescriptionKey, title);
    // The table has sentences only from 400 up, so this holds for each status that gets here; the
    // test keeps a lower one from being recorded as a failure if the table grows.
    if (status >= 400)
        info.insert(HTTPURLResponse::StatusCodeErrorKey, status);
    // The code is the original error's when there is one and the status otherwise, so callers
    // should ask statusOfError for the status instead of reading code(). A status kept by the
    // original error replaces the response's.
    return withStatusOf(Error(HTTPStatusErrorDomain, error ? error.code() : status, info), error);
}
