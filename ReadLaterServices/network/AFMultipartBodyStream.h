#pragma once

#include "AFHTTPBodyPart.h"

#include <QIODevice>
#include <limits>
#include <vector>

// The body of a multipart request, read part after part as the request is sent.
class AFMultipartBodyStream : public QIODevice {
    Q_OBJECT
public:
    explicit AFMultipartBodyStream(const TextEncoding& encoding = TextEncoding::utf8());
    ~AFMultipartBodyStream() override;

    const TextEncoding& stringEncoding() const { return m_encoding; }
    void appendHTTPBodyPart(const AFHTTPBodyPart& part);
    const std::vector<std::unique_ptr<AFHTTPBodyPart>>& HTTPBodyParts() const { return m_parts; }
    bool isEmpty() const { return m_parts.empty(); }
    void setInitialAndFinalBoundaries();

    // Each read returns at most this many bytes and sleeps the delay after each part read.
    quint64 numberOfBytesInPacket = quint64(std::numeric_limits<qint64>::max());
    double delay = 0;

    quint64 contentLength() const;
    QString streamError() const { return m_streamError; }
    // A fresh stream over copies of the parts, read from the start.
    std::unique_ptr<AFMultipartBodyStream> copy() const;

    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return qint64(contentLength()); }
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    void restart();
    qint64 readParts(char* data, qint64 maxSize);

    TextEncoding m_encoding;
    std::vector<std::unique_ptr<AFHTTPBodyPart>> m_parts;
    size_t m_current = 0;
    qint64 m_position = 0;
    QString m_streamError;
};
