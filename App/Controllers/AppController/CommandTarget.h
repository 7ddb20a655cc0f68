#pragma once

#include <QAction>
#include <QString>

// One link of the command chain (application -> window -> panes): menu items carry an action
// name, and the first object that answers it validates the item and runs the command.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    virtual bool respondsToAction(const QString& action) const = 0;
    // Whether the item is enabled now (it may also change the item's title).
    virtual bool validateMenuItem(QAction* item) = 0;
    virtual void performAction(const QString& action, QAction* sender) = 0;

    // The action name a menu item carries.
    static QString actionName(const QAction* item) {
        return item ? item->property("skimlarkAction").toString() : QString();
    }
};
