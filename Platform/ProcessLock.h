#pragma once

#include <QString>

// A lock file held by one live process at a time. The kernel lets the lock go with its holder, so a
// crash leaves nothing to clear, and the file is not written through to the disk: what it says (the
// holder's process, program and host, one to a line) only names the holder for a message.
class ProcessLock {
public:
    enum class Error { None, Held, CannotLock };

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

private:
    QString m_path;
    int m_fd = -1;
    Error m_error = Error::None;
};
