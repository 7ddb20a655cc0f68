#pragma once

#include "Error.h"

#include <QList>
#include <QString>
#include <functional>

// The application files folder at start-up and the store-error recovery that points the user at
// the store file. The folder is given, so tests can use their own.
class ApplicationSupport {
public:
    static inline const QString StoreFileName = QStringLiteral("Skimlark.storedata");
    // Opens a folder in the desktop's file manager; true when that could be started.
    using FolderOpener = std::function<bool(const QString& folderPath)>;

    // Without an opener, folders are opened with xdg-open.
    explicit ApplicationSupport(QString applicationFilesDirectory, FolderOpener openFolder = {});

    const QString& applicationFilesDirectory() const { return m_applicationFilesDirectory; }

    // Creates "favicon", "images" and "services" in the application files folder. Returns the
    // errors to present, one per folder that could not be made; a failure does not stop the others.
    QList<Error> createApplicationSupportFolders() const;

    // For errors 513 and 9999, option 0 ("Show in File Manager") opens the folder holding the store
    // file; answers true for those codes whatever the option, false for any other. The folder is
    // opened before this returns, so the process may end right after.
    bool attemptRecoveryFromError(const Error& error, int optionIndex) const;

private:
    QString m_applicationFilesDirectory;
    FolderOpener m_openFolder;
};
