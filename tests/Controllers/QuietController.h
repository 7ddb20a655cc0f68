#pragma once

#include "AppController.h"
#include "QVDataManager.h"
#include "UserDefaults.h"

#include <functional>
#include <memory>

// The program's controller as the window tests make it, before setupApp: no sync starts by itself
// for a day, the internet is reachable as `reachable` says, and quitting leaves the test process.
inline std::shared_ptr<AppController> quietController(
    QVDataManager& data, std::function<bool()> reachable = [] { return true; }) {
    auto controller = std::make_shared<AppController>(data, UserDefaults::standardUserDefaults());
    controller->setStartupDelays({0, 24 * 3600 * 1000, 24 * 3600 * 1000});
    controller->setReachabilityCheck(std::move(reachable));
    controller->setTerminateHandler([] {});
    return controller;
}
