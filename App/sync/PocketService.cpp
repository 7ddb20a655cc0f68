#include "PocketService.h"

#include "DefaultFolders.h"

void PocketService::createDefaultFolders() {
    addDefaultFolders(account(), {{"Unread", "unread", 0},
                                  {"Favorites", "starred", 1},
                                  {"Archives", "archive", 2},
                                  {"Articles", "article", 3},
                                  {"Videos", "video", 4},
                                  {"Images", "image", 5}});
}
