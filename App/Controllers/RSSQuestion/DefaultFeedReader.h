#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>
#include <functional>

// The desktop's default handler of "feed" links, by desktop file id. Asked and set through xdg-mime
// when the desktop has it, else by reading the mimeapps.list files of the XDG config and data
// folders and writing the user's own one. The calls run a short process or read files: keep them
// off the GUI thread (isDefaultAsync does).
class DefaultFeedReader {
public:
    static inline const QString FeedSchemeHandler = QStringLiteral("x-scheme-handler/feed");
    static inline const QString DefaultApplicationsGroup = QStringLiteral("Default Applications");

    // `xdgMime` is the tool's path; empty means the tool is absent.
    explicit DefaultFeedReader(const QString& desktopId, const QString& xdgMime = findXdgMime());

    static QString findXdgMime();
    // The application's desktop file id: its desktop file name with ".desktop".
    static QString applicationDesktopId();

    const QString& desktopId() const { return m_desktopId; }
    // The desktop file id that handles "feed" links now; empty when there is none.
    QString defaultHandler() const;
    // Whether that is this program (compared without regard to case).
    bool isDefault() const;
    // Makes this program the handler of "feed" links.
    bool setAsDefault(Error* error = nullptr) const;
    // isDefault on a worker; the answer arrives on the main queue.
    void isDefaultAsync(std::function<void(bool isDefault)> completion) const;

    // mimeapps.list without the tool: the files in the order the desktop reads them.
    static QStringList mimeAppsFiles();
    static QString userMimeAppsFile();

private:
    QString handlerFromMimeAppsFiles() const;
    bool writeUserMimeAppsFile(Error* error) const;
    static bool isInstalled(const QString& desktopId);

    QString m_desktopId;
    QString m_xdgMime;
};
