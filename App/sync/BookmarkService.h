#pragma once

#include "ServiceBase.h"

// The base of the bookmark services (Pinboard).
class BookmarkService : public ServiceBase {
public:
    using ServiceBase::ServiceBase;

    bool isBookmarkService() const override { return true; }
    bool canLogin() const override { return true; }
};
