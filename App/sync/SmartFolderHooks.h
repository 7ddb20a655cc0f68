#pragma once

// Connects the smart folders to the sync library, which the model does not link: their new-item
// notifications go to the sync notification collector, and the scheduler rebuilds the folders with a
// relative-date condition when a sync run ends.
class SmartFolderHooks {
public:
    // Called once at start-up (and by tests).
    static void install();
};
