#pragma once

#include "AFJSONRequestOperation.h"

// The JSON operation the web-service clients register: it also takes plain-text, HTML and "*/*"
// requests, so a client whose "Accept" names any of them gets decoded JSON.
class QVJSONRequestOperation : public AFJSONRequestOperation {
public:
    using AFJSONRequestOperation::AFJSONRequestOperation;
    static AFHTTPRequestOperationPtr create(const URLRequest& request);
    QString className() const override { return staticClassName(); }
    static QString staticClassName() { return QStringLiteral("QVJSONRequestOperation"); }

    static std::optional<QSet<QString>> acceptableContentTypes();
    static bool canProcessRequest(const URLRequest& request);
    std::optional<QSet<QString>> contentTypes() const override { return acceptableContentTypes(); }
};
