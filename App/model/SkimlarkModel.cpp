/*
 * Describes the store's schema in code and ties its entities to C++ classes. makeModel builds a
 * complete model from the small attribute and relationship helpers; shared() calls it once, on
 * first use, and keeps the result. sharedModel hands that one model out read-only, while the
 * registering functions set factories on it under a mutex. installEntityClasses does the same work
 * on whichever model it is given and takes no lock itself.
 */
#include "SkimlarkModel.h"

#include "Account.h"
#include "Bookmark.h"
#include "Content.h"
#include "Feed.h"
#include "FeedEnclosure.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "Folder.h"
#include "OfflineOperation.h"
#include "SmartFolder.h"
#include "Token.h"

#include <QMutex>

namespace {

using A = AttributeDescription;
using R = RelationshipDescription;
using T = AttributeType;

A string(const char* name) {
    return {QString::fromLatin1(name), T::String, {}};
}
A boolean(const char* name) {
    return {QString::fromLatin1(name), T::Boolean, false};
}
// The cast makes the zero a 64-bit value; a plain 0 would be an int.
A integer(const char* name) {
    return {QString::fromLatin1(name), T::Integer, qint64(0)};
}
A real(const char* name) {
    return {QString::fromLatin1(name), T::Double, 0.0};
}
A date(const char* name) {
    return {QString::fromLatin1(name), T::Date, {}};
}

// The inverse is the name of the relationship that points back from the destination, so both ends
// must be declared and agree: Account's "tokens" names "account", and Token's "account" names
// "tokens".
R toOne(const char* name, const char* destination, const char* inverse,
        DeleteRule rule = DeleteRule::Nullify) {
    return {QString::fromLatin1(name), QString::fromLatin1(destination), QString::fromLatin1(inverse), false,
            rule};
}
// Differs from toOne only in the true flag. Two of these naming each other make a many-to-many
// pair, as Folder's "bookmarks" and Bookmark's "folders" do.
R toMany(const char* name, const char* destination, const char* inverse,
         DeleteRule rule = DeleteRule::Nullify) {
    return {QString::fromLatin1(name), QString::fromLatin1(destination), QString::fromLatin1(inverse), true,
            rule};
}

constexpr DeleteRule Cascade = DeleteRule::Cascade;

// A function-local static is initialised once even if several threads arrive together. The pointer
// is to a non-const model because registration still changes its entities.
std::shared_ptr<ManagedObjectModel>& shared() {
    static std::shared_ptr<ManagedObjectModel> model = SkimlarkModel::makeModel();
    return model;
}

QMutex& registrationMutex() {
    static QMutex mutex;
    return mutex;
}

} // namespace

