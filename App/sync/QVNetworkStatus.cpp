/*
 * Sends one GET to the service and turns the outcome into reachable or not.
 */
#include "QVNetworkStatus.h"

#include "AFHTTPClient.h"
#include "AFHTTPRequestOperation.h"

bool QVNetworkStatus::isNetworkEndpointReachable(const QUrl& url, Error* error,
                                                 const std::function<bool()>& isCancelled) {
    if (url.isEmpty())
        return true;
    AFHTTPClient client(url);
    AFHTTPRequestOperationPtr operation;
    Error failure;
    AFRequestSettings settings;
    settings.isCancelled = isCancelled;
    client.synchronouslyGetPath(QString(), {}, 30, &operation, &failure, settings);
    // Checked first, since a cancelled request may already hold a response that the next test
    // would take as reachable.
    if (operation && operation->isCancelled()) {
        setError(error, failure);
        return false;
    }
    // A failure that still carries an HTTP status counts as an answer.
    if (!failure || (operation && operation->response() && operation->response()->statusCode() > 0))
        return true;
    setError(error, failure);
    return false;
}
