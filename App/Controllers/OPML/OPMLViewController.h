#pragma once

#include "Error.h"
#include "OPMLAppControllerDelegate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>

class Account;
class OPMLImport;
class ProgressViewController;
class QWidget;

// Imports the subscriptions of an OPML file into the built-in feed account and exports that
// account's feed folders and feeds as OPML. Used on the main thread; the import's store work runs on
// a worker, the export is synchronous. The file dialogs and the progress panel belong to the caller.
class OPMLViewController {
public:
    static inline const QString ErrorDomain = QStringLiteral("OPMLImport");
    static constexpr int ErrorCode = 100;
    static Error makeError(const QString& description, const QString& recoverySuggestion = QString());

    // Feeds added so far by the running import; main thread.
    using ImportProgress = std::function<void(int feeds)>;
    // The end of an import, on the main thread: a null error and not cancelled when it went in.
    using ImportCompletion = std::function<void(const Error& error, bool cancelled)>;

    // The built-in feed account, or null when there is none.
    explicit OPMLViewController(Account* account);
    // A running import is cancelled.
    ~OPMLViewController();
    OPMLViewController(const OPMLViewController&) = delete;
    OPMLViewController& operator=(const OPMLViewController&) = delete;

    Account* account() const { return m_account; }
    std::weak_ptr<OPMLAppControllerDelegate> appControllerDelegate() const { return m_appControllerDelegate; }
    void setAppControllerDelegate(std::weak_ptr<OPMLAppControllerDelegate> delegate) {
        m_appControllerDelegate = std::move(delegate);
    }
    void setImportProgressHandler(ImportProgress progress) { m_importProgress = std::move(progress); }

    // Adds the file's folders and feeds to the account's context, off the main thread (not saved:
    // the delegate, told first, saves and syncs). A missing account completes at once; a file that
    // is not OPML or is too large completes with the error and nothing added. One at a time.
    void importOPMLFromURL(const QUrl& url, ImportCompletion completion);
    bool isImporting() const { return m_import != nullptr; }
    // The outlines the last import that went in left out, and why ("“Name” (no feed address)").
    const QStringList& skippedOutlines() const { return m_skippedOutlines; }
    // "3 outlines were not imported: ..." for those; empty when none was left out.
    static QString skippedReport(const QStringList& skipped);
    // The running import ends without adding anything (unless it is already being saved).
    void cancelImport();

    // Writes the document; the file is replaced only once it is complete. False with the error for a
    // missing account or a failed write.
    bool exportOPMLToURL(const QUrl& url, Error* error = nullptr);
    // The document the export writes.
    QByteArray opmlData() const;

    // The same behind the progress sheet over `window`: the title, the file's path and a spinner,
    // shown and painted before the work starts and closed once it has ended (after the delegate's
    // reload); an error, or the outlines an import left out, is shown after the sheet closed. The
    // import's sheet cancels it.
    void runImport(const QUrl& url, QWidget* window, ImportCompletion completion = {});
    bool runExport(const QUrl& url, QWidget* window);
    // The sheet while a run shows it; it goes soon after the run ends.
    ProgressViewController* progressSheet() const { return m_progressSheet.get(); }

private:
    Account* m_account;
    std::weak_ptr<OPMLAppControllerDelegate> m_appControllerDelegate;
    ImportProgress m_importProgress;
    std::shared_ptr<OPMLImport> m_import;
    QStringList m_skippedOutlines;
    std::shared_ptr<bool> m_alive;
    ProgressViewController* openProgressSheet(const QString& title, const QUrl& url, QWidget* window,
                                              std::function<void()> cancel = {});
    void closeProgressSheet();
    std::unique_ptr<ProgressViewController> m_progressSheet;
};
