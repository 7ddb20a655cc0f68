#include "OPMLImport.h"

#include "Account.h"
#include "Dispatch.h"
#include "ExpressionDescription.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedService.h"
#include "FetchRequest.h"
#include "ManagedObjectContext.h"
#include "NetworkLog.h"
#include "OPMLViewController.h"
#include "XMLDocumentEncoding.h"
#include "XMLReader.h"

#include <QFile>
#include <cstring>
#include <mutex>
#include <libxml/entities.h>
#include <libxml/parser.h>

namespace {

const QString OutlineKey = QStringLiteral("outline");
// Progress goes to the main thread once per this many feeds.
constexpr int ProgressStep = 100;

Error invalidFormatError() {
    return OPMLViewController::makeError(QStringLiteral("Cannot import OPML"),
                                         QStringLiteral("Invalid file format"));
}

// The reader recovers from broken markup as feeds need; an import takes only well-formed files, so
// libxml2 reads them once more without recovery (and, like the reader, without DTDs, external
// entities or the network).
struct WellFormedCheck {
    bool failed = false;
    QString reason;

    static xmlEntityPtr getEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
    static void error(void* ctx, xmlErrorPtr e) {
        auto* self = static_cast<WellFormedCheck*>(ctx);
        if (e->level == XML_ERR_WARNING || self->failed)
            return;
        self->failed = true;
        self->reason = QString::fromUtf8(e->message ? e->message : "").trimmed();
    }
};

bool isWellFormed(const QByteArray& data, QString* reason) {
    const QByteArray utf8 = xmlencoding::repairedUtf8(xmlencoding::utf8Document(data));
    WellFormedCheck check;
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof(sax));
    sax.initialized = XML_SAX2_MAGIC;
    sax.getEntity = WellFormedCheck::getEntity;
    sax.serror = WellFormedCheck::error;
    if (utf8.isEmpty() ||
        !XMLReader::runSAX(utf8, sax, &check, XML_PARSE_NONET | XML_PARSE_OLDSAX | XML_PARSE_IGNORE_ENC)) {
        *reason = QStringLiteral("Document is empty");
        return false;
    }
    *reason = check.reason;
    return !check.failed;
}

bool isLowerOrDigit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

// Most feed addresses are plain: "http://" or "https://", a host of lower-case labels whose last
// begins with a letter, maybe a port, then only characters an address may hold as they are. Such
// an address is a web address without QUrl parsing it (an import checks thousands); false sends
// any other to QUrl.
bool isPlainWebAddress(QStringView text) {
    qsizetype i = text.startsWith(u"https://") ? 8 : text.startsWith(u"http://") ? 7 : 0;
    if (i == 0)
        return false;
    const qsizetype host = i;
    for (qsizetype label = i;; label = ++i) {
        while (i < text.size() && (isLowerOrDigit(text[i].unicode()) || text[i] == u'-'))
            ++i;
        // No empty labels, none longer than 63, no hyphen at either end, and no "--" (as in the
        // ASCII form of a name in other scripts).
        if (i == label || i - label > 63 || text[label] == u'-' || text[i - 1] == u'-' ||
            text.sliced(label, i - label).contains(u"--"))
            return false;
        if (i < text.size() && text[i] == u'.')
            continue;
        if (text[label] < u'a' || i - host > 253)
            return false; // a number, as the last label of an IP address would be
        break;
    }
    if (i < text.size() && text[i] == u':') {
        const qsizetype digits = ++i;
        qint64 port = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - digits < 5)
            port = port * 10 + (text[i++].unicode() - u'0');
        if (i == digits || text[digits] == u'0' || port > 65535)
            return false;
    }
    if (i < text.size() && text[i] != u'/' && text[i] != u'?' && text[i] != u'#')
        return false;
    bool fragment = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'#') {
            if (std::exchange(fragment, true))
                return false;
            continue;
        }
        if (!isLowerOrDigit(c) && !(c >= u'A' && c <= u'Z') &&
            !QStringView(u"-._~!$&'()*+,;=:@/?").contains(QChar(c)))
            return false;
    }
    return true;
}

// Only web addresses are subscribed: the sync downloads whatever a feed's id names.
bool isFeedAddress(const QString& text) {
    if (isPlainWebAddress(text))
        return true;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// Work started on the global queue that the thread waiting for it runs itself when no worker has
// begun it yet, so the wait never depends on a free worker.
template <class T> class Shared {
public:
    explicit Shared(std::function<T()> work) : m_state(std::make_shared<State>()) {
        m_state->work = std::move(work);
        DispatchQueue::global().async([state = m_state] { state->run(); });
    }
    T take() {
        m_state->run();
        return std::move(m_state->result);
    }

private:
    struct State {
        std::once_flag once;
        std::function<T()> work;
        T result;
        void run() {
            std::call_once(once, [this] {
                result = work();
                work = nullptr;
            });
        }
    };
    std::shared_ptr<State> m_state;
};

QString entryName(const QVariantMap& entry) {
    const QString title = entry.value(QStringLiteral("title")).toString();
    return title.isEmpty() ? entry.value(QStringLiteral("text")).toString() : title;
}

} // namespace

