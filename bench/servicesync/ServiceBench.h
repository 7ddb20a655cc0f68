#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class Account;
class Service;

namespace servicebench {

// What the bare baseline keeps of one account, as it reads replies.
struct Rows {
    struct Story {
        QString id, feed, title, url, html;
        qint64 published = 0, added = 0; // seconds since the epoch
        bool read = false, starred = false;
    };
    struct Feed {
        QString id, title, url, folder;
    };
    QHash<QString, Story> stories; // by id: a story seen twice (an id list, then its entry) is one row
    QHash<QString, Feed> feeds;
    QHash<QString, QString> idByUrl; // for texts fetched by the article's address
    QSet<QString> folders;
    // Ids the service lists as unread and starred; a story not listed unread is read.
    QSet<QString> unread, starred;
    bool readFromLists = false; // flags come from the two lists above, not from each story
};

// The fakes one account is served from, seeded in the parent; each server's requests are replayed
// by the baseline against that same server.
struct Fakes {
    virtual ~Fakes() = default;
    virtual QList<FakeHttpServer*> servers() = 0;
    // A credential the fakes issued for the child's client, when the service signs in with one.
    QString token;
};

// One service in the benchmark.
struct ServiceBench {
    const char* name; // in the lines' names
    int serviceType;
    int inFlight; // requests the service's client keeps in flight at most
    // Parent: the fakes holding an account of `count` entries.
    std::function<std::unique_ptr<Fakes>(int count)> seed;
    // Child: the service object of the account, its client pointed at the fakes' base addresses and
    // signed in with the fakes' token.
    std::function<std::unique_ptr<Service>(Account*, const QList<QUrl>& bases, const QString& token)> service;
    // Child: settings the sync reads (endpoints and the like), before the account is made.
    std::function<void(const QList<QUrl>& bases)> configure;
    // Baseline: what one reply adds to the rows (its request as the fake recorded it).
    std::function<void(const FakeHttpRequest& request, const QByteArray& body, Rows& rows)> read;
};

// Every service of the benchmark.
const QList<ServiceBench>& services();

} // namespace servicebench
