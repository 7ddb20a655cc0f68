/*
 * Holds the five settings of a channel's cloud element as independent values, with no check that
 * they are complete or fit together.
 */
#pragma once

#include <QString>

// The cloud element of an RSS channel.
class RSSCloudService {
public:
    const QString& domain() const { return m_domain; }
    void setDomain(const QString& domain) { m_domain = domain; }
    qint32 port() const { return m_port; }
    void setPort(qint32 port) { m_port = port; }
    const QString& path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    const QString& procedure() const { return m_procedure; }
    void setProcedure(const QString& procedure) { m_procedure = procedure; }
    const QString& protocol() const { return m_protocol; }
    void setProtocol(const QString& protocol) { m_protocol = protocol; }

private:
    QString m_domain;
    // Reads 0 until set; the setter accepts any 32-bit value, so nothing here limits it to valid
    // port numbers.
    qint32 m_port = 0;
    QString m_path;
    QString m_procedure;
    QString m_protocol;
};
