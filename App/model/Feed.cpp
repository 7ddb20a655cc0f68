#include "Feed.h"

#include "Account.h"
#include "Clock.h"
#include "ContextNotification.h"
#include "Dispatch.h"
#include "EntityKind.h"
#include "FeedStory.h"
#include "FetchRequest.h"
#include "NotificationCenter.h"
#include "ManagedObjectContext.h"
#include "QVDebug.h"
#include "RSSFeed.h"
#include "Service.h"
#include "TitleCollation.h"
#include "UserDefaults.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <memory>

namespace {

const QString BookmarkCountKey = QStringLiteral("bookmarkCount");

std::atomic<quint64>& countMoves() {
    static std::atomic<quint64> moves{0};
    return moves;
}

const QStringList& feedKeys() {
    static const QStringList keys{QStringLiteral("bookmarks"),  QStringLiteral("feedFolder"),
                                  QStringLiteral("URL"),        QStringLiteral("urlDomain"),
                                  QStringLiteral("accountPos"), QStringLiteral("firstFolder"),
                                  QStringLiteral("folderPos"),  QStringLiteral("feedPos")};
    return keys;
}

// One objects-did-change observer per context for all its feeds (not one per feed, so a store of
// many feeds does not call each of them on every change): it refreshes the feeds whose stories
// changed.
struct StoryWatch {
    int token = 0;
    int saveToken = 0;
    int feeds = 0;
};

QMutex& storyWatchMutex() {
    static QMutex mutex;
    return mutex;
}

QHash<ManagedObjectContext*, StoryWatch>& storyWatches() {
    static QHash<ManagedObjectContext*, StoryWatch> watches;
    return watches;
}

// The feed of a story, by id: a feed this context does not hold is not made an object to say so.
ManagedObjectID feedOfStory(ManagedObject* story) {
    if (!entitykind::isExactly(story, EntityKind::FeedStory))
        return {};
    if (story->isDeleted()) { // its link is already cut; the saved one tells
        auto* feed = dynamic_cast<Feed*>(kvc::object(
            story->committedValuesForKeys({QStringLiteral("feed")}).value(QStringLiteral("feed"))));
        return feed ? feed->objectID() : ManagedObjectID();
    }
    return story->toOneObjectID(QStringLiteral("feed"));
}

// The feeds of the stories the notice names, by id; the feeds it names updated go to
// `updatedFeeds` (stories of theirs were cut off; a new feed has none yet). A story a batch left a
// fault is not loaded to find its feed: the batch names the feeds whose stories it changed.
QSet<ManagedObjectID> feedsOfStories(const ContextNotification& n, QSet<ManagedObjectID>* updatedFeeds) {
    QSet<ManagedObjectID> feeds;
    for (const QSet<ManagedObject*>* objects : {&n.updated, &n.inserted, &n.deleted})
        for (ManagedObject* o : *objects) {
            if (objects == &n.updated && entitykind::isExactly(o, EntityKind::Feed))
                updatedFeeds->insert(o->objectID());
            else if (!(n.fromBatch && o->isFault()))
                if (const ManagedObjectID feed = feedOfStory(o); !feed.isNull())
                    feeds.insert(feed);
        }
    return feeds;
}

constexpr qsizetype ManyStories = 20000;

// Every feed of the store.
QSet<ManagedObjectID> allFeeds(ManagedObjectContext* context) {
    Error error;
    const QList<ManagedObjectID> ids = context->executeFetchRequestForObjectIDs(FetchRequest(Feed::EntityName), &error);
    if (error)
        qWarning("%s", qPrintable(error.debugDescription()));
    return QSet<ManagedObjectID>(ids.cbegin(), ids.cend());
}

// What a batch wrote: besides the objects the context holds, the feeds it changed (stories came or
// went) and the feeds of the stories it changed that the context does not hold, read in one go.
QSet<ManagedObjectID> feedsOfBatchStories(const ContextNotification& n, QSet<ManagedObjectID> feeds) {
    QVariantList unheld;
    for (const ManagedObjectID& id : n.updatedIDs) {
        if (id.entity()->name() == Feed::EntityName)
            feeds.insert(id);
        else if (id.entity()->name() == FeedStory::EntityName && !n.context->objectRegisteredForID(id))
            unheld.append(QVariant::fromValue(id));
    }
    if (unheld.isEmpty())
        return feeds;
    FetchRequest request(FeedStory::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("self IN %@"), {QVariant(unheld)}));
    request.setPropertiesToFetch({QStringLiteral("feed")});
    for (const QVariantMap& row : n.context->executeFetchRequestForDictionaries(request))
        if (const auto feed = row.value(QStringLiteral("feed")).value<ManagedObjectID>(); !feed.isNull())
            feeds.insert(feed);
    return feeds;
}

