/*
 * Puts a progress sheet around the OPML import and export of OPMLViewController. runImport opens
 * the sheet, starts the asynchronous import and lets its callbacks update the message, close the
 * sheet and then show an error or the skipped outlines. runExport does the same around a
 * synchronous write, so nothing can cancel it. Both share m_progressSheet, which holds at most one
 * sheet.
 */
#include "OPMLViewController.h"

#include "AlertConfirmation.h"
#include "Dispatch.h"
#include "ProgressViewController.h"
#include "QVModalError.h"

#include <QDialog>
#include <QLocale>
#include <QWidget>

// The progress sheet of an import or export run.

ProgressViewController* OPMLViewController::openProgressSheet(const QString& title, const QUrl& url,
                                                              QWidget* window, std::function<void()> cancel) {
    closeProgressSheet();
    // The window title is the message without its final three dots: "Importing OPML..." gives
    // "Importing OPML". A title passed in has to end in them.
    m_progressSheet = std::make_unique<ProgressViewController>(title, title.chopped(3));
    m_progressSheet->progressPanel()->setObjectName(QStringLiteral("opmlProgressPanel"));
    m_progressSheet->setBusy();
    m_progressSheet->setDetailText(url.isLocalFile() ? url.toLocalFile() : url.toString());
    if (cancel)
        m_progressSheet->setCancelHandler(std::move(cancel));
    m_progressSheet->showSheet(window);
    return m_progressSheet.get();
}

void OPMLViewController::closeProgressSheet() {
    if (!m_progressSheet)
        return;
    // Closing a visible dialog rejects it, so an unused cancel handler runs here. After a finished
    // import m_import is already cleared and cancelImport does nothing.
    m_progressSheet->closePanel();
    // The sheet goes after this turn: its own signal (Cancel) may be on the stack.
    std::shared_ptr<ProgressViewController> sheet(m_progressSheet.release());
    DispatchQueue::main().async([sheet] {});
}

void OPMLViewController::runImport(const QUrl& url, QWidget* window, ImportCompletion completion) {
    if (isImporting())
        return;
    openProgressSheet(QStringLiteral("Importing OPML..."), url, window, [this] { cancelImport(); });
    // Set before the import starts, because importOPMLFromURL copies the handler as it is at that
    // moment.
    setImportProgressHandler([this](int feeds) {
        if (m_progressSheet)
            m_progressSheet->setMessage(
                QStringLiteral("Importing OPML... %1 feeds").arg(QLocale().toString(feeds)));
    });
    std::weak_ptr<bool> alive = m_alive;
    importOPMLFromURL(url, [this, alive, completion = std::move(completion)](const Error& error, bool cancelled) {
        if (alive.lock())
            closeProgressSheet();
        if (error)
            QVModalError::displayError(error, error.localizedDescription());
        else if (!cancelled && alive.lock() && !m_skippedOutlines.isEmpty())
            alertconfirmation::confirmWithMessage(skippedReport(m_skippedOutlines), QString(),
                                                  QStringLiteral("OK"), QString(),
                                                  QVModalError::applicationMainWindow(), true, [] {});
        if (completion)
            completion(error, cancelled);
    });
}

QString OPMLViewController::skippedReport(const QStringList& skipped) {
    if (skipped.isEmpty())
        return QString();
    // A long list is cut: the box stays on the screen.
    constexpr qsizetype Listed = 10;
    // With 12 skipped outlines the first 10 are named and " and 2 more" follows.
    QString list = skipped.mid(0, Listed).join(QStringLiteral(", "));
    if (skipped.size() > Listed)
        list += QStringLiteral(" and %1 more").arg(skipped.size() - Listed);
    // The singular text holds just %2, which the last arg fills; the plural fills %1 with the
    // count first.
    return (skipped.size() == 1 ? QStringLiteral("1 outline was not imported: %2")
                                : QStringLiteral("%1 outlines were not imported: %2").arg(skipped.size()))
        .arg(list);
}

bool OPMLViewController::runExport(const QUrl& url, QWidget* window) {
    openProgressSheet(QStringLiteral("Exporting OPML..."), url, window);
    Error error;
    const bool written = exportOPMLToURL(url, &error);
    closeProgressSheet();
    if (!written)
        QVModalError::displayError(error, error.localizedDescription());
    return written;
}
