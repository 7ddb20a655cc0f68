#include "BookmarksPanelViewController.h"

#include "Account.h"
#include "ArticleListLoad.h"
#include "BatchRequest.h"
#include "Bookmark.h"
#include "BookmarkCellLayout.h"
#include "BookmarksPanelViewControllerPrivate.h"
#include "Clock.h"
#include "Content.h"
#include "ContextNotification.h"
#include "DateUtilities.h"
#include "Dispatch.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FreedMemory.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "QVAccountPreferences.h"
#include "SmartFolder.h"
#include "UserDefaults.h"

#include <QMutex>
#include <QPointer>
#include <algorithm>
#include <cstring>

// Reads the rows of the objects (or ids) that are not loaded yet with one fetch: one read per
// article is what made large lists slow.
void fetchRows(ManagedObjectContext* context, const QVariantList& objects, const QString& entity) {
    if (objects.isEmpty() || !context)
        return;
    FetchRequest request(entity);
    request.setPredicate(Predicate::parse(QStringLiteral("self IN %@"), {QVariant(objects)}));
    Error error;
    context->executeFetchRequest(request, &error);
    if (error)
        qWarning("article list: %s", qPrintable(error.debugDescription()));
}

namespace {

const QString NoneSection = QStringLiteral("None");

// Reads the rows of a to-many's objects that are not loaded yet, with one fetch. Ids not registered
// yet are read before their objects are made, so none is first made as an empty fault.
void loadRelated(ManagedObject* source, const QString& key, const QSet<ManagedObjectID>& leaving = {}) {
    ManagedObjectContext* context = source->managedObjectContext();
    QVariantList unloaded;
    for (const ManagedObjectID& id : source->toManyIDs(key)) {
        if (leaving.contains(id))
            continue;
        const ManagedObject* o = context->objectRegisteredForID(id);
        if (!o)
            unloaded.append(QVariant::fromValue(id));
        else if (o->isFault())
            unloaded.append(kvc::wrap(const_cast<ManagedObject*>(o)));
    }
    fetchRows(context, unloaded);
}

// The source's articles, their attributes loaded: a feed's stories, a smart folder's matches (its
// members and the selected items it keeps in view), else its bookmarks. Those `leaving` are left
// out, their rows not read.
QList<Bookmark*> bookmarksOfSource(ManagedObject* source, const QSet<ManagedObjectID>& leaving = {}) {
    QList<Bookmark*> out;
    if (entitykind::isExactly(source, EntityKind::SmartFolder)) {
        // The items in view are kept by the folder: reading its stored members again after every
        // sync batch would read tens of thousands of ids each time.
        ManagedObjectContext* context = source->managedObjectContext();
        for (const ManagedObjectID& id : static_cast<SmartFolder*>(source)->visibleBookmarkIDs())
            if (!leaving.contains(id))
                if (auto* b = dynamic_cast<Bookmark*>(context->objectWithID(id)))
                    out.append(b);
    } else {
        const QString key =
            dynamic_cast<Feed*>(source) ? QStringLiteral("stories") : QStringLiteral("bookmarks");
        loadRelated(source, key, leaving);
        for (ManagedObject* o : source->toMany(key))
            if (auto* b = dynamic_cast<Bookmark*>(o); b && !leaving.contains(b->objectID()))
                out.append(b);
    }
    QVariantList faults;
    for (Bookmark* b : out)
        if (b->isFault())
            faults.append(kvc::wrap(b));
    fetchRows(source->managedObjectContext(), faults);
    return out;
}

Account* accountOf(ManagedObject* source) {
    return source ? dynamic_cast<Account*>(kvc::object(source->valueForKey(QStringLiteral("account"))))
                  : nullptr;
}

// Nil dates order first, as the platform's comparison does.
int compareDates(const QDateTime& a, const QDateTime& b) {
    if (a.isValid() != b.isValid())
        return a.isValid() ? 1 : -1;
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Group values: objects by identity, dates and texts by value.
bool sameValue(const QVariant& a, const QVariant& b) {
    if (kvc::isObject(a) || kvc::isObject(b))
        return kvc::isObject(a) && kvc::isObject(b) && kvc::object(a) == kvc::object(b);
    return a == b;
}

} // namespace

BookmarksPanelViewController::BookmarksPanelViewController(ManagedObjectContext* context, QObject* parent)
    : QAbstractItemModel(parent), m_managedObjectContext(context) {
    m_rowHeight =
        int(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("BookmarkListHeight")));
    setupFontSize();
    setupActions();
}

void BookmarksPanelViewController::setSelectedFolder(ManagedObject* folder) {
    if (folder == m_selectedFolder) {
        refreshSections(true);
        return;
    }
    // The articles a large source listed are objects of the context: kept, a million of them held
    // a gigabyte after the source was left.
    QList<ManagedObjectID> left;
    if (s_loadFromArticles > 0 && qsizetype(m_listed.size()) >= s_loadFromArticles) {
        left.reserve(qsizetype(m_listed.size()));
        for (const auto& listed : m_listed)
            left.append(listed.first->objectID());
    }
    m_selectedFolder = folder;
    m_sourceGoing = nullptr;
    setSelectedObjects({});
    // Freshly built rows need no incremental pass, only the redraw it would end with.
    prepareTableSections();
    updateTableCells();
    if (!left.isEmpty())
        letGoOfArticles(std::make_shared<QList<ManagedObjectID>>(std::move(left)));
}

namespace {
// Objects let go a turn of the window's queue: deleting ten thousand takes a few ms.
constexpr qsizetype LetGoPerTurn = 10000;
} // namespace

void BookmarksPanelViewController::letGoOfArticles(const std::shared_ptr<QList<ManagedObjectID>>& ids) {
    ManagedObjectContext* context = m_managedObjectContext;
    if (!context)
        return;
    const qsizetype from = std::max<qsizetype>(0, ids->size() - LetGoPerTurn);
    QList<ManagedObjectID> slice;
    slice.reserve(ids->size() - from);
    for (qsizetype i = from; i < ids->size(); ++i) {
        // What this list shows again, or shows or keeps selected, stays; so does what another
        // part of the window watches or changed (the context keeps those itself).
        auto* b = dynamic_cast<Bookmark*>(context->objectRegisteredForID(ids->at(i)));
        if (b && !m_listed.contains(b) && !b->isSelected() && b != m_shownBookmark &&
            !m_changedBookmarks.contains(b) && !m_selectedObjects.contains(b) && !m_announcedSelection.contains(b))
            slice.append(ids->at(i));
    }
    ids->resize(from);
    context->forgetSavedObjects(slice);
    if (!ids->isEmpty()) {
        DispatchQueue::main().async([self = QPointer<BookmarksPanelViewController>(this), ids] {
            if (self)
                self->letGoOfArticles(ids);
        });
        return;
    }
    // The C library would keep the freed pages resident.
    releaseFreedMemory();
}