// How long one turn of a recount may hold the context's thread (the window's, for the main one).
constexpr qint64 RecountPassNs = 10'000'000;

// Counts the feeds of `left` again a turn of the context's queue at a time, the rest queued after
// the context's other work: a store-wide mark names every feed of the store, and counting two
// thousand of them in one go held the window for 200 ms.
struct Recount {
    QList<ManagedObjectID> left;
    bool moved = false;
};

void recountSome(ManagedObjectContext* context, const std::shared_ptr<Recount>& recount) {
    QList<ManagedObjectID>* left = &recount->left;
    QElapsedTimer clock;
    clock.start();
    const quint64 before = Feed::countGeneration();
    while (!left->isEmpty() && clock.nsecsElapsed() < RecountPassNs) {
        const ManagedObjectID id = left->takeLast();
        auto* f = dynamic_cast<Feed*>(context->objectWithID(id));
        if (!f || f->isDeleted())
            continue;
        FetchRequest request(FeedStory::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("feed == %@ AND is_archived == NO"), {kvc::wrap(f)}));
        Error error;
        const qint64 count = context->countForFetchRequest(request, &error);
        if (count < 0 || error)
            continue;
        if (f->isFault())
            f->takeStoredCount(count);
        else if (f->bookmarkCount() != count)
            f->setBookmarkCount(count);
    }
    recount->moved = recount->moved || Feed::countGeneration() != before;
    if (!left->isEmpty())
        context->perform([context, recount] { recountSome(context, recount); });
    else if (recount->moved)
        NotificationCenter::defaultCenter().postNotificationName(Feed::CountsRecountedNotification, context);
}

void recountFeeds(ManagedObjectContext* context, const QSet<ManagedObjectID>& feeds) {
    if (feeds.isEmpty())
        return;
    auto recount = std::make_shared<Recount>();
    recount->left = QList<ManagedObjectID>(feeds.cbegin(), feeds.cend());
    context->perform([context, recount] { recountSome(context, recount); });
}

// The shared counts follow each context's own changes step by step, and a worker's changes land
// there before they are merged (or even when they never are), and deleted stories are not counted
// down: after the main context has written stories, the feeds they belong to are counted again
// from the store, once the save is over.
void recountFeedsOfSavedStories(const ContextNotification& n) {
    QSet<ManagedObjectID> updatedFeeds;
    const QSet<ManagedObjectID> feeds = feedsOfStories(n, &updatedFeeds);
    recountFeeds(n.context, feeds | updatedFeeds);
}

