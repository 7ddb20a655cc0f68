#include "ImageCacheFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace imagecachefolder {

namespace {

constexpr QDir::Filters Everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// Only a real folder is ours to look into: an empty path would name the working folder, and a
// link could lead anywhere.
bool isOwnFolder(const QString& folder) {
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink();
}

} // namespace

qint64 size(const QString& folder) {
    if (!isOwnFolder(folder))
        return 0;
    qint64 total = 0;
    QDirIterator entries(folder, Everything, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        // The entry's own size: a link is measured as a link.
        struct stat status {};
        if (::lstat(QFile::encodeName(entries.next()).constData(), &status) == 0)
            total += qint64(status.st_size);
    }
    return total;
}

void empty(const QString& folder) {
    if (!isOwnFolder(folder))
        return;
    const QFileInfoList entries = QDir(folder).entryInfoList(Everything);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace imagecachefolder
