#pragma once

// The load of a large source's article list: the plan a worker reads and orders the source's
// articles by, its state shared with the list, and the worker (ArticleListLoad.cpp). The view
// controller starts it and places its rows in passes (BookmarksPanelViewControllerLoad.cpp).

#include "BookmarksPanelViewController.h"

#include <QDateTime>
#include <QMutex>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

class PersistentStore;

// What the worker needs to read and order a source's articles, made on the window's thread.
struct LoadPlan {
    PersistentStore* store = nullptr;
    FetchRequest members{Bookmark::EntityName};
    // Whether the first screen is read feed by feed (see firstScreenByFeeds).
    bool byFeeds = false;
    // A search: its matches are few and finding them is the whole read, so there is no first
    // screen to read before the rest.
    bool searching = false;
    // The source whose "bookmarks" pairs hold the members (a folder, a smart folder), else null.
    ManagedObjectID memberOwner;
    int groupBy = 0, sort = 0;
    QDateTime now;
};

struct BookmarksPanelViewController::Load {
    std::atomic<bool> stop{false};
    QMutex mutex;
    QWaitCondition ended;
    // Under the mutex: the ids the worker has ordered so far, whether it is done, and how.
    QList<ManagedObjectID> arrived;
    bool complete = false, failed = false, workerEnded = false;
    // Grouped by date: the dates at each end of a run of articles in one date section, with the
    // section (ms since the epoch, worked out against the plan's `now`), so that the window's thread
    // works out no section of the rows between them.
    QList<std::pair<qint64, qint64>> sectionEdges;
    // The window's thread's own: the ids taken over, and the next to place.
    QList<ManagedObjectID> queue;
    qsizetype next = 0;
    // The source's stored articles as it started: what the list will hold, near enough, while its
    // rows are still being placed.
    qint64 stored = 0;
};

// The worker: reads the source's article ids and keys through a connection of its own, orders them
// as the list does and hands them over in runs; the first screen first when the store can sort it.
void runLoad(const std::shared_ptr<BookmarksPanelViewController::Load>& load, const LoadPlan& plan,
             QObject* list, const std::function<void(QObject*)>& announce);
