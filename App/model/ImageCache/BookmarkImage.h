#pragma once

#include <QString>
#include <QUrl>

// One <img> source of an article and where its copy lives in the image cache. The cache file is
// named by the MD5 digest of the source text, so whatever the source holds, the file stays a plain
// name inside the cache folder.
class BookmarkImage {
public:
    // The cache folder's name inside the application files folder.
    static inline const QString ImagesFolderName = QStringLiteral("images");
    static QString imagesDirectoryIn(const QString& applicationFilesDirectory);

    // `imagesDirectory` is the cache folder (the application's "images" folder outside tests).
    BookmarkImage(const QString& urlString, const QString& imagesDirectory);

    // The source as found in the HTML.
    const QString& urlString() const { return m_urlString; }
    // The source as a URL; invalid when it is not one.
    const QUrl& url() const { return m_url; }
    // 32 lower-case hexadecimal digits, no extension.
    const QString& cachedFilename() const { return m_cachedFilename; }
    // A file URL inside the cache folder.
    const QUrl& cachedImagePath() const { return m_cachedImagePath; }
    QString cachedFilePath() const { return m_cachedImagePath.toLocalFile(); }
    QString imagesDirectory() const;

    bool isCached() const;
    // Only http and https sources are ever fetched.
    bool isDownloadable() const;

private:
    QString m_urlString;
    QUrl m_url;
    QString m_cachedFilename;
    QUrl m_cachedImagePath;
};