void refreshFeedsOfStories(const ContextNotification& n) {
    // What a batch wrote is in the store already: the context over the store counts again, as
    // after its own save.
    ManagedObjectContext* context = n.context;
    // A batch that only cut or made pairs (a deleted folder's stories leave it) moved no story in or
    // out of a feed and marked none: the counts stand, and its million ids are not looked at.
    const bool storiesKept =
        n.fromBatch && !n.batchWroteValues &&
        std::none_of(n.deletedIDs.cbegin(), n.deletedIDs.cend(), [](const ManagedObjectID& id) {
            return id.entity()->root()->name() == Bookmark::EntityName;
        });
    if (storiesKept) {
        for (const ManagedObjectID& id : n.updatedIDs)
            if (id.entity()->name() == Feed::EntityName)
                if (auto* f = dynamic_cast<Feed*>(context->objectRegisteredForID(id));
                    f && !f->isFault() && !f->isDeleted())
                    f->refresh();
        return;
    }
    const bool recounted = n.fromBatch && !context->parentContext() &&
                           context->concurrencyType() == ManagedObjectContext::ConcurrencyType::MainQueue;
    // By id. A batch over more stories than a store holds feeds (a store-wide mark names a million
    // stories of a few thousand feeds) takes every feed: each story's feed is not looked up.
    QSet<ManagedObjectID> updatedFeeds;
    const bool manyStories = n.fromBatch && n.updatedIDs.size() + n.insertedIDs.size() > ManyStories;
    const QSet<ManagedObjectID> ofStories = manyStories ? allFeeds(context) : feedsOfStories(n, &updatedFeeds);
    QSet<ManagedObjectID> ids = ofStories;
    for (ManagedObject* o : n.refreshed)
        if (const ManagedObjectID feed = feedOfStory(o); !feed.isNull())
            ids.insert(feed);
    for (const ManagedObjectID& id : n.updatedIDs)
        if (id.entity()->name() == Feed::EntityName)
            ids.insert(id);
    for (const ManagedObjectID& id : std::as_const(ids))
        if (auto* f = dynamic_cast<Feed*>(context->objectRegisteredForID(id)); f && !f->isFault() && !f->isDeleted())
            f->refresh();
    if (recounted)
        recountFeeds(context, manyStories ? ofStories : feedsOfBatchStories(n, ofStories | updatedFeeds));
}

bool sortsBefore(const ManagedObject* a, const ManagedObject* b, const TitleCollation& collation) {
    const qint64 pa = a->valueForKey(QStringLiteral("pos")).toLongLong();
    const qint64 pb = b->valueForKey(QStringLiteral("pos")).toLongLong();
    if (pa != pb)
        return pa < pb;
    return collation.compare(a->valueForKey(QStringLiteral("title")).toString(),
                             b->valueForKey(QStringLiteral("title")).toString()) < 0;
}

QList<ManagedObject*> sortedByPosAndTitle(QList<ManagedObject*> objects) {
    const TitleCollation collation;
    std::stable_sort(objects.begin(), objects.end(), [&](const ManagedObject* a, const ManagedObject* b) {
        return sortsBefore(a, b, collation);
    });
    return objects;
}

} // namespace

Feed::~Feed() {
    stopCounting();
}

void Feed::setDate_updated(const QDateTime& date) {
    const QDateTime stored = date_updated();
    if (stored.isValid() && !(date.isValid() && stored.msecsTo(date) > 1000))
        return;
    ManagedObject::setValueForKey(date.isValid() ? QVariant(date) : QVariant(),
                                  QStringLiteral("date_updated"));
}

FeedFolder* Feed::feedFolder() const {
    const QList<ManagedObject*> folders = feedFolders();
    return folders.isEmpty() ? nullptr : dynamic_cast<FeedFolder*>(folders.first());
}

void Feed::setFeedFolder(FeedFolder* folder) {
    setFeedFolders(folder ? QList<ManagedObject*>{folder} : QList<ManagedObject*>{});
}

void Feed::setFeedFolders(const QList<ManagedObject*>& folders) {
    const QSet<ManagedObject*> wanted(folders.cbegin(), folders.cend());
    QList<ManagedObject*> dropped;
    for (ManagedObject* f : feedFolders())
        if (!wanted.contains(f))
            dropped.append(f);
    setToMany(QStringLiteral("feedFolders"), folders);
    updateStories(dropped, feedFolders());
}

