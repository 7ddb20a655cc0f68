#pragma once

#include "SyncOperation.h"

#include <QSemaphore>
#include <memory>

// A sync that runs until the test releases its gate.
class GatedSyncOperation : public SyncOperation {
public:
    GatedSyncOperation(Account* account, std::shared_ptr<QSemaphore> gate)
        : SyncOperation(account), m_gate(std::move(gate)) {}
    QString className() const override { return QStringLiteral("GatedSyncOperation"); }

protected:
    void syncMain() override { m_gate->acquire(); }

private:
    std::shared_ptr<QSemaphore> m_gate;
};
