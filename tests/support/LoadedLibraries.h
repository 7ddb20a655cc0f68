#pragma once

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

// Whether a library whose path contains `part` (a plugin folder: "/imageformats/") is loaded into
// this process.
inline bool libraryLoaded(const QByteArray& part) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    return maps.readAll().contains(part);
}
