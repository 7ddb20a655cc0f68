/*
 * Holds an enclosure's address, length and type as plain values, stored without checks.
 */
#pragma once

#include <QString>

// One media enclosure of an entry.
class RSSAttachedMedia {
public:
    const QString& url() const { return m_url; }
    void setUrl(const QString& url) { m_url = url; }
    qint32 length() const { return m_length; }
    void setLength(qint32 length) { m_length = length; }
    const QString& type() const { return m_type; }
    void setType(const QString& type) { m_type = type; }

private:
    QString m_url;
    // Reads 0 until set, so an unset length looks the same as zero.
    qint32 m_length = 0;
    QString m_type;
};
