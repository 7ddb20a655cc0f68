/*
 * Decides which requests are answered as decoded JSON. A "json" path extension is enough by
 * itself; otherwise the "Accept" header must match the accepted types, which include those added
 * under this class's name.
 */
#include "QVJSONRequestOperation.h"

AFHTTPRequestOperationPtr QVJSONRequestOperation::create(const URLRequest& request) {
    return std::make_shared<QVJSONRequestOperation>(request);
}

std::optional<QSet<QString>> QVJSONRequestOperation::acceptableContentTypes() {
    return jsonContentTypes() +
           QSet<QString>{QStringLiteral("text/plain"), QStringLiteral("text/html"), QStringLiteral("*/*")} +
           addedContentTypes(staticClassName());
}

bool QVJSONRequestOperation::canProcessRequest(const URLRequest& request) {
    if (pathExtension(request) == u"json")
        return true;
    return acceptHeaderMatches(request, *acceptableContentTypes());
}
