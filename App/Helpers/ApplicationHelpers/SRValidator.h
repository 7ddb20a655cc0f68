#pragma once

#include "Error.h"

#include <QList>
#include <QString>

class QAction;
class QWidget;
class SRValidator;

// What a validator asks the one who uses it. Every answer has a default: nothing of the
// delegate's own is taken, and the menu and the desktop's shortcuts are searched.
class SRValidatorDelegate {
public:
    virtual ~SRValidatorDelegate() = default;
    // True when one of the delegate's own shortcuts takes the combination; `reason` finishes the
    // sentence "... can't be used because <reason>." (empty: "it's already used").
    virtual bool shortcutValidator(SRValidator* validator, quint16 keyCode, quint64 flags, QString* reason);
    virtual bool shortcutValidatorShouldCheckMenu(SRValidator* validator);
    virtual bool shortcutValidatorShouldCheckSystemShortcuts(SRValidator* validator);
    // Key names in messages from the ASCII-capable layout.
    virtual bool shortcutValidatorShouldUseASCIIStringForKeyCodes(SRValidator* validator);
};

// A combination the desktop keeps for itself.
struct SRSystemShortcut {
    quint16 keyCode;
    quint64 modifierFlags;
    bool enabled = true;
};

// Decides whether a key combination is already taken: by the delegate, by the desktop, or by an
// item of the main menu (QVMenuHelper::mainMenu), and says why in the error. Main thread only.
class SRValidator {
public:
    explicit SRValidator(SRValidatorDelegate* delegate = nullptr) : m_delegate(delegate) {}

    SRValidatorDelegate* delegate() const { return m_delegate; }
    void setDelegate(SRValidatorDelegate* delegate) { m_delegate = delegate; }

    // What Linux desktops commonly reserve (Alt+Tab, Alt+F4, Ctrl+Alt+Delete...). The list is
    // built in, so it can always be read.
    static const QList<SRSystemShortcut>& defaultSystemShortcuts();
    const QList<SRSystemShortcut>& systemShortcuts() const { return m_systemShortcuts; }
    void setSystemShortcuts(const QList<SRSystemShortcut>& shortcuts) { m_systemShortcuts = shortcuts; }

    // The delegate, the desktop, then the main menu; the first that takes it answers.
    bool isKeyCode(quint16 keyCode, quint64 flags, Error* error = nullptr);
    bool isKeyCodeTakenInDelegate(quint16 keyCode, quint64 flags, Error* error = nullptr);
    bool isKeyCodeTakenInSystemShortcuts(quint16 keyCode, quint64 flags, Error* error = nullptr);
    // Searches a menu bar or a menu, each submenu before its own item, depth first.
    bool isKeyCodeTakenInMenu(quint16 keyCode, quint64 flags, const QWidget* menu, Error* error = nullptr);

private:
    QString readableCombination(quint16 keyCode, quint64 flags);
    static Error takenError(const QString& combination, const QString& description);

    SRValidatorDelegate* m_delegate = nullptr;
    QList<SRSystemShortcut> m_systemShortcuts = defaultSystemShortcuts();
};

// The item's place in the menus, from the top: "File➝Sync".
QString SR_path(const QAction* item);
// Whether a menu item's key equivalent and modifier bits answer to the key combination; a
// character the key types with Shift counts too ("@" with Ctrl is Ctrl+Shift+2).
bool SRKeyEquivalentMatchesShortcut(const QString& keyEquivalent, quint64 keyEquivalentFlags, quint16 keyCode,
                                    quint64 flags);
// The combination as messages show it, "Ctrl+Shift+R": the modifiers as the desktop writes them
// and the key's plain name.
QString SRShortcutDescription(quint64 flags, quint16 keyCode);
QString SRShortcutASCIIDescription(quint64 flags, quint16 keyCode);
