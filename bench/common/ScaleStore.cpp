#include "ScaleStore.h"

#include "Account.h"
#include "BatchRequest.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "QVDataManager.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <memory>

namespace scalestore {

namespace {

// Written last: a store without it was cut short and is made again.
const QString CompleteMark = QStringLiteral("complete");
const QString StoreFile = QStringLiteral("Skimlark.storedata");
// Bump when what a store holds changes, so an older cached one is not used.
constexpr int Version = 1;
// Stories written per batch: as many as a sync of 20 feeds of 500 writes at most.
constexpr int StoriesPerBatch = 10000;
// Made again after this long (see ensureStore).
constexpr int MaxAgeDays = 30;

const QStringList Words{QStringLiteral("harbour"), QStringLiteral("orchard"), QStringLiteral("lantern"),
                        QStringLiteral("meadow"),  QStringLiteral("granite"), QStringLiteral("willow"),
                        QStringLiteral("compass"), QStringLiteral("thistle"), QStringLiteral("ember"),
                        QStringLiteral("quarry")};

bool save(ManagedObjectContext* context, QString* message) {
    Error error;
    if (context->save(&error))
        return true;
    *message = QStringLiteral("saving the benchmark store: ") + error.localizedDescription();
    return false;
}

// A story's title and text: ordinary words, the search word in every hundredth.
QString storyTitle(int feed, int number) {
    // The small feed is number -1: the remainder is kept from going below 0.
    const qsizetype n = Words.size();
    const QString word = number % 100 == 7 ? searchWord() : Words.at(((number + feed) % n + n) % n);
    return QStringLiteral("Story %1 of feed %2 about the %3 and what it means")
        .arg(number)
        .arg(feed)
        .arg(word);
}

// Paragraphs of ordinary words follow the first while each brings the html nearer to `bytes` (all
// ASCII).
QString storyHtml(const QString& title, int feed, int number, int bytes) {
    QString html =
        QStringLiteral("<p>%1.</p><p>A paragraph of ordinary length follows the title, as stories of most "
                       "feeds have, with a <a href=\"https://site%2.example.com/\">link</a> and the %3 "
                       "named once more.</p>")
            .arg(title)
            .arg(feed)
            .arg(Words.at(number % Words.size()));
    const qsizetype n = Words.size();
    for (int k = 1;; ++k) {
        const QString paragraph =
            QStringLiteral("<p>Those who went out to the %1 that morning found the %2 much as the last "
                           "report had it, and said so to anyone who asked about the %3.</p>")
                .arg(Words.at((number + k) % n), Words.at((number + 3 * k) % n), Words.at((feed + k) % n));
        if (html.size() + paragraph.size() / 2 >= bytes)
            return html;
        html += paragraph;
    }
}

// The stories of one feed into the batch, as the sync stores new ones.
void addStories(BatchRequest& batch, ManagedObjectContext* context, const FeedStory::RowTarget& target,
                int feed, int count, int unreadEvery, int htmlBytes, const QDateTime& newest) {
    for (int number = 0; number < count; ++number) {
        const QString link = QStringLiteral("https://site%1.example.com/story/%2").arg(feed).arg(number);
        const QString title = storyTitle(feed, number);
        FeedStory::insertRows(
            batch, context,
            {{QStringLiteral("title"), title},
             {QStringLiteral("bookmark_id"), link},
             {QStringLiteral("url"), link},
             {QStringLiteral("date_added"), newest.addSecs(-qint64(number) * 600 - feed)},
             {QStringLiteral("html"), storyHtml(title, feed, number, htmlBytes)},
             {QStringLiteral("author"), QStringLiteral("Author %1").arg((feed + number) % 97)},
             {QStringLiteral("is_archived"), unreadEvery == 0 || number % unreadEvery != 0},
             {QStringLiteral("is_favorited"), false}},
            target);
    }
}

bool build(const QString& folder, const Shape& shape, QString* message) {
    auto manager = std::make_unique<QVDataManager>(folder);
    ManagedObjectContext* context = manager->managedObjectContext();

    auto* smart = context->insertNewObject<Account>(Account::EntityName);
    smart->setServiceType(0);
    smart->setTitle(QStringLiteral("Smart Folders"));
    smart->setPos(-99);
    smart->setIs_expanded(true);
    auto* account = context->insertNewObject<Account>(Account::EntityName);
    account->setServiceType(7);
    account->setTitle(QStringLiteral("Feeds"));
    account->setPos(0);
    account->setIs_expanded(true);

    QList<FeedFolder*> folders;
    for (int i = 0; i < shape.folders; ++i) {
        auto* f = context->insertNewObject<FeedFolder>(FeedFolder::EntityName);
        f->setTitle(folderTitle(i));
        f->setFolder_id(QStringLiteral("folder-%1").arg(i + 1));
        f->setPos(i);
        account->addToMany(QStringLiteral("folders"), f);
        folders.append(f);
    }
    auto makeFeed = [&](int number, const QString& title, qint64 pos) {
        auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(title);
        feed->setFolder_id(feedAddress(placeholderBase(), number));
        feed->ManagedObject::setValueForKey(QStringLiteral("https://site%1.example.com/").arg(number),
                                            QStringLiteral("feed_link"));
        feed->setPos(pos);
        account->addToMany(QStringLiteral("folders"), feed);
        return feed;
    };
    QList<Feed*> feeds;
    QList<int> folderOf;
    for (int i = 0; i < shape.feeds; ++i) {
        int f = i % shape.folders;
        if (shape.firstFolderFeeds > 0)
            f = i < shape.firstFolderFeeds || shape.folders < 2
                    ? 0
                    : 1 + (i - shape.firstFolderFeeds) % (shape.folders - 1);
        Feed* feed = makeFeed(i, feedTitle(i), i);
        folders.at(f)->addToMany(QStringLiteral("feeds"), feed);
        feeds.append(feed);
        folderOf.append(f);
    }
    Feed* small = shape.smallFeedStories > 0 ? makeFeed(-1, smallFeedTitle(), -1) : nullptr;
    // Saved before the stories: the smart folders' memberships are then kept by every batch, as
    // in the program.
    if (!save(context, message))
        return false;

    // By id from here on: the batches' news may turn the objects into faults or let go of them.
    const ManagedObjectID accountID = account->objectID();
    QList<FeedStory::RowTarget> targets;
    for (int i = 0; i < shape.feeds; ++i)
        targets.append({accountID, feeds.at(i)->objectID(), {folders.at(folderOf.at(i))->objectID()}});
    if (small)
        targets.append({accountID, small->objectID(), {}});

    const QDateTime newest = QDateTime::currentDateTimeUtc();
    BatchRequest batch;
    int inBatch = 0;
    auto flush = [&] {
        Error error;
        if (!context->executeBatchRequest(batch, nullptr, &error)) {
            *message =
                QStringLiteral("writing the benchmark store's stories: ") + error.localizedDescription();
            return false;
        }
        batch = BatchRequest();
        inBatch = 0;
        return true;
    };
    for (int i = 0; i < targets.size(); ++i) {
        const int count = i < shape.feeds ? shape.storiesPerFeed : shape.smallFeedStories;
        addStories(batch, context, targets.at(i), i, count, shape.unreadEvery, shape.storyHtmlBytes, newest);
        inBatch += count;
        if (inBatch >= StoriesPerBatch && !flush())
            return false;
    }
    if (!batch.isEmpty() && !flush())
        return false;
    const QString path = manager->storeURL();
    if (!manager->close())
        *message = QStringLiteral("closing the benchmark store");
    manager.reset();
    Error error;
    if (!PersistentStore::checkpointStoreAtPath(path, &error)) {
        *message = QStringLiteral("checkpointing the benchmark store: ") + error.localizedDescription();
        return false;
    }
    return message->isEmpty();
}

// How the program writes what the model holds, beyond the model itself: a new file's page size and
// the texts kept as a mark where they are what their source makes. A store written another way holds
// the same rows in another size (a preview stored beside the html it is cut from), so it is made
// again rather than measured in place of what the program writes now.
QString storedForm() {
    QByteArray form = "page " + QByteArray::number(PersistentStore::NewStorePageSize) + ';';
    for (const ManagedObjectModel::DerivedText& text : SkimlarkModel::sharedModel()->derivedTexts())
        form += (text.entity + QLatin1Char('.') + text.attribute + QStringLiteral(" from ") + text.source +
                 (text.derive ? QStringLiteral(" made") : QString()) + QLatin1Char(';'))
                    .toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(form, QCryptographicHash::Sha1).toHex().left(8));
}

} // namespace

