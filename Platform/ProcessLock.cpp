#include "ProcessLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ProcessLock::KernelLock kernelLock = &::flock;

// The file system keeps no kernel locks (an NFS mount without a lock service, some FUSE file systems):
// the file itself is the lock there.
bool kernelLocksUnavailable(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// Whether the file opened as `opened` is still the one at `name`: a holder that lets go removes it,
// and a start that had opened it just before holds a file nobody else can find.
bool stillAtPath(const struct stat& opened, const QByteArray& name) {
    struct stat atPath {};
    return ::lstat(name.constData(), &atPath) == 0 && opened.st_dev == atPath.st_dev &&
           opened.st_ino == atPath.st_ino;
}

// The machine and its boot tell hosts apart where host names do not (two machines both named
// "localhost"), and a holder gone with a reboot.
bool writeNote(int fd) {
    const QByteArray note = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                            QCoreApplication::applicationName().toUtf8() + '\n' +
                            QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() +
                            '\n' + QSysInfo::bootUniqueId() + '\n';
    return ::ftruncate(fd, 0) == 0 && ::write(fd, note.constData(), size_t(note.size())) == note.size();
}

struct Note {
    qint64 pid = 0;
    QByteArray application;
    QByteArray host;
    QByteArray machine; // empty in a note of three lines
    QByteArray boot;
};

std::optional<Note> readNote(const QByteArray& contents) {
    const QList<QByteArray> lines = contents.split('\n');
    if (lines.size() < 3)
        return std::nullopt;
    bool ok = false;
    const qint64 pid = lines.at(0).toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return Note{pid, lines.at(1), lines.at(2), lines.value(3), lines.value(4)};
}

bool ofThisHost(const Note& note) {
    const QByteArray machine = QSysInfo::machineUniqueId();
    if (!note.machine.isEmpty() && !machine.isEmpty())
        return note.machine == machine;
    return note.host.isEmpty() || note.host == QSysInfo::machineHostName().toUtf8();
}

bool processRuns(qint64 pid) {
    return pid == qint64(pid_t(pid)) && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

ProcessLock::ProcessLock(QString path) : m_path(std::move(path)) {}

ProcessLock::~ProcessLock() {
    unlock();
}

void ProcessLock::setKernelLock(KernelLock lock) {
    kernelLock = lock ? lock : &::flock;
}

// Whether the note in `fd`, which this start did not make, names a holder that may still run.
bool ProcessLock::heldByAnother(int fd, bool kernelLocked) const {
    char contents[4096];
    const ssize_t size = ::pread(fd, contents, sizeof contents, 0);
    const std::optional<Note> note = readNote(QByteArray(contents, size > 0 ? size : 0));
    if (!note)
        return false; // nobody named: what a crash or another program left
    if (ofThisHost(*note)) {
        // This host's kernel lock has the last word on this host's processes.
        if (kernelLocked || (!note->boot.isEmpty() && note->boot != QSysInfo::bootUniqueId()))
            return false;
        return processRuns(note->pid);
    }
    // Another host's kernel may keep its own locks to itself, and its processes cannot be asked
    // after: its note holds, however old, as the lock before this one held it.
    return true;
}

bool ProcessLock::tryLock() {
    if (isLocked())
        return true;
    const QByteArray name = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The lock's note is written over whatever the path names: never through a link, nor into
        // anything but a plain file.
        bool made = true;
        int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0 && errno == ENOENT)
                continue; // its holder let go meanwhile
        }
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
        const bool kernelLocked = kernelLock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!kernelLocked && !kernelLocksUnavailable(errno)) {
            m_error = errno == EWOULDBLOCK ? Error::Held : Error::CannotLock;
            ::close(fd);
            return false;
        }
        if (!stillAtPath(opened, name)) {
            ::close(fd);
            continue;
        }
        if (!made && heldByAnother(fd, kernelLocked)) {
            ::close(fd);
            m_error = Error::Held;
            return false;
        }
        if (!made && !kernelLocked) {
            // Without a kernel lock only the start that makes the file holds it: a note whose
            // holder is gone is removed, and the file made anew.
            if (stillAtPath(opened, name))
                ::unlink(name.constData());
            ::close(fd);
            continue;
        }
        // With a kernel lock the note only names the holder; without one it is the lock.
        if (!writeNote(fd) && !kernelLocked) {
            ::unlink(name.constData());
            ::close(fd);
            m_error = Error::CannotLock;
            return false;
        }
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
    // A note taken over as stale is no longer this holder's to remove.
    const QByteArray name = QFile::encodeName(m_path);
    struct stat held {};
    if (::fstat(m_fd, &held) == 0 && stillAtPath(held, name))
        ::unlink(name.constData());
    ::close(m_fd);
    m_fd = -1;
}

bool ProcessLock::getLockInfo(qint64* pid, QString* hostname, QString* application) const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const std::optional<Note> note = readNote(file.read(4096));
    if (!note)
        return false;
    if (pid)
        *pid = note->pid;
    if (application)
        *application = QString::fromUtf8(note->application);
    if (hostname)
        *hostname = QString::fromUtf8(note->host);
    return true;
}
