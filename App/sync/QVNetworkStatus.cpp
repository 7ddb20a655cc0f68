#include "QVNetworkStatus.h"

#include "AFHTTPClient.h"
#include "AFHTTPRequestOperation.h"

bool QVNetworkStatus::isNetworkEndpointReachable(const QUrl& url, Error* error) {
    if (url.isEmpty())
        return true;
    AFHTTPClient client(url);
    AFHTTPRequestOperationPtr operation;
    Error failure;
    client.synchronouslyGetPath(QString(), {}, 30, &operation, &failure);
    if (!failure || (operation && operation->response() && operation->response()->statusCode() > 0))
        return true;
    setError(error, failure);
    return false;
}