OPMLImport::OPMLImport(Account* account, const QUrl& url, Progress progress, Completion completion)
    : m_url(url), m_accountID(account->objectID()), m_parent(account->managedObjectContext()),
      m_progress(std::move(progress)), m_completion(std::move(completion)) {}

OPMLImport::~OPMLImport() = default;

void OPMLImport::start() {
    m_context = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    m_context->setParentContext(m_parent);
    m_context->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyObjectTrump);
    m_context->setName(QStringLiteral("OPMLImport"));
    m_context->perform([self = shared_from_this()] { self->run(); });
}

bool OPMLImport::readFile(QByteArray* data, Error* error) const {
    QFile file(m_url.toLocalFile());
    if (!m_url.isLocalFile() || !file.open(QIODevice::ReadOnly)) {
        qInfo("Cannot read OPML file %s: %s", qPrintable(netlog::redactedURL(m_url)),
              qPrintable(file.errorString()));
        *error = invalidFormatError();
        return false;
    }
    // Read one byte past the limit: a size the file system does not know is caught too.
    *data = file.size() > MaximumFileSize ? QByteArray() : file.read(MaximumFileSize + 1);
    if (file.size() > MaximumFileSize || data->size() > MaximumFileSize) {
        qInfo("Cannot import OPML file %s: larger than %lld bytes", qPrintable(netlog::redactedURL(m_url)),
              MaximumFileSize);
        *error = OPMLViewController::makeError(
            QStringLiteral("Cannot import OPML"),
            QStringLiteral("The file is larger than %1 MB.").arg(MaximumFileSize / (1024 * 1024)));
        return false;
    }
    return true;
}

bool OPMLImport::outlinesOf(const WellFormedness& check, const QVariantMap& document, QVariant* outlines,
                            Error* error) const {
    if (!check.first) {
        qInfo("Cannot import OPML file %s: %s", qPrintable(netlog::redactedURL(m_url)),
              qPrintable(check.second));
        *error = invalidFormatError();
        return false;
    }
    const QVariantMap opml = document.value(QStringLiteral("opml")).toMap();
    if (!opml.contains(QStringLiteral("body"))) {
        qInfo("Cannot import OPML file %s: no opml body", qPrintable(netlog::redactedURL(m_url)));
        *error = invalidFormatError();
        return false;
    }
    *outlines = opml.value(QStringLiteral("body")).toMap().value(OutlineKey);
    return true;
}

void OPMLImport::run() {
    QByteArray data;
    Error error;
    if (m_cancelled)
        return report({}, true);
    if (!readFile(&data, &error))
        return report(error, false);
    // The two readings of the file go on other threads while what the account holds is read
    // here (mostly by its context, on the main thread); the longer one starts first, and the
    // shorter one is waited for first, so this thread runs it if no worker has come to it.
    Shared<QVariantMap> document([data] { return XMLReader::dictionaryForXMLData(data); });
    Shared<WellFormedness> check([data] {
        WellFormedness result;
        result.first = isWellFormed(data, &result.second);
        return result;
    });
    Error accountError;
    m_account = dynamic_cast<Account*>(m_context->existingObjectWithID(m_accountID, &accountError));
    if (m_account)
        indexExisting();
    const WellFormedness wellFormed = check.take();
    QVariant outlines;
    if (!outlinesOf(wellFormed, document.take(), &outlines, &error))
        return report(error, false);
    if (!m_account)
        return report(accountError ? accountError : invalidFormatError(), false);
    importOutlines(outlines, nullptr);
    // Decided on the main thread, where Cancel is pressed: from here on the import goes in whole.
    bool cancelled = false;
    DispatchQueue::main().sync([&] {
        cancelled = m_cancelled;
        m_committing = true;
    });
    if (cancelled)
        return report({}, true);
    if (!m_context->save(&error)) {
        qWarning("Saving the imported subscriptions failed: %s", qPrintable(error.debugDescription()));
        return report(error, false);
    }
    report({}, false);
}

