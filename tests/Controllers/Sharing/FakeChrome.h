#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A Chrome on PATH under that name (none for an empty name) that writes what it was asked to open
// into a file; PATH holds nothing else while it lives.
struct FakeChrome {
    QTemporaryDir dir;
    QByteArray oldPath = qgetenv("PATH");
    explicit FakeChrome(const QString& executable) {
        if (!executable.isEmpty()) {
            QFile script(QDir(dir.path()).filePath(executable));
            script.open(QIODevice::WriteOnly);
            script.write("#!/bin/sh\nprintf '%s' \"$1\" > '" +
                         QDir(dir.path()).filePath(QStringLiteral("opened")).toUtf8() + "'\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", dir.path().toLocal8Bit());
    }
    ~FakeChrome() { qputenv("PATH", oldPath); }
    QString opened() const {
        QFile file(QDir(dir.path()).filePath(QStringLiteral("opened")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};
