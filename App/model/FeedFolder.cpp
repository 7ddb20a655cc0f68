#include "FeedFolder.h"

#include "Account.h"
#include "BatchRequest.h"
#include "ContextNotification.h"
#include "Dispatch.h"
#include "EntityKind.h"
#include "Feed.h"
#include "ManagedObjectContext.h"
#include "Service.h"

#include <QTimer>

QList<ManagedObject*> FeedFolder::allFolders() const {
    return toMany(QStringLiteral("feeds"));
}

qint64 FeedFolder::bookmarkCount() const {
    if (isSmartStream())
        return unreadCount();
    // The badge asks at every paint: the sum holds while no feed's count moved and the feeds are
    // the same.
    const QSet<ManagedObjectID> feeds = toManyIDs(QStringLiteral("feeds"));
    if (m_feedsSum && m_feedsSum->generation == Feed::countGeneration() && m_feedsSum->feeds == feeds)
        return m_feedsSum->sum;
    qint64 sum = 0;
    for (ManagedObject* feed : toMany(QStringLiteral("feeds")))
        sum += feed->valueForKey(QStringLiteral("bookmarkCount")).toLongLong();
    // Taken after the feeds were read: reading a count may take it afresh, which moves it.
    m_feedsSum = FeedsSum{Feed::countGeneration(), feeds, sum};
    return sum;
}

bool FeedFolder::isBadgeVisible() const {
    if (isSmartStream())
        return Folder::isBadgeVisible();
    return !badgesHidden() && bookmarkCount() != 0;
}

QString FeedFolder::badgeValue() const {
    if (isSmartStream())
        return Folder::badgeValue();
    const qint64 sum = badgesHidden() ? 0 : bookmarkCount();
    return sum != 0 ? QString::number(sum) : QString();
}

qint64 FeedFolder::entityPos() const {
    return FolderEntityPos + (isSmartStream() ? 1 : 2);
}

QString FeedFolder::titleOfLastComponent() const {
    const QString t = title();
    if (t.isEmpty())
        return QString(QLatin1String(""));
    return t.split(PathSeparator).last();
}

QString FeedFolder::titleOfParentComponent() const {
    const QStringList parts = title().split(PathSeparator);
    return parts.size() < 2 ? QString(QLatin1String("")) : parts.at(parts.size() - 2);
}

QString FeedFolder::titlePath() const {
    QStringList parts = title().split(PathSeparator);
    if (parts.size() < 2)
        return QString(QLatin1String(""));
    parts.removeLast();
    return parts.join(PathSeparator);
}

QString FeedFolder::appendTitleToPath(const QString& title) const {
    const QString path = titlePath();
    return path.isEmpty() ? title : path + PathSeparator + title;
}

void FeedFolder::removeFromLocalStore(std::function<void()> done) {
    ManagedObjectContext* context = managedObjectContext();
    ManagedObject* folder = context ? context->existingObjectWithID(objectID()) : nullptr;
    const auto finish = [context, done] {
        if (done && context)
            context->perform(done);
    };
    if (!folder)
        return finish();
    // The feeds it alone held go to the account's top level, at the place a feed added there takes
    // (position 0, then by title): their places in the folder mean nothing among the top-level rows.
    for (ManagedObject* o : folder->toMany(QStringLiteral("feeds")))
        if (auto* feed = dynamic_cast<Feed*>(o);
            feed && feed->pos() != 0 && feed->toManyCount(QStringLiteral("feedFolders")) == 1)
            feed->setPos(0);
    Error error;
    if (!context->parentContext() && !folder->isInserted()) {
        // The store deletes the folder with its pairs in one write: deleted here, every story filed
        // in it was read and unlinked one by one, tens of seconds for a folder of many feeds. The
        // context's own changes are saved first, so that the store holds what it shows. The write
        // runs on a worker, the window's thread free meanwhile; this context hears of it on its
        // queue before `done` runs there.
        if (!context->hasChanges() || context->save(&error)) {
            BatchRequest batch;
            batch.remove({FetchRequest(), {folder->objectID()}});
            // The merge is posted just before `done` and ran with it in one pass of the event loop:
            // `done` (the source list built again) waits for a timer of its own, so that input and
            // timers due after the merge come first. The memory the write and the merge freed is
            // not handed back here: the C library's trim holds each heap while it gives back its
            // pages (a fifth of a second after a folder of half a million stories), and the
            // window's longest waits came with it.
            const auto finished = [context, done] {
                if (context && done)
                    context->perform([done] { QTimer::singleShot(0, done); });
            };
            context->performInNewChild(DispatchQueue::global(), QStringLiteral("FolderRemoval"),
                                       [batch, finished](std::unique_ptr<ManagedObjectContext> child) {
                                           Error error;
                                           if (!child->executeBatchRequest(batch, nullptr, &error))
                                               qWarning("Cannot delete folder. Error description: %s",
                                                        qPrintable(error.localizedDescription()));
                                           finished();
                                       });
            return;
        }
    } else {
        if (Account* account = this->account())
            account->removeFromMany(QStringLiteral("folders"), folder);
        context->deleteObject(folder);
        if (context->save(&error))
            return finish();
    }
    qWarning("Cannot delete folder. Error description: %s", qPrintable(error.localizedDescription()));
    finish();
}

void FeedFolder::deleteFolder(std::function<void(const Error&)> completion) {
    Account* account = this->account();
    if (account && account->serviceType() == 7) {
        removeFromLocalStore([completion] { completion(Error()); });
        return;
    }
    if (account && account->serviceType() == 6 && account->serviceObject()) {
        account->serviceObject()->deleteFolder(this, std::move(completion));
        return;
    }
    // The other services keep no folders to delete on the service; say so rather than stay silent.
    const QString name = account ? account->descriptionName() : QString();
    const Error error = Error::make(Service::ErrorDomain, Service::UnsupportedErrorCode,
                                    QStringLiteral("Failed to delete folder"),
                                    QStringLiteral("Deleting folders of %1 accounts is not supported yet.")
                                        .arg(name.isEmpty() ? QStringLiteral("these") : name));
    DispatchQueue::main().async([completion, error] { completion(error); });
}

void FeedFolder::rearrangeItemsAlphabetically() {
    for (ManagedObject* feed : toMany(QStringLiteral("feeds"))) {
        if (auto* folder = dynamic_cast<Folder*>(feed))
            folder->setPos(0);
    }
    if (managedObjectContext())
        managedObjectContext()->save();
}

QStringList FeedFolder::keyPathsForValuesAffectingValueForKey(const QString& key) const {
    if (key == QLatin1String("folders") || key == QLatin1String("allFolders"))
        return {QStringLiteral("feeds")};
    return Folder::keyPathsForValuesAffectingValueForKey(key);
}

void FeedFolder::refresh(const ContextNotification& n) {
    if (!isSmartStream() || isDeleted())
        return;
    const QSet<ManagedObjectID> mine = toManyIDs(QStringLiteral("bookmarks"));
    for (ManagedObject* o : n.updated) {
        if (entitykind::isExactly(o, EntityKind::FeedStory) && mine.contains(o->objectID()) &&
            o->changedValues().contains(QStringLiteral("is_archived"))) {
            Folder::refresh();
        }
    }
}
