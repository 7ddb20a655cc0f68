/*
 * Reads and sets the desktop's handler of feed links. When a path to xdg-mime was given, queries
 * and changes run that tool through runTool; otherwise handlerFromMimeAppsFiles searches the
 * mimeapps.list files and writeUserMimeAppsFile edits the user's own one. Listing and describing
 * applications walks the installed desktop files in both cases, with the same line parser that
 * reads mimeapps.list. An object holds two strings and no cached answer, so a query sees the
 * desktop as it is now, at the cost of blocking its thread.
 */
#include "DefaultFeedReader.h"

#include "Dispatch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <algorithm>

namespace {

constexpr int ToolTimeoutMs = 10000;
// Codes used with this domain here: 1 when xdg-mime could not set the handler, 2 when
// mimeapps.list could not be read, 3 when it could not be written.
const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark.DefaultFeedReader");

// Runs a tool to its end on the calling thread; true means a normal exit with code 0. `output` and
// `message` may be null when the caller has no use for them.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* output, QString* message) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    // False covers a program that did not start as well as one still running at the timeout. The
    // second wait lets the killed process end before `process` is destroyed.
    if (!process.waitForFinished(ToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        if (message)
            *message = process.errorString();
        return false;
    }
    // Filled before the exit code is checked, so a caller can get output together with a false
    // result.
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (message)
            *message = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

// The entries of `key` in one group of a desktop-entry style file, in their order.
QStringList listEntries(const QString& path, const QString& group, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The first match in the group ends the search. The whole key must be equal, so
        // "Name[de]=Leser" does not answer for "Name". Empty parts go: "a.desktop;;b.desktop;"
        // gives two entries.
        if (equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return {};
}

// For keys that hold one value: joining puts back a semicolon inside the text, so "News;Feeds"
// comes out whole, while a trailing one is lost. A missing key or unreadable file gives an empty
// string.
QString entryValue(const QString& path, const QString& group, const QString& key) {
    return listEntries(path, group, key).join(QLatin1Char(';'));
}

const QString DesktopEntryGroup = QStringLiteral("Desktop Entry");

// Every desktop file of the XDG application folders, in the order the desktop reads them, with its
// desktop id (a file in a subfolder is named by its relative path with dashes). `visit` returns
// false to stop.
void forEachDesktopFile(const std::function<bool(const QString& id, const QString& path)>& visit) {
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // For example, "kde/reader.desktop" below the folder gets the id "kde-reader.desktop".
            const QString id = QDir(folder).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (!visit(id, path))
                return;
        }
    }
}

// The desktop file of an id; empty when none is installed.
QString desktopFilePath(const QString& desktopId) {
    // The direct lookup finds a file lying at the top of a folder. The slower walk is needed for
    // ids with dashes that stand for subfolders, which do not exist as file names.
    QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
    if (path.isEmpty())
        forEachDesktopFile([&](const QString& id, const QString& file) {
            if (id != desktopId)
                return true;
            path = file;
            return false;
        });
    return path;
}

// Starts from the id so that there is a name to show even without a desktop file:
// "org.example.Reader.desktop" loses its 8-character ending and becomes "org.example.Reader". A
// Name entry then replaces it, and iconName stays empty when there is no Icon entry.
DefaultFeedReader::Candidate describeFile(const QString& desktopId, const QString& path) {
    DefaultFeedReader::Candidate candidate{desktopId, desktopId, QString()};
    if (candidate.name.endsWith(QLatin1String(".desktop")))
        candidate.name.chop(8);
    if (path.isEmpty())
        return candidate;
    const QString name = entryValue(path, DesktopEntryGroup, QStringLiteral("Name"));
    if (!name.isEmpty())
        candidate.name = name;
    candidate.iconName = entryValue(path, DesktopEntryGroup, QStringLiteral("Icon"));
    return candidate;
}

} // namespace

DefaultFeedReader::DefaultFeedReader(const QString& desktopId, const QString& xdgMime)
    : m_desktopId(desktopId), m_xdgMime(xdgMime) {}

QString DefaultFeedReader::findXdgMime() {
    return QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
}

QString DefaultFeedReader::applicationDesktopId() {
    return QGuiApplication::desktopFileName() + QStringLiteral(".desktop");
}

QString DefaultFeedReader::defaultHandler() const {
    if (m_xdgMime.isEmpty())
        return handlerFromMimeAppsFiles();
    QByteArray output;
    QString message;
    if (!runTool(m_xdgMime, {QStringLiteral("query"), QStringLiteral("default"), FeedSchemeHandler}, &output,
                 &message)) {
        // A failed query is logged and then looks to the caller like having no handler; the
        // mimeapps.list files are not tried instead.
        qWarning("xdg-mime query failed: %s", qPrintable(message));
        return QString();
    }
    return QString::fromLocal8Bit(output).trimmed();
}

bool DefaultFeedReader::isDefault() const {
    return defaultHandler().compare(m_desktopId, Qt::CaseInsensitive) == 0;
}

void DefaultFeedReader::isDefaultAsync(std::function<void(bool)> completion) const {
    // The lambda takes a copy of the reader, not `this`, so the object may be destroyed before the
    // worker gets to run.
    DispatchQueue::global().async([reader = *this, completion = std::move(completion)] {
        const bool answer = reader.isDefault();
        DispatchQueue::main().async([completion, answer] { completion(answer); });
    });
}

bool DefaultFeedReader::setAsDefault(Error* error) const {
    return makeDefault(m_desktopId, error);
}

