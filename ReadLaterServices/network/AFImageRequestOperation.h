#pragma once

#include "AFHTTPRequestOperation.h"

#include <QImage>

// An operation whose body is an image. A body that does not decode fails the operation with
// "Content data cannot be decoded" (-1016) rather than passing on an empty image.
class AFImageRequestOperation : public AFHTTPRequestOperation {
public:
    explicit AFImageRequestOperation(const URLRequest& request);
    static AFHTTPRequestOperationPtr create(const URLRequest& request);
    QString className() const override { return staticClassName(); }
    static QString staticClassName() { return QStringLiteral("AFImageRequestOperation"); }

    static std::optional<QSet<QString>> acceptableContentTypes();
    static bool canProcessRequest(const URLRequest& request);
    std::optional<QSet<QString>> contentTypes() const override { return acceptableContentTypes(); }

    QImage responseImage() const;
    QVariant responseObject() const override;
    void setCompletionBlockWithSuccess(AFSuccessBlock success, AFFailureBlock failure) override;

    using ProcessingBlock = std::function<QImage(const QImage&)>;
    using ImageSuccess =
        std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&, const QImage&)>;
    using ImageFailure =
        std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&, const Error&)>;
    static AFHTTPRequestOperationPtr
    imageRequestOperationWithRequest(const URLRequest& request, std::function<void(const QImage&)> success);
    static AFHTTPRequestOperationPtr imageRequestOperationWithRequest(const URLRequest& request,
                                                                      ProcessingBlock processing,
                                                                      ImageSuccess success,
                                                                      ImageFailure failure);

protected:
    // Images keep the download limit whether they are held in memory or written out.
    qint64 defaultMaximumBodySize() const override { return DefaultMaximumDownloadSize; }

private:
    mutable bool m_decoded = false;
    mutable QImage m_image;
};
