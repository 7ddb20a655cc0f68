#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// Puts a stand-in xdg-open first on PATH: it writes each address it is given, one a line, to
// `logPath` and, when `exitCode` is not 0, says on its error output that nothing can open it, as the
// desktop's own does when no browser or mail program is set up. Returns false when it cannot be made.
inline bool installFakeXdgOpen(const QString& folder, const QString& logPath, int exitCode,
                               const QByteArray& originalPath) {
    const QString bin = QDir(folder).filePath(QStringLiteral("bin"));
    if (!QDir().mkpath(bin))
        return false;
    QFile script(QDir(bin).filePath(QStringLiteral("xdg-open")));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    QString body = QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(logPath);
    if (exitCode != 0)
        body += QStringLiteral("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit %1\n")
                    .arg(exitCode);
    script.write(body.toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin.toLocal8Bit() + ':' + originalPath);
    return true;
}
