/*
 * Maps entity names and key paths to SQL text for the predicate translation, driven by three
 * static tables of attributes, to-one and to-many relationships that must agree with the tables
 * made by createTables(). Each lookup starts from an alias whose entity is known: the constructor
 * registers the outer alias, and the methods add one for each further entity they bring in. A key
 * that the tables lack makes a lookup return false.
 */
#include "FixtureSchema.h"

#include "FixtureObject.h"

namespace {

// ownColumn refers to the owner and otherColumn to the target. With a join table both are its
// columns; without one, ownColumn lies on the target table and otherColumn stays empty.
struct ToMany {
    QString target;
    QString joinTable; // empty: a foreign key on the target
    QString ownColumn;
    QString otherColumn;
};

// These are the types that values have in predicates, not the stored ones: is_archived is a Bool
// kept as INTEGER, date_added a QDateTime kept as REAL.
const QHash<QString, QHash<QString, int>>& attributes() {
    static const QHash<QString, QHash<QString, int>> a = {
        {"account",
         {{"service", QMetaType::QString}, {"title", QMetaType::QString}, {"pos", QMetaType::LongLong}}},
        {"feed", {{"title", QMetaType::QString}}},
        {"folder",
         {{"title", QMetaType::QString}, {"folder_id", QMetaType::QString}, {"pos", QMetaType::LongLong}}},
        {"bookmark",
         {{"title", QMetaType::QString},
          {"url", QMetaType::QString},
          {"tags", QMetaType::QString},
          {"bookmark_id", QMetaType::QString},
          {"is_archived", QMetaType::Bool},
          {"is_favorited", QMetaType::Bool},
          {"progress", QMetaType::Double},
          {"date_added", QMetaType::QDateTime}}}};
    return a;
}

const QHash<QString, QHash<QString, QString>>& toOnes() {
    static const QHash<QString, QHash<QString, QString>> r = {
        {"feed", {{"account", "account"}}},
        {"folder", {{"account", "account"}}},
        {"bookmark", {{"account", "account"}, {"feed", "feed"}}}};
    return r;
}

const QHash<QString, QHash<QString, ToMany>>& toManys() {
    static const QHash<QString, QHash<QString, ToMany>> r = {
        {"account",
         {{"bookmarks", {"bookmark", {}, "account_id", {}}}, {"folders", {"folder", {}, "account_id", {}}}}},
        {"feed", {{"stories", {"bookmark", {}, "feed_id", {}}}}},
        {"folder", {{"bookmarks", {"bookmark", "folder_bookmarks", "folder_id", "bookmark_id"}}}},
        {"bookmark", {{"folders", {"folder", "folder_bookmarks", "bookmark_id", "folder_id"}}}}};
    return r;
}

} // namespace

// folder_id and bookmark_id each mean two things: TEXT attributes on folder and bookmark, but
// INTEGER row ids of those tables in folder_bookmarks.
QString FixtureSchema::createTables() {
    return QStringLiteral(
        "CREATE TABLE account(id INTEGER PRIMARY KEY, service TEXT, title TEXT, pos INTEGER);"
        "CREATE TABLE feed(id INTEGER PRIMARY KEY, title TEXT, account_id INTEGER);"
        "CREATE TABLE folder(id INTEGER PRIMARY KEY, title TEXT, folder_id TEXT, pos INTEGER, account_id "
        "INTEGER);"
        "CREATE TABLE bookmark(id INTEGER PRIMARY KEY, title TEXT, url TEXT, tags TEXT, bookmark_id TEXT,"
        " is_archived INTEGER, is_favorited INTEGER, progress REAL, date_added REAL, account_id INTEGER,"
        " feed_id INTEGER);"
        "CREATE TABLE folder_bookmarks(folder_id INTEGER, bookmark_id INTEGER);");
}

