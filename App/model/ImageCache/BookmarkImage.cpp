/*
 * Derives an image's cache file from a digest of its source text, and tells from the disk whether
 * it is cached and from the URL whether it may be downloaded.
 */
#include "BookmarkImage.h"

#include "MD5.h"

#include <QDir>
#include <QFileInfo>

QString BookmarkImage::imagesDirectoryIn(const QString& applicationFilesDirectory) {
    return QDir(applicationFilesDirectory).filePath(ImagesFolderName);
}

BookmarkImage::BookmarkImage(const QString& urlString, const QString& imagesDirectory)
    : m_urlString(urlString), m_url(urlString, QUrl::StrictMode), m_cachedFilename(md5::MD5Hash(urlString)) {
    // Gives unusable sources one invalid form without scheme or host, so isDownloadable() turns
    // them down.
    if (!m_url.isValid() || urlString.isEmpty())
        m_url = QUrl();
    m_cachedImagePath =
        QUrl::fromLocalFile(QDir(QDir(imagesDirectory).absolutePath()).filePath(m_cachedFilename));
}

QString BookmarkImage::imagesDirectory() const {
    return QFileInfo(cachedFilePath()).absolutePath();
}

bool BookmarkImage::isCached() const {
    return QFileInfo(cachedFilePath()).isFile();
}

bool BookmarkImage::isDownloadable() const {
    const QString scheme = m_url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !m_url.host().isEmpty();
}