BookmarksPanelViewController::SourceRules BookmarksPanelViewController::sourceRules() const {
    SourceRules rules;
    if (!m_selectedFolder)
        return rules;
    const QString folderId = m_selectedFolder->valueForKey(QStringLiteral("folder_id")).toString();
    const bool isSmartFolder = entitykind::isExactly(m_selectedFolder, EntityKind::SmartFolder);
    rules.isStream = folderId == QLatin1String("smart-stream") && !isSmartFolder;
    rules.unreadOnly =
        UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("DisplayUnreadItemsOnly")) &&
        !isSmartFolder && folderId != QLatin1String("archive");
    return rules;
}

bool BookmarksPanelViewController::SourceRules::keeps(Bookmark* b) const {
    return !unreadOnly || !b->is_archived() || b->isSelected();
}

QSet<Bookmark*> BookmarksPanelViewController::bookmarksOfSelectedFolder(const QSet<ManagedObjectID>& leaving) {
    QSet<Bookmark*> items;
    if (!m_selectedFolder)
        return items;
    const SourceRules rules = sourceRules();
    const QList<Bookmark*> own = bookmarksOfSource(m_selectedFolder, leaving);
    items.reserve(own.size());
    for (Bookmark* b : own)
        if (rules.keeps(b))
            items.insert(b);
    if (rules.isStream)
        for (Bookmark* b : m_selectedObjects)
            items.insert(b);

    if (m_isFilteredBySearch) {
        if (const PredicatePtr predicate = searchPredicate())
            keepSearchMatches(items, predicate);
    }
    return items;
}

void BookmarksPanelViewController::keepSearchMatches(QSet<Bookmark*>& items, const PredicatePtr& predicate) const {
    // The store matches the stored articles where their texts lie: read in and matched here, every
    // body of a large folder was loaded first and the window waited half a minute. An article (or
    // body) with changes not saved yet is matched here, as the list shows it.
    QSet<Bookmark*> here;
    QVariantList stored;
    stored.reserve(items.size());
    for (Bookmark* b : std::as_const(items)) {
        ManagedObjectContext* context = b->managedObjectContext();
        const ManagedObjectID body = b->toOneObjectID(QStringLiteral("content"));
        const ManagedObject* o = body.isNull() || !context ? nullptr : context->objectRegisteredForID(body);
        if (b->hasChanges() || (o && o->hasChanges()))
            here.insert(b);
        else
            stored.append(QVariant::fromValue(b->objectID()));
    }
    QSet<ManagedObjectID> matching;
    Error error;
    if (!stored.isEmpty()) {
        FetchRequest request(Bookmark::EntityName);
        request.setPredicate(Predicate::compound(
            Predicate::Type::And, {Predicate::parse(QStringLiteral("SELF IN %@"), {QVariant(stored)}), predicate}));
        const bool read = m_managedObjectContext->readStoredRows(
            [&](BatchReader& reader) {
                for (const QVariantMap& row : reader.fetch(request, {}, &error))
                    matching.insert(row.value(QStringLiteral("objectID")).value<ManagedObjectID>());
                return !error;
            },
            &error);
        if (!read || error) {
            // A search the store cannot run is matched here, as every one was.
            here = items;
            matching.clear();
        }
    }
    loadSearchedBodies(here);
    for (auto it = items.begin(); it != items.end();)
        it = matching.contains((*it)->objectID()) || (here.contains(*it) && predicate->evaluate(*it))
                 ? std::next(it)
                 : items.erase(it);
}

void BookmarksPanelViewController::loadSearchedBodies(const QSet<Bookmark*>& bookmarks) const {
    // A search of the previews reads every body: those not loaded yet, a batch a read, not one each.
    if (m_searchIndex != 0 && m_searchIndex != 2)
        return;
    constexpr qsizetype Batch = 2000;
    QVariantList bodies;
    ManagedObjectContext* context = nullptr;
    for (Bookmark* b : bookmarks) {
        context = b->managedObjectContext();
        const ManagedObjectID body = b->toOneObjectID(QStringLiteral("content"));
        const ManagedObject* o = body.isNull() || !context ? nullptr : context->objectRegisteredForID(body);
        if (!body.isNull() && context && (!o || o->isFault()))
            bodies.append(QVariant::fromValue(body));
        if (bodies.size() == Batch) {
            fetchRows(context, bodies, Content::EntityName);
            bodies.clear();
        }
    }
    fetchRows(context, bodies, Content::EntityName);
}

QSet<ManagedObjectID> BookmarksPanelViewController::ownAmong(const QSet<ManagedObjectID>& ids) const {
    ManagedObject* source = m_selectedFolder;
    if (!source || ids.isEmpty())
        return {};
    auto* smart = entitykind::isExactly(source, EntityKind::SmartFolder) ? static_cast<SmartFolder*>(source)
                                                                          : nullptr;
    const QString key = dynamic_cast<Feed*>(source) ? QStringLiteral("stories") : QStringLiteral("bookmarks");
    QString entityName;
    const PredicatePtr members = membersOf(source, &entityName);
    // A source of many articles does not hold them: asked of them, a million ids were read and made
    // a set at every pass of a refresh. Those of the ids are asked of the store instead.
    if (members && !source->isToManyLoaded(key) && !source->isInserted() && !source->hasChanges()) {
        QVariantList list;
        list.reserve(ids.size());
        for (const ManagedObjectID& id : ids)
            list.append(QVariant::fromValue(id));
        FetchRequest request(entityName);
        request.setIncludesSubentities(true);
        request.setPredicate(Predicate::compound(
            Predicate::Type::And, {Predicate::parse(QStringLiteral("self IN %@"), {QVariant(list)}), members}));
        Error error;
        const QList<ManagedObjectID> found =
            source->managedObjectContext()->executeFetchRequestForObjectIDs(request, &error);
        if (!error) {
            QSet<ManagedObjectID> own(found.cbegin(), found.cend());
            if (smart)
                for (const ManagedObjectID& id : smart->keptInViewIDs())
                    if (ids.contains(id))
                        own.insert(id);
            return own;
        }
        qWarning("article list: %s", qPrintable(error.debugDescription()));
    }
    // Looked up one by one: a smart folder's members joined to those it keeps in view were a
    // million ids copied whenever its membership had changed.
    const QSet<ManagedObjectID> held = source->toManyIDs(key);
    const QSet<ManagedObjectID> kept = smart ? smart->keptInViewIDs() : QSet<ManagedObjectID>();
    QSet<ManagedObjectID> own;
    for (const ManagedObjectID& id : ids)
        if (held.contains(id) || kept.contains(id))
            own.insert(id);
    return own;
}

