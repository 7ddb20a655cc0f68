/*
 * Service object for the account that holds smart folders; it makes no web-service client and adds
 * only its identity and the starter folders.
 */
#pragma once

#include "ServiceBase.h"

// The smart-folders pseudo-account.
class SmartFolderService : public ServiceBase {
public:
    using ServiceBase::ServiceBase;

    QString descriptionName() const override { return QStringLiteral("Smart Folder"); }
    QString serviceIconName() const override { return QStringLiteral("smartFoldersTemplate"); }
    bool isSmartFolderAccount() const override { return true; }
    // The three starter smart folders.
    void createDefaultFolders() override;
};
