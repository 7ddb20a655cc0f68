#pragma once

#include "Error.h"

#include <QUrl>
#include <functional>

// The probe every remote sync runs first: can the service's endpoint be reached at all?
class QVNetworkStatus {
public:
    // A synchronous GET on the calling thread (never the main thread), bypassing caches, 30 s at
    // most. Any HTTP answer counts as reachable, whatever its status; only a transport failure
    // answers NO, with that error. A null URL counts as reachable. Once `isCancelled` answers true
    // the request is cancelled and the answer is NO.
    static bool isNetworkEndpointReachable(const QUrl& url, Error* error = nullptr,
                                           const std::function<bool()>& isCancelled = {});
};
