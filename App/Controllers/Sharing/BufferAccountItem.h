#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

class QNetworkAccessManager;

// One Buffer profile. Its picture is read from the cache folder when kept there, else downloaded
// once and kept only when the reply is a 2xx image; until then the placeholder shows.
class BufferAccountItem : public QObject {
    Q_OBJECT
public:
    // Network numbers of the profile's service.
    enum Network : int { Other = 0, Twitter = 1, Facebook = 2, LinkedIn = 3, AppDotNet = 4, Google = 5 };

    BufferAccountItem(QString identifier, QString username, QString service, bool isDefaultProfile,
                      QString avatarUrl, QObject* parent = nullptr);

    QString identifier() const { return m_identifier; }
    QString username() const { return m_username; }
    QString service() const { return m_service; }
    QString avatarUrl() const { return m_avatarUrl; }
    bool isDefaultProfile() const { return m_isDefaultProfile; }
    Network serviceType() const;

    // The folder the pictures are kept in (made on the first save).
    void setCacheDirectory(const QString& directory) { m_cacheDirectory = directory; }
    // The MD5 of the picture's address, in the cache folder.
    QString avatarFilePath() const;
    // The picture: from the cache, else the placeholder while the download runs.
    QPixmap avatar();
    // The picture at 48 x 48 with the network's badge in its bottom-right corner (none for Other).
    QPixmap avatarWithServiceOverlay();
    // The network's badge (null for Other).
    static QImage serviceOverlay(Network network);
    bool isDownloading() const { return m_downloading; }

Q_SIGNALS:
    void avatarDownloaded();
    // The download ended without a picture kept.
    void avatarFailed();

private:
    void downloadAvatar();
    static QNetworkAccessManager& network();

    QString m_identifier;
    QString m_username;
    QString m_service;
    QString m_avatarUrl;
    bool m_isDefaultProfile;
    QString m_cacheDirectory;
    QPixmap m_avatar;
    bool m_loaded = false;
    bool m_downloading = false;
};