PredicatePtr BookmarksPanelViewController::searchPredicate() {
    const QString text = m_searchText.trimmed();
    if (text.isEmpty())
        return nullptr;
    QString format;
    switch (m_searchIndex) {
    case 1:
        format = QStringLiteral("title contains[cd] %@");
        break;
    case 2:
        format = QStringLiteral("content.preview_text contains[cd] %@");
        break;
    case 3:
        format = QStringLiteral("url contains[cd] %@");
        break;
    case 4:
        format = QStringLiteral("tags contains[cd] %@");
        break;
    default:
        format = QStringLiteral("(title contains[cd] %@) OR (content.preview_text contains[cd] %@) OR "
                                "(url contains[cd] %@) OR (tags contains[cd] %@)");
    }
    QVariantList arguments;
    for (int i = int(format.count(QStringLiteral("%@"))); i > 0; --i)
        arguments.append(text);
    m_isFilteredBySearch = true;
    return Predicate::parse(format, arguments);
}

bool BookmarksPanelViewController::isBookmarksFiltered() const {
    return !m_searchText.trimmed().isEmpty();
}

void BookmarksPanelViewController::doSearch() {
    refreshSections();
    emit searchKeywordDidChange(m_searchText.trimmed());
}

void BookmarksPanelViewController::switchSearchField(int tag) {
    m_searchIndex = tag;
    doSearch();
}

int BookmarksPanelViewController::groupByIndexForSmartFolderGroupIndex(qint64 groupIndex) {
    return groupIndex == 1 ? 0 : (groupIndex == 2 ? 1 : 2);
}

int BookmarksPanelViewController::sortIndexForSmartFolderSortIndex(qint64 sortIndex) {
    return sortIndex == 2 ? 1 : (sortIndex == 3 ? 2 : 0);
}

// The account's settings, or for the smart-folders account the selected smart folder's own.
int BookmarksPanelViewController::orderIndex(const QString& key, int (*smartFolderMapping)(qint64),
                                             int fallback) const {
    Account* account = accountOf(m_selectedFolder);
    if (!account)
        return fallback;
    if (account->serviceType() != 0)
        return int(account->preferences()->valueForKey(key).toLongLong());
    auto* smart = dynamic_cast<SmartFolder*>(m_selectedFolder);
    return smartFolderMapping(smart ? smart->valueForKey(key).toLongLong() : 0);
}

int BookmarksPanelViewController::groupByIndex() const {
    return orderIndex(QStringLiteral("groupIndex"), &groupByIndexForSmartFolderGroupIndex, 2);
}

int BookmarksPanelViewController::sortIndex() const {
    return orderIndex(QStringLiteral("sortIndex"), &sortIndexForSmartFolderSortIndex, 0);
}

QString BookmarksPanelViewController::keyForGrouping(int groupByIndex) {
    if (groupByIndex == 1)
        return QStringLiteral("sectionIdentifier");
    if (groupByIndex == 2)
        return QStringLiteral("sectionDate");
    return QString();
}

QVariant BookmarksPanelViewController::groupValue(Bookmark* bookmark) const {
    const QString key = keyForGrouping(m_shownGroupByIndex);
    if (key.isEmpty())
        return NoneSection;
    if (m_shownGroupByIndex == 2)
        return sectionDate(bookmark->date_added());
    const QVariant value = bookmark->valueForKey(key);
    if (kvc::isObject(value))
        return kvc::object(value) ? value : QVariant();
    if (value.metaType() == QMetaType::fromType<QDateTime>() && value.toDateTime().isValid())
        return value;
    return QVariant();
}

// The bucket is dates::dateForRelativeDate against one reading of the clock per update, so every
// article of an update is placed alike. Working it out takes dozens of local-time conversions, but
// a later date never lands in an earlier bucket: a date between two known dates of one bucket is in
// it too, and over many articles only the dates near a bucket's edge are worked out.
void BookmarksPanelViewController::startSectionDates() {
    m_sectionDatesNow = Clock::now();
    m_sectionDates.clear();
}

QDateTime BookmarksPanelViewController::sectionDate(const QDateTime& added) const {
    const QDateTime date = added.isValid() ? added : m_sectionDatesNow;
    // Kept in UTC (the same instants): comparing and hashing them then needs no local-time lookup.
    if (date > m_sectionDatesNow)
        return dates::dateForRelativeDate(date, m_sectionDatesNow).toUTC();
    const qint64 at = date.toMSecsSinceEpoch();
    const auto above = m_sectionDates.lower_bound(at);
    if (above != m_sectionDates.end()) {
        if (above->first == at)
            return above->second;
        if (above != m_sectionDates.begin() && std::prev(above)->second == above->second)
            return above->second;
    }
    const QDateTime section = dates::dateForRelativeDate(date, m_sectionDatesNow).toUTC();
    m_sectionDates.emplace_hint(above, at, section);
    // The bucket's own date is in it too (checked once a bucket): with both known, every date
    // between them is, and a list in date order works out a bucket or two, not each of its rows.
    const qint64 start = section.toMSecsSinceEpoch();
    if (section <= m_sectionDatesNow && !m_sectionDates.contains(start) &&
        dates::dateForRelativeDate(section, m_sectionDatesNow).toUTC() == section)
        m_sectionDates.emplace(start, section);
    return section;
}

// Sections are looked up by value: objects by identity, dates by instant, texts by text.
BookmarksPanelViewController::SectionValueKey
BookmarksPanelViewController::sectionValueKey(const QVariant& value) {
    if (kvc::isObject(value))
        return {qint64(quintptr(kvc::object(value))), QStringLiteral("o")};
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return {value.toDateTime().toMSecsSinceEpoch(), QStringLiteral("d")};
    return {0, value.toString()};
}

BookmarkSection* BookmarksPanelViewController::addSection(const QVariant& representedObject) {
    m_sections.push_back(std::make_unique<BookmarkSection>(representedObject));
    BookmarkSection* section = m_sections.back().get();
    m_sectionKeys.insert(section, sectionKey(section));
    m_sectionsByValue.insert(sectionValueKey(representedObject), section);
    return section;
}

