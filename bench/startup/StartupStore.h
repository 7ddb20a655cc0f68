#pragma once

#include <QString>

// The store the start-up is measured on: the smart-folders account and a feed account of 500 feeds
// in 20 folders holding 100,000 stories, a quarter of them unread.
namespace startupstore {

constexpr int Folders = 20;
constexpr int Feeds = 500;
constexpr int Stories = 100000;

// Makes the store in `folder` (the program's data folder, "Skimlark" below XDG_DATA_HOME) unless
// a complete one is already there. False, with a message, when it cannot.
bool ensureStore(const QString& folder, QString* message);

} // namespace startupstore
