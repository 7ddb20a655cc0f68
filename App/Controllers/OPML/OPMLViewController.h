#pragma once

#include "Error.h"
#include "OPMLAppControllerDelegate.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <memory>

class Account;
class FeedFolder;

// Imports the subscriptions of an OPML file into the built-in feed account and exports that
// account's feed folders and feeds as OPML. Main thread only; both runs are synchronous. The
// file dialogs and the progress sheet belong to the window that calls these.
class OPMLViewController {
public:
    static inline const QString ErrorDomain = QStringLiteral("OPMLImport");
    static constexpr int ErrorCode = 100;

    // The built-in feed account, or null when there is none.
    explicit OPMLViewController(Account* account);

    Account* account() const { return m_account; }
    std::weak_ptr<OPMLAppControllerDelegate> appControllerDelegate() const { return m_appControllerDelegate; }
    void setAppControllerDelegate(std::weak_ptr<OPMLAppControllerDelegate> delegate) {
        m_appControllerDelegate = std::move(delegate);
    }

    // Adds the file's folders and feeds to the account (not saved: the delegate saves and syncs).
    // False with the error for a missing account or a file that is not OPML; nothing is added then.
    bool importOPMLFromURL(const QUrl& url, Error* error = nullptr);
    // One list of entries (a map or a list of maps), recursively; `folder` encloses them.
    void importOutlines(const QVariant& outlines, FeedFolder* folder);

    // Writes the document; the file is replaced only once it is complete. False with the error for a
    // missing account or a failed write.
    bool exportOPMLToURL(const QUrl& url, Error* error = nullptr);
    // The document the export writes.
    QByteArray opmlData() const;

private:
    Account* m_account;
    std::weak_ptr<OPMLAppControllerDelegate> m_appControllerDelegate;
};
