/*
 * Serves a folder's computed properties, such as its icon and badge, through the same key lookup
 * as its stored ones, and keeps bound badges current. Waking from insert or fetch registers an
 * observer on the context, except for feeds. A change that may touch the folder's bookmarks then
 * leads to refresh(), which announces "bookmarkCount", and the badge keys declared dependent on it
 * are read again. Counts are worked out at the time of reading. The observer must be gone before
 * the object is, so both the destructor and turning into a fault drop it.
 */
#include "Folder.h"

#include "Account.h"
#include "ContextNotification.h"
#include "EntityKind.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "UserDefaults.h"

#include <QUuid>

namespace {

// Ids with an icon of their own: iconName() turns "starred" into "starredTemplate", while an id
// not listed here, such as "1234", gets "folderTemplate".
const QStringList& specialIds() {
    static const QStringList ids{
        QStringLiteral("unread"),  QStringLiteral("archive"),     QStringLiteral("starred"),
        QStringLiteral("article"), QStringLiteral("image"),       QStringLiteral("video"),
        QStringLiteral("shared"),  QStringLiteral("private"),     QStringLiteral("hot"),
        QStringLiteral("sparks"),  QStringLiteral("smart-stream")};
    return ids;
}

// A key's position here is its case number in valueForKey(): "badgeValue" at index 7 is answered
// by case 7. Reordering or inserting a key without renumbering the switch would return another
// key's value.
const QStringList& folderKeys() {
    static const QStringList keys{QStringLiteral("uniqueID"),       QStringLiteral("isSelected"),
                                  QStringLiteral("icon"),           QStringLiteral("allFolders"),
                                  QStringLiteral("bookmarkCount"),  QStringLiteral("unreadCount"),
                                  QStringLiteral("isBadgeVisible"), QStringLiteral("badgeValue"),
                                  QStringLiteral("entityPos"),      QStringLiteral("folderTypeIdentifier")};
    return keys;
}

// Compares object pointers, so two nulls match: a bookmark without an account fits a folder
// without one.
bool sameAccount(ManagedObject* bookmark, const Account* account) {
    return bookmark->toOne(QStringLiteral("account")) == account;
}

} // namespace

Folder::~Folder() {
    stopObserving();
}

void Folder::setPos(qint64 pos) {
    setValueForKey(pos, QStringLiteral("pos"));
}

Account* Folder::account() const {
    return dynamic_cast<Account*>(toOne(QStringLiteral("account")));
}

QString Folder::uniqueID() const {
    if (m_uniqueID.isEmpty())
        m_uniqueID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return m_uniqueID;
}

// The flag lives in a member, not among the stored values, so the change has to be announced by
// hand for bindings to notice it.
void Folder::setIsSelected(bool selected) {
    willChangeValueForKey(QStringLiteral("isSelected"));
    m_isSelected = selected;
    didChangeValueForKey(QStringLiteral("isSelected"));
}

QString Folder::iconName() const {
    const QString id = folder_id();
    if (specialIds().contains(id))
        return id + QStringLiteral("Template");
    return QStringLiteral("folderTemplate");
}

qint64 Folder::bookmarkCount() const {
    return toManyCount(QStringLiteral("bookmarks"));
}

qint64 Folder::unreadCount() const {
    // The badge asks at every paint: the store counts a large folder's unread members without
    // reading each of them, unless this context holds a change it does not have yet.
    static const PredicatePtr unread = Predicate::parse(QStringLiteral("is_archived != YES"));
    // A negative result means the store's count cannot be used, and the members are counted one by
    // one below.
    if (const qint64 stored = storedToManyCount(QStringLiteral("bookmarks"), unread); stored >= 0)
        return stored;
    qint64 count = 0;
    // A missing flag converts to false, so a bookmark without is_archived counts as unread, as it
    // is not archived.
    for (ManagedObject* b : toMany(QStringLiteral("bookmarks")))
        if (!b->valueForKey(QStringLiteral("is_archived")).toBool())
            ++count;
    return count;
}

bool Folder::badgesHidden() {
    return UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("BookmarkCountDisplayIndex")) ==
           0;
}

bool Folder::isBadgeVisible() const {
    return !badgesHidden() && unreadCount() != 0;
}

QString Folder::badgeValue() const {
    return isBadgeVisible() ? QString::number(unreadCount()) : QString();
}

// Nothing is changed between the two calls; the pair only makes observers read the derived count
// again.
void Folder::refresh() {
    willChangeValueForKey(QStringLiteral("bookmarkCount"));
    didChangeValueForKey(QStringLiteral("bookmarkCount"));
}

QString Folder::folderTypeIdentifier() const {
    return entity() ? entity()->name() : EntityName;
}

// Walks the properties of the base "Folder" entity even when this object is of a sub-entity, so
// attributes that a sub-entity adds are left out, as are relationships. Without an entity the map
// stays empty.
QVariantMap Folder::folderAsDictionary() const {
    QVariantMap out;
    const EntityDescription* folder = entity() ? entity()->model()->entity(EntityName) : nullptr;
    if (!folder)
        return out;
    for (const auto& p : folder->properties())
        if (!p.isRelationship)
            out.insert(p.name, valueForKey(p.name));
    return out;
}

