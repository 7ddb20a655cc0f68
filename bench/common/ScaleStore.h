#pragma once

#include <QString>
#include <QStringList>

class ManagedObjectContext;

// Stores of many stories for the benchmarks, written as the built-in account's sync writes them (rows
// in batches, without objects) and kept in a cache folder between runs: a store is made only when no
// complete one of its shape and of the program's model is there.
namespace scalestore {

// What a store holds: the smart-folders account (with its starter folders, "RSS News" among them)
// and a feed account with `feeds` feeds of `storiesPerFeed` stories each in `folders` folders, plus
// one small feed of `smallFeedStories` outside every folder (none when 0).
struct Shape {
    int folders = 20;
    int feeds = 0;
    int storiesPerFeed = 500;
    // How many of the feeds the first folder holds; the others go round the remaining folders. 0:
    // every feed goes round all the folders.
    int firstFolderFeeds = 0;
    // Every how many stories of a feed one is unread: 1 for all of them, 0 for none.
    int unreadEvery = 1;
    int smallFeedStories = 0;
    // About how many bytes of html a story holds; 0: one short paragraph after the title's (about
    // 250 bytes in all).
    int storyHtmlBytes = 0;

    qint64 stories() const { return qint64(feeds) * storiesPerFeed + smallFeedStories; }
    // A name telling shapes apart, for the cache folder.
    QString key() const;
};

// The scale benchmark's shape for about `stories` stories: feeds of 500 stories, 20 folders, half
// the feeds in the first folder, every story unread, and a small feed of 3 stories.
Shape scaleShape(qint64 stories);

// Names the store's feeds and folders carry, to find them again.
QString folderTitle(int folder); // 0-based
QString feedTitle(int feed);     // 0-based
QString smallFeedTitle();
// The feed's address: `base` (no trailing slash) followed by "/feed/<n>.xml"; the small feed's
// number is -1. The stored addresses use placeholderBase() until a benchmark points them at its
// server.
QString feedAddress(const QString& base, int feed);
QString placeholderBase();
// A word every hundredth story has in its title and text, at the same rate in every store.
QString searchWord();

// The folder where the stores are kept: $SKIM_BENCH_CACHE, else "skimlark-bench" in the user's cache
// folder.
QString cacheFolder();
// The program's data folder of a complete store of `shape`, made when missing (the model's version
// and the form the program writes it in are in its name, so a store of another model, or one an
// older program wrote another way, is not used). Empty, with a message, when it cannot.
QString cachedStore(const Shape& shape, QString* message);

// Makes the store in `folder` (the program's data folder) unless a complete one is already there. Its
// stories are dated in the days before it was made: a benchmark that syncs keeps read stories for 70
// days ("DaysKeepFeedReadItemsIndex" 7), and a store older than a month is made again.
bool ensureStore(const QString& folder, const Shape& shape, QString* message);

// Points every feed of the store open in `context` at `base` in place of placeholderBase(), and saves.
bool pointFeedsAt(ManagedObjectContext* context, const QString& base, QString* message);

// Copies the store's files of `from` into `to` (made when missing), for a run that changes them.
bool copyStore(const QString& from, const QString& to);

// A private home for the program in `home`: its XDG folders, and the store of the data folder `store`
// (none when empty) copied into its own ("Skimlark" below XDG_DATA_HOME). The environment to start
// it with; empty when the copy failed.
QStringList programHome(const QString& home, const QString& store);

} // namespace scalestore
