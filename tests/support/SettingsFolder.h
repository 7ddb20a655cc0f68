#pragma once

#include "UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

// A test's temporary folder that the program's settings file and XDG folders may point into.
// A settings change is written later, on the settings' own thread, and objects torn down after a
// test may change settings again: either would make the folder again once it is removed (and a
// write that failed warned through the test logger as a test program ended). So when this goes,
// what is queued is written first, the settings and XDG folders that point into it are pointed at
// a stand-in folder kept while the program runs, and only then is the folder removed. A removed
// folder found made again ends the program with a message naming it.
class SettingsFolder : public QTemporaryDir {
public:
    SettingsFolder() { checkRemoved(); }
    ~SettingsFolder() {
        if (!isValid())
            return;
        const QString folder = path();
        pointAwayFrom(folder);
        remove();
        remains().removed.append(folder);
        checkRemoved();
    }

    // Points the XDG data, config, cache and (user-only) runtime folders into folder, and the
    // settings file at its "Skimlark.ini". False when a folder cannot be made.
    static bool pointHomeAt(const QString& folder) {
        for (const char* name : XdgVariables)
            if (!pointXdgAt(name, folder))
                return false;
        UserDefaults::setStandardUserDefaultsFile(QDir(folder).filePath(QStringLiteral("Skimlark.ini")));
        return true;
    }

private:
    static constexpr const char* XdgVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                   "XDG_RUNTIME_DIR"};

    static bool pointXdgAt(const char* name, const QString& folder) {
        const QString xdg = QDir(folder).filePath(QString::fromLatin1(name));
        if (!QDir().mkpath(xdg))
            return false;
        QFile::setPermissions(xdg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, xdg.toLocal8Bit());
        // Qt's own settings (a file dialog's state) take the config folder once per process
        // unless told.
        if (qstrcmp(name, "XDG_CONFIG_HOME") == 0) {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, xdg);
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, xdg);
        }
        return true;
    }

    static bool isIn(const QString& path, const QString& folder) {
        return path == folder || path.startsWith(folder + u'/');
    }

    // What outlives every test's folder: the stand-in, and the folders removed, which must stay so.
    struct Remains {
        QTemporaryDir standIn;
        QStringList removed;
        // The settings and their writer are made first, so that they are still there when this,
        // or a folder kept for the program's life, writes at the program's end.
        Remains() { UserDefaults::standardUserDefaults(); }
        // As the program ends, after the test objects and the application: the stand-in's settings
        // are written before it goes, and the removed folders checked once more.
        ~Remains() {
            UserDefaults& settings = UserDefaults::standardUserDefaults();
            if (isIn(settings.fileName(), standIn.path()))
                settings.synchronize();
            checkRemoved();
        }
    };
    static Remains& remains() {
        static Remains instance;
        return instance;
    }

    static void pointAwayFrom(const QString& folder) {
        UserDefaults& settings = UserDefaults::standardUserDefaults();
        const QString standIn = remains().standIn.path();
        if (!remains().standIn.isValid())
            qFatal("SettingsFolder: no stand-in folder for the settings");
        if (isIn(settings.fileName(), folder)) {
            // Waits for a write the settings' thread has begun, and writes what is still queued.
            settings.synchronize();
            UserDefaults::setStandardUserDefaultsFile(QDir(standIn).filePath(QStringLiteral("Skimlark.ini")));
        }
        for (const char* name : XdgVariables)
            if (isIn(qEnvironmentVariable(name), folder) && !pointXdgAt(name, standIn))
                qFatal("SettingsFolder: no stand-in for %s in %s", name, qPrintable(standIn));
    }

    static void checkRemoved() {
        for (const QString& folder : std::as_const(remains().removed)) {
            if (!QFileInfo::exists(folder))
                continue;
            QStringList found;
            QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                found.append(QDir(folder).relativeFilePath(it.next()));
            qFatal("SettingsFolder: %s was made again after its test removed it (holding: %s): "
                   "something wrote into it after its test ended",
                   qPrintable(folder), qPrintable(found.join(QStringLiteral(", "))));
        }
    }
};
