#pragma once

#include "TextEncoding.h"
#include "URLRequest.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <memory>

// One part of a multipart body: its boundary, header block, body (bytes, a file or a stream) and,
// for the last part, the closing boundary; read phase by phase.
class AFHTTPBodyPart {
public:
    enum Phase { BoundaryPhase = 1, HeaderPhase = 2, BodyPhase = 3, FinalBoundaryPhase = 4 };
    static QString boundary();

    AFHTTPBodyPart() = default;
    AFHTTPBodyPart(const AFHTTPBodyPart& other);
    ~AFHTTPBodyPart();

    TextEncoding stringEncoding = TextEncoding::utf8();
    URLRequest::HeaderList headers;
    // Exactly one of these is the body.
    QByteArray bodyData;
    QString bodyFilePath;
    std::shared_ptr<QIODevice> bodyStream;
    quint64 bodyContentLength = 0;
    bool hasInitialBoundary = false;
    bool hasFinalBoundary = false;

    quint64 contentLength() const;
    // False once the part (with its closing boundary, if any) has been read to the end.
    bool hasBytesAvailable() const;
    // Reads up to max bytes into buffer; -1 when the body's stream fails.
    qint64 read(char* buffer, qint64 max);
    QString errorString() const { return m_errorString; }
    void rewind();

private:
    QByteArray boundaryText() const;
    QByteArray headerText() const;
    QByteArray finalBoundaryText() const;
    QIODevice* inputStream();
    qint64 readFixed(const QByteArray& text, char* buffer, qint64 max);
    void transitionToNextPhase();

    Phase m_phase = BoundaryPhase;
    qint64 m_phaseReadOffset = 0;
    std::unique_ptr<QIODevice> m_ownedStream;
    QIODevice* m_stream = nullptr;
    QString m_errorString;
};
