#pragma once

#include <QList>
#include <QString>

class Account;

// The fixed folders a new account of a read-later or bookmark service starts with.
struct DefaultFolder {
    const char* title;
    const char* folderId;
    qint64 pos;
};
void addDefaultFolders(Account* account, const QList<DefaultFolder>& folders);
