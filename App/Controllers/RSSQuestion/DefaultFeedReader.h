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
    // Makes the application of `desktopId` the handler of "feed" links; no other entry changes.
    bool makeDefault(const QString& desktopId, Error* error = nullptr) const;

    // An installed application that declares it opens "feed" links.
    struct Candidate {
        QString desktopId;
        QString name;
        QString iconName;
    };
    // The desktop files of the XDG application folders that declare the "feed" scheme, by desktop
    // id (the first folder holding an id wins, as the desktop reads them), sorted by name.
    static QList<Candidate> candidates();
    // The name and icon a desktop file gives its application; the id without ".desktop" when it
    // cannot be found.
    static Candidate describe(const QString& desktopId);
    // isDefault on a worker; the answer arrives on the main queue.
    void isDefaultAsync(std::function<void(bool isDefault)> completion) const;

    // mimeapps.list without the tool: the files in the order the desktop reads them.
    static QStringList mimeAppsFiles();
    static QString userMimeAppsFile();

private:
    QString handlerFromMimeAppsFiles() const;
    static bool writeUserMimeAppsFile(const QString& desktopId, Error* error);
    static bool isInstalled(const QString& desktopId);

    QString m_desktopId;
    QString m_xdgMime;
};
