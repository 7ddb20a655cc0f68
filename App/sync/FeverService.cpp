#include "FeverService.h"

#include "Account.h"

void FeverService::createDefaultFolders() {
    if (Account* a = account())
        a->addFeedFolderWithTitle(QStringLiteral("Sparks"), -9, QStringLiteral("sparks"));
}