void Feed::addFeedFoldersObject(FeedFolder* folder) {
    if (folder)
        addFeedFolders({folder});
}

void Feed::removeFeedFoldersObject(FeedFolder* folder) {
    if (folder)
        removeFeedFolders({folder});
}

void Feed::addFeedFolders(const QList<ManagedObject*>& folders) {
    for (ManagedObject* f : folders)
        addToMany(QStringLiteral("feedFolders"), f);
    updateStories({}, folders);
}

void Feed::removeFeedFolders(const QList<ManagedObject*>& folders) {
    for (ManagedObject* f : folders)
        removeFromMany(QStringLiteral("feedFolders"), f);
    updateStories(folders, {});
}

void Feed::updateStories(const QList<ManagedObject*>& leave, const QList<ManagedObject*>& join) {
    if (leave.isEmpty() && join.isEmpty())
        return;
    for (ManagedObject* story : stories()) {
        for (ManagedObject* f : leave)
            story->removeFromMany(QStringLiteral("folders"), f);
        for (ManagedObject* f : join)
            story->addToMany(QStringLiteral("folders"), f);
    }
}

void Feed::announceCountTo(const QList<ManagedObject*>& folders, bool prior) {
    for (ManagedObject* f : folders) {
        if (prior)
            f->willChangeValueForKey(BookmarkCountKey);
        else
            f->didChangeValueForKey(BookmarkCountKey);
    }
}

quint64 Feed::countGeneration() {
    return countMoves().load();
}

void Feed::recount(ManagedObjectContext* context, const QSet<ManagedObjectID>& feeds) {
    recountFeeds(context, feeds);
}

qint64 Feed::bookmarkCount() const {
    if (m_bookmarkCount != CountNotComputed && !m_needsRefresh)
        return m_bookmarkCount;
    m_needsRefresh = false;
    // Read once for both announcements: taking the count does not move the feed.
    const QList<ManagedObject*> folders = feedFolders();
    announceCountTo(folders, true);
    const qint64 count = Account::unreadFeedCount(managedObjectContext(), objectID());
    // Folders' sums are taken again only when a count really moved.
    if (count != m_bookmarkCount)
        ++countMoves();
    m_bookmarkCount = count;
    announceCountTo(folders, false);
    return count;
}

void Feed::setBookmarkCount(qint64 count) {
    willChangeValueForKey(BookmarkCountKey);
    if (count != m_bookmarkCount)
        ++countMoves();
    m_bookmarkCount = count;
    m_needsRefresh = false;
    Account::setUnreadFeedCount(managedObjectContext(), objectID(), count);
    didChangeValueForKey(BookmarkCountKey);
}

void Feed::takeStoredCount(qint64 count) {
    // A fault still holds the count it was last asked for, and its folders their sums over it: a
    // count that moved is announced as any other, or their badges kept the old one.
    const bool held = m_bookmarkCount != CountNotComputed && !m_needsRefresh;
    if ((held && m_bookmarkCount != count) ||
        Account::unreadFeedCount(managedObjectContext(), objectID()) != count)
        setBookmarkCount(count);
}

void Feed::refresh() {
    Folder::refresh();
    ++countMoves();
    m_needsRefresh = true;
}

bool Feed::isBadgeVisible() const {
    return UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("BookmarkCountDisplayIndex")) ==
               1 &&
           bookmarkCount() != 0;
}

QUrl Feed::URL() const {
    return QUrl::fromEncoded(QUrl::toPercentEncoding(feed_link(), "!#$&'()*+,/:;=?@[]~%"));
}

QString Feed::urlDomain() const {
    if (m_urlDomain.isEmpty() && !feed_link().isEmpty()) {
        const QUrl u = URL();
        if (!u.scheme().isEmpty() && !u.host().isEmpty())
            m_urlDomain = QStringLiteral("%1://%2").arg(u.scheme(), u.host());
    }
    return m_urlDomain;
}

