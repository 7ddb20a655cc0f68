#include "BookmarksPanelViewController.h"

#include "ArticleListLoad.h"
#include "BatchRequest.h"
#include "BookmarksPanelViewControllerPrivate.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedStory.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "SmartFolder.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>

namespace {

qsizetype s_loadRowsPerPass = 0; // 0: as many as fit in a pass's time
qsizetype s_loadAgainFromChanges = 5000;
// Reads ahead of the passes under way at once; -1: as the processors allow.
int s_readsAhead = -1;
// What a pass may take on the window's thread, in slices of this many rows. A slice reads its
// rows from the store, a few ms for 50 scattered rows of a large store; small passes keep each wait
// short on a busy machine, where the window's thread may get a fraction of a processor.
constexpr qint64 LoadPassNs = 8'000'000;
constexpr qsizetype LoadSliceRows = 50;

} // namespace

// From this many articles a source is read in passes (and its objects let go once it is left).
qsizetype s_loadFromArticles = BookmarksPanelViewController::DefaultLoadFromArticles;

BookmarksPanelViewController::~BookmarksPanelViewController() {
    // A worker reads through the store: it ends before the store may close.
    stopLoad();
    for (const std::shared_ptr<Load>& load : m_endingLoads) {
        QMutexLocker lock(&load->mutex);
        while (!load->idle())
            load->ended.wait(&load->mutex);
    }
    // A million rows freed one by one took most of a quit; the process is about to end.
    if (m_leaveRows)
        static_cast<void>(takeRows());
}

void BookmarksPanelViewController::setQuitting(bool quitting) {
    m_quitting = quitting;
    // The view schedules the passes again.
    if (!quitting && hasPendingChanges())
        emit loadedRowsArrived();
}

void BookmarksPanelViewController::setReadsAhead(int reads) {
    s_readsAhead = reads;
}

void BookmarksPanelViewController::setLoadInPasses(qsizetype fromArticles, qsizetype rowsPerPass,
                                                   qsizetype againFromChanges) {
    s_loadFromArticles = fromArticles;
    s_loadRowsPerPass = rowsPerPass;
    s_loadAgainFromChanges = againFromChanges;
}

bool BookmarksPanelViewController::loadsInPasses() const {
    return storedCountForLoad() >= s_loadFromArticles;
}

qint64 BookmarksPanelViewController::storedCountForLoad() const {
    ManagedObject* source = m_selectedFolder;
    ManagedObjectContext* context = source ? source->managedObjectContext() : nullptr;
    PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    // The store holds the source's articles as this context has them only when nothing of it is unsaved.
    if (s_loadFromArticles <= 0 || !coordinator || !coordinator->firstStore() || context->parentContext() ||
        source->isInserted() || source->hasChanges())
        return -1;
    if (entitykind::isExactly(source, EntityKind::SmartFolder))
        return static_cast<SmartFolder*>(source)->bookmarkCount();
    return source->toManyCount(dynamic_cast<Feed*>(source) ? QStringLiteral("stories")
                                                           : QStringLiteral("bookmarks"));
}

PredicatePtr membersOf(ManagedObject* source, QString* entityName) {
    const QVariant id = QVariant::fromValue(source->objectID());
    *entityName = Bookmark::EntityName;
    if (entitykind::isExactly(source, EntityKind::SmartFolder)) {
        *entityName = static_cast<SmartFolder*>(source)->fetchRequest().entityName();
        return Predicate::parse(QStringLiteral("ANY folders == %@"), {id});
    }
    if (dynamic_cast<Feed*>(source)) {
        *entityName = FeedStory::EntityName;
        return Predicate::parse(QStringLiteral("feed == %@"), {id});
    }
    const auto* p = source->entity()->property(QStringLiteral("bookmarks"));
    if (!p || !p->destination || p->inverseIndex < 0)
        return nullptr;
    return Predicate::parse(
        QStringLiteral("ANY %1 == %@").arg(p->destination->properties().at(p->inverseIndex).name), {id});
}

