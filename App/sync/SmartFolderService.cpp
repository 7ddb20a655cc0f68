/*
 * Builds the starter folders of the smart-folder account, each a stored predicate over articles.
 * One selects by folder id, the other two combine the feed-service condition with an archive or
 * favourite flag.
 */
#include "SmartFolderService.h"

#include "Account.h"
#include "ManagedObjectContext.h"
#include "SmartFolder.h"

namespace {

// The feed services' names, from the account name table: "(account.service == ... OR ...)".
PredicatePtr feedAccounts() {
    // These numbers match the feed services' cases in ServiceFactory. A feed service missing here
    // would have its articles left out of both RSS folders.
    QList<PredicatePtr> parts;
    for (int type : {7, 10, 11, 9, 8, 6})
        parts.append(
            Predicate::parse(QStringLiteral("account.service == %@"), {Account::serviceNameWithType(type)}));
    return Predicate::compound(Predicate::Type::Or, parts);
}

} // namespace

// Does nothing without an account. There is no check for existing folders, so each call adds
// another three, and saving the context is left to the caller.
void SmartFolderService::createDefaultFolders() {
    Account* a = account();
    if (!a)
        return;
    const PredicatePtr readLater = Predicate::compound(
        Predicate::Type::And,
        {Predicate::parse(QStringLiteral("ANY folders.folder_id CONTAINS %@"), {QStringLiteral("unread")})});
    const PredicatePtr news = Predicate::compound(
        Predicate::Type::And, {feedAccounts(), Predicate::parse(QStringLiteral("is_archived == 0"))});
    const PredicatePtr starred = Predicate::compound(
        Predicate::Type::And, {feedAccounts(), Predicate::parse(QStringLiteral("is_favorited == 1"))});
    const struct {
        const char* title;
        PredicatePtr predicate;
        bool notify;
    } folders[] = {
        {"Read Later", readLater, false}, {"RSS News", news, true}, {"RSS Starred", starred, false}};
    // Positions follow the array order: Read Later gets 0, RSS News 1 and RSS Starred 2.
    qint64 pos = 0;
    for (const auto& f : folders) {
        auto* folder = managedObjectContext()->insertNewObject<SmartFolder>(SmartFolder::EntityName);
        folder->setTitle(QString::fromUtf8(f.title));
        folder->setPos(pos++);
        folder->setFolder_id(QStringLiteral("smart-folder"));
        folder->setPredicate(f.predicate);
        folder->setShowNotification(f.notify);
        folder->setBadgeIndex(1);
        a->addToMany(QStringLiteral("folders"), folder);
    }
}
