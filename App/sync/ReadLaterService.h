#pragma once

#include "ServiceBase.h"

// The base of the read-later services (Instapaper, Pocket).
class ReadLaterService : public ServiceBase {
public:
    using ServiceBase::ServiceBase;

    bool isReadLaterService() const override { return true; }
    bool canLogin() const override { return true; }
};