std::optional<FetchRequest> BookmarksPanelViewController::storedItemsRequest(bool* searching) {
    ManagedObject* source = m_selectedFolder;
    if (!source)
        return std::nullopt;
    QString entityName;
    const PredicatePtr members = membersOf(source, &entityName);
    if (!members)
        return std::nullopt;
    FetchRequest request(entityName);
    request.setIncludesSubentities(true);
    QList<PredicatePtr> parts{members};
    if (sourceRules().unreadOnly)
        parts.append(Predicate::parse(QStringLiteral("is_archived != YES")));
    if (m_isFilteredBySearch)
        if (const PredicatePtr search = searchPredicate()) {
            parts.append(search);
            if (searching)
                *searching = true;
        }
    request.setPredicate(parts.size() == 1 ? members : Predicate::compound(Predicate::Type::And, parts));
    return request;
}

bool BookmarksPanelViewController::startLoad() {
    const qint64 stored = storedCountForLoad();
    if (stored < s_loadFromArticles)
        return false;
    ManagedObject* source = m_selectedFolder;
    LoadPlan plan;
    plan.store = source->managedObjectContext()->persistentStoreCoordinator()->firstStore();
    plan.groupBy = m_shownGroupByIndex;
    plan.sort = m_shownSortIndex;
    plan.now = m_sectionDatesNow;
    std::optional<FetchRequest> members = storedItemsRequest(&plan.searching);
    if (!members)
        return false;
    plan.members = *members;
    plan.byFeeds = !dynamic_cast<Feed*>(source);
    if (plan.byFeeds)
        plan.memberOwner = source->objectID();

    m_load = std::make_shared<Load>();
    m_load->stored = stored;
    m_load->store = plan.store;
    m_load->lastStamp = plan.store->writeStamp();
    m_endingLoads.push_back(m_load);
    m_loadedQuery = loadQuery();
    // What the store does not have yet, and the selection a stream or the unread filter keeps, are
    // placed as noted changes once the load has ended.
    ManagedObjectContext* context = source->managedObjectContext();
    for (const QSet<ManagedObject*>& objects : {context->insertedObjects(), context->updatedObjects()})
        for (ManagedObject* o : objects)
            if (auto* b = dynamic_cast<Bookmark*>(o))
                m_changedBookmarks.insert(b);
    for (Bookmark* b : std::as_const(m_selectedObjects))
        m_changedBookmarks.insert(b);
    DispatchQueue::global().async([load = m_load, plan, list = static_cast<QObject*>(this)] {
        runLoad(load, plan, list, [](QObject* to) {
            QMetaObject::invokeMethod(
                to, [to] { emit static_cast<BookmarksPanelViewController*>(to)->loadedRowsArrived(); },
                Qt::QueuedConnection);
        });
    });
    return true;
}

QString BookmarksPanelViewController::loadQuery() const {
    const bool searching = m_isFilteredBySearch && !m_searchText.trimmed().isEmpty();
    return QStringLiteral("%1 %2 %3 %4")
        .arg(quintptr(m_selectedFolder))
        .arg(int(sourceRules().unreadOnly))
        .arg(searching ? m_searchIndex : -1)
        .arg(searching ? m_searchText.trimmed() : QString());
}

void BookmarksPanelViewController::stopLoadReading() {
    if (m_load)
        m_load->stop = true;
}

bool BookmarksPanelViewController::loadReadingStopped() const {
    return m_load && m_load->stop;
}

void BookmarksPanelViewController::stopLoad() {
    if (m_load)
        m_load->stop = true;
    m_load.reset();
    std::erase_if(m_endingLoads, [](const std::shared_ptr<Load>& load) {
        QMutexLocker lock(&load->mutex);
        return load->idle();
    });
}