BookmarkSection* BookmarksPanelViewController::sectionForValue(const QVariant& value) const {
    BookmarkSection* section = m_sectionsByValue.value(sectionValueKey(value));
    return section && sameValue(section->representedObject(), value) ? section : nullptr;
}

void BookmarksPanelViewController::placeInSection(Bookmark* bookmark, const QVariant& value) {
    BookmarkSection* section = sectionForValue(value);
    if (!section)
        section = addSection(value);
    section->addContentsObject(bookmark);
    ListedArticle& listed = m_listed[bookmark];
    listed.title = bookmark->title();
    listed.date = bookmark->date_added();
    listed.section = section;
    // Nil dates order first, as the platform's comparison does.
    listed.dateMs = listed.date.isValid() ? listed.date.toMSecsSinceEpoch() : 0;
    listed.rowId = bookmark->objectID().rowId();
}

BookmarksPanelViewController::SectionKey
BookmarksPanelViewController::sectionKey(const BookmarkSection* section) const {
    SectionKey key;
    if (m_shownGroupByIndex != 1)
        return key;
    KeyValueCoding* object = kvc::object(section->representedObject());
    if (!object)
        return key;
    key.accountPos = object->valueForKey(QStringLiteral("accountPos")).toLongLong();
    key.folderPos = object->valueForKey(QStringLiteral("folderPos")).toLongLong();
    key.feedPos = object->valueForKey(QStringLiteral("feedPos")).toLongLong();
    key.title = section->title();
    return key;
}

struct BookmarksPanelViewController::Rows {
    std::unordered_map<Bookmark*, ListedArticle> listed;
    std::vector<std::unique_ptr<BookmarkSection>> sections;
    QList<Row> contents;
    std::vector<QByteArray> previews;
};

BookmarksPanelViewController::Rows* BookmarksPanelViewController::takeRows() {
    auto* rows = new Rows;
    rows->listed.swap(m_listed);
    rows->sections.swap(m_sections);
    rows->contents.swap(m_tableContents);
    rows->previews.swap(m_previews);
    return rows;
}

void BookmarksPanelViewController::prepareTableSections() {
    beginResetModel();
    stopLoad();
    m_changedBookmarks.clear();
    m_notedByLoad = 0;
    m_changedIDs.clear();
    m_readAgain = false;
    forgetUnreadListed();
    // The rows are let go on a worker unless they are few: freeing even ten thousand here held the
    // window for tens of ms at the first key of a search, their memory gone cold meanwhile.
    if (m_listed.size() > 500) {
        // Owned by the block alone, so it is freed there whichever side ends first.
        DispatchQueue::global().async([old = takeRows()] { delete old; });
    }
    m_sections.clear();
    m_sectionKeys.clear();
    m_listed.clear();
    m_previews.clear();
    m_previewsUnused = 0;
    m_tableContents.clear();
    m_sectionsByValue.clear();
    startSectionDates();
    m_shownGroupByIndex = groupByIndex();
    m_shownSortIndex = sortIndex();
    const bool loading = m_selectedFolder && startLoad();
    if (m_selectedFolder && !loading)
        placeAllBookmarks();
    else if (m_selectedFolder && m_shownGroupByIndex != 1 && m_shownGroupByIndex != 2)
        addSection(NoneSection);
    // Unread only: read articles kept in view (a read mark or a multiple selection flagged them) stay
    // listed through a reload, which the store answers knowing only that they are read. The flag
    // lives on objects of this context alone.
    if (loading && sourceRules().unreadOnly)
        for (ManagedObject* o : m_selectedFolder->managedObjectContext()->registeredObjects())
            if (auto* b = dynamic_cast<Bookmark*>(o); b && b->isSelected())
                m_changedBookmarks.insert(b);
    // So do the selected articles a shown smart folder keeps in view after they stopped matching
    // it: the store no longer counts them among its members.
    if (loading && entitykind::isExactly(m_selectedFolder, EntityKind::SmartFolder)) {
        ManagedObjectContext* context = m_selectedFolder->managedObjectContext();
        for (const ManagedObjectID& id : static_cast<SmartFolder*>(m_selectedFolder)->keptInViewIDs())
            if (auto* b = dynamic_cast<Bookmark*>(context->objectRegisteredForID(id)))
                m_changedBookmarks.insert(b);
    }
    // What the load noted of this context is no store change: it is placed once the load has ended,
    // never weighed for a read again, which would only note it again.
    m_notedByLoad = m_changedBookmarks.size();
    m_tableContents = prepareFlatContents();
    endResetModel();
}

void BookmarksPanelViewController::placeAllBookmarks() {
    const QSet<Bookmark*> items = bookmarksOfSelectedFolder();
    if (m_shownGroupByIndex != 1 && m_shownGroupByIndex != 2)
        addSection(NoneSection);
    for (Bookmark* b : items) {
        const QVariant value = groupValue(b);
        if (value.isValid())
            placeInSection(b, value);
    }
}

void BookmarksPanelViewController::prepareFlatTableContents() {
    beginResetModel();
    m_tableContents = prepareFlatContents();
    endResetModel();
}

BookmarksPanelViewController::SortKey BookmarksPanelViewController::sortKey(Bookmark* bookmark) const {
    return sortKey(m_listed.find(bookmark)->second, bookmark);
}

BookmarksPanelViewController::SortKey BookmarksPanelViewController::sortKey(const ListedArticle& listed,
                                                                            Bookmark* bookmark) {
    return {listed.date.isValid(), listed.dateMs, &listed.title, listed.rowId, bookmark};
}

bool BookmarksPanelViewController::lessBookmark(const SortKey& a, const SortKey& b) const {
    if (m_shownSortIndex != 2 && (a.hasDate != b.hasDate || a.date != b.date)) {
        const bool earlier = a.hasDate != b.hasDate ? !a.hasDate : a.date < b.date;
        return m_shownSortIndex == 1 ? earlier : !earlier;
    }
    const int t = m_collation.compare(*a.title, *b.title);
    if (t != 0)
        return t < 0;
    // A total order, so every flattening places equal keys alike.
    return a.rowId < b.rowId;
}

