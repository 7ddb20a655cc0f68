#pragma once

#include "Account.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ManagedObjectContext.h"

#include <QDateTime>

// The built-in feed account (shown expanded) with one feed at `address` holding that many stories,
// a minute apart, saved; null when the save failed.
inline Feed* seedLongFeed(ManagedObjectContext* context, const QString& address, int stories) {
    constexpr int LocalRSSType = 7;
    auto* account = context->insertNewObject<Account>(Account::EntityName);
    account->setServiceType(LocalRSSType);
    account->setTitle(QStringLiteral("Feeds"));
    account->setIs_expanded(true);
    auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
    feed->setTitle(QStringLiteral("Long"));
    feed->setFolder_id(address);
    account->addToMany(QStringLiteral("folders"), feed);
    for (int i = 0; i < stories; ++i) {
        auto* story = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        story->setFeed(feed);
        story->setToOne(QStringLiteral("account"), account);
        story->setTitle(QStringLiteral("Story %1").arg(i));
        story->setUrl(QStringLiteral("http://127.0.0.1:9/%1").arg(i));
        story->setDate_added(QDateTime::currentDateTime().addSecs(-60 * i));
    }
    return context->save() ? feed : nullptr;
}
