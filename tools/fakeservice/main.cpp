// Runs one loopback fake of a web service until interrupted, so an account in the running program can be
// pointed at it: fakeservice NAME [SEED.json]
#include "FakeServiceRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QSettings>

namespace {
// Keeps a table of fakes by name and runs the one named on the command line on Qt's event loop.
// The table is built on first use, so add() may be called before main and in whatever order static
// initialisers run. main looks up the name, reads the optional seed, starts the fake and holds it
// while the loop runs.
QMap<QString, FakeServiceEntry>& entries() {
    static QMap<QString, FakeServiceEntry> all;
    return all;
}
}

bool FakeServiceRegistry::add(FakeServiceEntry entry) {
    entries().insert(entry.name, std::move(entry));
    return true;
}

const FakeServiceEntry* FakeServiceRegistry::find(const QString& name) {
    auto it = entries().constFind(name);
    // The pointer leads into the table itself, so it holds only until that entry is replaced or
    // removed.
    return it == entries().constEnd() ? nullptr : &*it;
}

QStringList FakeServiceRegistry::names() {
    return entries().keys();
}

void FakeServiceRegistry::printSetting(QTextStream& out, const QString& key, const QString& value) {
    // This settings object serves only to learn the file's path; no value is set through it.
    const QString file = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("com.corvalen.Skimlark"),
                                   QStringLiteral("Skimlark"))
                             .fileName();
    out << "Setting (under [General] in " << file << ", program not running):\n  " << key << "=" << value << "\n";
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    const FakeServiceEntry* entry = args.isEmpty() ? nullptr : FakeServiceRegistry::find(args.first());
    if (!entry || args.size() > 2) {
        err << "usage: fakeservice NAME [SEED.json]\nNAME is one of:\n";
        for (const QString& name : FakeServiceRegistry::names())
            err << "  " << name << "  " << FakeServiceRegistry::find(name)->summary << "\n";
        return 2;
    }
    QJsonObject seed;
    if (args.size() == 2) {
        QFile file(args.at(1));
        if (!file.open(QIODevice::ReadOnly)) {
            err << "fakeservice: cannot read " << args.at(1) << ": " << file.errorString() << "\n";
            return 1;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        // This catches both broken JSON and well-formed JSON whose top level is an array.
        if (!document.isObject()) {
            err << "fakeservice: " << args.at(1) << " is not a JSON object: " << parseError.errorString() << "\n";
            return 1;
        }
        seed = document.object();
    }
    const std::shared_ptr<void> fake = entry->start(seed, out);
    if (!fake)
        return 1;
    // Ctrl+C ends the process as it is: the fake keeps nothing that needs saving.
    out << "Serving " << entry->name << " until interrupted (Ctrl+C).\n";
    // exec() does not return while the fake serves, so without this flush the printed settings
    // could stay in the stream's buffer unseen.
    out.flush();
    return app.exec();
}
