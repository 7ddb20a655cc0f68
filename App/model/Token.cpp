/*
 * Answers a fixed set of keys from constants, the bookmark count or an in-memory selection flag,
 * and leaves other keys to ManagedObject. Selection changes by setter or by key end in the same
 * notifying method. When saved with no bookmarks left, a token deletes itself from its context.
 */
#include "Token.h"

#include "Account.h"
#include "ManagedObjectContext.h"

namespace {
// A key's position here is its case number in valueForKey, so change both together.
const QStringList& tokenKeys() {
    static const QStringList keys{QStringLiteral("folder_id"),      QStringLiteral("pos"),
                                  QStringLiteral("entityPos"),      QStringLiteral("icon"),
                                  QStringLiteral("isBadgeVisible"), QStringLiteral("badgeValue"),
                                  QStringLiteral("tags"),           QStringLiteral("bookmarkCount"),
                                  QStringLiteral("isSelected")};
    return keys;
}
} // namespace

Account* Token::account() const {
    return dynamic_cast<Account*>(toOne(QStringLiteral("account")));
}

void Token::setIsSelected(bool selected) {
    willChangeValueForKey(QStringLiteral("isSelected"));
    m_isSelected = selected;
    didChangeValueForKey(QStringLiteral("isSelected"));
}

QVariant Token::valueForKey(const QString& key) const {
    // An unlisted key such as "title" gives -1, matches no case and falls through to
    // ManagedObject.
    switch (tokenKeys().indexOf(key)) {
    case 0:
        return QStringLiteral("01-tag-generic");
    case 1:
        return qint64(1);
    case 2:
        return qint64(-1);
    case 3:
        return QStringLiteral("tagTemplate");
    case 4:
        return false;
    case 5:
    case 6:
        return QVariant();
    case 7:
        return bookmarkCount();
    case 8:
        return m_isSelected;
    }
    return ManagedObject::valueForKey(key);
}

bool Token::hasKey(const QString& key) const {
    return tokenKeys().contains(key) || ManagedObject::hasKey(key);
}

bool Token::setValueForKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("isSelected")) {
        setIsSelected(value.toBool());
        return true;
    }
    return ManagedObject::setValueForKey(value, key);
}

void Token::willSave() {
    ManagedObject::willSave();
    // Testing isDeleted first keeps a token already being deleted from being deleted again.
    if (isDeleted() || bookmarkCount() != 0)
        return;
    ManagedObjectContext* context = managedObjectContext();
    if (ManagedObject* self = context->existingObjectWithID(objectID()))
        context->deleteObject(self);
}
