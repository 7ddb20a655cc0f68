#pragma once

#include "SettingsFolder.h"

#include <memory>

// Points the program's folders into a test's temporary folder: the XDG data, config, cache and
// (user-only) runtime folders, and the settings file. False when a folder cannot be made.
inline bool useTemporaryHome(const SettingsFolder& dir) {
    return SettingsFolder::pointHomeAt(dir.path());
}

// Ends a test's program as quitting does: the controller goes first, then the work still using the
// store (an account being deleted, an import) ends, then the store closes. False when that work did
// not end in time.
template <class Controller, class DataManager>
bool endProgram(Controller& controller, std::unique_ptr<DataManager>& dataManager) {
    controller.reset();
    const bool closed = !dataManager || dataManager->close();
    dataManager.reset();
    return closed;
}
