#pragma once

#include <QVariantMap>

class QLabel;
class QWidget;
class SRRecorderControl;
class SRValidatorDelegate;

// What the panes that record shortcuts share: how a recorder is set up, the line that says why a
// combination was refused, and the check against the desktop's and the menus' shortcuts.
namespace paneshortcuts {

// Any of Shift, Control, Alt and Meta, none needed, plain keys allowed.
void setUpRecorder(SRRecorderControl* recorder);
// Hidden at first; its line stays reserved, so the recorders do not move when a refusal shows.
QLabel* makeErrorField(QWidget* parent);
// False when the desktop or a menu item holds the combination; the field then says which.
bool canRecordShortcut(SRValidatorDelegate* delegate, QLabel* errorField, const QVariantMap& shortcut);

} // namespace paneshortcuts