bool FixtureSchema::columnForKeyPath(const QString& alias, const QString& keyPath, Column* column) {
    const QString entity = m_aliases.value(alias);
    const int dot = keyPath.indexOf(QLatin1Char('.'));
    const QString key = dot < 0 ? keyPath : keyPath.left(dot);
    const QString target = toOnes().value(entity).value(key);
    if (dot < 0) {
        if (attributes().value(entity).contains(key)) {
            *column = Column{alias + QLatin1Char('.') + key, attributes().value(entity).value(key), {}};
            return true;
        }
        // A to-one key alone yields its foreign key: `feed` on alias b becomes b.feed_id, typed as
        // an object of entity feed.
        if (!target.isEmpty()) {
            *column = Column{alias + QLatin1Char('.') + key + QStringLiteral("_id"),
                             qMetaTypeId<KeyValueCoding*>(), target};
            return true;
        }
        return false;
    }
    if (target.isEmpty())
        return false;
    // A fresh alias per hop keeps nested subqueries apart. With b as a bookmark, feed.title gives
    // (SELECT j1.title FROM feed j1 WHERE j1.id = b.feed_id). The alias has to be registered
    // before the recursive call, which looks up its entity.
    const QString join = QStringLiteral("j%1").arg(++m_joins);
    m_aliases.insert(join, target);
    Column inner;
    if (!columnForKeyPath(join, keyPath.mid(dot + 1), &inner))
        return false;
    *column = Column{QStringLiteral("(SELECT %1 FROM %2 %3 WHERE %3.id = %4.%5_id)")
                         .arg(inner.sql, target, join, alias, key),
                     inner.valueType, inner.rootEntity};
    return true;
}

bool FixtureSchema::toManyForKeyPath(const QString& alias, const QString& keyPath, const QString& innerAlias,
                                     QString* fromAndWhere, QString* relatedEntity) {
    // A to-one prefix ("account.bookmarks") leads to the owner's id.
    const int dot = keyPath.lastIndexOf(QLatin1Char('.'));
    QString owner = m_aliases.value(alias);
    QString ownerId = alias + QStringLiteral(".id");
    if (dot >= 0) {
        Column prefix;
        if (!columnForKeyPath(alias, keyPath.left(dot), &prefix) ||
            prefix.valueType != qMetaTypeId<KeyValueCoding*>())
            return false;
        // The prefix's SQL is already the owner's id: account.bookmarks on b compares with
        // b.account_id and need not read the account table.
        ownerId = prefix.sql;
        QString entity = m_aliases.value(alias);
        for (const QString& key : keyPath.left(dot).split(QLatin1Char('.')))
            entity = toOnes().value(entity).value(key);
        owner = entity;
    }
    const QString name = keyPath.mid(dot + 1);
    if (!toManys().value(owner).contains(name))
        return false;
    const ToMany r = toManys().value(owner).value(name);
    if (r.joinTable.isEmpty()) {
        *fromAndWhere =
            QStringLiteral("FROM %1 %2 WHERE %2.%3 = %4").arg(r.target, innerAlias, r.ownColumn, ownerId);
    } else {
        // Folders of bookmark b with inner alias f: FROM folder f JOIN folder_bookmarks j1 ON
        // j1.folder_id = f.id WHERE j1.bookmark_id = b.id.
        const QString join = QStringLiteral("j%1").arg(++m_joins);
        *fromAndWhere =
            QStringLiteral("FROM %1 %2 JOIN %3 %4 ON %4.%5 = %2.id WHERE %4.%6 = %7")
                .arg(r.target, innerAlias, r.joinTable, join, r.otherColumn, r.ownColumn, ownerId);
    }
    // Later lookups on innerAlias, such as a key inside ANY or SUBQUERY, resolve against the
    // target entity only once it is registered here.
    m_aliases.insert(innerAlias, r.target);
    *relatedEntity = r.target;
    return true;
}

SqlSchema::Column FixtureSchema::idColumn(const QString& alias) {
    return Column{alias + QStringLiteral(".id"), qMetaTypeId<KeyValueCoding*>(), m_aliases.value(alias)};
}

// Each table counts its own ids, so an object of another table is no row of this one.
bool FixtureSchema::objectReference(const QVariant& object, const QString& rootEntity, qint64* rowId) {
    // The cast rejects a null pointer and key-value objects of other classes. An empty rootEntity
    // accepts a row of any entity.
    const auto* o = dynamic_cast<const FixtureObject*>(kvc::object(object));
    if (!o || (!rootEntity.isEmpty() && o->entity() != rootEntity))
        return false;
    *rowId = o->id();
    return true;
}