bool BookmarksPanelViewController::lessSection(const BookmarkSection* a, const BookmarkSection* b) const {
    if (m_shownGroupByIndex == 2) {
        const int c = compareDates(a->representedObject().toDateTime(), b->representedObject().toDateTime());
        return m_shownSortIndex == 1 ? c < 0 : c > 0;
    }
    if (m_shownGroupByIndex == 1) {
        const SectionKey& ka = *m_sectionKeys.constFind(a);
        const SectionKey& kb = *m_sectionKeys.constFind(b);
        if (ka.accountPos != kb.accountPos)
            return ka.accountPos < kb.accountPos;
        if (ka.folderPos != kb.folderPos)
            return ka.folderPos < kb.folderPos;
        if (ka.feedPos != kb.feedPos)
            return ka.feedPos < kb.feedPos;
        const int t = m_collation.compare(ka.title, kb.title);
        if (t != 0)
            return t < 0;
    }
    return std::less<const void*>()(kvc::object(a->representedObject()), kvc::object(b->representedObject()));
}

QList<BookmarksPanelViewController::Row> BookmarksPanelViewController::prepareFlatContents() const {
    std::vector<BookmarkSection*> sections;
    for (const auto& s : m_sections)
        sections.push_back(s.get());
    std::sort(sections.begin(), sections.end(),
              [this](const BookmarkSection* a, const BookmarkSection* b) { return lessSection(a, b); });
    QList<Row> rows;
    rows.reserve(qsizetype(m_listed.size() + sections.size()));
    for (BookmarkSection* section : sections) {
        if (m_shownGroupByIndex == 1 || m_shownGroupByIndex == 2)
            rows.append({section, nullptr});
        // Each article's keys looked up once, not twice per comparison.
        std::vector<SortKey> contents;
        contents.reserve(size_t(section->contents().size()));
        for (Bookmark* b : section->contents())
            contents.push_back(sortKey(b));
        std::sort(contents.begin(), contents.end(),
                  [this](const SortKey& a, const SortKey& b) { return lessBookmark(a, b); });
        for (const SortKey& key : contents)
            rows.append({nullptr, key.bookmark});
    }
    return rows;
}

void BookmarksPanelViewController::refreshSections(bool leaveNoted) {
    if (!m_selectedFolder || groupByIndex() != m_shownGroupByIndex || sortIndex() != m_shownSortIndex) {
        prepareTableSections();
        return;
    }
    // A large source is read again off the window's thread when what it lists changed (a search, the
    // unread filter), the selection coming back with its rows: comparing a million articles here
    // would hold the window. Otherwise its noted changes are what changed.
    if (m_load || loadsInPasses()) {
        // A load under way for the same rows goes on (the source list shows the source again as
        // its badges change): started again, it would drop what was selected and read meanwhile.
        if (loadQuery() != m_loadedQuery)
            prepareTableSections();
        else
            emit loadedRowsArrived();
        return;
    }
    // Shown again, the source leaves the articles a sync named that are not listed yet to the
    // passes: read here, thousands of rows at once held the window whenever the count reload after
    // a read mark showed it again during a refresh. Everything listed is compared now.
    QList<ManagedObjectID> waiting;
    QSet<ManagedObjectID> leaving;
    if (leaveNoted) {
        ManagedObjectContext* context = m_selectedFolder->managedObjectContext();
        for (const ManagedObjectID& id : std::as_const(m_changedIDs)) {
            auto* b = dynamic_cast<Bookmark*>(context->objectRegisteredForID(id));
            if (b && (m_listed.contains(b) || m_changedBookmarks.contains(b) || m_selectedObjects.contains(b)))
                continue;
            if (!leaving.contains(id)) {
                leaving.insert(id);
                waiting.append(id);
            }
        }
    }
    m_changedBookmarks.clear();
    m_notedByLoad = 0;
    m_changedIDs = std::move(waiting);
    forgetUnreadListed();
    startSectionDates();
    const QSet<Bookmark*> current = bookmarksOfSelectedFolder(leaving);
    QSet<Bookmark*> shown;
    for (const auto& s : m_sections)
        shown.unite(s->contents());

    QSet<Bookmark*> removed = shown - current;
    QSet<Bookmark*> added = current - shown;
    // Articles placed by a title, date or section they no longer have, and the articles of a
    // section whose place among the others changed, go out and come back at their new places.
    QSet<const BookmarkSection*> movedSections;
    for (const auto& s : m_sections)
        if (!(sectionKey(s.get()) == m_sectionKeys.value(s.get())))
            movedSections.insert(s.get());
    for (const auto& s : m_sections) {
        const bool sectionMoved = movedSections.contains(s.get());
        for (Bookmark* b : s->contents()) {
            if (!current.contains(b))
                continue;
            const ListedArticle& was = m_listed.find(b)->second;
            if (sectionMoved || was.title != b->title() || was.date != b->date_added() ||
                !sameValue(was.section->representedObject(), groupValue(b))) {
                removed.insert(b);
                added.insert(b);
            }
        }
    }
    removeBookmarks(removed);
    insertBookmarks(added);
    updateTableCells();
    if (!m_changedIDs.isEmpty())
        emit loadedRowsArrived();
}

bool BookmarksPanelViewController::noteChangedBookmarks(const ContextNotification& n) {
    // What the deletion of the listed source changes would only be let go with it (a deleted folder's
    // half a million stories leaving it).
    if (m_sourceGoing && m_sourceGoing == m_selectedFolder)
        return false;
    bool noted = false;
    for (const QSet<ManagedObject*>* objects : {&n.inserted, &n.updated, &n.deleted, &n.refreshed}) {
        for (ManagedObject* o : *objects) {
            if (auto* b = dynamic_cast<Bookmark*>(o)) {
                m_changedBookmarks.insert(b);
                noteIfUnreadListed(b);
                noted = true;
            }
        }
    }
    // The articles' hierarchy, told by its root once its name has matched.
    const EntityDescription* articles = nullptr;
    const auto isArticle = [&](const ManagedObjectID& id) {
        const EntityDescription* root = id.entity()->root();
        if (root != articles && root->name() != Bookmark::EntityName)
            return false;
        articles = root;
        return true;
    };
    const QList<const QList<ManagedObjectID>*> lists{&n.insertedIDs, &n.updatedIDs, &n.deletedIDs};
    qsizetype count = 0;
    for (const QList<ManagedObjectID>* ids : lists)
        count += std::count_if(ids->cbegin(), ids->cend(), isArticle);
    // A batch that has much of a large list read again (a store-wide mark) is not kept id by id.
    if (count > 0 && readsAgainFor(notedChanges() + count)) {
        m_readAgain = true;
        return true;
    }
    ManagedObjectContext* context = m_noneUnreadListed && m_selectedFolder ? m_selectedFolder->managedObjectContext() : nullptr;
    for (const QList<ManagedObjectID>* ids : lists)
        for (const ManagedObjectID& id : *ids)
            if (isArticle(id)) {
                m_changedIDs.append(id);
                if (context)
                    if (auto* b = dynamic_cast<Bookmark*>(context->objectRegisteredForID(id)))
                        noteIfUnreadListed(b);
            }
    return noted || count > 0;
}

