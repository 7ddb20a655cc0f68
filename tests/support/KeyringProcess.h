#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QMap>
#include <QPair>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// Runs this test program again in a desktop without a usable keyring, so a test can see what the
// user would see there. The child runs with SKIM_KEYRING_CHILD=<mode> and prints its findings.
namespace keyringprocess {

enum class Desktop {
    NoSessionBus,    // no D-Bus session at all
    NoSecretService, // a session bus on which nothing provides org.freedesktop.secrets
    LockedKeyring,   // a keyring of its own that the child locks
};

inline QString childMode() {
    return qEnvironmentVariable("SKIM_KEYRING_CHILD");
}

// A session bus with no service folders: nothing can be started on it.
inline QString writeBareBusConfig(const QString& dir) {
    const QString path = QDir(dir).filePath(QStringLiteral("bare-session.conf"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    return path;
}

// In the LockedKeyring child: locks the keyring it started with.
inline void lockDefaultCollection() {
    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock << QVariant::fromValue(
        QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
    QDBusConnection::sessionBus().call(lock);
}

// Runs the child and gives its standard output; `ok` is false when it did not end normally.
inline QByteArray run(Desktop desktop, const QString& mode, bool* ok) {
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SKIM_KEYRING_CHILD"), mode);
    for (const char* name :
         {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString sub = QDir(dir.path()).filePath(QString::fromLatin1(name));
        QDir().mkpath(sub);
        QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), sub);
    }
    const QString self = QCoreApplication::applicationFilePath();
    switch (desktop) {
    case Desktop::NoSessionBus:
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=%1").arg(QDir(dir.path()).filePath(QStringLiteral("no-bus"))));
        child.setProgram(self);
        break;
    case Desktop::NoSecretService:
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        child.setProgram(QStringLiteral("dbus-run-session"));
        child.setArguments({QStringLiteral("--config-file=%1").arg(writeBareBusConfig(dir.path())),
                            QStringLiteral("--"), self});
        break;
    case Desktop::LockedKeyring:
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("SKIM_CHILD_KEYRING_PASSWORD"), QStringLiteral("child-keyring"));
        child.setProgram(QStringLiteral("dbus-run-session"));
        child.setArguments(
            {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("printf %s \"$SKIM_CHILD_KEYRING_PASSWORD\" | gnome-keyring-daemon "
                            "--unlock --components=secrets >/dev/null && exec \"$0\""),
             self});
        break;
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    const bool finished = child.waitForFinished(90000);
    *ok = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return child.readAllStandardOutput();
}

// The child's findings, one "name=code|text" line each.
inline QMap<QString, QPair<int, QString>> parse(const QByteArray& output) {
    QMap<QString, QPair<int, QString>> result;
    for (const QByteArray& line : output.split('\n')) {
        const int eq = line.indexOf('='), bar = line.indexOf('|');
        if (eq > 0 && bar > eq)
            result.insert(QString::fromUtf8(line.left(eq)),
                          {line.mid(eq + 1, bar - eq - 1).toInt(), QString::fromUtf8(line.mid(bar + 1))});
    }
    return result;
}

} // namespace keyringprocess