qint64 Feed::accountPos() const {
    const Account* a = account();
    return a ? a->pos() : 0;
}

FeedFolder* Feed::firstFolder() const {
    const QList<ManagedObject*> sorted = sortedByPosAndTitle(feedFolders());
    return sorted.isEmpty() ? nullptr : dynamic_cast<FeedFolder*>(sorted.first());
}

qint64 Feed::folderPos() const {
    const Account* a = account();
    if (!a)
        return -1;
    const ManagedObject* first = firstFolder();
    return a->sortedFolders().indexOf(first ? first : this);
}

qint64 Feed::feedPos() const {
    const FeedFolder* first = firstFolder();
    const QList<ManagedObject*> feeds =
        first ? sortedByPosAndTitle(first->toMany(QStringLiteral("feeds"))) : QList<ManagedObject*>();
    if (feeds.isEmpty())
        return pos();
    return feeds.indexOf(this);
}

void Feed::deleteFolder(std::function<void(const Error&)> completion) {
    Account* a = account();
    if (Service* service = a ? a->serviceObject() : nullptr) {
        service->deleteFeed(this, std::move(completion));
        return;
    }
    const Error error = Error::make(Service::ErrorDomain, Service::UnsupportedErrorCode,
                                    QStringLiteral("Failed to delete feed"),
                                    QStringLiteral("The feed belongs to no account that can delete it."));
    DispatchQueue::main().async([completion, error] { completion(error); });
}

void Feed::parseEntriesFromRSSFeed(const RSSFeed& feed, const std::function<void(const Error&)>& handler) {
    const QDateTime keepDate = calculateKeepDate();
    // The account is woken first (an account waking drops the shared counts), then the shared count
    // is read before any story joins, so that a rebuilt count does not take them in twice.
    Account* owner = account();
    if (owner)
        owner->serviceType();
    bookmarkCount();
    QSet<QString> storedIds;
    for (ManagedObject* story : stories())
        storedIds.insert(story->valueForKey(QStringLiteral("bookmark_id")).toString());
    for (const RSSEntry& entry : feed.articles()) {
        if (!entry.date().isValid() || entry.date() <= keepDate)
            continue;
        // Entries come newest first: the first one already stored ends the new ones.
        if (storedIds.contains(entry.url()))
            break;
        if (!FeedStory::isValidForRSSEntryMapping(&entry)) {
            QVDebug::logDebugMessage(QStringLiteral("Built-in RSS: validation failed for story: %1"),
                                     FeedStory::describeRSSEntry(entry));
            continue;
        }
        auto* story = managedObjectContext()->insertNewObject<FeedStory>(FeedStory::EntityName);
        story->setToOne(QStringLiteral("account"), owner);
        story->setFeed(this);
        story->mapFromRSSEntry(entry);
        storedIds.insert(entry.url());
    }
    if (handler)
        handler(Error());
}

qint64 Feed::daysKeepUnreadItems() {
    return UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("DaysKeepFeedReadItemsIndex"));
}

qint64 Feed::keepPeriodSeconds(qint64 index) {
    constexpr qint64 day = 86400;
    switch (index) {
    case 1:
        return day;
    case 2:
        return 2 * day;
    case 3:
        return 3 * day;
    case 4:
        return 7 * day;
    case 5:
        return 14 * day;
    case 6:
        return 28 * day;
    case 7:
    case 99:
        return 70 * day;
    default:
        return 7 * day;
    }
}

QDateTime Feed::calculateKeepDate() {
    return Clock::now().addSecs(-keepPeriodSeconds(daysKeepUnreadItems()));
}

