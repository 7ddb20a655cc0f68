#pragma once

#include "BookmarkImage.h"

#include <QList>
#include <QString>
#include <functional>

// The article image cache: the images an article's HTML shows, fetching those not cached yet, and
// deleting them with their article. One flat folder shared by every account, one file per distinct
// image URL holding the body as received. A file appears there only once its download ended with a
// whole 2xx image reply; a failed or cut download leaves nothing behind.
class BookmarkImageCache {
public:
    using Completion = std::function<void()>;
    static inline const QString ImagePattern = QStringLiteral("<img[^>]+src=\"([^\">]+)\"");
    static constexpr int MaxConcurrentDownloads = 10;

    explicit BookmarkImageCache(const QString& imagesDirectory);
    const QString& imagesDirectory() const { return m_imagesDirectory; }

    BookmarkImage imageForUrl(const QString& urlString) const;
    // One image per double-quoted source of an <img> tag, in document order, repeats kept.
    QList<BookmarkImage> parseImages(const QString& html) const;
    // What an article's deletion (or its HTML being cleared) calls.
    void removeCachedImagesOfHtml(const QString& html) const;

    // Deletes each image's file; a file that is not there is no failure.
    static void removeCachedImages(const QList<BookmarkImage>& images);

    // Fetches every image whose file is missing, at most MaxConcurrentDownloads at once, and calls
    // the completion exactly once after every image was found cached, skipped or its download ended,
    // however it ended. With nothing to fetch (no images, `cacheImages` off, all cached or not http)
    // the completion runs before this returns, on the calling thread; otherwise on the main queue.
    // A URL that occurs twice is fetched once.
    static void downloadImages(const QList<BookmarkImage>& images, bool cacheImages, Completion completion);

private:
    QString m_imagesDirectory;
};
