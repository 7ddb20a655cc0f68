/*
 * Durable file operations built on POSIX calls. New content is written under a temporary name,
 * flushed, and renamed into place, and the folder is flushed afterwards because a rename or unlink
 * lives in the directory, not in the file. Moves try a plain rename first and links a hard link
 * first, each falling back to copying. Failures are reported through one error builder that takes
 * the saved errno.
 */
#include "StoreFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storefiles {

namespace {

// The message shows the bare file name, while the full path goes into userInfo.
Error fileError(int code, const QString& path, const QString& what, int err) {
    Error e =
        Error::make(Error::CocoaErrorDomain, code,
                    QStringLiteral("%1 \"%2\" failed: %3")
                        .arg(what, QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(err))));
    e.userInfo().insert(Error::FilePathKey, path);
    return e;
}

bool syncPath(const QString& path, int flags, Error* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) {
        setError(error, fileError(512, path, QStringLiteral("Opening"), errno));
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!ok)
        setError(error, fileError(512, path, QStringLiteral("Flushing"), err));
    return ok;
}

bool syncFolderOf(const QString& path, Error* error) {
    return syncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY, error);
}

} // namespace

bool copyFile(const QString& from, const QString& to, Error* error) {
    // Sits in the folder of `to` so that the rename stays within one file system, and the random
    // id keeps two copies from sharing a file.
    const QString part = QStringLiteral("%1.%2.part").arg(to, QUuid::createUuid().toString(QUuid::Id128));
    QFile source(from);
    QFile target(part);
    if (!source.open(QIODevice::ReadOnly)) {
        setError(error, fileError(260, from, QStringLiteral("Reading"), ENOENT));
        return false;
    }
    // The user's data: nobody else reads the copy, not even while it is written.
    bool ok = target.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    while (ok && !source.atEnd()) {
        // Reads up to 1 MiB at a time. An empty chunk before the end means a failed read, and it
        // must end the loop as a failure.
        const QByteArray chunk = source.read(1 << 20);
        ok = !chunk.isEmpty() && target.write(chunk) == chunk.size();
    }
    // flush empties Qt's buffer into the kernel and fsync sends it to disk; both precede the
    // rename, so the final name cannot refer to unwritten data.
    ok = ok && target.flush() && ::fsync(target.handle()) == 0;
    // EIO stands in when errno is zero, so the message does not report success.
    int err = ok ? 0 : (errno ? errno : EIO);
    target.close();
    if (ok && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        setError(error, fileError(512, to, QStringLiteral("Copying to"), err));
        QFile::remove(part);
        return false;
    }
    // `to` is already replaced here, so false means the folder flush failed.
    return syncFolderOf(to, error);
}

bool copyAndRename(const QString& from, const QString& to, Error* error) {
    if (!copyFile(from, to, error))
        return false;
    // Runs once the copy is flushed; if the removal fails, both files remain.
    if (::unlink(QFile::encodeName(from).constData()) != 0) {
        setError(error, fileError(512, from, QStringLiteral("Removing"), errno));
        return false;
    }
    return syncFolderOf(from, error);
}

bool linkOrCopy(const QString& from, const QString& to, Error* error) {
    const QByteArray target = QFile::encodeName(to);
    if (::link(QFile::encodeName(from).constData(), target.constData()) != 0) {
        // An existing `to` must stop here, since copyFile would replace it. Other errors, such as
        // EPERM where hard links are unsupported, lead to the copy.
        if (errno == EEXIST || errno == ENOENT) {
            setError(error, fileError(errno == ENOENT ? 4 : 516, errno == ENOENT ? from : to,
                                      QStringLiteral("Linking"), errno));
            return false;
        }
        return copyFile(from, to, error);
    }
    // One file under two names: the store's mode follows, which keeps it the user's alone too.
    if (::chmod(target.constData(), S_IRUSR | S_IWUSR) != 0) {
        setError(error, fileError(512, to, QStringLiteral("Protecting"), errno));
        ::unlink(target.constData());
        return false;
    }
    return syncFolderOf(to, error);
}

bool removeFile(const QString& path, Error* error) {
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        if (errno == ENOENT)
            return true;
        setError(error, fileError(512, path, QStringLiteral("Removing"), errno));
        return false;
    }
    return syncFolderOf(path, error);
}

bool moveFile(const QString& from, const QString& to, Error* error) {
    // The target folder is flushed first, so the new name is on disk before the old one's removal
    // is.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return syncFolderOf(to, error) && syncFolderOf(from, error);
    // rename cannot cross file systems and reports EXDEV.
    if (errno == EXDEV)
        return copyAndRename(from, to, error);
    setError(error, fileError(errno == ENOENT ? 4 : 512, from, QStringLiteral("Moving"), errno));
    return false;
}

// A read-only descriptor is enough for fsync.
bool syncFile(const QString& path, Error* error) {
    return syncPath(path, O_RDONLY, error);
}

} // namespace storefiles
