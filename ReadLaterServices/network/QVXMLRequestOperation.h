/*
 * Declares an XML request operation whose static functions say which requests and content types it
 * takes; the virtual overrides forward to those statics, so an instance and its class give the
 * same answers.
 */
#pragma once

#include "AFXMLRequestOperation.h"

// The XML operation that also takes Atom and RSS replies.
class QVXMLRequestOperation : public AFXMLRequestOperation {
public:
    using AFXMLRequestOperation::AFXMLRequestOperation;
    static AFHTTPRequestOperationPtr create(const URLRequest& request);
    QString className() const override { return staticClassName(); }
    static QString staticClassName() { return QStringLiteral("QVXMLRequestOperation"); }

    static std::optional<QSet<QString>> acceptableContentTypes();
    static bool canProcessRequest(const URLRequest& request);
    std::optional<QSet<QString>> contentTypes() const override { return acceptableContentTypes(); }
};