QString Shape::key() const {
    return QStringLiteral("%1x%2-f%3-%4-u%5-s%6%7")
        .arg(feeds)
        .arg(storiesPerFeed)
        .arg(folders)
        .arg(firstFolderFeeds)
        .arg(unreadEvery)
        .arg(smallFeedStories)
        .arg(storyHtmlBytes > 0 ? QStringLiteral("-h%1").arg(storyHtmlBytes) : QString());
}

Shape scaleShape(qint64 stories) {
    Shape shape;
    shape.feeds = int(std::max<qint64>(1, stories / shape.storiesPerFeed));
    shape.firstFolderFeeds = (shape.feeds + 1) / 2;
    shape.smallFeedStories = 3;
    return shape;
}

QString folderTitle(int folder) {
    return QStringLiteral("Folder %1").arg(folder + 1, 2, 10, QLatin1Char('0'));
}

QString feedTitle(int feed) {
    return QStringLiteral("Feed %1").arg(feed + 1, 4, 10, QLatin1Char('0'));
}

QString smallFeedTitle() {
    return QStringLiteral("A Small Feed");
}

QString feedAddress(const QString& base, int feed) {
    return base + (feed < 0 ? QStringLiteral("/feed/small.xml") : QStringLiteral("/feed/%1.xml").arg(feed));
}

