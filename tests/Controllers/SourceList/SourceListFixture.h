/*
 * Fills a fresh store with accounts, feeds, smart folders, tags and bookmarks for the source list
 * tests. The helpers insert into the main context and link the objects by their relationships, but
 * leave saving to the caller, who ends the seeding with save().
 */
#pragma once

#include "Account.h"
#include "Bookmark.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "ModelFixture.h"
#include "SmartFolder.h"
#include "Token.h"

#include <QStringList>

// A store seeded for the source list: helpers that add the entities an account lists.
struct SourceListFixture : ModelFixture {
    // The built-in feed reader (a feed service) without its starter folders.
    Account* feedAccount(const QString& title = QStringLiteral("Feeds")) {
        Account* a = account(7);
        a->setTitle(title);
        return a;
    }

    // The feed joins the account's folders even when it is also put in a feed folder. Its id is
    // made from the title, so two feeds of the same title get the same id.
    Feed* feed(Account* account, const QString& title, qint64 pos = 0, FeedFolder* folder = nullptr) {
        auto* f = main->insertNewObject<Feed>(Feed::EntityName);
        f->setTitle(title);
        f->setPos(pos);
        f->setFolder_id(QStringLiteral("feed-%1").arg(title));
        account->addToMany(QStringLiteral("folders"), f);
        if (folder)
            folder->addToMany(QStringLiteral("feeds"), f);
        return f;
    }

    SmartFolder* smartFolder(Account* account, const QString& title, qint64 pos = 0) {
        auto* s = main->insertNewObject<SmartFolder>(SmartFolder::EntityName);
        s->setTitle(title);
        s->setPos(pos);
        s->setFolder_id(QStringLiteral("smart-folder"));
        account->addToMany(QStringLiteral("folders"), s);
        return s;
    }

    // Bookmarks of the account filed in the folder, `unread` of them not archived.
    void file(Account* account, ManagedObject* folder, int unread, int read = 0) {
        for (int i = 0; i < unread + read; ++i) {
            auto* b = dynamic_cast<Bookmark*>(main->insertNewObjectForEntityForName(Bookmark::EntityName));
            b->setToOne(QStringLiteral("account"), account);
            // The first `unread` bookmarks stay unread: with 3 and 1, i = 3 is the archived one.
            // The qualified call runs ManagedObject's own setter and bypasses an override in
            // Bookmark.
            b->ManagedObject::setValueForKey(i >= unread, QStringLiteral("is_archived"));
            folder->addToMany(QStringLiteral("bookmarks"), b);
        }
    }

    // Makes the tag and its bookmarks together. They belong to the account and the tag but are
    // filed in no folder.
    Token* token(Account* account, const QString& title, int unread, int read = 0) {
        auto* t = main->insertNewObject<Token>(Token::EntityName);
        t->setTitle(title);
        t->setToOne(QStringLiteral("account"), account);
        for (int i = 0; i < unread + read; ++i) {
            auto* b = dynamic_cast<Bookmark*>(main->insertNewObjectForEntityForName(Bookmark::EntityName));
            b->setToOne(QStringLiteral("account"), account);
            b->ManagedObject::setValueForKey(i >= unread, QStringLiteral("is_archived"));
            t->addToMany(QStringLiteral("bookmarks"), b);
        }
        return t;
    }

    // Prints the error before answering false, since a caller's QVERIFY would show just that the
    // save failed.
    bool save() {
        Error error;
        const bool ok = main->save(&error);
        if (!ok)
            qWarning("save: %s", qPrintable(error.debugDescription()));
        return ok;
    }
};
