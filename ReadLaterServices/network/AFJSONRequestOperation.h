#pragma once

#include "AFHTTPRequestOperation.h"

class DispatchQueue;

// Decodes its body as JSON (an array or an object at the top), once, lazily, and hands the
// decoded value to its success block.
class AFJSONRequestOperation : public AFHTTPRequestOperation {
public:
    explicit AFJSONRequestOperation(const URLRequest& request);
    static AFHTTPRequestOperationPtr create(const URLRequest& request);
    QString className() const override { return staticClassName(); }
    static QString staticClassName() { return QStringLiteral("AFJSONRequestOperation"); }

    static std::optional<QSet<QString>> acceptableContentTypes();
    static bool canProcessRequest(const URLRequest& request);
    std::optional<QSet<QString>> contentTypes() const override;

    // Decoded JSON: QVariantMap, QVariantList; strings, numbers and null (std::nullptr_t) inside.
    // Invalid when nothing was decoded.
    QVariant responseJSON() const;
    Error JSONError() const;
    QVariant responseObject() const override { return responseJSON(); }
    void setCompletionBlockWithSuccess(AFSuccessBlock success, AFFailureBlock failure) override;

    using JSONSuccess =
        std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&, const QVariant& json)>;
    using JSONFailure = std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&,
                                           const Error&, const QVariant& json)>;
    static AFHTTPRequestOperationPtr
    JSONRequestOperationWithRequest(const URLRequest& request, JSONSuccess success, JSONFailure failure);

    // Parses JSON text with an array or object at the top; the error is the platform's reading error.
    // The text is let go once read, before the values are made (pass it moved when it is large).
    static QVariant parseJSON(QByteArray utf8, Error* error);

protected:
    static DispatchQueue& processingQueue();
    static QSet<QString> jsonContentTypes();

private:
    mutable bool m_decoded = false;
    mutable QVariant m_json;
};
