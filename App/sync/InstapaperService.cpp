#include "InstapaperService.h"

#include "DefaultFolders.h"

void InstapaperService::createDefaultFolders() {
    addDefaultFolders(account(),
                      {{"Unread", "unread", -3}, {"Favorited", "starred", -2}, {"Archives", "archive", -1}});
}
