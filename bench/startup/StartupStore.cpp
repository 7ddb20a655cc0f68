/*
 * Fills a data folder with a made-up store, through the program's own entity classes, and keeps it
 * for later calls. ensureStore() clears an incomplete folder, registers the classes, lets build()
 * save folders and feeds and then the stories in batches, and writes the mark as its last step. A
 * build broken off earlier leaves no mark, so the next call starts afresh.
 */
#include "StartupStore.h"

#include "Account.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "QVDataManager.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <memory>

namespace startupstore {

namespace {

// Written last: a store without it was cut short and is made again.
const QString CompleteMark = QStringLiteral("complete");
constexpr int SaveEvery = 25000;

bool save(ManagedObjectContext* context, QString* message) {
    Error error;
    if (context->save(&error))
        return true;
    *message = QStringLiteral("saving the benchmark store: ") + error.localizedDescription();
    return false;
}

bool build(const QString& folder, QString* message) {
    // The context belongs to the manager, and the objects inserted below belong with it; none of
    // them may be used after the manager is reset.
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
    for (int i = 0; i < Folders; ++i) {
        auto* f = context->insertNewObject<FeedFolder>(FeedFolder::EntityName);
        f->setTitle(QStringLiteral("Folder %1").arg(i + 1, 2, 10, QLatin1Char('0')));
        f->setFolder_id(QStringLiteral("folder-%1").arg(i + 1));
        f->setPos(i);
        account->addToMany(QStringLiteral("folders"), f);
        folders.append(f);
    }
    QList<Feed*> feeds;
    for (int i = 0; i < Feeds; ++i) {
        auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(QStringLiteral("Feed %1").arg(i + 1, 3, 10, QLatin1Char('0')));
        feed->setFolder_id(QStringLiteral("https://site%1.example.com/feed.xml").arg(i));
        // The qualified name calls the base class's setter directly and goes round any override in
        // Feed.
        feed->ManagedObject::setValueForKey(QStringLiteral("https://site%1.example.com/").arg(i),
                                            QStringLiteral("feed_link"));
        // Feeds are dealt out to the folders in turn, so the quotient is the place within the
        // folder: feed 45 goes to folder index 5 (45 % 20) at position 2 (45 / 20).
        feed->setPos(i / Folders);
        account->addToMany(QStringLiteral("folders"), feed);
        folders.at(i % Folders)->addToMany(QStringLiteral("feeds"), feed);
        feeds.append(feed);
    }
    if (!save(context, message))
        return false;

    // 100,000 / 500 gives 200 stories a feed, so n = 1234 is story 34 of feed 6. Stories must stay
    // a multiple of Feeds, or the last values of n would give an index past the end of feeds.
    const int perFeed = Stories / Feeds;
    const QDateTime newest = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < Stories; ++n) {
        const int feed = n / perFeed;
        // Number 0 is the feed's newest story. Numbers divisible by 4 stay unread, which makes 50
        // of each 200.
        const int number = n % perFeed;
        const QString link = QStringLiteral("https://site%1.example.com/story/%2").arg(feed).arg(number);
        auto* story = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        story->ManagedObject::setValueForKey(link, QStringLiteral("bookmark_id"));
        story->ManagedObject::setValueForKey(link, QStringLiteral("url"));
        story->ManagedObject::setValueForKey(link, QStringLiteral("permalink"));
        story->ManagedObject::setValueForKey(
            QStringLiteral("Story %1 of feed %2, with a title of a usual length").arg(number).arg(feed),
            QStringLiteral("title"));
        story->ManagedObject::setValueForKey(QStringLiteral("Author %1").arg(n % 97),
                                             QStringLiteral("author"));
        // Within a feed each story is an hour older than the one before, and the feed's index in
        // seconds keeps feeds apart: story 2 of feed 3 lies 7,203 seconds back.
        story->ManagedObject::setValueForKey(newest.addSecs(-qint64(number) * 3600 - feed),
                                             QStringLiteral("date_added"));
        // A quarter unread. Set as a plain value: the counting setter asks the store each time.
        story->ManagedObject::setValueForKey(number % 4 != 0, QStringLiteral("is_archived"));
        story->setToOne(QStringLiteral("account"), account);
        story->setFeed(feeds.at(feed));
        // Saves after story 25,000, 50,000 and so on, which limits how many unsaved objects pile
        // up; the save after the loop takes any remainder.
        if ((n + 1) % SaveEvery == 0 && !save(context, message))
            return false;
    }
    if (!save(context, message))
        return false;
    // The path is fetched while the manager still exists. The manager is then dropped, so that the
    // store is no longer in use through it when the checkpoint runs.
    const QString path = manager->storeURL();
    manager.reset();
    Error error;
    if (!PersistentStore::checkpointStoreAtPath(path, &error)) {
        *message = QStringLiteral("checkpointing the benchmark store: ") + error.localizedDescription();
        return false;
    }
    return true;
}

} // namespace

bool ensureStore(const QString& folder, QString* message) {
    QDir dir(folder);
    // Both files are needed: the mark alone does not prove that the store is still there.
    if (dir.exists(CompleteMark) && dir.exists(QStringLiteral("Skimlark.storedata")))
        return true;
    if (dir.exists() && !dir.removeRecursively()) {
        *message = QStringLiteral("cannot clear ") + folder;
        return false;
    }
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts(); // accounts make their starter folders
    if (!build(folder, message))
        return false;
    // An empty file is enough, since only its existence is tested.
    QFile mark(dir.filePath(CompleteMark));
    if (!mark.open(QIODevice::WriteOnly)) {
        *message = QStringLiteral("cannot write ") + mark.fileName();
        return false;
    }
    return true;
}

} // namespace startupstore
