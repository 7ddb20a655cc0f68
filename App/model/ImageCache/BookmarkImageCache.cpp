/*
 * Finds the images in an article's HTML, removes their cached copies, and downloads those that
 * lack one. A download is written to a temporary file beside the cache and takes its final name
 * only once it has proved to be an image, so a partial body does not appear under a cache name. A
 * shared countdown starts at the number of images, and the last one settled runs the caller's
 * completion, which therefore says that the work is over, not that every image was stored.
 */
#include "BookmarkImageCache.h"

#include "AFHTTPRequestOperation.h"
#include "OperationQueue.h"
#include "Regex.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <atomic>
#include <filesystem>

namespace {

// Counts the images still open; the one that brings it to zero calls the completion.
class PendingImages {
public:
    PendingImages(int count, BookmarkImageCache::Completion completion)
        : m_remaining(count), m_completion(std::move(completion)) {}

    // fetch_sub() returns the value before the subtraction: with three images the calls see 3, 2
    // and 1, and the one that sees 1 goes on.
    void imageDone() {
        if (m_remaining.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        // Moved out of the member so that whatever the completion captured is released when this
        // call ends.
        BookmarkImageCache::Completion completion = std::move(m_completion);
        m_completion = nullptr;
        if (completion)
            completion();
    }

private:
    std::atomic<int> m_remaining;
    BookmarkImageCache::Completion m_completion;
};

// Only an image with some bytes is kept (a cut body already failed the download).
bool isImage(const AFHTTPRequestOperation& operation, qint64 bytesOnDisk) {
    const auto response = operation.response();
    return response && response->MIMEType().startsWith(u"image/") && bytesOnDisk > 0;
}

// Moves a finished download to its cache name, or removes it.
void settle(QTemporaryFile& download, const AFHTTPRequestOperation* operation, const QString& target) {
    // Closing writes out buffered bytes, so the size read from disk below is complete.
    download.close();
    const QString from = download.fileName();
    if (operation && isImage(*operation, QFileInfo(from).size())) {
        std::error_code failed;
        // Replaces a file another download put there meanwhile, in one step.
        std::filesystem::rename(QFile::encodeName(from).toStdString(),
                                QFile::encodeName(target).toStdString(), failed);
        if (!failed) {
            download.setAutoRemove(false);
            return;
        }
    }
    download.remove();
}

} // namespace

BookmarkImageCache::BookmarkImageCache(const QString& imagesDirectory) : m_imagesDirectory(imagesDirectory) {}

BookmarkImage BookmarkImageCache::imageForUrl(const QString& urlString) const {
    return BookmarkImage(urlString, m_imagesDirectory);
}

QList<BookmarkImage> BookmarkImageCache::parseImages(const QString& html) const {
    QList<BookmarkImage> images;
    if (html.isEmpty())
        return images;
    for (const QStringList& match : regex::arrayOfCaptureComponentsMatchedByRegex(html, ImagePattern)) {
        // Component 0 is the whole match, 1 the source text. Repeated sources stay in the list.
        if (match.size() >= 2)
            images.append(imageForUrl(match.at(1)));
    }
    return images;
}

void BookmarkImageCache::removeCachedImagesOfHtml(const QString& html) const {
    removeCachedImages(parseImages(html));
}

void BookmarkImageCache::removeCachedImages(const QList<BookmarkImage>& images) {
    for (const BookmarkImage& image : images)
        QFile::remove(image.cachedFilePath());
}

void BookmarkImageCache::downloadImages(const QList<BookmarkImage>& images, bool cacheImages,
                                        Completion completion) {
    if (images.isEmpty() || !cacheImages) {
        if (completion)
            completion();
        return;
    }
    // The full count is set before the loop, so early finishes cannot reach zero while images
    // remain to be visited. Every path must lead to exactly one imageDone(), or the completion
    // would run too early or not at all.
    auto pending = std::make_shared<PendingImages>(int(images.size()), std::move(completion));
    // Operations keep running when the queue object goes at the end of this call.
    OperationQueue queue(QStringLiteral("com.corvalen.Skimlark.imageDownloads"));
    queue.setMaxConcurrentOperationCount(MaxConcurrentDownloads);
    QSet<QString> seen;
    for (const BookmarkImage& image : images) {
        // While the first copy of a source is still downloading, isCached() is false for the
        // second, which would be fetched again without this check.
        const bool repeated = seen.contains(image.cachedFilename());
        seen.insert(image.cachedFilename());
        if (repeated || image.isCached() || !image.isDownloadable()) {
            pending->imageDone();
            continue;
        }
        // Hidden beside the cache files, so that the final rename stays on one file system.
        auto download = std::make_shared<QTemporaryFile>(
            QDir(image.imagesDirectory()).filePath(QStringLiteral(".%1.XXXXXX").arg(image.cachedFilename())));
        // Opening fails when, for instance, the cache folder does not exist; the image is skipped
        // but still counted.
        if (!download->open()) {
            pending->imageDone();
            continue;
        }
        URLRequest request(image.url());
        request.setHTTPMethod(QStringLiteral("GET"));
        auto operation = AFHTTPRequestOperation::create(request);
        operation->setOutputStream(download);
        // Copied for the blocks, which can run after the loop and the caller's list are gone.
        const QString target = image.cachedFilePath();
        operation->setCompletionBlockWithSuccess(
            [pending, download, target](const AFHTTPRequestOperationPtr& op, const QVariant&) {
                settle(*download, op.get(), target);
                pending->imageDone();
            },
            [pending, download, target](const AFHTTPRequestOperationPtr&, const Error&) {
                settle(*download, nullptr, target);
                pending->imageDone();
            });
        queue.addOperation(operation);
    }
}