bool DefaultFeedReader::makeDefault(const QString& desktopId, Error* error) const {
    if (m_xdgMime.isEmpty())
        return writeUserMimeAppsFile(desktopId, error);
    QString message;
    // The tool's failure is final: there is no second attempt by writing the file. The desktop
    // file is searched for the application's name just when an error has to be reported.
    if (runTool(m_xdgMime, {QStringLiteral("default"), desktopId, FeedSchemeHandler}, nullptr, &message))
        return true;
    if (error)
        *error = Error::make(ErrorDomain, 1,
                             QStringLiteral("Could not make %1 the default feed reader").arg(describe(desktopId).name),
                             message);
    return false;
}

DefaultFeedReader::Candidate DefaultFeedReader::describe(const QString& desktopId) {
    return describeFile(desktopId, desktopFilePath(desktopId));
}

QList<DefaultFeedReader::Candidate> DefaultFeedReader::candidates() {
    QList<Candidate> found;
    QStringList seen;
    forEachDesktopFile([&](const QString& id, const QString& path) {
        if (seen.contains(id))
            return true;
        // Recorded before the tests below, so that a file in an earlier folder masks later ones
        // with its id even if it is hidden or lacks the feed type. A user's copy with Hidden=true
        // thus removes a system-wide application from the list.
        seen.append(id);
        if (entryValue(path, DesktopEntryGroup, QStringLiteral("Hidden")) != QLatin1String("true") &&
            listEntries(path, DesktopEntryGroup, QStringLiteral("MimeType")).contains(FeedSchemeHandler))
            found.append(describeFile(id, path));
        return true;
    });
    // Stable, so applications with equal names keep the order in which their folders were read.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.name.localeAwareCompare(b.name) < 0;
    });
    return found;
}

QString DefaultFeedReader::userMimeAppsFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("mimeapps.list"));
}

QStringList DefaultFeedReader::mimeAppsFiles() {
    QStringList files;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        files.append(QDir(folder).filePath(QStringLiteral("mimeapps.list")));
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        files.append(QDir(folder).filePath(QStringLiteral("applications/mimeapps.list")));
    // Keeps the first occurrence of a repeated path, so the order of precedence is unchanged:
    // config folders before data folders.
    files.removeDuplicates();
    return files;
}

bool DefaultFeedReader::isInstalled(const QString& desktopId) {
    return !desktopFilePath(desktopId).isEmpty();
}

// Entries of applications no longer installed are passed over, in a file's own list and then in
// the files after it; the result is empty when none is left.
QString DefaultFeedReader::handlerFromMimeAppsFiles() const {
    // The first listed entry whose desktop file exists wins, as the desktop reads it.
    for (const QString& path : mimeAppsFiles())
        for (const QString& id : listEntries(path, DefaultApplicationsGroup, FeedSchemeHandler))
            if (isInstalled(id))
                return id;
    return QString();
}

// Works on the file as a list of lines: find the group, replace or insert the key, then write
// everything back. A missing file counts as an empty one and is created.
bool DefaultFeedReader::writeUserMimeAppsFile(const QString& desktopId, Error* error) {
    const QString path = userMimeAppsFile();
    QStringList lines;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly | QIODevice::Text)) {
            if (error)
                *error = Error::make(ErrorDomain, 2, QStringLiteral("Could not read %1").arg(path),
                                     existing.errorString());
            return false;
        }
        lines = QString::fromUtf8(existing.readAll()).split(QLatin1Char('\n'));
        existing.close();
        // Splitting "a\nb\n" leaves an empty last part. Dropping it keeps the file from growing by
        // a blank line on each write, since a newline is added again at the end.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
    }
    // Only our one key changes; every other line stays as it was.
    const QString entry = FeedSchemeHandler + QLatin1Char('=') + desktopId + QLatin1Char(';');
    const QString header = QLatin1Char('[') + DefaultApplicationsGroup + QLatin1Char(']');
    qsizetype groupStart = -1;
    // One past the group's last line: the index of the next header, or the end of the file when no
    // group follows.
    qsizetype groupEnd = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (!line.startsWith(QLatin1Char('[')))
            continue;
        if (groupStart >= 0) {
            groupEnd = i;
            break;
        }
        if (line == header)
            groupStart = i;
    }
    if (groupStart < 0) {
        // Puts a blank line between the new group and what stands before it, unless there is one
        // already or the file is empty.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(header);
        lines.append(entry);
    } else {
        bool replaced = false;
        for (qsizetype i = groupStart + 1; i < groupEnd; ++i) {
            const QString line = lines.at(i).trimmed();
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals > 0 && line.left(equals).trimmed() == FeedSchemeHandler) {
                // The whole value goes, including other applications listed as fallbacks. The loop
                // runs on, so a repeated key in the group is replaced too.
                lines[i] = entry;
                replaced = true;
            }
        }
        if (!replaced) {
            // After the group's last entry, before any blank lines that end it.
            qsizetype at = groupEnd;
            while (at > groupStart + 1 && lines.at(at - 1).trimmed().isEmpty())
                --at;
            lines.insert(at, entry);
        }
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The data goes to a temporary file that replaces the real one on commit, so a failed write
    // leaves the user's existing associations intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) ||
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 || !file.commit()) {
        if (error)
            *error = Error::make(ErrorDomain, 3, QStringLiteral("Could not write %1").arg(path),
                                 file.errorString());
        return false;
    }
    return true;
}
