#pragma once

#include <QIcon>
#include <QString>

class CommandTarget;
class QWidget;

// One pane of the preferences window. The pane owns its view, which it makes on first use; the
// window only borrows it while the pane is shown.
class PreferencesViewController {
public:
    virtual ~PreferencesViewController() = default;

    // Unique among the panes: names the toolbar item and the pane's settings keys.
    virtual QString identifier() const = 0;
    virtual QIcon toolbarItemImage() const = 0;
    virtual QString toolbarItemLabel() const = 0;
    virtual QWidget* view() = 0;

    // Before the view goes into the window, and when the closed window is shown again.
    virtual void viewWillAppear() {}
    // After the view was taken out of the window.
    virtual void viewDidDisappear() {}
    // The widget that takes the focus when the pane is shown and nothing has it; none: the first
    // widget of the view that takes focus.
    virtual QWidget* initialKeyView() { return nullptr; }
    // False keeps the pane shown (and the window open).
    virtual bool commitEditing() { return true; }
    // The pane's commands; it joins the command chain while shown.
    virtual CommandTarget* commandTarget() { return nullptr; }
};
