#pragma once

// The load of a large source's article list: the plan a worker reads and orders the source's
// articles by, its state shared with the list, and the worker (ArticleListLoad.cpp). The view
// controller starts it and places its rows in passes (BookmarksPanelViewControllerLoad.cpp).

#include "BookmarksPanelViewController.h"
#include "RowData.h"

#include <QDateTime>
#include <QMutex>
#include <QWaitCondition>
#include <atomic>
#include <deque>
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
    // The window's thread's own: the ids taken over, and the next to place; the queue's round (it is
    // replaced when used up) and where in it the next read ahead starts.
    QList<ManagedObjectID> queue;
    qsizetype next = 0;
    qsizetype round = 0, readAheadAt = 0;
    quint64 lastStamp = 0;
    // Rows of the queue read ahead of the passes on a worker, so that a pass makes its articles'
    // objects without reading the store: [from, to) of the queue of `round`, read when the store's
    // write stamp was `stamp`. Under the mutex, with the reads under way.
    struct ReadAhead {
        qsizetype round = 0, from = 0, to = 0;
        quint64 stamp = 0;
        QHash<ManagedObjectID, RowData> rows;
    };
    std::deque<ReadAhead> readAhead;
    int readsUnderWay = 0;
    // The window's thread's own: the last pass stopped at rows still being read.
    bool waitsForRead = false;
    PersistentStore* store = nullptr;
    // Whether nothing of it (its worker, its reads ahead) still runs; under the mutex.
    bool idle() const { return workerEnded && readsUnderWay == 0; }
    // The source's stored articles as it started: what the list will hold, near enough, while its
    // rows are still being placed.
    qint64 stored = 0;
};

// The worker: reads the source's article ids and keys through a connection of its own, orders them
// as the list does and hands them over in runs; the first screen first when the store can sort it.
void runLoad(const std::shared_ptr<BookmarksPanelViewController::Load>& load, const LoadPlan& plan,
             QObject* list, const std::function<void(QObject*)>& announce);
