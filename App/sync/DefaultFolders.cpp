/*
 * Gives an account its starting folders, decoding titles and ids as UTF-8; a null account is
 * ignored.
 */
#include "DefaultFolders.h"

#include "Account.h"

void addDefaultFolders(Account* account, const QList<DefaultFolder>& folders) {
    if (!account)
        return;
    for (const DefaultFolder& f : folders)
        account->addFolderWithTitle(QString::fromUtf8(f.title), f.pos, QString::fromUtf8(f.folderId));
}