QString placeholderBase() {
    // Nothing listens on the discard port.
    return QStringLiteral("http://127.0.0.1:9");
}

QString searchWord() {
    return QStringLiteral("zeppelin");
}

QString cacheFolder() {
    const QString set = qEnvironmentVariable("SKIM_BENCH_CACHE");
    if (!set.isEmpty())
        return set;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("skimlark-bench"));
}

QString cachedStore(const Shape& shape, QString* message) {
    const QString folder =
        QDir(cacheFolder())
            .filePath(QStringLiteral("store-v%1-%2-%3-w%4")
                          .arg(Version)
                          .arg(shape.key(), SkimlarkModel::sharedModel()->versionHash().left(12),
                               storedForm()));
    return ensureStore(folder, shape, message) ? folder : QString();
}

bool ensureStore(const QString& folder, const Shape& shape, QString* message) {
    QDir dir(folder);
    // The stories are dated back from the day the store was made: an older store would see its
    // stories go past the keep period.
    const QFileInfo made(dir.filePath(CompleteMark));
    if (made.exists() && dir.exists(StoreFile) &&
        made.lastModified().daysTo(QDateTime::currentDateTime()) < MaxAgeDays)
        return true;
    if (dir.exists() && !dir.removeRecursively()) {
        *message = QStringLiteral("cannot clear ") + folder;
        return false;
    }
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts(); // accounts make their starter folders
    if (!build(folder, shape, message))
        return false;
    QFile mark(dir.filePath(CompleteMark));
    if (!mark.open(QIODevice::WriteOnly)) {
        *message = QStringLiteral("cannot write ") + mark.fileName();
        return false;
    }
    return true;
}

bool pointFeedsAt(ManagedObjectContext* context, const QString& base, QString* message) {
    const QString placeholder = placeholderBase() + QLatin1Char('/');
    for (ManagedObject* o : context->executeFetchRequest(FetchRequest(Feed::EntityName))) {
        auto* feed = dynamic_cast<Feed*>(o);
        if (feed && feed->folder_id().startsWith(placeholder))
            feed->setFolder_id(base + feed->folder_id().mid(placeholderBase().size()));
    }
    return save(context, message);
}

bool copyStore(const QString& from, const QString& to) {
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QString& name : source.entryList({StoreFile + QLatin1Char('*')}, QDir::Files)) {
        const QString target = QDir(to).filePath(name);
        QFile::remove(target);
        if (!QFile::copy(source.filePath(name), target))
            return false;
    }
    return true;
}

QStringList programHome(const QString& home, const QString& store) {
    QStringList env;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = QDir(home).filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.append(QString::fromLatin1(name) + QLatin1Char('=') + folder);
    }
    if (!store.isEmpty() && !copyStore(store, QDir(home).filePath(QStringLiteral("XDG_DATA_HOME/Skimlark"))))
        return {};
    env.append(QStringLiteral("HOME=") + home);
    return env;
}

} // namespace scalestore
