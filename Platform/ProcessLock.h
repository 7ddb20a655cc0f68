#pragma once

#include <QString>

// A lock file held by one live process at a time. Where the file system keeps kernel locks, the
// kernel lets the lock go with its holder, so a crash leaves nothing to clear; where it keeps none
// (an NFS home without a lock service), the file itself is the lock. Either way the file notes the
// holder's process, program and host, one to a line: it names the holder for a message, and it keeps
// out another machine where each machine's kernel locks only its own processes out.
class ProcessLock {
public:
    enum class Error { None, Held, CannotLock };
    // Stands in for flock(2).
    using KernelLock = int (*)(int fd, int operation);

    explicit ProcessLock(QString path);
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    bool tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    Error error() const { return m_error; }
    // What the holder wrote, when tryLock found the file held.
    bool getLockInfo(qint64* pid, QString* hostname, QString* application) const;

    // For tests: the kernel lock every ProcessLock takes from now on; nullptr restores flock(2).
    static void setKernelLock(KernelLock kernelLock);

private:
    bool heldByAnother(int fd, bool kernelLocked, bool lately) const;
    Error lockWith(int own, const QByteArray& name, const QByteArray& ownName, qint64 now);

    QString m_path;
    int m_fd = -1;
    Error m_error = Error::None;
};