qsizetype BookmarksPanelViewController::notedChanges() const {
    return std::max<qsizetype>(0, m_changedBookmarks.size() - m_notedByLoad) + m_changedIDs.size();
}

QSet<Bookmark*> BookmarksPanelViewController::movedByClock() const {
    QSet<Bookmark*> moved;
    if (m_shownGroupByIndex != 2)
        return moved;
    const auto movedIn = [this](const BookmarkSection* section, Bookmark* b) {
        return !sameValue(section->representedObject(), sectionDate(m_listed.find(b)->second.date));
    };
    for (const auto& s : m_sections) {
        const BookmarkSection* section = s.get();
        const auto rowMoved = [&](qsizetype row) { return movedIn(section, bookmarkAtRow(int(row))); };
        const auto isDated = [&](qsizetype row) {
            return m_listed.find(bookmarkAtRow(int(row)))->second.date.isValid();
        };
        const auto checkRows = [&](qsizetype from, qsizetype to) {
            for (qsizetype row = from; row <= to; ++row)
                if (rowMoved(row))
                    moved.insert(bookmarkAtRow(int(row)));
        };
        const qsizetype header = m_shownSortIndex == 2 ? -1 : indexOfRow({s.get(), nullptr});
        const qsizetype first = header + 1, last = header + section->contents().size();
        if (header < 0 || last >= m_tableContents.size()) {
            for (Bookmark* b : section->contents())
                if (movedIn(section, b))
                    moved.insert(b);
            continue;
        }
        // Rows in date order: undated articles all fall in the current day's bucket and stand at
        // an end, each checked; buckets follow dates in order, so the dated articles a new reading
        // of the clock takes out of their section lie together at one end of it (as time passes,
        // the oldest go to the next bucket), found by halving, not by a look at every row (half a
        // million at each click of a large list).
        qsizetype firstDated = first, lastDated = last;
        while (firstDated <= last && !isDated(firstDated))
            ++firstDated;
        while (lastDated >= firstDated && !isDated(lastDated))
            --lastDated;
        checkRows(first, std::min(firstDated, last + 1) - 1);
        checkRows(std::max(lastDated, firstDated - 1) + 1, last);
        if (firstDated > lastDated)
            continue;
        const bool headMoved = rowMoved(firstDated), tailMoved = rowMoved(lastDated);
        if (headMoved && tailMoved) {
            checkRows(firstDated, lastDated);
        } else if (headMoved || tailMoved) {
            // Invariant: the row at `in` left the section, the row at `stayed` did not.
            qsizetype in = headMoved ? firstDated : lastDated, stayed = headMoved ? lastDated : firstDated;
            while (std::abs(in - stayed) > 1) {
                const qsizetype mid = (in + stayed) / 2;
                (rowMoved(mid) ? in : stayed) = mid;
            }
            const qsizetype from = headMoved ? firstDated : in, to = headMoved ? in : lastDated;
            for (qsizetype row = from; row <= to; ++row)
                moved.insert(bookmarkAtRow(int(row)));
        }
    }
    return moved;
}

namespace {
// Rows of a batch placed in one pass; the rest wait for the next turn of the event loop. Each new
// row is read from the store here: with a refresh writing beside it, 500 took 10 to 20 ms.
constexpr qsizetype IdsPerPass = 200;
// A list this short is rebuilt whole when a change names more articles than it holds, but no more
// than this: a sync's first batches go in a pass at a time like the others.
constexpr qsizetype ShortList = 1000;
} // namespace

