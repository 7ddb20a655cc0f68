/*
 * Produces the bytes of one multipart part on demand, without building the part in memory. A
 * reader calls read until hasBytesAvailable turns false. Each call moves through boundary,
 * headers, body and closing boundary, with the current phase and the offset within its text as the
 * only progress kept. The fixed texts are built anew whenever needed, so the fields they come from
 * must not change while a part is being read.
 */
#include "AFHTTPBodyPart.h"

#include <QBuffer>
#include <QFile>

namespace {
const QByteArray CRLF = QByteArrayLiteral("\r\n");
}

// A constant, so parts built separately agree on the separator.
QString AFHTTPBodyPart::boundary() {
    return QStringLiteral("Boundary+0xAbCdEfGbOuNdArY");
}

// Reading progress is not copied: the copy starts at its boundary and opens its own file or
// buffer. A bodyStream is shared, however, so both copies read the same device.
AFHTTPBodyPart::AFHTTPBodyPart(const AFHTTPBodyPart& o)
    : stringEncoding(o.stringEncoding), headers(o.headers), bodyData(o.bodyData),
      bodyFilePath(o.bodyFilePath), bodyStream(o.bodyStream), bodyContentLength(o.bodyContentLength),
      hasInitialBoundary(o.hasInitialBoundary), hasFinalBoundary(o.hasFinalBoundary) {}

AFHTTPBodyPart::~AFHTTPBodyPart() {
    // Covers a part abandoned in mid-body. The stream closed may be the shared bodyStream.
    if (m_stream && m_stream->isOpen())
        m_stream->close();
}

QByteArray AFHTTPBodyPart::boundaryText() const {
    // Between parts the boundary starts with a line break that ends the previous body; the first
    // part has nothing before it to end.
    const QString text = hasInitialBoundary
                             ? QStringLiteral("--%1%2").arg(boundary(), QString::fromLatin1(CRLF))
                             : QStringLiteral("%1--%2%1").arg(QString::fromLatin1(CRLF), boundary());
    return stringEncoding.encode(text).value_or(text.toUtf8());
}

QByteArray AFHTTPBodyPart::headerText() const {
    QString text;
    for (const auto& h : headers)
        text += QStringLiteral("%1: %2\r\n").arg(h.first, h.second);
    // The blank line ends the header block and is sent even when there are no headers.
    text += QString::fromLatin1(CRLF);
    return stringEncoding.encode(text).value_or(text.toUtf8());
}

QByteArray AFHTTPBodyPart::finalBoundaryText() const {
    if (!hasFinalBoundary)
        return {};
    const QString text = QStringLiteral("\r\n--%1--\r\n").arg(boundary());
    return stringEncoding.encode(text).value_or(text.toUtf8());
}

quint64 AFHTTPBodyPart::contentLength() const {
    // bodyContentLength is taken as declared, so it must equal what the body really yields. In
    // UTF-8 a lone part without headers and with a 5-byte body gives 30 + 2 + 5 + 34 = 71.
    return quint64(boundaryText().size() + headerText().size()) + bodyContentLength +
           quint64(finalBoundaryText().size());
}

QIODevice* AFHTTPBodyPart::inputStream() {
    // The source is chosen once and kept, even across rewind; body fields changed afterwards have
    // no effect.
    if (m_stream)
        return m_stream;
    if (bodyStream) {
        m_stream = bodyStream.get();
    } else if (!bodyFilePath.isEmpty()) {
        m_ownedStream = std::make_unique<QFile>(bodyFilePath);
        m_stream = m_ownedStream.get();
    } else {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bodyData);
        m_ownedStream = std::move(buffer);
        m_stream = m_ownedStream.get();
    }
    return m_stream;
}

bool AFHTTPBodyPart::hasBytesAvailable() const {
    // Without a closing boundary the text is empty, so the part is done on entering the last
    // phase.
    return !(m_phase == FinalBoundaryPhase && m_phaseReadOffset >= finalBoundaryText().size());
}

void AFHTTPBodyPart::rewind() {
    // Closing makes the next entry into the body phase reopen the stream from its start.
    if (m_stream && m_stream->isOpen())
        m_stream->close();
    m_phase = BoundaryPhase;
    m_phaseReadOffset = 0;
}

qint64 AFHTTPBodyPart::readFixed(const QByteArray& text, char* buffer, qint64 max) {
    // With max 10, the 30-byte opening boundary takes three calls; the offset carries over between
    // them, and the last one moves to the headers.
    const qint64 n = std::min<qint64>(max, text.size() - m_phaseReadOffset);
    memcpy(buffer, text.constData() + m_phaseReadOffset, size_t(n));
    m_phaseReadOffset += n;
    if (m_phaseReadOffset >= text.size())
        transitionToNextPhase();
    return n;
}

void AFHTTPBodyPart::transitionToNextPhase() {
    switch (m_phase) {
    case BoundaryPhase:
        m_phase = HeaderPhase;
        break;
    case HeaderPhase: {
        m_phase = BodyPhase;
        QIODevice* stream = inputStream();
        // Opening waits until the body is due, so a file is not held open earlier. A failed open
        // is noticed in read, which returns -1. A stream that is already open and sequential
        // continues from where it stands.
        if (!stream->isOpen())
            stream->open(QIODevice::ReadOnly);
        else if (!stream->isSequential())
            stream->seek(0);
        break;
    }
    case BodyPhase:
        if (m_stream && m_stream->isOpen())
            m_stream->close();
        m_phase = FinalBoundaryPhase;
        break;
    default:
        m_phase = BoundaryPhase;
        break;
    }
    m_phaseReadOffset = 0;
}

qint64 AFHTTPBodyPart::read(char* buffer, qint64 max) {
    qint64 total = 0;
    if (m_phase == BoundaryPhase && total < max)
        total += readFixed(boundaryText(), buffer + total, max - total);
    if (m_phase == HeaderPhase && total < max)
        total += readFixed(headerText(), buffer + total, max - total);
    if (m_phase == BodyPhase && total < max) {
        QIODevice* stream = inputStream();
        if (!stream->isOpen()) {
            m_errorString = stream->errorString();
            return -1;
        }
        const qint64 n = stream->read(buffer + total, max - total);
        if (n < 0) {
            m_errorString = stream->errorString();
            return -1;
        }
        total += n;
        // An empty body is also at its end here, so the same call can go on to the closing
        // boundary.
        if (stream->atEnd())
            transitionToNextPhase();
    }
    if (m_phase == FinalBoundaryPhase && total < max) {
        const QByteArray text = finalBoundaryText();
        if (m_phaseReadOffset < text.size()) {
            // Copied here and not through readFixed, which would switch back to the first phase
            // and start the part again. The offset stays at the end, where hasBytesAvailable looks
            // for it.
            const qint64 n = std::min<qint64>(max - total, text.size() - m_phaseReadOffset);
            memcpy(buffer + total, text.constData() + m_phaseReadOffset, size_t(n));
            m_phaseReadOffset += n;
            total += n;
        }
    }
    return total;
}