// Each call returns a separate model, so factories set on one do not reach another. A parent
// entity is added before those that extend it, while relationships give destinations by name and
// may point to entities added further down.
std::shared_ptr<ManagedObjectModel> SkimlarkModel::makeModel() {
    auto m = std::make_shared<ManagedObjectModel>();
    // Added in EntityKind's order: the entity column stores that number.
    m->addEntity("Account", {},
                 {string("api_endpoint"), date("last_sync"), boolean("is_expanded"), integer("pos"),
                  string("title"), string("service"), string("username"), string("token"),
                  date("token_expire"), integer("last_sync_keep_index")},
                 {toMany("bookmarks", "Bookmark", "account", Cascade),
                  toMany("folders", "Folder", "account", Cascade),
                  toMany("tokens", "Token", "account", Cascade),
                  toMany("offlineOperations", "OfflineOperation", "account", Cascade)});
    // The bookmarks are not cascaded: deleting a folder only unlinks them, as a bookmark may be in
    // several folders.
    m->addEntity("Folder", {}, {string("title"), integer("pos"), string("folder_id"), string("ext_id")},
                 {toMany("bookmarks", "Bookmark", "folders"), toOne("account", "Account", "folders")});
    m->addEntity("FeedFolder", "Folder", {boolean("is_expanded")}, {toMany("feeds", "Feed", "feedFolders")});
    // Extends FeedFolder and through it Folder, so title, pos and account are inherited. Deleting
    // a feed deletes its stories but only unlinks its feed folders.
    m->addEntity(
        "Feed", "FeedFolder", {string("feed_link"), date("date_updated"), boolean("is_renamed")},
        {toMany("stories", "FeedStory", "feed", Cascade), toMany("feedFolders", "FeedFolder", "feeds")});
    // The predicate is written out since no helper makes that type; SmartFolder::setPredicate
    // stores it as archived text.
    m->addEntity("SmartFolder", "Folder",
                 {{QStringLiteral("predicate"), T::Predicate, {}},
                  boolean("showNotification"),
                  integer("badgeIndex"),
                  integer("groupIndex"),
                  integer("sortIndex")},
                 {});
    m->addEntity("Bookmark", {},
                 {string("bookmark_id"), date("date_added"), date("date_updated"), boolean("is_archived"),
                  boolean("is_favorited"), boolean("is_shared"), boolean("is_opened"), string("tags"),
                  string("title"), string("url"), string("bookmark_hash"), real("progress")},
                 {toOne("account", "Account", "bookmarks"), toMany("folders", "Folder", "bookmarks"),
                  toMany("tokens", "Token", "bookmarks"), toOne("content", "Content", "bookmark", Cascade)});
    // Inherits Bookmark's cascade to content and adds its own to enclosures, so deleting a feed
    // reaches both through its stories.
    m->addEntity(
        "FeedStory", "Bookmark", {string("author"), string("permalink")},
        {toOne("feed", "Feed", "stories"), toMany("enclosures", "FeedEnclosure", "feedstory", Cascade)});
    m->addEntity("Content", {}, {string("html"), string("preview_text")},
                 {toOne("bookmark", "Bookmark", "content")});
    m->addEntity("FeedEnclosure", {}, {string("url"), string("type"), integer("length")},
                 {toOne("feedstory", "FeedStory", "enclosures")});
    m->addEntity("Token", {}, {string("title")},
                 {toMany("bookmarks", "Bookmark", "tokens"), toOne("account", "Account", "tokens")});
    // The bookmark and feed are held as plain id strings, not relationships, so deleting either
    // leaves the operation in place; deleting the account removes it.
    m->addEntity("OfflineOperation", {},
                 {string("bookmark_id"), string("feed_id"), integer("type"), date("created_at"),
                  integer("failed_syncs"), date("first_failed_at")},
                 {toOne("account", "Account", "offlineOperations")});
    m->addIndex(QStringLiteral("Bookmark"), {QStringLiteral("account"), QStringLiteral("bookmark_id")});
    m->addIndex(QStringLiteral("Bookmark"), {QStringLiteral("account"), QStringLiteral("is_archived")});
    // The feed is FeedStory's own relationship; date_added and is_archived come from Bookmark.
    m->addIndex(QStringLiteral("FeedStory"), {QStringLiteral("feed"), QStringLiteral("date_added")});
    m->addIndex(QStringLiteral("FeedStory"), {QStringLiteral("feed"), QStringLiteral("is_archived")});
    m->addIndex(QStringLiteral("Folder"), {QStringLiteral("account"), QStringLiteral("folder_id")});
    // Feeds and folders share a table: an account's few folders are found without walking its
    // thousands of feeds, and its feeds' addresses and titles are read from the index alone (the
    // sync's first request waits on both). A feed looked up by its address finds it here too.
    m->addIndex(QStringLiteral("Folder"), {QStringLiteral("account"), ManagedObjectModel::RowKindKey,
                                           QStringLiteral("folder_id"), QStringLiteral("title")});
    // A feed story's or an article's preview is cut from its html: stored, it would double the
    // store. A preview of its own (a bookmark's description) is kept as it is.
    m->addDerivedText(QStringLiteral("Content"), QStringLiteral("preview_text"), QStringLiteral("html"),
                      &Bookmark::previewTextFromHtml);
    // A feed story's address is its id as well.
    m->addDerivedText(QStringLiteral("Bookmark"), QStringLiteral("url"), QStringLiteral("bookmark_id"));
    m->setVersionIdentifier(VersionIdentifier);
    // Comes last, once the entities, indexes and derived texts have all been added.
    m->finish();
    return m;
}

std::shared_ptr<const ManagedObjectModel> SkimlarkModel::sharedModel() {
    return shared();
}

// The lock is held while shared() may still be building the model, which is fine because makeModel
// never takes it. The kind's name must be that of an entity in the model, as the pointer is used
// unchecked.
void SkimlarkModel::registerEntityClass(EntityKind kind, EntityDescription::Factory factory) {
    QMutexLocker lock(&registrationMutex());
    auto* entity = const_cast<EntityDescription*>(shared()->entity(entitykind::name(kind)));
    entity->setFactory(std::move(factory));
}

namespace {
// T is the entity class here and hides the AttributeType alias above. The class needs a default
// constructor, and each call of the factory makes a new object.
template <class T> EntityDescription::Factory make() {
    return [] { return new T; };
}
} // namespace

// Entities are found by name, so the order of this list does not matter. An entity added to
// makeModel needs a row here as well to get its class.
void SkimlarkModel::installEntityClasses(ManagedObjectModel& model) {
    const QList<QPair<EntityKind, EntityDescription::Factory>> classes{
        {EntityKind::Account, make<Account>()},
        {EntityKind::Folder, make<Folder>()},
        {EntityKind::FeedFolder, make<FeedFolder>()},
        {EntityKind::Feed, make<Feed>()},
        {EntityKind::SmartFolder, make<SmartFolder>()},
        {EntityKind::Bookmark, make<Bookmark>()},
        {EntityKind::FeedStory, make<FeedStory>()},
        {EntityKind::Content, make<Content>()},
        {EntityKind::FeedEnclosure, make<FeedEnclosure>()},
        {EntityKind::Token, make<Token>()},
        {EntityKind::OfflineOperation, make<OfflineOperation>()},
    };
    for (const auto& c : classes)
        const_cast<EntityDescription*>(model.entity(entitykind::name(c.first)))->setFactory(c.second);
}

// Locks on behalf of installEntityClasses, which must not take this mutex too: a QMutex is not
// recursive and would deadlock.
void SkimlarkModel::registerEntityClasses() {
    QMutexLocker lock(&registrationMutex());
    installEntityClasses(*shared());
}
