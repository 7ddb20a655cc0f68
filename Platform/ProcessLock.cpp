#include "ProcessLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the file opened as `opened` is still the one at `name`: a holder that lets go removes it,
// and a start that had opened it just before holds a file nobody else can find.
bool stillAtPath(const struct stat& opened, const QByteArray& name) {
    struct stat atPath {};
    return ::lstat(name.constData(), &atPath) == 0 && opened.st_dev == atPath.st_dev &&
           opened.st_ino == atPath.st_ino;
}

bool writeNote(int fd) {
    const QByteArray note = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                            QCoreApplication::applicationName().toUtf8() + '\n' +
                            QSysInfo::machineHostName().toUtf8() + '\n';
    return ::ftruncate(fd, 0) == 0 && ::write(fd, note.constData(), size_t(note.size())) == note.size();
}

} // namespace

ProcessLock::ProcessLock(QString path) : m_path(std::move(path)) {}

ProcessLock::~ProcessLock() {
    unlock();
}

bool ProcessLock::tryLock() {
    if (isLocked())
        return true;
    const QByteArray name = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The lock's note is written over whatever the path names: never through a link, nor into
        // anything but a plain file.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) {
            m_error = Error::CannotLock;
            return false;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            m_error = Error::CannotLock;
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_error = errno == EWOULDBLOCK ? Error::Held : Error::CannotLock;
            ::close(fd);
            return false;
        }
        if (!stillAtPath(opened, name)) {
            ::close(fd);
            continue;
        }
        // Only names the holder: the lock holds without it.
        [[maybe_unused]] const bool noted = writeNote(fd);
        m_fd = fd;
        m_error = Error::None;
        return true;
    }
    m_error = Error::CannotLock;
    return false;
}

void ProcessLock::unlock() {
    if (!isLocked())
        return;
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
}

bool ProcessLock::getLockInfo(qint64* pid, QString* hostname, QString* application) const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.read(4096).split('\n');
    if (lines.size() < 3)
        return false;
    bool ok = false;
    const qint64 holder = lines.at(0).toLongLong(&ok);
    if (!ok || holder <= 0)
        return false;
    if (pid)
        *pid = holder;
    if (application)
        *application = QString::fromUtf8(lines.at(1));
    if (hostname)
        *hostname = QString::fromUtf8(lines.at(2));
    return true;
}
