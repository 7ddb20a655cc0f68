// Fills a fresh profile's store with the built-in feed account, a few feeds and stories, so the
// main window can be looked at without subscribing to anything. Run with HOME/XDG_* pointing at
// a scratch folder, before the program starts there.
#include "Account.h"
#include "Clock.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ManagedObjectContext.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

// Builds a small object graph in the shared managed object context and writes it with one save at
// the end. main registers the entity classes and services, then inserts the account, its feeds and
// their stories in that order, since addFeed needs an account to attach to and addStory reads the
// account back from its feed. Both helpers leave saving to main.
Feed* addFeed(ManagedObjectContext* context, Account* account, const QString& title, const QString& url,
              qint64 pos) {
    auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
    feed->setTitle(title);
    feed->setPos(pos);
    feed->setFolder_id(QStringLiteral("feed-%1").arg(pos));
    feed->setFeed_link(url);
    account->addToMany(QStringLiteral("folders"), feed);
    return feed;
}

void addStory(ManagedObjectContext* context, Feed* feed, const QString& title, const QString& preview,
              qint64 minutesAgo, bool read, bool starred) {
    auto* story = context->insertNewObject<FeedStory>(FeedStory::EntityName);
    story->setFeed(feed);
    // The account comes from the feed, so the feed must have been through addFeed first.
    story->setToOne(QStringLiteral("account"), feed->account());
    story->setTitle(title);
    // The address is derived from the title alone, so stories need different titles to get
    // different addresses.
    story->setUrl(QStringLiteral("https://example.org/%1").arg(qHash(title)));
    // Ages count back from the current clock: 95 minutes becomes -5700 seconds.
    story->setDate_added(Clock::now().addSecs(-60 * minutesAgo));
    story->setPreview_text(preview);
    // The qualified call runs ManagedObject's own setter, even if FeedStory declares one of the
    // same name. The value comes first and the key second.
    story->ManagedObject::setValueForKey(read, QStringLiteral("is_archived"));
    story->ManagedObject::setValueForKey(starred, QStringLiteral("is_favorited"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Qt builds its per-application paths from these two names, so they are set before the data
    // manager is first used.
    QCoreApplication::setOrganizationName(QStringLiteral("com.corvalen.Skimlark"));
    QCoreApplication::setApplicationName(QStringLiteral("Skimlark"));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();

    ManagedObjectContext* context = QVDataManager::sharedInstance().managedObjectContext();
    auto* account = context->insertNewObject<Account>(Account::EntityName);
    account->setServiceType(7);
    account->setTitle(QStringLiteral("Feeds"));
    account->setPos(0);
    account->setIs_expanded(true);

    // The last argument is both sort position and source of the folder id, giving feed-0 and
    // feed-1 here, so it must differ between feeds.
    Feed* planet = addFeed(context, account, QStringLiteral("Planet Qt"),
                           QStringLiteral("http://127.0.0.1:9/planet"), 0);
    Feed* news = addFeed(context, account, QStringLiteral("Tech &amp; Science"), QString(), 1);
    const QString lorem = QStringLiteral(
        "A longer preview text that runs over more than one line, so that the cell shows how the "
        "preview wraps below the title and is cut at the bottom of the row.");
    addStory(context, planet, QStringLiteral("Qt 6.4 released with new features"), lorem, 20, false, true);
    addStory(context, planet, QStringLiteral("Model/view: painting rows fast"), lorem, 95, true, false);
    addStory(
        context, planet,
        QStringLiteral(
            "A very long title that will certainly need two lines in the article list at its usual width"),
        lorem, 200, false, false);
    // 60 * 26 minutes is 26 hours, so the story falls on an earlier calendar day whatever the time
    // of the run.
    addStory(context, planet, QStringLiteral("Caf\u00e9 talk: threads and queues"), lorem, 60 * 26, false,
             false);
    addStory(context, planet, QStringLiteral("Older story from last week"), lorem, 60 * 24 * 6, true, false);
    // The entity and the tags are stored as written, since addStory passes titles on without
    // unescaping them.
    addStory(context, news, QStringLiteral("Satellites &amp; <b>stars</b>"), lorem, 45, false, false);
    addStory(context, news, QStringLiteral("Yesterday's news"), lorem, 60 * 30, false, true);

    Error error;
    // On failure the reason goes to stderr and the "seeded" line is not printed, so that line on
    // stdout means the save succeeded.
    if (!context->save(&error)) {
        std::fprintf(stderr, "seedarticles: %s\n", qPrintable(error.debugDescription()));
        return 1;
    }
    std::printf("seeded %s\n", qPrintable(QVDataManager::sharedInstance().storeURL()));
    return 0;
}
