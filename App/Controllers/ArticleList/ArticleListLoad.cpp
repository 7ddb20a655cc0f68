#include "ArticleListLoad.h"

#include "BatchRequest.h"
#include "DateUtilities.h"
#include "Feed.h"
#include "FreedMemory.h"
#include "PersistentStore.h"

#include <algorithm>
#include <optional>

namespace {

// The first screen's rows, read first when the store can give them in the list's order.
constexpr int FirstScreenRows = 150;

// An article's keys as the worker orders them; titles only when the order needs them, and date
// ties are ordered by the window's thread as it places each slice.
struct LoadKey {
    ManagedObjectID id;
    qint64 section = 0; // grouping by source: the source's row; by date with titles: the bucket
    qint64 date = 0;
    bool hasDate = false;
    QString title;
};

// A list in date order: whether `a` comes before `b` (no date first when oldest come first; the
// row breaks ties).
bool beforeByDate(const LoadKey& a, const LoadKey& b, int sort) {
    if (a.hasDate != b.hasDate || a.date != b.date) {
        const bool earlier = a.hasDate != b.hasDate ? !a.hasDate : a.date < b.date;
        return sort == 1 ? earlier : !earlier;
    }
    return a.id.rowId() < b.id.rowId();
}

LoadKey dateKey(const ManagedObjectID& id, const QVariant& value) {
    LoadKey key;
    key.id = id;
    const QDateTime date = value.toDateTime();
    key.hasDate = date.isValid();
    key.date = key.hasDate ? date.toMSecsSinceEpoch() : 0;
    return key;
}

// Every feed's id; false when the store cannot say.
bool allFeeds(BatchReader& reader, QList<ManagedObjectID>* feeds) {
    Error error;
    reader.fetchEach(
        FetchRequest(Feed::EntityName), {},
        [&](const ManagedObjectID& id, const QVariantList&) {
            feeds->append(id);
            return true;
        },
        &error);
    return !error;
}

// The articles of the feed, or of no feed for a null id.
PredicatePtr ofFeed(const ManagedObjectID& feed) {
    return Predicate::comparison(Expression::keyPath(QStringLiteral("feed")),
                                 Predicate::Operator::EqualTo, Expression::constant(
                                     feed.isNull() ? QVariant() : QVariant::fromValue(feed)));
}

// The first screen of a list in date order from the store's index of each feed's stories by date:
// each feed's first (the source's own that pass its filters), read for all feeds at once, merged,
// more read from a feed only once what is known of it comes first; the cost follows the screen and
// the feeds, not the stories, and the reads the screen alone. False when the store cannot read it so.
bool firstScreenByFeeds(BatchReader& reader, const LoadPlan& plan, const QList<ManagedObjectID>& feeds,
                        const std::atomic<bool>& stop, QList<LoadKey>* out) {
    constexpr int PageRows = 8;
    // Each feed's first stories looked at for the source's own.
    constexpr int FirstRows = 2;
    Error error;
    struct Page {
        QList<LoadKey> rows;
        qsizetype at = 0;
        int offset = 0;
        bool more = true;
        // A feed whose first stories are none of the source's: its own come at or after the last
        // of them, and are read once that comes first.
        std::optional<LoadKey> after;
    };
    // The feeds, then the articles of no feed.
    std::vector<Page> pages(size_t(feeds.size()) + 1);
    const auto feedAt = [&](size_t page) { return page < size_t(feeds.size()) ? feeds.at(qsizetype(page)) : ManagedObjectID(); };
    FetchRequest ordered = plan.members;
    ordered.setSortDescriptors({SortDescriptor{QStringLiteral("date_added"), plan.sort == 1, false}});
    const auto read = [&](size_t feed) {
        Page& page = pages[feed];
        FetchRequest request = ordered;
        request.setPredicate(Predicate::compound(Predicate::Type::And, {ofFeed(feedAt(feed)), plan.members.predicate()}));
        request.setFetchLimit(PageRows);
        request.setFetchOffset(page.offset);
        page.rows.clear();
        page.at = 0;
        const bool ok = reader.fetchEach(
            request, {QStringLiteral("date_added")},
            [&](const ManagedObjectID& id, const QVariantList& values) {
                page.rows.append(dateKey(id, values.at(0)));
                return true;
            },
            &error, &stop);
        page.offset += int(page.rows.size());
        page.more = page.rows.size() == PageRows;
        page.after.reset();
        return ok && !error;
    };
    QHash<qint64, size_t> pageOfFeed;
    pageOfFeed.reserve(feeds.size());
    for (qsizetype i = 0; i < feeds.size(); ++i)
        pageOfFeed.insert(feeds.at(i).rowId(), size_t(i));
    const auto pageOf = [&](const QVariant& feed) {
        const auto page = pageOfFeed.constFind(feed.value<ManagedObjectID>().rowId());
        return page == pageOfFeed.cend() ? nullptr : &pages[*page];
    };
    // Each feed's first stories, listed or not, in one read, and which of them the source lists in
    // another. Looking straight for each feed's first listed story read through every story of a
    // feed the source lists none of (an unread list over feeds long read): half a million rows. A
    // feed starts with its listed ones among them; one with none stands at the last of them, its
    // own read once that comes first; one with fewer than that has none.
    FetchRequest window(ordered.entityName());
    window.setIncludesSubentities(ordered.includesSubentities());
    window.setSortDescriptors(ordered.sortDescriptors());
    std::vector<QList<LoadKey>> firsts(pages.size());
    QVariantList firstIDs;
    bool readOK = reader.fetchFirstOfEach(
        window, QStringLiteral("feed"), feeds, FirstRows, {QStringLiteral("date_added"), QStringLiteral("feed")},
        [&](const ManagedObjectID& id, const QVariantList& values) {
            if (Page* page = pageOf(values.at(1))) {
                firsts[size_t(page - pages.data())].append(dateKey(id, values.at(0)));
                firstIDs.append(QVariant::fromValue(id));
            }
            return true;
        },
        &error, &stop);
    QSet<qint64> listed;
    if (readOK && !error && !firstIDs.isEmpty()) {
        FetchRequest own = ordered;
        own.setSortDescriptors({});
        own.setPredicate(Predicate::compound(
            Predicate::Type::And, {Predicate::parse(QStringLiteral("SELF IN %@"), {QVariant(firstIDs)}),
                                   plan.members.predicate()}));
        readOK = reader.fetchEach(
            own, {},
            [&](const ManagedObjectID& id, const QVariantList&) {
                listed.insert(id.rowId());
                return true;
            },
            &error, &stop);
    }
    if (!readOK || error || !read(pages.size() - 1))
        return false;
    for (size_t feed = 0; feed + 1 < pages.size(); ++feed) {
        Page& page = pages[feed];
        // The read gives them in no order.
        QList<LoadKey>& first = firsts[feed];
        std::sort(first.begin(), first.end(),
                  [&](const LoadKey& a, const LoadKey& b) { return beforeByDate(a, b, plan.sort); });
        for (const LoadKey& key : std::as_const(first))
            if (listed.contains(key.id.rowId()))
                page.rows.append(key);
        page.offset = int(page.rows.size());
        page.more = first.size() == FirstRows;
        if (page.rows.isEmpty() && page.more)
            page.after = first.last();
    }
    // A feed whose known articles are all placed stands in the merge at its last placed one, which
    // none of its others comes before; read on once that comes first, and placed before the articles of
    // its date so that a tie is read first.
    const auto head = [&](size_t feed, bool* bound) {
        const Page& page = pages[feed];
        *bound = page.at == page.rows.size();
        if (*bound && page.after)
            return *page.after;
        return page.rows.at(*bound ? page.at - 1 : page.at);
    };
    const auto before = [&](size_t a, size_t b) {
        bool boundA = false, boundB = false;
        const LoadKey& ka = head(a, &boundA);
        const LoadKey& kb = head(b, &boundB);
        if (boundA != boundB && ka.hasDate == kb.hasDate && ka.date == kb.date)
            return boundA;
        return beforeByDate(ka, kb, plan.sort);
    };
    // The feed whose next article comes first on top.
    const auto later = [&](size_t a, size_t b) { return before(b, a); };
    std::vector<size_t> heap;
    for (size_t feed = 0; feed < pages.size(); ++feed)
        if (!pages[feed].rows.isEmpty() || pages[feed].after)
            heap.push_back(feed);
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty() && out->size() < FirstScreenRows && !stop) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const size_t feed = heap.back();
        heap.pop_back();
        Page& page = pages[feed];
        if (page.at == page.rows.size()) {
            if (!read(feed))
                return false;
            if (page.rows.isEmpty())
                continue;
        } else {
            out->append(page.rows.at(page.at++));
            if (page.at == page.rows.size() && !page.more)
                continue;
        }
        heap.push_back(feed);
        std::push_heap(heap.begin(), heap.end(), later);
    }
    return true;
}

