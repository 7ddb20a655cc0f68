/*
 * Tells whether a key combination is free and words the refusal when it is not. isKeyCode runs
 * three checks in turn; the first hit fills the error and ends the search, and a free combination
 * leaves the error untouched. The list and menu checks compare just the four modifier bits, while
 * the delegate receives the flags as they came. Menu shortcuts become a key equivalent and flags,
 * which are compared with the text the key code gives.
 */
#include "SRValidator.h"

#include "QVMenuHelper.h"
#include "SRKeyCodeTransformer.h"
#include "SRModifierFlagsTransformer.h"
#include "ShortcutKeyCodes.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ShortcutRecorder", text);
}

// The modifier text ends in "+", so the key name can follow it directly: "Ctrl+Shift+" and "R"
// make "Ctrl+Shift+R".
QString describe(const SRKeyCodeTransformer& keys, quint64 flags, quint16 keyCode) {
    return SRModifierFlagsTransformer::sharedTransformer().transformedValue(QVariant::fromValue(flags)) +
           keys.transformedValue(keyCode);
}

bool matchesWithTransformer(const SRKeyCodeTransformer& keys, const QString& keyEquivalent, quint64 itemFlags,
                            quint16 keyCode, quint64 flags) {
    // An item whose key is not known arrives with an empty equivalent, which would otherwise equal
    // the text of any key code that has none.
    if (keyEquivalent.isEmpty())
        return false;
    const quint64 candidate = flags & shortcutkeys::ModifierMask;
    const quint64 item = itemFlags & shortcutkeys::ModifierMask;
    const auto text = [&](quint64 implicitFlags, quint64 explicitFlags) {
        return keys.transformedValue(keyCode, implicitFlags ? QVariant::fromValue(implicitFlags) : QVariant(),
                                     QVariant::fromValue(explicitFlags));
    };
    if (candidate == item)
        return text(0, candidate) == keyEquivalent;
    // The item's modifiers must all be held: Ctrl alone does not meet an item with Ctrl+Shift. An
    // item without modifiers passes, so a bare "@" can still be met by Shift and its key.
    if (item && (item & candidate) != item)
        return false;
    // The surplus modifiers may have gone into the character itself. For "@" with Command against
    // key code 19 with Command and Shift, item is 0x100000 and candidate 0x120000, so 0x20000 goes
    // in as implicit and 0x100000 as explicit.
    return text(0, candidate) == keyEquivalent || text(candidate & ~item, item) == keyEquivalent;
}

} // namespace

bool SRValidatorDelegate::shortcutValidator(SRValidator*, quint16, quint64, QString*) {
    return false;
}

bool SRValidatorDelegate::shortcutValidatorShouldCheckMenu(SRValidator*) {
    return true;
}

bool SRValidatorDelegate::shortcutValidatorShouldCheckSystemShortcuts(SRValidator*) {
    return true;
}

bool SRValidatorDelegate::shortcutValidatorShouldUseASCIIStringForKeyCodes(SRValidator*) {
    return true;
}