bool BookmarksPanelViewController::refreshChangedSections() {
    if (m_quitting)
        return false;
    if (m_sourceGoing && m_sourceGoing == m_selectedFolder) {
        // What the deletion changes would be placed only to be let go with the source.
        m_changedBookmarks.clear();
        m_notedByLoad = 0;
        m_changedIDs.clear();
        return false;
    }
    // A change of much of a large list (a store-wide mark) is read again, off the window's thread:
    // placed row by row, it would move most of the list a pass.
    if (readsAgainFor(notedChanges())) {
        prepareTableSections();
        return hasPendingChanges();
    }
    if (m_load) {
        // Its rows are placed once the store-wide mark of the source has landed.
        if (m_marking.contains(m_selectedFolder))
            return false;
        placeLoadedRows();
        if (m_load) {
            QMutexLocker lock(&m_load->mutex);
            return !m_load->waitsForRead &&
                   (m_load->next < m_load->queue.size() || !m_load->arrived.isEmpty() || m_load->failed);
        }
        updateTableCells();
        return hasPendingChanges();
    }
    const qsizetype noted = m_changedBookmarks.size() + m_changedIDs.size();
    // A search keeps the articles it matches, checked one by one as the whole update does; a list
    // it made short is no cheaper to build again than the source is.
    const PredicatePtr search = m_isFilteredBySearch ? searchPredicate() : nullptr;
    const bool outnumbered = !search && noted > qsizetype(m_listed.size()) &&
                             qsizetype(m_listed.size()) < ShortList && noted <= ShortList;
    bool moved = false;
    for (const auto& s : m_sections)
        moved = moved || !(sectionKey(s.get()) == m_sectionKeys.value(s.get()));
    // A list in passes leaves its rows to the load when compared whole (refreshSections): its noted
    // changes would never be taken, and the passes would go on forever. Asked only when it matters:
    // it may count the source in the store.
    const bool inPasses = (outnumbered || moved) && listsInPasses();
    const bool whole = !m_selectedFolder || groupByIndex() != m_shownGroupByIndex ||
                       sortIndex() != m_shownSortIndex || (outnumbered && !inPasses);
    if (moved && !whole && inPasses) {
        // A source retitled or moved among the others: read again, off the window's thread.
        prepareTableSections();
        return hasPendingChanges();
    }
    if (whole || moved) {
        refreshSections();
        return false;
    }
    startSectionDates();
    QSet<Bookmark*> changed = std::exchange(m_changedBookmarks, {});
    m_notedByLoad = 0;
    const qsizetype left = std::max<qsizetype>(0, m_changedIDs.size() - IdsPerPass);
    const QSet<ManagedObjectID> ids(m_changedIDs.cbegin() + left, m_changedIDs.cend());
    m_changedIDs.resize(left);
    QSet<ManagedObjectID> asked = ids;
    for (Bookmark* b : std::as_const(changed))
        asked.insert(b->objectID());
    const QSet<ManagedObjectID> ownIDs = ownAmong(asked);
    ManagedObjectContext* context = m_selectedFolder->managedObjectContext();
    for (const ManagedObjectID& id : ids) {
        ManagedObject* o = context->objectRegisteredForID(id);
        // Rows of the source this context does not hold yet become objects; others stay ids.
        if (!o && ownIDs.contains(id))
            o = context->objectWithID(id);
        if (auto* b = dynamic_cast<Bookmark*>(o))
            changed.insert(b);
    }
    QVariantList faults;
    for (Bookmark* b : std::as_const(changed))
        if (b->isFault() && ownIDs.contains(b->objectID()))
            faults.append(kvc::wrap(b));
    fetchRows(context, faults);
    if (search)
        loadSearchedBodies(changed);

    // As bookmarksOfSelectedFolder takes them, one article at a time.
    const SourceRules rules = sourceRules();
    auto* smart = entitykind::isExactly(m_selectedFolder, EntityKind::SmartFolder)
                      ? static_cast<SmartFolder*>(m_selectedFolder)
                      : nullptr;
    QSet<Bookmark*> removed = movedByClock();
    QSet<Bookmark*> added = removed;
    for (Bookmark* b : std::as_const(changed)) {
        const auto was = m_listed.find(b);
        bool own = ownIDs.contains(b->objectID());
        // A listed, selected article that left a shown smart folder stays in its view; the folder
        // read its members after it left, when this list read its rows from the store.
        if (!own && smart && was != m_listed.end() && b->isSelected() && !b->isDeleted() &&
            context->existingObjectWithID(b->objectID())) {
            smart->keepInView(b->objectID());
            own = true;
        }
        const bool listable = ((own && rules.keeps(b)) || (rules.isStream && m_selectedObjects.contains(b))) &&
                              (!search || search->evaluate(b));
        if (was == m_listed.end()) {
            if (listable)
                added.insert(b);
        } else if (!listable) {
            removed.insert(b);
            added.remove(b);
        } else if (was->second.title != b->title() || was->second.date != b->date_added() ||
                   !sameValue(was->second.section->representedObject(), groupValue(b))) {
            removed.insert(b);
            added.insert(b);
        }
    }
    removeBookmarks(removed);
    insertBookmarks(added);
    for (Bookmark* b : std::as_const(changed))
        noteIfUnreadListed(b);
    updateTableCells();
    return hasPendingChanges();
}

BookmarkSection* BookmarksPanelViewController::sectionOfRow(const Row& row) const {
    return row.section ? row.section : m_listed.find(row.bookmark)->second.section;
}

bool BookmarksPanelViewController::lessRow(const Row& a, const Row& b) const {
    return lessRow(a, listedOf(a), b, listedOf(b));
}

const BookmarksPanelViewController::ListedArticle*
BookmarksPanelViewController::listedOf(const Row& row) const {
    // One look-up an article row gives both its section and its keys.
    return row.bookmark ? &m_listed.find(row.bookmark)->second : nullptr;
}

qsizetype BookmarksPanelViewController::placeOfRow(const Row& row) const {
    // The sought row's keys are looked up once, not at every step of the search.
    const ListedArticle* listed = listedOf(row);
    return std::lower_bound(m_tableContents.cbegin(), m_tableContents.cend(), row,
                            [&](const Row& shown, const Row& sought) {
                                return lessRow(shown, listedOf(shown), sought, listed);
                            }) -
           m_tableContents.cbegin();
}

bool BookmarksPanelViewController::lessRow(const Row& a, const ListedArticle* la, const Row& b,
                                           const ListedArticle* lb) const {
    const BookmarkSection* sa = la ? la->section : a.section;
    const BookmarkSection* sb = lb ? lb->section : b.section;
    if (sa != sb)
        return lessSection(sa, sb);
    if (!la || !lb)
        return !la && lb;
    return lessBookmark(sortKey(*la, a.bookmark), sortKey(*lb, b.bookmark));
}

qsizetype BookmarksPanelViewController::indexOfRow(const Row& row) const {
    if (const qsizetype at = placeOfRow(row); at < m_tableContents.size() && m_tableContents.at(at) == row)
        return at;
    return m_tableContents.indexOf(row);
}

