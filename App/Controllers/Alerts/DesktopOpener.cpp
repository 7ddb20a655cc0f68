/*
 * Runs xdg-open as a separate process for an address and turns its failures into alerts that do
 * not block. openURL looks the program up, starts it and returns at once; the process object then
 * stays until one of its two signal handlers has reported a failure, if there was one, and deleted
 * it. A program that is not installed is told only by the false result of openURL, and
 * openURLOrSay turns that into an alert too.
 */
#include "DesktopOpener.h"

#include "QVModalError.h"

#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

namespace desktopopener {

namespace {

const QString Program = QStringLiteral("xdg-open");

void showFailure(const QUrl& url, Purpose purpose, const QString& reason) {
    const QString address = url.toString(QUrl::FullyEncoded);
    QString details =
        purpose == Purpose::SignIn
            ? QStringLiteral("To sign in, open this address in a web browser by hand:\n\n%1").arg(address)
            : QStringLiteral("The address was not opened:\n\n%1").arg(address);
    // xdg-open may fail without writing anything; the address then ends the text, without blank
    // lines after it.
    if (!reason.isEmpty())
        details += QStringLiteral("\n\n") + reason;
    auto* alert = new QMessageBox(QMessageBox::Warning, QString(), missingProgramText(url), QMessageBox::Ok,
                                  QVModalError::applicationMainWindow());
    alert->setObjectName(QStringLiteral("desktopOpenerAlert"));
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(details);
    // The address is copied from the alert into a browser.
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

} // namespace

QString missingProgramText(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return QStringLiteral("No e-mail program is set up on this desktop");
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return QStringLiteral("No web browser is set up on this desktop");
    return QStringLiteral("No program is set up on this desktop to open this address");
}

bool openURL(const QUrl& url, Purpose purpose) {
    if (QStandardPaths::findExecutable(Program).isEmpty())
        return false;
    // Not parented: a browser that xdg-open waits for is not ended with the program.
    auto* process = new QProcess;
    process->setProgram(Program);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    // Only the normal output is thrown away. The error output stays readable, because the finished
    // handler takes the reason from it.
    process->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, url, purpose](QProcess::ProcessError e) {
                         // A crash also arrives here, but finished follows it and reports it, so
                         // handling it twice would show two alerts. After FailedToStart there is
                         // no finished signal, which is why this handler must delete the process
                         // itself.
                         if (e != QProcess::FailedToStart)
                             return;
                         showFailure(url, purpose, QStringLiteral("%1 could not be started.").arg(Program));
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, url, purpose](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exitCode != 0) {
                             // The last line that is not empty is the reason shown: an output of
                             // "a", "b" and a closing line break gives "b".
                             const QStringList lines = QString::fromLocal8Bit(process->readAllStandardError())
                                                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                             showFailure(url, purpose, lines.isEmpty() ? QString() : lines.last().trimmed());
                         }
                         process->deleteLater();
                     });
    process->start();
    return true;
}

void openURLOrSay(const QUrl& url, Purpose purpose) {
    if (!openURL(url, purpose))
        showFailure(url, purpose, QStringLiteral("%1 is not installed.").arg(Program));
}

} // namespace desktopopener
