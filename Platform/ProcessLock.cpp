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

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file opened as `opened` is still the one at `name`: a holder that lets go removes it,
// and a start that had opened it just before holds a file nobody else can find.
bool stillAtPath(const struct stat& opened, const QByteArray& name) {
    struct stat atPath {};
    return ::lstat(name.constData(), &atPath) == 0 && sameFile(opened, atPath);
}

// How long a note may be still being written. Times are the file server's: `now` is when this
// start wrote its own note.
constexpr qint64 YoungSeconds = 10;

bool writtenLately(time_t written, qint64 now) {
    return qAbs(qint64(written) - now) < YoungSeconds;
}

// Two starts that find a stale note at once must not both remove it, nor one remove the note the
// other linked in its place: only the start that links the stale file to a name of its inode's
// removes it, and nobody else can while that name stands. False while another start does.
bool removeStale(const QByteArray& name, const struct stat& stale, qint64 now) {
    const QByteArray claim = name + ".stale-" + QByteArray::number(quint64(stale.st_ino));
    struct stat claimed {};
    if (::link(name.constData(), claim.constData()) != 0) {
        if (errno != EEXIST)
            return true; // gone meanwhile
        // One left by a start that ended half-way is let go after a while.
        if (::lstat(claim.constData(), &claimed) != 0 || writtenLately(claimed.st_ctime, now))
            return false;
        ::unlink(claim.constData());
        return true;
    }
    if (::lstat(claim.constData(), &claimed) == 0 && sameFile(claimed, stale))
        ::unlink(name.constData());
    ::unlink(claim.constData());
    return true;
}

// The machine and its boot tell hosts apart where host names do not (two machines both named
// "localhost"), and a holder gone with a reboot.
bool writeNote(int fd) {
    const QByteArray note = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                            QCoreApplication::applicationName().toUtf8() + '\n' +
                            QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
                            QSysInfo::bootUniqueId() + '\n';
    return ::ftruncate(fd, 0) == 0 && ::write(fd, note.constData(), size_t(note.size())) == note.size();
}

struct Note {
    qint64 pid = 0;
    QByteArray application;
    QByteArray host;
    QByteArray machine; // empty in a note of three lines
    QByteArray boot;
};

// A note of fewer than three whole lines is cut off, or still being written.
std::optional<Note> readNote(const QByteArray& contents) {
    const QList<QByteArray> lines = contents.split('\n');
    if (lines.size() < 4 || !contents.endsWith('\n'))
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
// `lately`: the file was written moments ago, so an empty or cut-off note may be one still being written.
bool ProcessLock::heldByAnother(int fd, bool kernelLocked, bool lately) const {
    char contents[4096];
    const ssize_t size = ::pread(fd, contents, sizeof contents, 0);
    const std::optional<Note> note = readNote(QByteArray(contents, size > 0 ? size : 0));
    if (!note)
        return !kernelLocked && lately; // else nobody named: what a crash or another program left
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
    // The note is written whole into a file of this start's own and linked to the lock's path: a
    // start finds either no file there or a whole note, and of starts linking at once only one
    // succeeds, on NFS too.
    QByteArray ownName = name + ".XXXXXX";
    const int own = ::mkostemp(ownName.data(), O_CLOEXEC);
    if (own < 0) {
        m_error = Error::CannotLock;
        return false;
    }
    const bool ownKernelLocked = kernelLock(own, LOCK_EX | LOCK_NB) == 0;
    struct stat written {};
    if ((!ownKernelLocked && !kernelLocksUnavailable(errno)) || ::fchmod(own, 0644) != 0 || !writeNote(own) ||
        ::fstat(own, &written) != 0)
        m_error = Error::CannotLock;
    else
        m_error = lockWith(own, name, ownName, written.st_mtime);
    ::unlink(ownName.constData()); // the path keeps the note where it was linked
    if (m_fd != own)
        ::close(own);
    return m_error == Error::None;
}

ProcessLock::Error ProcessLock::lockWith(int own, const QByteArray& name, const QByteArray& ownName,
                                         qint64 now) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A link whose answer got lost on NFS still shows in the file's count of links.
        struct stat linked {};
        if (::link(ownName.constData(), name.constData()) == 0 ||
            (errno == EEXIST && ::fstat(own, &linked) == 0 && linked.st_nlink >= 2)) {
            m_fd = own;
            return Error::None;
        }
        if (errno != EEXIST)
            return Error::CannotLock;
        // The lock's note is written over whatever the path names: never through a link, nor into
        // anything but a plain file.
        const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT)
            continue; // its holder let go meanwhile
        if (fd < 0)
            return Error::CannotLock;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return Error::CannotLock;
        }
        const bool kernelLocked = kernelLock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!kernelLocked && !kernelLocksUnavailable(errno)) {
            const Error error = errno == EWOULDBLOCK ? Error::Held : Error::CannotLock;
            ::close(fd);
            return error;
        }
        if (!stillAtPath(opened, name)) {
            ::close(fd);
            continue;
        }
        if (heldByAnother(fd, kernelLocked, writtenLately(opened.st_mtime, now))) {
            ::close(fd);
            return Error::Held;
        }
        if (kernelLocked) {
            // With a kernel lock the note only names the holder.
            writeNote(fd);
            m_fd = fd;
            return Error::None;
        }
        ::close(fd);
        // Without one the note is the lock: one whose holder is gone is removed, and this start's
        // linked in its place.
        if (!removeStale(name, opened, now))
            return Error::Held;
    }
    return Error::CannotLock;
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
