#include "PinboardService.h"

#include "DefaultFolders.h"

void PinboardService::createDefaultFolders() {
    addDefaultFolders(account(), {{"Unread", "unread", 0},
                                  {"Archives", "archive", 1},
                                  {"Private", "private", 2},
                                  {"Shared", "shared", 3}});
}