// Joins entries of the form id[:hash][:progress:seconds] with commas. Bookmark 12 with hash "ab",
// progress 0.5 and an update time of 1000 seconds gives "12:ab:0.500000:1000"; with progress -1 it
// gives "12:ab".
QString Folder::instapaperHaveString() const {
    if (!managedObjectContext())
        return QString();
    FetchRequest request(QStringLiteral("Bookmark"));
    request.setPredicate(Predicate::parse(QStringLiteral("ANY folders == %@"), {kvc::wrap(this)}));
    request.setPropertiesToFetch({QStringLiteral("bookmark_id"), QStringLiteral("bookmark_hash"),
                                  QStringLiteral("date_updated"), QStringLiteral("progress")});
    const QList<QVariantMap> rows = managedObjectContext()->executeFetchRequestForDictionaries(request);
    QStringList entries;
    for (const QVariantMap& row : rows) {
        QString entry = row.value(QStringLiteral("bookmark_id")).toString();
        const QVariant hash = row.value(QStringLiteral("bookmark_hash"));
        if (hash.isValid() && !hash.isNull())
            entry += QLatin1Char(':') + hash.toString();
        const float progress = row.value(QStringLiteral("progress")).toFloat();
        // Progress -1 leaves out both progress and time. The exact comparison works because -1 has
        // an exact float form. A null progress converts to 0 and is written.
        if (progress != -1.0f) {
            const QDateTime updated = row.value(QStringLiteral("date_updated")).toDateTime();
            const qint32 seconds = updated.isValid() ? qint32(updated.toSecsSinceEpoch()) : 0;
            entry += QStringLiteral(":%1:%2").arg(double(progress), 0, 'f', 6).arg(seconds);
        }
        entries.append(entry);
    }
    return entries.join(QLatin1Char(','));
}

QVariant Folder::valueForKey(const QString& key) const {
    // indexOf() gives -1 for a key not in the list, which matches no case and leaves the key to
    // the base class.
    switch (folderKeys().indexOf(key)) {
    case 0:
        return uniqueID();
    case 1:
        return m_isSelected;
    case 2:
        return iconName();
    case 3: {
        QVariantList list;
        for (ManagedObject* o : allFolders())
            list.append(kvc::wrap(o));
        return list;
    }
    case 4:
        return bookmarkCount();
    case 5:
        return unreadCount();
    case 6:
        return isBadgeVisible();
    case 7:
        return badgeValue();
    case 8:
        return entityPos();
    case 9:
        return folderTypeIdentifier();
    }
    return ManagedObject::valueForKey(key);
}

bool Folder::hasKey(const QString& key) const {
    return folderKeys().contains(key) || ManagedObject::hasKey(key);
}

bool Folder::setValueForKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("isSelected")) {
        setIsSelected(value.toBool());
        return true;
    }
    if (key == QLatin1String("bookmarkCount"))
        return true; // derived; nothing the folder reports changes
    // The value is stored before the cache is reset, so that the next sort sees the new position.
    // setPos() comes through here too.
    const bool ok = ManagedObject::setValueForKey(value, key);
    if (ok && key == QLatin1String("pos"))
        if (Account* a = account())
            a->resetSortedFoldersCache();
    return ok;
}

QStringList Folder::keyPathsForValuesAffectingValueForKey(const QString& key) const {
    if (key == QLatin1String("isBadgeVisible") || key == QLatin1String("badgeValue"))
        return {QStringLiteral("bookmarkCount")};
    return ManagedObject::keyPathsForValuesAffectingValueForKey(key);
}

// A token other than 0 means an observer is registered, so waking twice does not register two.
void Folder::observeContext() {
    // Feeds count their stories through one watch per context: one observer per feed made every
    // change call each of thousands of feeds (and dropping them one by one took as long).
    if (m_observerToken || !managedObjectContext() || !watchesContext() ||
        entitykind::isExactly(this, EntityKind::Feed))
        return;
    m_observerToken = managedObjectContext()->addObserver(
        ContextNotification::Name::ObjectsDidChange, [this](const ContextNotification& n) { refresh(n); });
}

// The token is cleared even when the context is already gone, so that a later wake can register
// again.
void Folder::stopObserving() {
    if (m_observerToken && managedObjectContext())
        managedObjectContext()->removeObserver(m_observerToken);
    m_observerToken = 0;
}

void Folder::awakeFromInsert() {
    ManagedObject::awakeFromInsert();
    observeContext();
}

void Folder::awakeFromFetch() {
    ManagedObject::awakeFromFetch();
    observeContext();
}

// A fault has no use for badge updates; the next awakeFromFetch() registers the observer again.
void Folder::didTurnIntoFault() {
    stopObserving();
    ManagedObject::didTurnIntoFault();
}

void Folder::refresh(const ContextNotification& n) {
    // Asking a fault for its account would load the folder again just to refresh a badge.
    if (isDeleted() || isFault())
        return;
    const Account* mine = account();
    // Finds whether a set holds a bookmark that may concern this folder. Deleted bookmarks are
    // passed without comparing accounts, so a deletion in another account refreshes as well: a
    // needless announcement costs a new read, a missed one leaves an old badge.
    auto any = [&](const QSet<ManagedObject*>& objects, bool compareAccount) {
        for (ManagedObject* o : objects)
            // A bookmark turned back into a fault may be ours: asking its account would load it again.
            if (entitykind::isExactly(o, EntityKind::Bookmark) &&
                (!compareAccount || o->isFault() || sameAccount(o, mine)))
                return true;
        return false;
    };
    // A batch's rows count whether this context holds them or not.
    if (any(n.updated, true) || any(n.inserted, true) || any(n.deleted, false) || any(n.refreshed, true) ||
        n.batchWroteRowsOf(QStringLiteral("Bookmark")))
        refresh();
}