// Built once, on the first call. A new validator starts with a copy, so setSystemShortcuts on one
// does not touch this list or other validators.
const QList<SRSystemShortcut>& SRValidator::defaultSystemShortcuts() {
    using namespace shortcutkeys;
    // Ctrl is the Command bit here, Alt the Option bit, the Super (Meta) key the Control bit.
    constexpr quint64 ctrlAlt = CommandKeyMask | OptionKeyMask;
    // Flags are matched exactly, so Alt+Tab does not cover Alt+Shift+Tab and both need an entry.
    static const QList<SRSystemShortcut> shortcuts{
        {48, OptionKeyMask},                // Alt+Tab: switch windows
        {48, OptionKeyMask | ShiftKeyMask}, // Alt+Shift+Tab
        {48, ControlKeyMask},               // Super+Tab
        {50, OptionKeyMask},                // Alt+`: windows of one application
        {118, OptionKeyMask},               // Alt+F4: close the window
        {122, OptionKeyMask},               // Alt+F1: application menu
        {120, OptionKeyMask},               // Alt+F2: run a command
        {49, OptionKeyMask},                // Alt+Space: window menu
        {117, ctrlAlt},                     // Ctrl+Alt+Delete: log out
        {51, ctrlAlt},                      // Ctrl+Alt+Backspace: end the session
        {17, ctrlAlt},                      // Ctrl+Alt+T: terminal
        {37, ctrlAlt},                      // Ctrl+Alt+L: lock the screen
        {37, ControlKeyMask},               // Super+L
        {2, ControlKeyMask},                // Super+D: show the desktop
        {123, ctrlAlt},                     // Ctrl+Alt+arrows: switch workspaces
        {124, ctrlAlt},
        {126, ctrlAlt},
        {125, ctrlAlt},
        {123, ControlKeyMask}, // Super+arrows: tile the window
        {124, ControlKeyMask},
        {126, ControlKeyMask},
        {125, ControlKeyMask},
        {122, ctrlAlt}, // Ctrl+Alt+F1 ... F6: text consoles
        {120, ctrlAlt},
        {99, ctrlAlt},
        {118, ctrlAlt},
        {96, ctrlAlt},
        {97, ctrlAlt},
    };
    return shortcuts;
}

QString SRValidator::readableCombination(quint16 keyCode, quint64 flags) {
    const bool ascii = !m_delegate || m_delegate->shortcutValidatorShouldUseASCIIStringForKeyCodes(this);
    return ascii ? SRShortcutASCIIDescription(flags, keyCode) : SRShortcutDescription(flags, keyCode);
}

Error SRValidator::takenError(const QString& combination, const QString& description) {
    return Error(Error::CocoaErrorDomain, 0,
                 {{Error::LocalizedDescriptionKey, description},
                  {Error::LocalizedFailureReasonKey,
                   tr("The key combination \"%1\" can't be used!").arg(combination)}});
}

// A missing delegate counts as yes to both the desktop and the menu check. The order decides which
// reason the user reads when several sides hold the combination.
bool SRValidator::isKeyCode(quint16 keyCode, quint64 flags, Error* error) {
    if (isKeyCodeTakenInDelegate(keyCode, flags, error))
        return true;
    if ((!m_delegate || m_delegate->shortcutValidatorShouldCheckSystemShortcuts(this)) &&
        isKeyCodeTakenInSystemShortcuts(keyCode, flags, error))
        return true;
    if ((!m_delegate || m_delegate->shortcutValidatorShouldCheckMenu(this)) &&
        isKeyCodeTakenInMenu(keyCode, flags, QVMenuHelper::mainMenu(), error))
        return true;
    return false;
}

bool SRValidator::isKeyCodeTakenInDelegate(quint16 keyCode, quint64 flags, Error* error) {
    if (!m_delegate)
        return false;
    QString reason;
    if (!m_delegate->shortcutValidator(this, keyCode, flags, &reason))
        return false;
    if (error) {
        if (reason.isEmpty())
            reason = tr("it's already used");
        const QString combination = readableCombination(keyCode, flags);
        *error = takenError(
            combination, tr("The key combination \"%1\" can't be used because %2.").arg(combination, reason));
    }
    return true;
}

bool SRValidator::isKeyCodeTakenInSystemShortcuts(quint16 keyCode, quint64 flags, Error* error) {
    // Bits outside the mask 0x1E0000 are dropped on both sides, so 0x110000 and 0x100000 count as
    // the same modifiers.
    const quint64 candidate = flags & shortcutkeys::ModifierMask;
    for (const SRSystemShortcut& shortcut : m_systemShortcuts) {
        if (!shortcut.enabled || shortcut.keyCode != keyCode ||
            (shortcut.modifierFlags & shortcutkeys::ModifierMask) != candidate)
            continue;
        const QString combination = readableCombination(keyCode, flags);
        setError(error,
                 takenError(combination,
                            tr("The key combination \"%1\" can't be used because it's already used by a "
                               "system-wide keyboard shortcut. If you really want to use this key "
                               "combination, most shortcuts can be changed in the keyboard settings of "
                               "your desktop.")
                                .arg(combination)));
        return true;
    }
    return false;
}

