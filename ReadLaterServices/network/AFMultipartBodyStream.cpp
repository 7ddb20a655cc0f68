/*
 * Presents a list of body parts as one readable device, so that a multipart body need not be
 * joined in memory. Reads walk the parts in order, with m_current naming the part and m_position
 * counting the bytes given out. Parts are appended first; opening then marks the outer boundaries
 * and rewinds all parts.
 */
#include "AFMultipartBodyStream.h"

#include <QThread>

AFMultipartBodyStream::AFMultipartBodyStream(const TextEncoding& encoding) : m_encoding(encoding) {}

AFMultipartBodyStream::~AFMultipartBodyStream() = default;

void AFMultipartBodyStream::appendHTTPBodyPart(const AFHTTPBodyPart& part) {
    m_parts.push_back(std::make_unique<AFHTTPBodyPart>(part));
}

void AFMultipartBodyStream::setInitialAndFinalBoundaries() {
    // With three parts the first gets the initial boundary and the third the final one; a single
    // part gets both. Appending a part makes the marks stale until this runs again.
    for (size_t i = 0; i < m_parts.size(); ++i) {
        m_parts[i]->hasInitialBoundary = i == 0;
        m_parts[i]->hasFinalBoundary = i + 1 == m_parts.size();
    }
}

quint64 AFMultipartBodyStream::contentLength() const {
    quint64 length = 0;
    for (const auto& part : m_parts)
        length += part->contentLength();
    return length;
}

std::unique_ptr<AFMultipartBodyStream> AFMultipartBodyStream::copy() const {
    auto out = std::make_unique<AFMultipartBodyStream>(m_encoding);
    for (const auto& part : m_parts)
        out->appendHTTPBodyPart(*part);
    out->setInitialAndFinalBoundaries();
    out->numberOfBytesInPacket = numberOfBytesInPacket;
    out->delay = delay;
    return out;
}

void AFMultipartBodyStream::restart() {
    setInitialAndFinalBoundaries();
    for (auto& part : m_parts)
        part->rewind();
    m_current = 0;
    m_position = 0;
}

bool AFMultipartBodyStream::open(OpenMode mode) {
    if (isOpen())
        return true;
    restart();
    // Unbuffered, because read-ahead by QIODevice would move m_position past what the reader has
    // received.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

bool AFMultipartBodyStream::seek(qint64 pos) {
    if (pos < 0 || pos > size())
        return false;
    // Going back means starting over. From 10000 to 9000 the parts are rewound, then read in steps
    // of 4096, 4096 and 808 bytes.
    if (pos < m_position)
        restart();
    // Parts are streams: skip forward by reading.
    char scratch[4096];
    while (m_position < pos) {
        const qint64 n = readParts(scratch, std::min<qint64>(sizeof scratch, pos - m_position));
        if (n <= 0)
            return false;
    }
    return QIODevice::seek(pos);
}

bool AFMultipartBodyStream::atEnd() const {
    return m_position >= size();
}

qint64 AFMultipartBodyStream::bytesAvailable() const {
    return size() - m_position;
}

qint64 AFMultipartBodyStream::readParts(char* data, qint64 maxSize) {
    const qint64 limit =
        std::min<qint64>(maxSize, qint64(std::min<quint64>(numberOfBytesInPacket, quint64(maxSize))));
    // One call may span several parts, up to the smaller of maxSize and the packet size.
    qint64 total = 0;
    while (total < limit) {
        if (m_current >= m_parts.size())
            break;
        AFHTTPBodyPart& part = *m_parts[m_current];
        if (!part.hasBytesAvailable()) {
            ++m_current;
            continue;
        }
        const qint64 n = part.read(data + total, limit - total);
        if (n < 0) {
            m_streamError = part.errorString();
            setErrorString(m_streamError);
            return total > 0 ? total : -1;
        }
        total += n;
        if (delay > 0)
            QThread::usleep((unsigned long)(delay * 1e6));
        if (n == 0 && part.hasBytesAvailable())
            break; // the part's stream has nothing more for now
    }
    m_position += total;
    return total;
}

qint64 AFMultipartBodyStream::readData(char* data, qint64 maxSize) {
    return readParts(data, maxSize);
}