// A date's section (see sectionDate) as the instant it stands for.
qint64 bucketOf(const LoadKey& key, const QDateTime& now) {
    return dates::dateForRelativeDate(key.hasDate ? QDateTime::fromMSecsSinceEpoch(key.date) : now, now)
        .toMSecsSinceEpoch();
}

// The first screen of a list in date order: feed by feed, or sorted by the store. Grouped by date,
// the undated articles are in the current day's section, not at the end (or start) of the list.
bool firstScreen(BatchReader& reader, const LoadPlan& plan, const std::atomic<bool>& stop,
                 QList<ManagedObjectID>* out, Error* error) {
    const auto also = [&](const QString& format) {
        return Predicate::compound(Predicate::Type::And, {plan.members.predicate(), Predicate::parse(format)});
    };
    QList<ManagedObjectID> feeds;
    const bool byFeeds = plan.byFeeds && allFeeds(reader, &feeds);
    LoadPlan dated = plan;
    QList<ManagedObjectID> undated;
    if (plan.groupBy == 2) {
        // Read through the feeds' index (there is none of dates alone), all feeds in one read, in the
        // list's order among themselves: by title.
        QList<LoadKey> keys;
        QList<PredicatePtr> parts{also(QStringLiteral("date_added == nil"))};
        if (byFeeds) {
            QVariantList ids;
            ids.reserve(feeds.size());
            for (const ManagedObjectID& feed : std::as_const(feeds))
                ids.append(QVariant::fromValue(feed));
            parts = {Predicate::compound(Predicate::Type::And,
                                         {Predicate::comparison(Expression::keyPath(QStringLiteral("feed")),
                                                                Predicate::Operator::In, Expression::constant(ids)),
                                          parts.first()}),
                     Predicate::compound(Predicate::Type::And, {ofFeed(ManagedObjectID()), parts.first()})};
        }
        for (const PredicatePtr& part : std::as_const(parts)) {
            FetchRequest request = plan.members;
            request.setPredicate(part);
            if (!reader.fetchEach(
                    request, {QStringLiteral("title")},
                    [&](const ManagedObjectID& id, const QVariantList& values) {
                        keys.append(LoadKey{id, 0, 0, false, values.at(0).toString()});
                        return true;
                    },
                    error, &stop))
                return false;
        }
        const TitleCollation collation;
        std::sort(keys.begin(), keys.end(), [&](const LoadKey& a, const LoadKey& b) {
            const int t = collation.compare(a.title, b.title);
            return t != 0 ? t < 0 : a.id.rowId() < b.id.rowId();
        });
        for (qsizetype i = 0; i < std::min<qsizetype>(keys.size(), FirstScreenRows); ++i)
            undated.append(keys.at(i).id);
        dated.members.setPredicate(also(QStringLiteral("date_added != nil")));
    }
    QList<LoadKey> rows;
    if (!byFeeds || !firstScreenByFeeds(reader, dated, feeds, stop, &rows)) {
        rows.clear();
        FetchRequest head = dated.members;
        head.setSortDescriptors({SortDescriptor{QStringLiteral("date_added"), plan.sort == 1, false}});
        head.setFetchLimit(FirstScreenRows);
        if (!reader.fetchEach(
                head, {QStringLiteral("date_added")},
                [&](const ManagedObjectID& id, const QVariantList& values) {
                    rows.append(dateKey(id, values.at(0)));
                    return true;
                },
                error, &stop))
            return false;
    }
    const qint64 today = bucketOf(LoadKey{}, plan.now);
    bool placed = undated.isEmpty();
    for (const LoadKey& row : std::as_const(rows)) {
        if (!placed && (plan.sort == 1 ? bucketOf(row, plan.now) >= today : bucketOf(row, plan.now) < today)) {
            *out += undated;
            placed = true;
        }
        out->append(row.id);
    }
    if (!placed)
        *out += undated;
    out->resize(std::min<qsizetype>(out->size(), FirstScreenRows));
    return true;
}