void BookmarksPanelViewController::removeBookmarks(const QSet<Bookmark*>& bookmarks) {
    if (bookmarks.isEmpty())
        return;
    // Rows found by their keys as placed, before any of them goes.
    QList<int> rows;
    QHash<BookmarkSection*, qsizetype> leaving;
    for (Bookmark* b : bookmarks) {
        const auto it = m_listed.find(b);
        if (it == m_listed.end())
            continue;
        if (const qsizetype row = indexOfRow({nullptr, b}); row >= 0)
            rows.append(int(row));
        ++leaving[it->second.section];
    }
    QSet<BookmarkSection*> emptied;
    const bool headers = m_shownGroupByIndex == 1 || m_shownGroupByIndex == 2;
    for (auto it = leaving.cbegin(); it != leaving.cend(); ++it) {
        if (!headers || it.key()->contents().size() != it.value())
            continue;
        // The header is a row: it goes in the same update.
        if (const qsizetype row = indexOfRow({it.key(), nullptr}); row >= 0)
            rows.append(int(row));
        emptied.insert(it.key());
    }
    for (Bookmark* b : bookmarks) {
        if (const auto it = m_listed.find(b); it != m_listed.end()) {
            it->second.section->removeObjectFromContents(b);
            forgetListedPreview(it->second);
            m_listed.erase(it);
        }
    }

    std::sort(rows.begin(), rows.end());
    // Bottom-up runs keep the indexes of the runs above valid.
    int end = int(rows.size()) - 1;
    while (end >= 0) {
        int start = end;
        while (start > 0 && rows.at(start - 1) == rows.at(start) - 1)
            --start;
        const int first = rows.at(start), last = rows.at(end);
        beginRemoveRows(QModelIndex(), first, last);
        m_tableContents.remove(first, last - first + 1);
        endRemoveRows();
        end = start - 1;
    }
    for (auto it = m_sections.begin(); it != m_sections.end();) {
        if (emptied.contains(it->get())) {
            m_sectionKeys.remove(it->get());
            m_sectionsByValue.remove(sectionValueKey((*it)->representedObject()));
            it = m_sections.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {
// Above this many new rows at once, they go in with one layout change.
constexpr qsizetype ScatteredInsertRows = 64;
} // namespace

void BookmarksPanelViewController::insertBookmarks(const QSet<Bookmark*>& bookmarks, bool loaded) {
    if (bookmarks.isEmpty())
        return;
    const size_t sectionsBefore = m_sections.size();
    const bool headers = m_shownGroupByIndex == 1 || m_shownGroupByIndex == 2;
    if (headers) {
        for (Bookmark* b : bookmarks) {
            const QVariant value = groupValue(b);
            if (value.isValid())
                placeInSection(b, value);
        }
    } else {
        if (m_sections.empty())
            addSection(NoneSection);
        for (Bookmark* b : bookmarks)
            placeInSection(b, NoneSection);
    }

    // The new rows in order, each at the place among the shown rows a binary search finds: the
    // shown rows keep their order (their keys did not change).
    QList<Row> fresh;
    if (headers)
        for (size_t i = sectionsBefore; i < m_sections.size(); ++i)
            fresh.append({m_sections[i].get(), nullptr});
    for (Bookmark* b : bookmarks)
        if (m_listed.contains(b)) {
            fresh.append({nullptr, b});
            noteIfUnreadListed(b);
        }
    const auto less = [this](const Row& a, const Row& b) { return lessRow(a, b); };
    std::sort(fresh.begin(), fresh.end(), less);
    std::vector<qsizetype> places;
    places.reserve(size_t(fresh.size()));
    for (const Row& row : std::as_const(fresh))
        places.push_back(placeOfRow(row));
    // Many scattered rows: one merge and one layout change, not an insertion (and a shift of every
    // row below it, in the list and in the view) per run. A load's sorted slice is one run.
    const bool oneRun = loaded && !places.empty() && places.front() == places.back();
    if (fresh.size() > ScatteredInsertRows && !oneRun) {
        emit layoutAboutToBeChanged();
        const QModelIndexList before = persistentIndexList();
        // Merged in place from the end: the list only grows, nothing the size of the list is
        // allocated or copied a pass.
        qsizetype shown = m_tableContents.size(), next = fresh.size();
        m_tableContents.resize(shown + fresh.size());
        for (qsizetype to = m_tableContents.size(); next > 0;) {
            while (shown > places[size_t(next - 1)])
                m_tableContents[--to] = m_tableContents.at(--shown);
            m_tableContents[--to] = fresh.at(--next);
        }
        // A shown row moves down by the new rows placed at or above it.
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            const qsizetype above =
                std::upper_bound(places.cbegin(), places.cend(), qsizetype(index.row())) - places.cbegin();
            after.append(this->index(int(index.row() + above), index.column()));
        }
        changePersistentIndexList(before, after);
        emit layoutChanged();
        return;
    }
    // Runs go in one at a time, top-down.
    bool ordered = true;
    qsizetype i = 0;
    while (i < fresh.size()) {
        qsizetype j = i + 1;
        while (j < fresh.size() && places[size_t(j)] == places[size_t(i)])
            ++j;
        const qsizetype at = places[size_t(i)] + i;
        beginInsertRows(QModelIndex(), int(at), int(at + j - i - 1));
        m_tableContents.insert(at, j - i, Row());
        for (qsizetype k = i; k < j; ++k)
            m_tableContents[at + k - i] = fresh.at(k);
        endInsertRows();
        const qsizetype last = at + j - i - 1;
        ordered = ordered && (at == 0 || less(m_tableContents.at(at - 1), m_tableContents.at(at))) &&
                  (last + 1 == m_tableContents.size() ||
                   less(m_tableContents.at(last), m_tableContents.at(last + 1)));
        i = j;
    }
    if (!ordered) {
        qWarning("Article list rows out of order; rebuilding them");
        prepareFlatTableContents();
    }
}

void BookmarksPanelViewController::updateTableCells() {
    if (!m_tableContents.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_tableContents.size()) - 1, 0));
}

BookmarkSection* BookmarksPanelViewController::sectionForBookmark(Bookmark* bookmark) const {
    for (const auto& s : m_sections)
        if (s->contents().contains(bookmark))
            return s.get();
    return nullptr;
}

QList<BookmarkSection*> BookmarksPanelViewController::tableSections() const {
    QList<BookmarkSection*> out;
    for (const auto& s : m_sections)
        out.append(s.get());
    return out;
}

bool BookmarksPanelViewController::isGroupRow(int row) const {
    return row >= 0 && row < m_tableContents.size() && m_tableContents.at(row).section;
}

QList<int> BookmarksPanelViewController::groupRows() const {
    QList<int> rows;
    if (m_shownGroupByIndex != 1 && m_shownGroupByIndex != 2)
        return rows;
    for (const auto& s : m_sections)
        if (const qsizetype row = indexOfRow({s.get(), nullptr}); row >= 0)
            rows.append(int(row));
    return rows;
}

Bookmark* BookmarksPanelViewController::bookmarkAtRow(int row) const {
    return row >= 0 && row < m_tableContents.size() ? m_tableContents.at(row).bookmark : nullptr;
}

int BookmarksPanelViewController::rowOfBookmark(Bookmark* bookmark) const {
    return bookmark ? int(m_tableContents.indexOf(Row{nullptr, bookmark})) : -1;
}

QModelIndex BookmarksPanelViewController::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || column != 0 || row < 0 || row >= m_tableContents.size())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex BookmarksPanelViewController::parent(const QModelIndex&) const {
    return QModelIndex();
}

int BookmarksPanelViewController::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_tableContents.size());
}

int BookmarksPanelViewController::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant BookmarksPanelViewController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_tableContents.size())
        return QVariant();
    const Row& row = m_tableContents.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.section ? row.section->title() : bookmarkcell::titleText(row.bookmark->title());
    case Qt::SizeHintRole:
        return QSize(-1, heightOfRow(index.row()));
    case RepresentedObjectRole:
        return row.section ? quintptr(row.section) : quintptr(row.bookmark);
    case IsGroupRowRole:
        return row.section != nullptr;
    case BookmarkCellValueRole:
        return row.bookmark ? QVariant::fromValue(cellValueAtRow(index.row(), Clock::now())) : QVariant();
    }
    return QVariant();
}

Qt::ItemFlags BookmarksPanelViewController::flags(const QModelIndex& index) const {
    if (!index.isValid() || isGroupRow(index.row()))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}
