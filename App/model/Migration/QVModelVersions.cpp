/*
 * Holds the list of store schemas and the mappings that lead from one to the next. A lazily built
 * registry starts with the frozen 2.40 schema and the current one, and a mutex guards its list
 * while callers read copies or tests change it. A mapping is picked by position: the entry's own
 * factory if it has one, otherwise a plain copy. The factory for 2.40 adds custom policies for
 * three entities and a final hook on the store file, which moves account tokens out of the
 * database.
 */
#include "QVModelVersions.h"

#include "Account.h"
#include "FetchRequest.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "QVBookmarkToBookmarkPolicy.h"
#include "QVFeedStoryToFeedStoryPolicy.h"
#include "QVSmartFolderToSmartFolderPolicy.h"
#include "SkimlarkModel.h"

#include <QMutex>

namespace {

using A = AttributeDescription;
using R = RelationshipDescription;
using T = AttributeType;

// Booleans start as false and numbers as zero, while the other types keep an invalid QVariant,
// meaning no value: "pos" starts at 0 and "title" at null. The integer is a qint64, the type the
// setters elsewhere also store.
A attribute(const char* name, T type) {
    QVariant initial;
    if (type == T::Boolean)
        initial = false;
    else if (type == T::Integer)
        initial = qint64(0);
    else if (type == T::Double)
        initial = 0.0;
    return {QString::fromLatin1(name), type, initial};
}

QList<A> attributes(std::initializer_list<std::pair<const char*, T>> list) {
    QList<A> out;
    for (const auto& [name, type] : list)
        out.append(attribute(name, type));
    return out;
}

// Each relationship is declared from both ends, and the two must name each other:
// Account.bookmarks gives "account" as its inverse, and Bookmark.account gives "bookmarks". A
// relation that names no rule gets Nullify.
R relation(const char* name, const char* destination, const char* inverse, bool toMany,
           DeleteRule rule = DeleteRule::Nullify) {
    return {QString::fromLatin1(name), QString::fromLatin1(destination), QString::fromLatin1(inverse), toMany,
            rule};
}

// The mutex covers the list alone; the models in it are shared pointers to const and are not
// changed through it.
struct Registry {
    QMutex mutex;
    QList<QVModelVersion> versions;
    Registry() {
        versions.append({QStringLiteral("Skimlark-2.40"), QStringLiteral("2.40"),
                         QVModelVersions::makeModel240(), &QVModelVersions::mappingInto241});
        // Name and identifier are read from the live model, so this entry follows a version bump
        // by itself. It has no mapping factory because nothing comes after it.
        std::shared_ptr<const ManagedObjectModel> current = SkimlarkModel::makeModel();
        versions.append({QStringLiteral("Skimlark-") + current->versionIdentifier(),
                         current->versionIdentifier(),
                         current,
                         {}});
    }
};

// Built on first use, which C++ makes thread-safe for a local static.
Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

// Returns a copy taken under the lock, so a caller can walk its list while another thread inserts
// or removes versions.
QList<QVModelVersion> QVModelVersions::versions() {
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.versions;
}

void QVModelVersions::insertVersion(int index, const QVModelVersion& version) {
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // An index out of range is pulled to the nearest end: with two versions, -3 inserts in front
    // and 9 appends.
    r.versions.insert(std::clamp<qsizetype>(index, 0, r.versions.size()), version);
}

void QVModelVersions::removeVersion(const QString& name) {
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // Drops every entry of that name; an unknown name changes nothing.
    r.versions.removeIf([&](const QVModelVersion& v) { return v.name == name; });
}

MappingModel QVModelVersions::mappingFrom(const QList<QVModelVersion>& versions, int index) {
    // The last version has no successor. With two versions, index 0 gives a mapping and index 1 an
    // empty one.
    if (index < 0 || index + 1 >= versions.size())
        return {};
    const QVModelVersion& from = versions.at(index);
    const QVModelVersion& to = versions.at(index + 1);
    return from.mappingToNext ? from.mappingToNext(*from.model, *to.model)
                              : MappingModel::copying(*from.model, *to.model);
}

// Frozen as the stores of that version were written: never edit it when the current model changes.
std::shared_ptr<ManagedObjectModel> QVModelVersions::makeModel240() {
    constexpr DeleteRule Cascade = DeleteRule::Cascade;
    auto m = std::make_shared<ManagedObjectModel>();
    // Deleting an account takes its bookmarks, folders, tokens and pending operations with it
    // through the Cascade rules.
    m->addEntity("Account", {},
                 attributes({{"api_endpoint", T::String},
                             {"last_sync", T::Date},
                             {"is_expanded", T::Boolean},
                             {"pos", T::Integer},
                             {"title", T::String},
                             {"service", T::String},
                             {"username", T::String},
                             {"token", T::String},
                             {"token_expire", T::Date},
                             {"last_sync_keep_index", T::Integer}}),
                 {relation("bookmarks", "Bookmark", "account", true, Cascade),
                  relation("folders", "Folder", "account", true, Cascade),
                  relation("tokens", "Token", "account", true, Cascade),
                  relation("offlineOperations", "OfflineOperation", "account", true, Cascade)});
    // Folders and bookmarks are many-to-many under the default rule, so deleting a folder unlinks
    // its bookmarks and leaves them stored.
    m->addEntity(
        "Folder", {},
        attributes(
            {{"title", T::String}, {"pos", T::Integer}, {"folder_id", T::String}, {"ext_id", T::String}}),
        {relation("bookmarks", "Bookmark", "folders", true),
         relation("account", "Account", "folders", false)});
    // The second argument is the parent entity. Feed descends from FeedFolder and that from
    // Folder, so a feed also has a title and a position.
    m->addEntity("FeedFolder", "Folder", attributes({{"is_expanded", T::Boolean}}),
                 {relation("feeds", "Feed", "feedFolders", true)});
    m->addEntity("Feed", "FeedFolder", attributes({{"feed_link", T::String}, {"date_updated", T::Date}}),
                 {relation("stories", "FeedStory", "feed", true, Cascade),
                  relation("feedFolders", "FeedFolder", "feeds", true)});
    m->addEntity("SmartFolder", "Folder",
                 attributes({{"predicate", T::Predicate},
                             {"showNotification", T::Boolean},
                             {"badgeIndex", T::Integer},
                             {"groupIndex", T::Integer},
                             {"sortIndex", T::Integer}}),
                 {});
    // The html and preview_text columns sit here and are inherited by FeedStory, which is why both
    // entities need a policy of their own on the way to 2.41.
    m->addEntity("Bookmark", {},
                 attributes({{"bookmark_id", T::String},
                             {"date_added", T::Date},
                             {"date_updated", T::Date},
                             {"is_archived", T::Boolean},
                             {"is_favorited", T::Boolean},
                             {"is_shared", T::Boolean},
                             {"is_opened", T::Boolean},
                             {"tags", T::String},
                             {"title", T::String},
                             {"url", T::String},
                             {"bookmark_hash", T::String},
                             {"progress", T::Double},
                             {"html", T::String},
                             {"preview_text", T::String}}),
                 {relation("account", "Account", "bookmarks", false),
                  relation("folders", "Folder", "bookmarks", true),
                  relation("tokens", "Token", "bookmarks", true)});
    m->addEntity("FeedStory", "Bookmark", attributes({{"author", T::String}, {"permalink", T::String}}),
                 {relation("feed", "Feed", "stories", false),
                  relation("enclosures", "FeedEnclosure", "feedstory", true, Cascade)});
    m->addEntity("FeedEnclosure", {},
                 attributes({{"url", T::String}, {"type", T::String}, {"length", T::Integer}}),
                 {relation("feedstory", "FeedStory", "enclosures", false)});
    m->addEntity(
        "Token", {}, attributes({{"title", T::String}}),
        {relation("bookmarks", "Bookmark", "tokens", true), relation("account", "Account", "tokens", false)});
    m->addEntity("OfflineOperation", {},
                 attributes({{"bookmark_id", T::String},
                             {"feed_id", T::String},
                             {"type", T::Integer},
                             {"created_at", T::Date}}),
                 {relation("account", "Account", "offlineOperations", false)});
    // Must equal the identifier given to this version in the registry.
    m->setVersionIdentifier(QStringLiteral("2.40"));
    // Comes after the last addEntity, as entities refer to one another by name, some ahead of
    // their declaration: Account names Bookmark before it is added.
    m->finish();
    return m;
}

// Begins with a plain copy of every entity, then replaces the policy of the three whose data
// changes shape.
MappingModel QVModelVersions::mappingInto241(const ManagedObjectModel& source,
                                             const ManagedObjectModel& destination) {
    MappingModel mapping = MappingModel::copying(source, destination);
    // The policies test this tag through isModelVersion, and without a match they hand over to the
    // base class.
    const QVariantMap userInfo{{MappingModelVersionKey, QStringLiteral("2.41")}};
    const QList<QPair<QString, std::function<std::unique_ptr<EntityMigrationPolicy>()>>> policies{
        {QStringLiteral("Bookmark"), [] { return std::make_unique<QVBookmarkToBookmarkPolicy>(); }},
        {QStringLiteral("FeedStory"), [] { return std::make_unique<QVFeedStoryToFeedStoryPolicy>(); }},
        {QStringLiteral("SmartFolder"), [] { return std::make_unique<QVSmartFolderToSmartFolderPolicy>(); }},
    };
    // An entity for which the copied mapping has no entry is skipped.
    for (const auto& [entity, policy] : policies)
        if (EntityMapping* m = mapping.entityMapping(entity)) {
            m->userInfo = userInfo;
            m->policy = policy;
        }
    // Works on the whole store file through its path, not on one object at a time, so it is a hook
    // and not an entity policy.
    mapping.finishDestination = &QVModelVersions::moveAccountTokensToKeychain;
    return mapping;
}

// Opens the store with the current model, so the file must already have that schema. Returns false
// if the store cannot be opened, the accounts cannot be fetched, a token is refused or the save
// fails.
bool QVModelVersions::moveAccountTokensToKeychain(const QString& storePath, Error* error) {
    // The accounts' own classes name their keyring items.
    auto model = SkimlarkModel::makeModel();
    // Without the entity classes the cast to Account below would fail, and the accounts would be
    // skipped with their tokens left in the file.
    SkimlarkModel::installEntityClasses(*model);
    PersistentStoreCoordinator coordinator(model);
    if (!coordinator.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, storePath, error))
        return false;
    bool ok = true;
    ManagedObjectContext context(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context.setPersistentStoreCoordinator(&coordinator);
    // Blocks until the block has run, which is what lets it capture the locals and the error
    // pointer by reference.
    context.performAndWait([&] {
        Error fetchError;
        const QList<ManagedObject*> accounts =
            context.executeFetchRequest(FetchRequest(Account::EntityName), &fetchError);
        if (fetchError) {
            setError(error, fetchError);
            ok = false;
            return;
        }
        const QString column = QStringLiteral("token");
        for (ManagedObject* object : accounts) {
            auto* account = dynamic_cast<Account*>(object);
            // The stored attribute, not the keyring accessor of the same name.
            const QString stored = object->ManagedObject::valueForKey(column).toString();
            // Accounts skipped here keep their column as it is, and the move still counts as a
            // success.
            if (!account || stored.isEmpty() || !account->canLogin())
                continue;
            // The keyring comes first and the column is emptied after it, so a token is not lost
            // between the two. A refusal returns before the save: if the second of three accounts
            // is refused, the first is already in the keyring but the file still has all three
            // tokens, and another run sets the first one again.
            if (!account->setToken(stored, error)) {
                ok = false;
                return;
            }
            object->ManagedObject::setValueForKey(QVariant(), column);
        }
        // One save for all accounts, so the emptied columns reach the file together.
        ok = context.save(error);
    });
    return ok;
}
