/*
 * Loads test input files from the source tree named by SKIMLARK_SOURCE_DIR, aborting the run when
 * one cannot be opened.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Reads a feed fixture from tests/parsing/data.
inline QByteArray feedFixture(const QString& name) {
    QFile file(qEnvironmentVariable("SKIMLARK_SOURCE_DIR") + QStringLiteral("/tests/parsing/data/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}