void BookmarksPanelViewController::placeLoadedRows() {
    const std::shared_ptr<Load> load = m_load;
    if (load->next >= load->queue.size()) {
        QMutexLocker lock(&load->mutex);
        load->queue = std::exchange(load->arrived, {});
        load->next = 0;
        ++load->round;
        load->readAheadAt = 0;
        load->readAhead.clear();
        // Worked out against the load's clock, as every pass of it places its rows.
        for (const auto& [date, section] : std::exchange(load->sectionEdges, {}))
            m_sectionDates.emplace(date, QDateTime::fromMSecsSinceEpoch(section, Qt::UTC));
        if (load->failed) {
            // The store could not read it: the rows are built here, as for a small source.
            lock.unlock();
            m_load.reset();
            beginResetModel();
            m_sections.clear();
            m_sectionKeys.clear();
            m_sectionsByValue.clear();
            m_listed.clear();
            m_tableContents.clear();
            forgetUnreadListed();
            startSectionDates();
            placeAllBookmarks();
            m_tableContents = prepareFlatContents();
            endResetModel();
            emit selectionChangeRequested(selectedItems());
            return;
        }
    }
    ManagedObjectContext* context = m_selectedFolder->managedObjectContext();
    const SourceRules rules = sourceRules();
    readRowsAhead(load);
    QElapsedTimer clock;
    clock.start();
    bool selectionPlaced = false;
    load->waitsForRead = false;
    do {
        const qsizetype slice = s_loadRowsPerPass > 0 ? s_loadRowsPerPass : LoadSliceRows;
        qsizetype end = std::min(load->queue.size(), load->next + slice);
        QList<Bookmark*> taken;
        QVariantList faults;
        {
            QMutexLocker lock(&load->mutex);
            while (!load->readAhead.empty() && (load->readAhead.front().round != load->round ||
                                                load->readAhead.front().to <= load->next))
                load->readAhead.pop_front();
            const auto ahead = std::find_if(load->readAhead.cbegin(), load->readAhead.cend(), [&](const auto& a) {
                return a.from <= load->next && load->next < a.to;
            });
            if (ahead != load->readAhead.cend()) {
                end = std::min(end, ahead->to);
            } else if (load->next < load->readAheadAt) {
                // Its rows are being read: the read's end calls the next pass.
                load->waitsForRead = true;
                break;
            }
            for (; load->next < end; ++load->next) {
                const ManagedObjectID& id = load->queue.at(load->next);
                ManagedObject* o = context->objectRegisteredForID(id);
                if (ahead != load->readAhead.cend() && (!o || o->isFault()))
                    if (const auto row = ahead->rows.constFind(id); row != ahead->rows.cend())
                        o = context->registerStoredRow(*row, ahead->stamp);
                auto* b = dynamic_cast<Bookmark*>(o ? o : context->objectWithID(id));
                if (!b || m_listed.contains(b))
                    continue;
                taken.append(b);
                if (b->isFault())
                    faults.append(kvc::wrap(b));
            }
        }
        fetchRows(context, faults);
        QSet<Bookmark*> placed;
        placed.reserve(taken.size());
        for (Bookmark* b : std::as_const(taken))
            // Changed ones are noted and placed once the load has ended; a fault here is a row gone.
            if (!b->isFault() && !b->isDeleted() && !b->hasChanges() && rules.keeps(b))
                placed.insert(b);
        insertBookmarks(placed, true);
        for (Bookmark* b : std::as_const(m_selectedObjects))
            selectionPlaced = selectionPlaced || placed.contains(b);
    } while (s_loadRowsPerPass <= 0 && load->next < load->queue.size() && clock.nsecsElapsed() < LoadPassNs);
    // Whether the worker is done is read now, not when the last rows were taken: its word that it
    // is done can come after them, alone, and its call for a pass be met by this one.
    bool done = false;
    if (load->next >= load->queue.size()) {
        QMutexLocker lock(&load->mutex);
        done = load->complete && load->arrived.isEmpty();
    }
    if (done) {
        m_load.reset();
        stopLoad();
    } else {
        readRowsAhead(load);
    }
    if (selectionPlaced)
        emit selectionChangeRequested(selectedItems());
}