bool SRValidator::isKeyCodeTakenInMenu(quint16 keyCode, quint64 flags, const QWidget* menu, Error* error) {
    if (!menu)
        return false;
    for (QAction* item : menu->actions()) {
        if (QMenu* submenu = item->menu(); submenu && isKeyCodeTakenInMenu(keyCode, flags, submenu, error))
            return true;
        // An action can have several shortcuts, and a clash with one of them is enough. Whether
        // the action is enabled or visible is not asked.
        for (const QKeySequence& sequence : item->shortcuts()) {
            // A sequence of several strokes cannot be triggered by one combination, and an empty
            // one has no element 0 to read.
            if (sequence.count() != 1)
                continue;
            const auto [keyEquivalent, itemFlags] = shortcutkeys::keyEquivalentForKeyCombination(sequence[0]);
            if (!SRKeyEquivalentMatchesShortcut(keyEquivalent, itemFlags, keyCode, flags))
                continue;
            const QString combination = readableCombination(keyCode, flags);
            setError(error,
                     takenError(combination,
                                tr("The key combination \"%1\" can't be used because it's already used "
                                   "by the menu item \"%2\".")
                                    .arg(combination, SR_path(item))));
            return true;
        }
    }
    return false;
}

// Walks upwards from the item and puts each title in front: "Sync" first, then "File" before it. A
// null item gives an empty path.
QString SR_path(const QAction* item) {
    QStringList titles;
    const QAction* current = item;
    // The limit ends the walk if menus should ever contain one another.
    for (int level = 0; current && level < 1000; ++level) {
        titles.prepend(QVMenuHelper::plainTitle(current->text()));
        // The item that opens the menu holding this one; the menu bar's own items have none.
        const QAction* parent = nullptr;
        // Holders that are not a QMenu, such as toolbars, are passed over; with several menus the
        // first one found gives the path.
        for (QObject* holder : current->associatedObjects())
            if (auto* menu = qobject_cast<QMenu*>(holder)) {
                parent = menu->menuAction();
                break;
            }
        current = parent;
    }
    QString path;
    for (const QString& title : titles)
        path += title + QChar(u'➝');
    // The loop leaves an arrow after the last title, "File➝Sync➝", and the arrow is one UTF-16
    // unit, so chopping one is enough.
    if (path.size() >= 2)
        path.chop(1);
    return path;
}

// Either transformer may give the match, so an item is found by its ASCII character even when the
// other transformer names the key differently.
bool SRKeyEquivalentMatchesShortcut(const QString& keyEquivalent, quint64 keyEquivalentFlags, quint16 keyCode,
                                    quint64 flags) {
    return matchesWithTransformer(SRKeyCodeTransformer::sharedASCIITransformer(), keyEquivalent,
                                  keyEquivalentFlags, keyCode, flags) ||
           matchesWithTransformer(SRKeyCodeTransformer::sharedTransformer(), keyEquivalent,
                                  keyEquivalentFlags, keyCode, flags);
}

// The flags come before the key code here, the reverse of the validator's methods; both are
// integers, so a swapped call still compiles.
QString SRShortcutDescription(quint64 flags, quint16 keyCode) {
    return describe(SRKeyCodeTransformer::sharedPlainTransformer(), flags, keyCode);
}

QString SRShortcutASCIIDescription(quint64 flags, quint16 keyCode) {
    return describe(SRKeyCodeTransformer::sharedPlainASCIITransformer(), flags, keyCode);
}
