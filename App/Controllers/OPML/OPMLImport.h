#pragma once

#include "Error.h"
#include "ManagedObjectID.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class Account;
class FeedFolder;
class ManagedObjectContext;

// One import of an OPML file into the built-in feed account, off the main thread: the file is read
// and its outlines added in a private child of the account's context, on that child's queue. Only
// a whole import that was not cancelled is saved into the account's context (which is left unsaved:
// the caller saves it). Progress and the end are reported on the main thread.
class OPMLImport : public std::enable_shared_from_this<OPMLImport> {
public:
    // Larger files are refused before they are read.
    static constexpr qint64 MaximumFileSize = qint64(32) * 1024 * 1024;
    // Feeds added so far.
    using Progress = std::function<void(int feeds)>;
    // A null error and not cancelled: the folders and feeds are in the account's context, and
    // `skipped` names the outlines left out and why ("“Name” (no feed address)").
    using Completion = std::function<void(const Error& error, bool cancelled, const QStringList& skipped)>;

    OPMLImport(Account* account, const QUrl& url, Progress progress, Completion completion);
    ~OPMLImport();

    // Starts the work on the child's queue; the import keeps itself alive until it has reported.
    void start();
    // Main thread. Stops at the next outline; nothing reaches the account's context then. False
    // when it is too late: the whole import is already being saved into it (it completes normally).
    bool cancel() {
        m_cancelled = true;
        return !m_committing;
    }
    bool isCancelled() const { return m_cancelled; }

private:
    void run();
    // Whether the file is well-formed XML, and libxml2's reason when it is not.
    using WellFormedness = std::pair<bool, QString>;
    bool readFile(QByteArray* data, Error* error) const;
    bool outlinesOf(const WellFormedness& check, const QVariantMap& document, QVariant* outlines,
                    Error* error) const;
    void indexExisting();
    void importOutlines(const QVariant& outlines, FeedFolder* folder);
    FeedFolder* folderForTitle(const QString& title, qint64 pos);
    void report(const Error& error, bool cancelled);
    void skip(const QString& name, const QString& reason);

    QUrl m_url;
    ManagedObjectID m_accountID;
    ManagedObjectContext* m_parent;
    std::unique_ptr<ManagedObjectContext> m_context;
    Account* m_account = nullptr;
    Progress m_progress;
    Completion m_completion;
    std::atomic<bool> m_cancelled{false};
    bool m_committing = false; // main thread only
    int m_added = 0;
    QStringList m_skipped;
    // What is already there, read once: feed folders by title, and the feed addresses of each
    // folder (null: in no folder). Grown as the import adds.
    QHash<QString, FeedFolder*> m_folders;
    QHash<const FeedFolder*, QSet<QString>> m_addresses;
};
