/*
 * Decides which requests are answered as XML: an "xml" path extension is enough, otherwise the
 * "Accept" header must match the XML, Atom or RSS types or those added under this class's name.
 */
#include "QVXMLRequestOperation.h"

AFHTTPRequestOperationPtr QVXMLRequestOperation::create(const URLRequest& request) {
    return std::make_shared<QVXMLRequestOperation>(request);
}

std::optional<QSet<QString>> QVXMLRequestOperation::acceptableContentTypes() {
    return xmlContentTypes() +
           QSet<QString>{QStringLiteral("application/atom+xml"), QStringLiteral("application/rss+xml")} +
           addedContentTypes(staticClassName());
}

bool QVXMLRequestOperation::canProcessRequest(const URLRequest& request) {
    return pathExtension(request) == u"xml" || acceptHeaderMatches(request, *acceptableContentTypes());
}
