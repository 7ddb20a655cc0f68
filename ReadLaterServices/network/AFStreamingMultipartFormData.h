#pragma once

#include "AFMultipartBodyStream.h"
#include "Error.h"
#include "URLRequest.h"

#include <QUrl>

// Collects the parts of a multipart/form-data body for one request.
class AFStreamingMultipartFormData {
public:
    AFStreamingMultipartFormData(const URLRequest& request, const TextEncoding& encoding);

    void appendPartWithFormData(const QByteArray& data, const QString& name);
    void appendPartWithFileData(const QByteArray& data, const QString& name, const QString& fileName,
                                const QString& mimeType);
    // The file name is the URL's last path component, the type guessed from its extension.
    bool appendPartWithFileURL(const QUrl& fileURL, const QString& name, Error* error);
    bool appendPartWithFileURL(const QUrl& fileURL, const QString& name, const QString& fileName,
                               const QString& mimeType, Error* error);
    void appendPartWithInputStream(std::shared_ptr<QIODevice> stream, const QString& name,
                                   const QString& fileName, quint64 length, const QString& mimeType);
    void appendPartWithHeaders(const URLRequest::HeaderList& headers, const QByteArray& body);
    void throttleBandwidthWithPacketSize(quint64 bytes, double delay);

    const std::shared_ptr<AFMultipartBodyStream>& bodyStream() const { return m_bodyStream; }
    // The request with the multipart type, length and body; unchanged when no part was added.
    URLRequest requestByFinalizingMultipartFormData();

private:
    URLRequest m_request;
    TextEncoding m_encoding;
    std::shared_ptr<AFMultipartBodyStream> m_bodyStream;
};
