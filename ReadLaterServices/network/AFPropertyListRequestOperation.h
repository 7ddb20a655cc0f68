/*
 * Declares an HTTP operation that accepts property-list replies and offers the body as a QVariant.
 * Decoding is lazy: responsePropertyList does it once, and the format and error getters report
 * what that call left behind.
 */
#pragma once

#include "AFHTTPRequestOperation.h"

// An operation whose body is an XML property list, decoded into QVariant values.
class AFPropertyListRequestOperation : public AFHTTPRequestOperation {
public:
    // The format stays at PropertyListFormatNone until a body has been decoded without error.
    enum PropertyListFormat { PropertyListFormatNone = 0, PropertyListXMLFormat = 100 };

    explicit AFPropertyListRequestOperation(const URLRequest& request);
    static AFHTTPRequestOperationPtr create(const URLRequest& request);
    QString className() const override { return staticClassName(); }
    static QString staticClassName() { return QStringLiteral("AFPropertyListRequestOperation"); }

    // Static, so a request can be matched against the types before an operation exists;
    // contentTypes() gives the same set through the virtual interface.
    static std::optional<QSet<QString>> acceptableContentTypes();
    static bool canProcessRequest(const URLRequest& request);
    std::optional<QSet<QString>> contentTypes() const override { return acceptableContentTypes(); }

    QVariant responsePropertyList() const;
    PropertyListFormat propertyListFormat() const;
    unsigned propertyListReadOptions() const { return 0; }
    Error propertyListError() const;
    void setCompletionBlockWithSuccess(AFSuccessBlock success, AFFailureBlock failure) override;

    using PlistSuccess =
        std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&, const QVariant&)>;
    using PlistFailure = std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&,
                                            const Error&, const QVariant&)>;
    static AFHTTPRequestOperationPtr propertyListRequestOperationWithRequest(const URLRequest& request,
                                                                             PlistSuccess success,
                                                                             PlistFailure failure);

private:
    // These three are mutable because the const getter responsePropertyList fills them on first
    // use, and they are read and written under lock().
    mutable bool m_decoded = false;
    mutable QVariant m_plist;
    mutable PropertyListFormat m_format = PropertyListFormatNone;
};
