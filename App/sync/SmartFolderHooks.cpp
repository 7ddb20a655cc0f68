/*
 * Installs two callbacks: one carries smart-folder notifications to the main-thread collector, the
 * other lets the sync scheduler refresh a folder.
 */
#include "SmartFolderHooks.h"

#include "Dispatch.h"
#include "QVSyncManager.h"
#include "QVSyncNotificationCenter.h"
#include "SmartFolder.h"

void SmartFolderHooks::install() {
    SmartFolder::setNotificationCollector(
        [](const QString& title, const QString& subtitle, const QString& text) {
            // The collector is used on the main thread only; a folder of a worker's context hands over.
            if (DispatchQueue::main().isCurrent()) {
                QVSyncNotificationCenter::sharedClient().addNotificationWithTitle(title, subtitle, text);
                return;
            }
            // The strings are captured by value because the caller's references may be gone when
            // the block runs.
            DispatchQueue::main().async([title, subtitle, text] {
                QVSyncNotificationCenter::sharedClient().addNotificationWithTitle(title, subtitle, text);
            });
        });
    QVSyncManager::setRearrangeSmartFolderHook([](ManagedObject* folder) {
        // Objects that are not smart folders are passed over.
        if (auto* smart = dynamic_cast<SmartFolder*>(folder))
            smart->rearrangeIfHasDatePredicate();
    });
}