QVariant Feed::valueForKey(const QString& key) const {
    auto list = [](const QList<ManagedObject*>& objects) {
        QVariantList out;
        for (ManagedObject* o : objects)
            out.append(kvc::wrap(o));
        return out;
    };
    switch (feedKeys().indexOf(key)) {
    case 0:
        return list(stories());
    case 1:
        return kvc::wrap(feedFolder());
    case 2:
        return URL();
    case 3: {
        const QString d = urlDomain();
        return d.isEmpty() ? QVariant() : QVariant(d);
    }
    case 4:
        return accountPos();
    case 5:
        return kvc::wrap(firstFolder());
    case 6:
        return folderPos();
    case 7:
        return feedPos();
    }
    if (key == QLatin1String("icon"))
        return iconName();
    return FeedFolder::valueForKey(key);
}

bool Feed::hasKey(const QString& key) const {
    return feedKeys().contains(key) || FeedFolder::hasKey(key);
}

bool Feed::setValueForKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("date_updated")) {
        setDate_updated(value.toDateTime());
        return true;
    }
    if (key == QLatin1String("feedFolders")) {
        QList<ManagedObject*> folders;
        for (const QVariant& v : value.toList())
            if (auto* f = dynamic_cast<ManagedObject*>(kvc::object(v)))
                folders.append(f);
        setFeedFolders(folders);
        return true;
    }
    if (key == QLatin1String("feedFolder")) {
        setFeedFolder(dynamic_cast<FeedFolder*>(kvc::object(value)));
        return true;
    }
    if (key == BookmarkCountKey) {
        setBookmarkCount(value.toLongLong());
        return true;
    }
    return FeedFolder::setValueForKey(value, key);
}

QStringList Feed::keyPathsForValuesAffectingValueForKey(const QString& key) const {
    if (key == QLatin1String("bookmarks"))
        return {QStringLiteral("stories")};
    if (key == QLatin1String("feedFolder") || key == QLatin1String("firstFolder"))
        return {QStringLiteral("feedFolders")};
    return FeedFolder::keyPathsForValuesAffectingValueForKey(key);
}

void Feed::startCounting() {
    ++countMoves();
    m_bookmarkCount = CountNotComputed;
    m_needsRefresh = false;
    ManagedObjectContext* context = managedObjectContext();
    if (m_watchedContext || !context)
        return;
    m_watchedContext = context;
    QMutexLocker lock(&storyWatchMutex());
    StoryWatch& watch = storyWatches()[context];
    if (watch.feeds++ > 0)
        return;
    watch.token = context->addObserver(ContextNotification::Name::ObjectsDidChange, refreshFeedsOfStories);
    // The context that writes the store; workers' contexts save into it.
    if (!context->parentContext() &&
        context->concurrencyType() == ManagedObjectContext::ConcurrencyType::MainQueue)
        watch.saveToken =
            context->addObserver(ContextNotification::Name::DidSave, recountFeedsOfSavedStories);
}

void Feed::stopCounting() {
    ++countMoves();
    m_bookmarkCount = CountNotComputed;
    if (!m_watchedContext)
        return;
    ManagedObjectContext* context = m_watchedContext;
    m_watchedContext = nullptr;
    QMutexLocker lock(&storyWatchMutex());
    auto it = storyWatches().find(context);
    if (it == storyWatches().end() || --it->feeds > 0)
        return;
    context->removeObserver(it->token);
    if (it->saveToken)
        context->removeObserver(it->saveToken);
    storyWatches().erase(it);
}

void Feed::awakeFromInsert() {
    FeedFolder::awakeFromInsert();
    startCounting();
}

void Feed::awakeFromFetch() {
    FeedFolder::awakeFromFetch();
    startCounting();
}

void Feed::didTurnIntoFault() {
    stopCounting();
    FeedFolder::didTurnIntoFault();
}

void Feed::prepareForDeletion() {
    FeedFolder::prepareForDeletion();
    const QList<ManagedObject*> mine = stories();
    for (ManagedObject* folder : feedFolders())
        for (ManagedObject* story : mine)
            folder->removeFromMany(QStringLiteral("bookmarks"), story);
    setToMany(QStringLiteral("bookmarks"), {});
    Account::removeUnreadFeedCount(managedObjectContext(), objectID());
}
