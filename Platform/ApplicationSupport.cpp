/*
 * Creates the data folders under the application files directory and handles the recovery choice
 * for certain errors. Each folder is looked at first, then made only if nothing is there, and
 * failures are gathered into a list instead of ending the loop. The error codes link the two
 * halves: one code given here for a refused creation is also one that recovery accepts.
 */
#include "ApplicationSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <filesystem>
#include <system_error>

namespace {

Error folderError(int code, const QString& path, const std::error_code& cause) {
    Error error(Error::CocoaErrorDomain, code,
                {{Error::LocalizedDescriptionKey,
                  QStringLiteral("The folder “%1” couldn’t be created.").arg(QFileInfo(path).fileName())},
                 {Error::LocalizedFailureReasonKey, QString::fromLocal8Bit(cause.message())},
                 {Error::FilePathKey, path}});
    // The system's own error number is kept beneath the general code, so the exact cause is not
    // lost.
    error.userInfo().insert(Error::UnderlyingErrorKey,
                            QVariant::fromValue(Error(Error::POSIXErrorDomain, cause.value())));
    return error;
}

bool openWithXdgOpen(const QString& folderPath) {
    // True means only that the process started; whether a folder window appeared is not known
    // here.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folderPath});
}

} // namespace

ApplicationSupport::ApplicationSupport(QString applicationFilesDirectory, FolderOpener openFolder)
    : m_applicationFilesDirectory(std::move(applicationFilesDirectory)),
      m_openFolder(openFolder ? std::move(openFolder) : FolderOpener(openWithXdgOpen)) {}

QList<Error> ApplicationSupport::createApplicationSupportFolders() const {
    namespace fs = std::filesystem;
    QList<Error> errors;
    for (const QString& name :
         {QStringLiteral("favicon"), QStringLiteral("images"), QStringLiteral("services")}) {
        const QString path = QDir(m_applicationFilesDirectory).filePath(name);
        const fs::path fsPath(path.toStdU16String());
        std::error_code ec;
        const fs::file_status status = fs::status(fsPath, ec);
        if (fs::is_directory(status))
            continue;
        // Something is at the path or the look itself failed; either way creation is not tried.
        // With ec set the look failed, without it the path holds something other than a folder.
        if (status.type() != fs::file_type::not_found) {
            if (ec) {
                // Could not even look (a parent not searchable): the platform's file-read error.
                errors << folderError(ec == std::errc::permission_denied ? 257 : 256, path, ec);
            } else {
                errors << Error::make(
                    QStringLiteral("YOUR_ERROR_DOMAIN"), 101,
                    QStringLiteral("Expected a folder to store some data, found a file (%1).").arg(path));
            }
            continue;
        }
        // Looking up a missing path can leave its not-found error in ec, which must not be taken
        // for a failure to create.
        ec.clear();
        // Missing parents are made too, so the application files directory need not exist
        // beforehand.
        fs::create_directories(fsPath, ec);
        if (ec) {
            // A read-only file system gives 513, which attemptRecoveryFromError accepts; a full
            // disk gives 512, which it turns down.
            const bool denied = ec == std::errc::permission_denied ||
                                ec == std::errc::read_only_file_system ||
                                ec == std::errc::operation_not_permitted;
            errors << folderError(denied ? 513 : 512, path, ec);
        }
    }
    return errors;
}

bool ApplicationSupport::attemptRecoveryFromError(const Error& error, int optionIndex) const {
    if (error.code() != 513 && error.code() != 9999)
        return false;
    if (optionIndex == 0)
        m_openFolder(QDir(m_applicationFilesDirectory).absolutePath());
    return true;
}
