/*
 * Gathers form fields, file contents, files on disk and streams as parts of one multipart body,
 * then attaches that body to the request. Each append method builds an AFHTTPBodyPart with its
 * headers, source and length and adds it to m_bodyStream, in call order.
 * requestByFinalizingMultipartFormData comes last, since it fixes the boundaries and computes the
 * length from the parts present at that moment.
 */
#include "AFStreamingMultipartFormData.h"

#include "AFURLConnectionOperation.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace {

// The same text serves as description and failure reason, and the URL is kept so the caller can
// tell which file was refused.
Error fileURLError(const QUrl& url, const QString& reason) {
    QVariantMap info;
    info.insert(Error::LocalizedFailureReasonKey, reason);
    info.insert(Error::LocalizedDescriptionKey, reason);
    info.insert(Error::URLErrorKey, url.toString());
    return Error(AFNetworkingErrorDomain, -1000, info);
}

} // namespace

AFStreamingMultipartFormData::AFStreamingMultipartFormData(const URLRequest& request,
                                                           const TextEncoding& encoding)
    : m_request(request), m_encoding(encoding),
      m_bodyStream(std::make_shared<AFMultipartBodyStream>(encoding)) {}

void AFStreamingMultipartFormData::appendPartWithFormData(const QByteArray& data, const QString& name) {
    appendPartWithHeaders(
        {{QStringLiteral("Content-Disposition"), QStringLiteral("form-data; name=\"%1\"").arg(name)}}, data);
}

void AFStreamingMultipartFormData::appendPartWithFileData(const QByteArray& data, const QString& name,
                                                          const QString& fileName, const QString& mimeType) {
    appendPartWithHeaders({{QStringLiteral("Content-Disposition"),
                            QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(name, fileName)},
                           {QStringLiteral("Content-Type"), mimeType}},
                          data);
}

bool AFStreamingMultipartFormData::appendPartWithFileURL(const QUrl& fileURL, const QString& name,
                                                         Error* error) {
    const QString fileName = fileURL.fileName();
    // Only the extension is looked at; the file is not opened to guess its type. A name without a
    // suffix gets application/octet-stream.
    QString mimeType = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
    if (mimeType.isEmpty() || mimeType == u"application/octet-stream" ||
        QFileInfo(fileName).suffix().isEmpty())
        mimeType = QStringLiteral("application/octet-stream");
    return appendPartWithFileURL(fileURL, name, fileName, mimeType, error);
}

bool AFStreamingMultipartFormData::appendPartWithFileURL(const QUrl& fileURL, const QString& name,
                                                         const QString& fileName, const QString& mimeType,
                                                         Error* error) {
    // Both checks run before anything is added, so a false return leaves the body as it was.
    if (!fileURL.isLocalFile()) {
        setError(error, fileURLError(fileURL, QStringLiteral("Expected URL to be a file URL")));
        return false;
    }
    const QFileInfo info(fileURL.toLocalFile());
    // isFile() turns away directories and missing paths, and the second test files the user may
    // not read.
    if (!info.isFile() || !info.isReadable()) {
        setError(error, fileURLError(fileURL, QStringLiteral("File URL not reachable.")));
        return false;
    }
    AFHTTPBodyPart part;
    part.stringEncoding = m_encoding;
    part.headers = {{QStringLiteral("Content-Disposition"),
                     QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(name, fileName)},
                    {QStringLiteral("Content-Type"), mimeType}};
    part.bodyFilePath = info.absoluteFilePath();
    // The size is taken now while only the path is stored, so the file has to keep this size until
    // it is sent or the announced length will not match.
    part.bodyContentLength = quint64(info.size());
    m_bodyStream->appendHTTPBodyPart(part);
    return true;
}

void AFStreamingMultipartFormData::appendPartWithInputStream(std::shared_ptr<QIODevice> stream,
                                                             const QString& name, const QString& fileName,
                                                             quint64 length, const QString& mimeType) {
    AFHTTPBodyPart part;
    part.stringEncoding = m_encoding;
    part.headers = {{QStringLiteral("Content-Disposition"),
                     QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(name, fileName)},
                    {QStringLiteral("Content-Type"), mimeType}};
    // The stream's size is not measured here; the announced length is whatever the caller passes,
    // and it must equal the bytes the stream delivers.
    part.bodyStream = std::move(stream);
    part.bodyContentLength = length;
    m_bodyStream->appendHTTPBodyPart(part);
}

void AFStreamingMultipartFormData::appendPartWithHeaders(const URLRequest::HeaderList& headers,
                                                         const QByteArray& body) {
    AFHTTPBodyPart part;
    part.stringEncoding = m_encoding;
    part.headers = headers;
    part.bodyData = body;
    part.bodyContentLength = quint64(body.size());
    m_bodyStream->appendHTTPBodyPart(part);
}

// Applies to the body stream as a whole and not to single parts, so it may be called before or
// after parts are added.
void AFStreamingMultipartFormData::throttleBandwidthWithPacketSize(quint64 bytes, double delay) {
    m_bodyStream->numberOfBytesInPacket = bytes;
    m_bodyStream->delay = delay;
}

URLRequest AFStreamingMultipartFormData::requestByFinalizingMultipartFormData() {
    if (m_bodyStream->isEmpty())
        return m_request;
    // Must come before contentLength() is asked, as the opening and closing boundaries are part of
    // the body and differ from those between parts.
    m_bodyStream->setInitialAndFinalBoundaries();
    m_request.setValue(QStringLiteral("multipart/form-data; boundary=%1").arg(AFHTTPBodyPart::boundary()),
                       QStringLiteral("Content-Type"));
    // Parts appended after this point are not counted in the header already written.
    m_request.setValue(QString::number(m_bodyStream->contentLength()), QStringLiteral("Content-Length"));
    m_request.setHTTPBodyStream(m_bodyStream);
    return m_request;
}