void OPMLImport::indexExisting() {
    // The folders come with the ids of their feeds; of the feeds themselves only the addresses are
    // read, as plain values: made into objects here, thousands of feeds took longer than the rest.
    FetchRequest folders(FeedFolder::EntityName);
    folders.setIncludesSubentities(false);
    folders.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(m_account)}));
    folders.setRelationshipKeyPathsForPrefetching({QStringLiteral("feeds")});
    const QList<ManagedObject*> found = m_context->executeFetchRequest(folders);
    for (ManagedObject* o : found)
        if (auto* folder = dynamic_cast<FeedFolder*>(o))
            m_folders.insert(folder->title(), folder);

    // Asked of the account's context: this child is new and holds nothing of its own yet.
    const QString idKey = QStringLiteral("id");
    const QString addressKey = QStringLiteral("folder_id");
    QHash<ManagedObjectID, QString> addresses;
    m_parent->performAndWait([&] {
        FetchRequest feeds(Feed::EntityName);
        feeds.setIncludesSubentities(false);
        feeds.setPredicate(Predicate::parse(QStringLiteral("account == %@"),
                                            {kvc::wrap(m_parent->objectWithID(m_accountID))}));
        feeds.setPropertiesToFetch(
            {ExpressionDescription{idKey, Expression::evaluatedObject(), 0}, addressKey});
        const QList<QVariantMap> rows = m_parent->executeFetchRequestForDictionaries(feeds);
        addresses.reserve(rows.size());
        for (const QVariantMap& row : rows)
            addresses.insert(row.value(idKey).value<ManagedObjectID>(), row.value(addressKey).toString());
    });
    QSet<ManagedObjectID> filed;
    for (ManagedObject* o : found) {
        auto* folder = dynamic_cast<FeedFolder*>(o);
        if (!folder)
            continue;
        QSet<QString>& present = m_addresses[folder];
        for (const ManagedObjectID& id : folder->toManyIDs(QStringLiteral("feeds")))
            if (const auto it = addresses.constFind(id); it != addresses.cend()) {
                present.insert(*it);
                filed.insert(id);
            }
    }
    QSet<QString>& unfiled = m_addresses[nullptr];
    for (auto it = addresses.cbegin(); it != addresses.cend(); ++it)
        if (!filed.contains(it.key()))
            unfiled.insert(*it);
}

FeedFolder* OPMLImport::folderForTitle(const QString& title, qint64 pos) {
    FeedFolder*& folder = m_folders[title];
    if (!folder)
        folder = m_account->addFeedFolderWithTitle(title, pos, QStringLiteral("feed-folder"));
    return folder;
}

void OPMLImport::importOutlines(const QVariant& outlines, FeedFolder* folder) {
    if (!outlines.isValid())
        return;
    const QVariantList entries =
        outlines.typeId() == QMetaType::QVariantList ? outlines.toList() : QVariantList{outlines};
    for (qsizetype index = 0; index < entries.size() && !m_cancelled; ++index) {
        const QVariantMap entry = entries[index].toMap();
        const QString name = entryName(entry);
        const auto typed = entry.constFind(QStringLiteral("type"));
        const QString type = typed == entry.cend() ? QString() : typed->toString();
        const auto address = entry.constFind(QStringLiteral("xmlUrl"));
        // Readers that write a folder's type ("folder") are read as those that write none: an
        // outline without a feed address that holds outlines is a folder whatever its type.
        const bool isFolder =
            address == entry.cend() && (typed == entry.cend() || entry.contains(OutlineKey) ||
                                        type.compare(u"folder", Qt::CaseInsensitive) == 0);
        if (isFolder) {
            // A nested folder is stored under its joined title, so that is what a second import finds.
            FeedFolder* target =
                folderForTitle(folder ? folder->title() + FeedFolder::PathSeparator + name : name, index);
            if (entry.contains(OutlineKey))
                importOutlines(entry.value(OutlineKey), target);
            continue;
        }
        if (address == entry.cend()) {
            skip(name, QStringLiteral("no feed address"));
            continue;
        }
        // Many writers leave a feed's type off or write "atom".
        if (!type.isEmpty() && type.compare(u"rss", Qt::CaseInsensitive) != 0 &&
            type.compare(u"atom", Qt::CaseInsensitive) != 0) {
            skip(name, QStringLiteral("type \u201C%1\u201D").arg(type));
            continue;
        }
        const QString xmlUrl = address->toString();
        if (!isFeedAddress(xmlUrl)) {
            qInfo("Invalid url for feed %s. Skipped!", qPrintable(name));
            skip(name, QStringLiteral("not a web address"));
            continue;
        }
        // The feed's id is its address: a feed already in this place is not added again.
        QSet<QString>& present = m_addresses[folder];
        if (present.contains(xmlUrl))
            continue;
        present.insert(xmlUrl);
        const QString htmlUrl = entry.value(QStringLiteral("htmlUrl")).toString();
        Feed* feed = FeedService::insertLocalFeed(m_account, xmlUrl, folder);
        feed->setTitle(name);
        feed->setPos(index);
        feed->setFeed_link(htmlUrl.isEmpty() ? xmlUrl : htmlUrl);
        if (++m_added % ProgressStep == 0 && m_progress)
            DispatchQueue::main().async([self = shared_from_this(), added = m_added] {
                if (!self->m_cancelled)
                    self->m_progress(added);
            });
    }
}

void OPMLImport::skip(const QString& name, const QString& reason) {
    m_skipped.append(QStringLiteral("\u201C%1\u201D (%2)")
                         .arg(name.isEmpty() ? QStringLiteral("Untitled") : name, reason));
}

void OPMLImport::report(const Error& error, bool cancelled) {
    DispatchQueue::main().async([self = shared_from_this(), error, cancelled] {
        // The child and what it holds go before anyone hears of the end.
        self->m_context.reset();
        self->m_account = nullptr;
        self->m_folders.clear();
        self->m_addresses.clear();
        if (!cancelled && !error && self->m_progress)
            self->m_progress(self->m_added);
        if (self->m_completion)
            self->m_completion(error, cancelled, error || cancelled ? QStringList() : self->m_skipped);
    });
}
