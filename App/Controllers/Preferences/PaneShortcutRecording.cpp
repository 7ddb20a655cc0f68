/*
 * Sets up shortcut recorders, makes their error line and checks a recorded combination. The check
 * drives the line: a refusal fills and shows it, and the next accepted combination hides it again.
 */
#include "PaneShortcutRecording.h"

#include "SRRecorderControl.h"
#include "SRValidator.h"
#include "ShortcutKeyCodes.h"

#include <QCoreApplication>
#include <QLabel>

namespace paneshortcuts {

void setUpRecorder(SRRecorderControl* recorder) {
    recorder->setAllowedModifierFlags(shortcutkeys::ModifierMask, 0, true);
}

QLabel* makeErrorField(QWidget* parent) {
    auto* field = new QLabel(parent);
    field->setObjectName(QStringLiteral("shortcutRecordErrorTextField"));
    field->setWordWrap(true);
    field->setStyleSheet(QStringLiteral("color: #c0392b;"));
    // A hidden widget normally gives up its place in the layout; this policy keeps it.
    QSizePolicy keepsItsLine = field->sizePolicy();
    keepsItsLine.setRetainSizeWhenHidden(true);
    field->setSizePolicy(keepsItsLine);
    field->hide();
    return field;
}

bool canRecordShortcut(SRValidatorDelegate* delegate, QLabel* errorField, const QVariantMap& shortcut) {
    SRValidator validator(delegate);
    Error error;
    const auto keyCode = shortcutkeys::keyCodeOf(shortcut.value(QStringLiteral("keyCode")));
    const auto flags = shortcutkeys::flagsOf(shortcut.value(QStringLiteral("modifierFlags")));
    // A shortcut without a readable key code skips the check and is accepted. Missing modifier
    // flags count as 0, which is a plain key.
    if (keyCode && validator.isKeyCode(*keyCode, flags.value_or(0), &error)) {
        // Taken without a reason only when the desktop's list could not be read.
        errorField->setText(error ? error.localizedDescription()
                                  : QCoreApplication::translate(
                                        "ShortcutPreferences",
                                        "The key combination can't be used because it may be already used."));
        errorField->show();
        return false;
    }
    // Hiding leaves the old text in place, as the next refusal replaces it before showing the
    // line.
    errorField->hide();
    return true;
}

} // namespace paneshortcuts
