#pragma once

#include <QKeySequence>
#include <QVariant>

// Stored shortcuts ("Shortcuts" setting, sharing services) keep the key as a virtual key code of
// the original platform's keyboard numbering and the modifiers as its device-independent flag
// bits. These turn them into what Qt's actions take. Command is Ctrl here, Control is Meta.
namespace shortcutkeys {

constexpr quint64 ShiftKeyMask = 0x20000;
constexpr quint64 ControlKeyMask = 0x40000;
constexpr quint64 OptionKeyMask = 0x80000;
constexpr quint64 CommandKeyMask = 0x100000;

// Qt::Key_unknown for a code outside the table (modifier keys, codes no keyboard sends).
Qt::Key keyForKeyCode(quint16 keyCode);
Qt::KeyboardModifiers modifiersForFlags(quint64 modifierFlags);
// A shortcut dictionary {"keyCode", "modifierFlags"}; an empty sequence for anything that is not
// one, or names no known key.
QKeySequence keySequenceForShortcut(const QVariant& shortcut);

} // namespace shortcutkeys