// Gives the dated keys in [begin, end), in date order either way, their date section, working it
// out at the sections' edges only (a later date is never in an earlier one); the undated ones are
// in the current day's. Returns each run's first and last date with its section.
template <typename It>
QList<std::pair<qint64, qint64>> fillDateSections(It begin, It end, const QDateTime& now) {
    const auto bucket = [&](const LoadKey& k) { return bucketOf(k, now); };
    std::function<void(It, It, qint64, qint64)> fill = [&](It lo, It hi, qint64 blo, qint64 bhi) {
        lo->section = blo;
        hi->section = bhi;
        if (blo == bhi) {
            for (It i = lo; i <= hi; ++i)
                i->section = blo;
        } else if (hi - lo > 1) {
            const It mid = lo + (hi - lo) / 2;
            const qint64 bmid = bucket(*mid);
            fill(lo, mid, blo, bmid);
            fill(mid, hi, bmid, bhi);
        }
    };
    It first = begin, last = end;
    const qint64 today = bucket(LoadKey{});
    while (first != last && !first->hasDate)
        (first++)->section = today;
    while (last != first && !(last - 1)->hasDate)
        (--last)->section = today;
    QList<std::pair<qint64, qint64>> edges;
    if (first == last)
        return edges;
    fill(first, last - 1, bucket(*first), bucket(*(last - 1)));
    for (It i = first; i != last; ++i)
        if (i == first || i->section != (i - 1)->section || i + 1 == last || i->section != (i + 1)->section)
            edges.append({i->date, i->section});
    return edges;
}

} // namespace

