#pragma once

#include <QString>

class QAction;

// One link of the command chain (application -> window -> panes): menu items carry an action
// name, and the first object that answers it validates the item and runs the command.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    virtual bool respondsToAction(const QString& action) const = 0;
    // Whether the item is enabled now (it may also change the item's title).
    virtual bool validateMenuItem(QAction* item) = 0;
    virtual void performAction(const QString& action, QAction* sender) = 0;
};
