#include "AppImages.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QPixmap>

// The resources live in a static library: they are registered on first use. Outside any namespace,
// as the registration function is declared where this is written.
static int registerImages() {
    Q_INIT_RESOURCE(images);
    return 0;
}

QString AppImages::path(const QString& name) {
    static const int registered = registerImages();
    Q_UNUSED(registered);
    if (name.isEmpty())
        return QString();
    const QString file = Prefix + name + QStringLiteral(".png");
    return QFile::exists(file) ? file : QString();
}

namespace {

// The program's images are PNG files: a reader (or an icon's file) left to find the format would load
// every image-format plugin first, at start, for the first one drawn.
QImage readPng(const QString& file) {
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Every image decoded so far, by file: the files never change, and each is small.
struct Decoded {
    QMutex mutex;
    QHash<QString, QImage> images;
};

Decoded& decoded() {
    static Decoded shared;
    return shared;
}

QImage decodedPng(const QString& file) {
    Decoded& cache = decoded();
    {
        QMutexLocker lock(&cache.mutex);
        if (const auto it = cache.images.constFind(file); it != cache.images.constEnd())
            return *it;
    }
    const QImage image = readPng(file); // outside the lock: another thread may be decoding meanwhile
    QMutexLocker lock(&cache.mutex);
    cache.images.insert(file, image);
    return image;
}

} // namespace

QImage AppImages::image(const QString& name) {
    const QString file = path(name);
    return file.isEmpty() ? QImage() : decodedPng(file);
}

void AppImages::decodeAll() {
    path(QString()); // registers the images
    for (QDirIterator it(Prefix, {QStringLiteral("*.png")}, QDir::Files); it.hasNext();)
        decodedPng(it.next());
}

QIcon AppImages::icon(const QString& name) {
    // Rows ask on every repaint: each icon is made once. Icons belong to the main thread.
    static QHash<QString, QIcon> made;
    if (const auto it = made.constFind(name); it != made.constEnd())
        return *it;
    const QString file = path(name);
    QIcon icon;
    if (!file.isEmpty()) {
        icon.addPixmap(QPixmap::fromImage(decodedPng(file)));
        if (const QImage twice = decodedPng(Prefix + name + QStringLiteral("@2x.png")); !twice.isNull())
            icon.addPixmap(QPixmap::fromImage(twice));
    }
    made.insert(name, icon);
    return icon;
}