void runLoad(const std::shared_ptr<BookmarksPanelViewController::Load>& load, const LoadPlan& plan,
             QObject* list, const std::function<void(QObject*)>& announce) {
    const auto hand = [&](QList<ManagedObjectID> ids, bool complete, bool failed) {
        {
            QMutexLocker lock(&load->mutex);
            load->arrived += ids;
            load->complete = load->complete || complete;
            load->failed = load->failed || failed;
        }
        announce(list);
    };
    const bool byTitle = plan.sort == 2;
    const bool bySource = plan.groupBy == 1;
    // A large folder's keys take megabytes: given pages of their own, see MappedAllocator.
    std::vector<LoadKey, MappedAllocator<LoadKey>> keys;
    Error error;
    const bool read = plan.store->readStoredRows(
        [&](BatchReader& reader) {
            // The store sorts by date: the first screen of a list in date order, long before the rest.
            if (!byTitle && !bySource && !plan.searching) {
                QList<ManagedObjectID> first;
                if (!firstScreen(reader, plan, load->stop, &first, &error))
                    return false;
                if (load->stop)
                    return true;
                hand(first, false, false);
            }
            QStringList names{QStringLiteral("date_added")};
            if (byTitle)
                names.append(QStringLiteral("title"));
            if (bySource)
                names += {QStringLiteral("feed"), QStringLiteral("account")};
            const BatchReader::RowCallback keyOf = [&](const ManagedObjectID& id, const QVariantList& values) {
                LoadKey key = dateKey(id, values.at(0));
                if (byTitle)
                    key.title = values.at(1).toString();
                if (bySource) {
                    const QVariant feed = values.at(names.size() - 2);
                    key.section = (feed.isValid() ? feed : values.at(names.size() - 1))
                                      .value<ManagedObjectID>()
                                      .rowId();
                }
                keys.push_back(std::move(key));
                return true;
            };
            return plan.memberOwner.isNull()
                       ? reader.fetchEach(plan.members, names, keyOf, &error, &load->stop)
                       : reader.fetchEachMember(plan.memberOwner, QStringLiteral("bookmarks"), plan.members, names,
                                                keyOf, &error, &load->stop);
        },
        &error);
    if (!read || load->stop) {
        if (!load->stop)
            qWarning("article list: %s", qPrintable(error.debugDescription()));
        keys = {};
        hand({}, true, !load->stop);
    } else {
        QList<std::pair<qint64, qint64>> edges;
        if (plan.groupBy == 2 && byTitle) {
            // The date sections, in date order, then the titles' order within them.
            std::sort(keys.begin(), keys.end(),
                      [](const LoadKey& a, const LoadKey& b) { return !a.hasDate || (b.hasDate && a.date < b.date); });
            edges = fillDateSections(keys.begin(), keys.end(), plan.now);
        }
        const TitleCollation collation;
        std::sort(keys.begin(), keys.end(), [&](const LoadKey& a, const LoadKey& b) {
            if (a.section != b.section)
                return plan.groupBy == 2 && plan.sort != 1 ? a.section > b.section : a.section < b.section;
            if (!byTitle)
                return beforeByDate(a, b, plan.sort);
            if (const int t = collation.compare(a.title, b.title); t != 0)
                return t < 0;
            return a.id.rowId() < b.id.rowId();
        });
        if (plan.groupBy == 2 && !byTitle)
            edges = fillDateSections(keys.begin(), keys.end(), plan.now);
        if (!edges.isEmpty()) {
            QMutexLocker lock(&load->mutex);
            load->sectionEdges = std::move(edges);
        }
        QList<ManagedObjectID> run;
        for (size_t i = 0; i < keys.size() && !load->stop; ++i) {
            run.append(keys[i].id);
            keys[i].title = QString();
            if (run.size() == BookmarksPanelViewController::DeliveredRun) {
                hand(std::exchange(run, {}), false, false);
            }
        }
        keys = {};
        hand(run, true, false);
    }
    QMutexLocker lock(&load->mutex);
    load->workerEnded = true;
    load->ended.wakeAll();
}