void BookmarksPanelViewController::readRowsAhead(const std::shared_ptr<Load>& load) {
    // A pass takes a few hundred rows: reads of this many keep a few passes ahead of it. Scattered
    // rows cost a page read each, so a few reads run side by side.
    constexpr qsizetype ReadRows = 500, AheadRows = 3000;
    // With a processor or two, the window's thread reads its own rows: a read ahead costs more a
    // row than a pass's read, and on the same processor it gains nothing.
    const int reads = s_readsAhead >= 0 ? s_readsAhead : QThread::idealThreadCount() >= 4 ? 3 : 0;
    if (reads <= 0)
        return;
    const quint64 stamp = load->store->writeStamp();
    // While the store is being written (a refresh), rows read ahead would be stale before they are
    // placed: the passes read their own.
    if (stamp != std::exchange(load->lastStamp, stamp))
        return;
    QMutexLocker lock(&load->mutex);
    while (load->readsUnderWay < reads && !load->stop) {
        const qsizetype from = std::max(load->readAheadAt, load->next);
        const qsizetype to = std::min(load->queue.size(), from + ReadRows);
        if (from >= to || from - load->next >= AheadRows)
            return;
        QVariantList ids;
        ids.reserve(to - from);
        for (qsizetype i = from; i < to; ++i)
            ids.append(QVariant::fromValue(load->queue.at(i)));
        FetchRequest request(Bookmark::EntityName);
        request.setIncludesSubentities(true);
        request.setPredicate(Predicate::parse(QStringLiteral("self IN %@"), {QVariant(ids)}));
        load->readAheadAt = to;
        ++load->readsUnderWay;
        DispatchQueue::global().async([load, request, list = static_cast<QObject*>(this),
                                       ahead = Load::ReadAhead{load->round, from, to, 0, {}}]() mutable {
            bool read = false;
            if (!load->stop) {
                QList<RowData> rows;
                Error error;
                // Stamped before the read: a write after it makes the rows stale, never fresh.
                ahead.stamp = load->store->writeStamp();
                read = load->store->readStoredRows(
                    [&](BatchReader& reader) { return reader.fetchRows(request, &rows, &error); }, &error);
                ahead.rows.reserve(rows.size());
                for (RowData& row : rows)
                    ahead.rows.insert(row.id, std::move(row));
            }
            QMutexLocker lock(&load->mutex);
            // Unread, they are read by the pass.
            if (ahead.round == load->round && !read)
                load->readAheadAt = std::min(load->readAheadAt, ahead.from);
            if (ahead.round == load->round && read && !load->stop)
                load->readAhead.push_back(std::move(ahead));
            // Called while the read still counts: the list is not gone before it has ended (see its
            // destructor), and a list gone meanwhile drops the call.
            QMetaObject::invokeMethod(
                list, [list] { emit static_cast<BookmarksPanelViewController*>(list)->loadedRowsArrived(); },
                Qt::QueuedConnection);
            --load->readsUnderWay;
            load->ended.wakeAll();
        });
    }
}

bool BookmarksPanelViewController::listsInPasses() const {
    return m_load || qsizetype(m_listed.size()) >= s_loadFromArticles || loadsInPasses();
}

bool BookmarksPanelViewController::readsAgainFor(qsizetype noted) const {
    // A list still loading is weighed by what it will hold, not by the rows placed so far: a
    // refresh's batches would otherwise start its load over and over.
    const qint64 listed = std::max<qint64>(qint64(m_listed.size()), m_load ? m_load->stored : 0);
    return m_readAgain || (noted >= s_loadAgainFromChanges && noted * 8 >= listed && listsInPasses());
}
