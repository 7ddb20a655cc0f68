#include "OPMLViewController.h"

#include "Account.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedService.h"
#include "FetchRequest.h"
#include "ManagedObjectContext.h"
#include "NetworkLog.h"
#include "XMLDocumentEncoding.h"
#include "XMLReader.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cstring>
#include <libxml/entities.h>
#include <libxml/parser.h>

namespace {

const QString OutlineKey = QStringLiteral("outline");

Error opmlError(const QString& description, const QString& recoverySuggestion = QString()) {
    return Error::make(OPMLViewController::ErrorDomain, OPMLViewController::ErrorCode, description,
                       recoverySuggestion);
}

Error invalidFormatError() {
    return opmlError(QStringLiteral("Cannot import OPML"), QStringLiteral("Invalid file format"));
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

// Only web addresses are subscribed: the sync downloads whatever a feed's id names.
bool isFeedAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QString entryName(const QVariantMap& entry) {
    const QString title = entry.value(QStringLiteral("title")).toString();
    return title.isEmpty() ? entry.value(QStringLiteral("text")).toString() : title;
}

// Source-list order: pos, then title.
void sortByPosAndTitle(QList<ManagedObject*>& objects) {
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
    writer.writeAttribute(QStringLiteral("xmlUrl"),
                          feed->valueForKey(QStringLiteral("folder_id")).toString());
}

FeedService* feedServiceOf(Account* account) {
    return account ? dynamic_cast<FeedService*>(account->serviceObject()) : nullptr;
}

} // namespace

OPMLViewController::OPMLViewController(Account* account) : m_account(account) {}

bool OPMLViewController::importOPMLFromURL(const QUrl& url, Error* error) {
    if (!feedServiceOf(m_account)) {
        setError(error, opmlError(QStringLiteral("The required account not found"),
                                  QStringLiteral("The built-in RSS reader account not found hence not "
                                                 "able to import OPML.")));
        return false;
    }
    QFile file(url.toLocalFile());
    if (!url.isLocalFile() || !file.open(QIODevice::ReadOnly)) {
        qInfo("Cannot read OPML file %s: %s", qPrintable(netlog::redactedURL(url)),
              qPrintable(file.errorString()));
        setError(error, invalidFormatError());
        return false;
    }
    const QByteArray data = file.readAll();
    QString reason;
    if (!isWellFormed(data, &reason)) {
        qInfo("Cannot import OPML file %s: %s", qPrintable(netlog::redactedURL(url)), qPrintable(reason));
        setError(error, invalidFormatError());
        return false;
    }
    const QVariantMap opml = XMLReader::dictionaryForXMLData(data).value(QStringLiteral("opml")).toMap();
    if (!opml.contains(QStringLiteral("body"))) {
        qInfo("Cannot import OPML file %s: no opml body", qPrintable(netlog::redactedURL(url)));
        setError(error, invalidFormatError());
        return false;
    }
    importOutlines(opml.value(QStringLiteral("body")).toMap().value(OutlineKey), nullptr);
    if (auto delegate = m_appControllerDelegate.lock())
        delegate->opmlImportDidFinishedToAccount(m_account);
    return true;
}

void OPMLViewController::importOutlines(const QVariant& outlines, FeedFolder* folder) {
    FeedService* service = feedServiceOf(m_account);
    if (!service || !outlines.isValid())
        return;
    const QVariantList entries =
        outlines.typeId() == QMetaType::QVariantList ? outlines.toList() : QVariantList{outlines};
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const QVariantMap entry = entries[index].toMap();
        const QString name = entryName(entry);
        if (!entry.contains(QStringLiteral("type"))) {
            // A nested folder is stored under its joined title, so that is what a second import finds.
            const QString title = folder ? folder->title() + FeedFolder::PathSeparator + name : name;
            FeedFolder* target = nullptr;
            FetchRequest request(FeedFolder::EntityName);
            request.setIncludesSubentities(false);
            request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND title == %@"),
                                                  {kvc::wrap(m_account), title}));
            request.setFetchLimit(1);
            const QList<ManagedObject*> found =
                m_account->managedObjectContext()->executeFetchRequest(request);
            if (!found.isEmpty())
                target = dynamic_cast<FeedFolder*>(found.first());
            if (!target)
                target = m_account->addFeedFolderWithTitle(title, index, QStringLiteral("feed-folder"));
            if (entry.contains(OutlineKey))
                importOutlines(entry.value(OutlineKey), target);
            continue;
        }
        if (!entry.contains(QStringLiteral("xmlUrl")) ||
            entry.value(QStringLiteral("type")).toString() != u"rss")
            continue;
        const QString xmlUrl = entry.value(QStringLiteral("xmlUrl")).toString();
        if (!isFeedAddress(xmlUrl)) {
            qInfo("Invalid url for feed %s. Skipped!", qPrintable(name));
            continue;
        }
        // The feed's id is its address: a feed already in this place is not added again.
        if (service->findLocalFeed(xmlUrl, folder))
            continue;
        const QString htmlUrl = entry.value(QStringLiteral("htmlUrl")).toString();
        Feed* feed = service->insertLocalFeed(xmlUrl, folder);
        feed->setTitle(name);
        feed->setPos(index);
        feed->setFeed_link(htmlUrl.isEmpty() ? xmlUrl : htmlUrl);
    }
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
        setError(error, opmlError(QStringLiteral("The required account not found")));
        return false;
    }
    QSaveFile file(url.toLocalFile());
    const QByteArray data = opmlData();
    if (!url.isLocalFile() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size() ||
        !file.commit()) {
        const QString reason = url.isLocalFile() ? file.errorString() : QStringLiteral("Not a file address");
        qInfo("Cannot export OPML to %s: %s", qPrintable(netlog::redactedURL(url)), qPrintable(reason));
        setError(error, opmlError(QStringLiteral("Cannot export OPML"), reason));
        return false;
    }
    return true;
}
