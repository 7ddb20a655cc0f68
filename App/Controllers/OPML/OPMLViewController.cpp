/*
 * Runs OPML imports through an OPMLImport and writes the account's folders and feeds out as an
 * OPML document. An import is held in m_import from its start until its completion, which clears
 * it, records the skipped outlines, tells the delegate and then calls the caller back. Callbacks
 * may outlive the controller, so they test a weak reference to m_alive before they touch it.
 * Export builds the whole document in memory and then writes it in one go.
 */
#include "OPMLViewController.h"

#include "Account.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedService.h"
#include "NetworkLog.h"
#include "OPMLImport.h"
#include "ProgressViewController.h"

#include <QSaveFile>
#include <QXmlStreamWriter>
#include <algorithm>

namespace {

const QString OutlineKey = QStringLiteral("outline");

// Source-list order: pos, then title.
void sortByPosAndTitle(QList<ManagedObject*>& objects) {
    // Feeds with equal pos and title keep the order they came in, so repeated exports of the same
    // list agree.
    std::stable_sort(objects.begin(), objects.end(), [](const ManagedObject* a, const ManagedObject* b) {
        const qint64 pa = a->valueForKey(QStringLiteral("pos")).toLongLong();
        const qint64 pb = b->valueForKey(QStringLiteral("pos")).toLongLong();
        if (pa != pb)
            return pa < pb;
        return a->valueForKey(QStringLiteral("title")).toString() <
               b->valueForKey(QStringLiteral("title")).toString();
    });
}

void writeFeedOutline(QXmlStreamWriter& writer, const ManagedObject* feed) {
    const QString title = feed->valueForKey(QStringLiteral("title")).toString();
    writer.writeEmptyElement(OutlineKey);
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("rss"));
    writer.writeAttribute(QStringLiteral("text"), title);
    writer.writeAttribute(QStringLiteral("title"), title);
    // The feed's address is stored under folder_id; that value becomes xmlUrl.
    writer.writeAttribute(QStringLiteral("xmlUrl"),
                          feed->valueForKey(QStringLiteral("folder_id")).toString());
}

// Null both without an account and when the account's service object is not a FeedService, so
// importOPMLFromURL needs one check for the two cases.
FeedService* feedServiceOf(Account* account) {
    return account ? dynamic_cast<FeedService*>(account->serviceObject()) : nullptr;
}

} // namespace

// m_alive is never read for its value: the controller holds the sole lasting reference, so a
// weak_ptr to it expires when the controller is destroyed.
OPMLViewController::OPMLViewController(Account* account)
    : m_account(account), m_alive(std::make_shared<bool>(true)) {}

OPMLViewController::~OPMLViewController() {
    cancelImport();
}

Error OPMLViewController::makeError(const QString& description, const QString& recoverySuggestion) {
    return Error::make(ErrorDomain, ErrorCode, description, recoverySuggestion);
}

void OPMLViewController::importOPMLFromURL(const QUrl& url, ImportCompletion completion) {
    if (!feedServiceOf(m_account)) {
        if (completion)
            completion(makeError(QStringLiteral("The required account not found"),
                                 QStringLiteral("The built-in RSS reader account not found hence not "
                                                "able to import OPML.")),
                       false);
        return;
    }
    // A second request is dropped with a warning and its completion is not called; callers can ask
    // isImporting first.
    if (m_import) {
        qWarning("An OPML import is already running");
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The import may report after this controller (and whoever shows its progress) is gone: at
    // quit, a commit that was already under way still ends normally.
    auto progress = [alive, handler = m_importProgress](int feeds) {
        if (alive.lock() && handler)
            handler(feeds);
    };
    m_import = std::make_shared<OPMLImport>(
        m_account, url, progress,
        [this, alive, delegate = m_appControllerDelegate, account = m_account,
         completion = std::move(completion)](const Error& error, bool cancelled, const QStringList& skipped) {
            if (alive.lock()) {
                // Cleared before the completion runs: isImporting is then false, and closing the
                // progress sheet cannot cancel an import that has ended.
                m_import.reset();
                m_skippedOutlines = skipped;
            }
            // Uses the captured delegate and account instead of members, so the delegate hears of
            // a committed import even after the controller is gone.
            if (!error && !cancelled)
                if (auto d = delegate.lock())
                    d->opmlImportDidFinishedToAccount(account);
            if (completion)
                completion(error, cancelled);
        });
    // m_import is set before the start, so isImporting already holds when the first report
    // arrives.
    m_import->start();
}

void OPMLViewController::cancelImport() {
    if (m_import)
        m_import->cancel();
}

QByteArray OPMLViewController::opmlData() const {
    QByteArray data;
    QXmlStreamWriter writer(&data);
    writer.setAutoFormatting(false);
    writer.writeStartDocument(QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("opml"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("head"));
    writer.writeTextElement(QStringLiteral("title"), QStringLiteral("Skimlark"));
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("body"));
    QList<ManagedObject*> children = m_account ? m_account->allFolders() : QList<ManagedObject*>();
    sortByPosAndTitle(children);
    for (ManagedObject* child : children) {
        // A folder becomes an outline with its feeds nested inside, and a feed outside folders
        // becomes an outline directly under body. Objects of other kinds are left out.
        if (entitykind::isExactly(child, EntityKind::FeedFolder)) {
            writer.writeStartElement(OutlineKey);
            writer.writeAttribute(QStringLiteral("text"),
                                  child->valueForKey(QStringLiteral("title")).toString());
            QList<ManagedObject*> feeds = child->toMany(QStringLiteral("feeds"));
            sortByPosAndTitle(feeds);
            for (ManagedObject* feed : feeds)
                writeFeedOutline(writer, feed);
            writer.writeEndElement();
        } else if (entitykind::isExactly(child, EntityKind::Feed)) {
            writeFeedOutline(writer, child);
        }
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return data;
}

bool OPMLViewController::exportOPMLToURL(const QUrl& url, Error* error) {
    if (!m_account) {
        setError(error, makeError(QStringLiteral("The required account not found")));
        return false;
    }
    QSaveFile file(url.toLocalFile());
    const QByteArray data = opmlData();
    // The tests run left to right, so an address that is not a local file is refused before
    // anything is opened. QSaveFile writes to a temporary file that replaces the target at commit;
    // a failure before that leaves the existing file as it was.
    if (!url.isLocalFile() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size() ||
        !file.commit()) {
        const QString reason = url.isLocalFile() ? file.errorString() : QStringLiteral("Not a file address");
        qInfo("Cannot export OPML to %s: %s", qPrintable(netlog::redactedURL(url)), qPrintable(reason));
        setError(error, makeError(QStringLiteral("Cannot export OPML"), reason));
        return false;
    }
    return true;
}
