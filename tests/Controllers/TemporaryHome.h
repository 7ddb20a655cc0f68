#pragma once

#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

// Points the program's folders into a test's temporary folder: the XDG data, config, cache and
// (user-only) runtime folders, and the settings file. False when a folder cannot be made.
inline bool useTemporaryHome(const QTemporaryDir& dir) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = QDir(dir.path()).filePath(QString::fromLatin1(name));
        if (!QDir().mkpath(folder))
            return false;
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, folder.toLocal8Bit());
    }
    UserDefaults::setStandardUserDefaultsFile(QDir(dir.path()).filePath(QStringLiteral("Skimlark.ini")));
    return true;
}

// Ends a test's program as quitting does: the controller goes first, then the work still using the
// store (an account being deleted, an import) ends, then the store closes. False when that work did
// not end in time.
template <class Controller, class DataManager>
bool endProgram(Controller& controller, std::unique_ptr<DataManager>& dataManager) {
    controller.reset();
    const bool closed = !dataManager || dataManager->close();
    dataManager.reset();
    return closed;
}
