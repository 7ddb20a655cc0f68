#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>

// Stored shortcuts ("Shortcuts" setting, sharing services) keep the key as a virtual key code of
// the original platform's keyboard numbering and the modifiers as its device-independent flag
// bits. Command is Ctrl here, Control is Meta, Option is Alt. One fixed table of US key positions
// gives each key code its characters and its Qt key.
namespace shortcutkeys {

constexpr quint64 ShiftKeyMask = 0x20000;
constexpr quint64 ControlKeyMask = 0x40000;
constexpr quint64 OptionKeyMask = 0x80000;
constexpr quint64 CommandKeyMask = 0x100000;
constexpr quint64 ModifierMask = ShiftKeyMask | ControlKeyMask | OptionKeyMask | CommandKeyMask;

// A key that types no character: its menu key-equivalent character, what a person reads, its Qt key.
struct SpecialKey {
    quint16 keyCode;
    QChar keyEquivalent;
    QString plainString;
    Qt::Key key;
};
// The 37 special keys; null for any other key code.
const SpecialKey* specialKey(quint16 keyCode);
const QList<SpecialKey>& specialKeys();
// The character the key types on a US layout, shifted or not; empty for a key that types none.
QString characterForKeyCode(quint16 keyCode, bool shift);

// A key code of a stored shortcut, or nothing for a value that is not a 16-bit number.
std::optional<quint16> keyCodeOf(const QVariant& value);
// The bits of a number, or nothing for a value that is not a number.
std::optional<quint64> flagsOf(const QVariant& value);

// The key code of a Qt key: letters, US symbols shifted or not (Key_At is the 2 key), the special
// keys; Insert is the Help key. Nothing for a key the table does not know.
std::optional<quint16> keyCodeForKey(Qt::Key key);
Qt::KeyboardModifiers modifiersForFlags(quint64 modifierFlags);
quint64 flagsForModifiers(Qt::KeyboardModifiers modifiers);

// A menu key equivalent (a key's character as the key-equivalent transformer gives it) and its
// modifier bits as a key sequence; empty when the character names no key.
QKeySequence keySequenceForKeyEquivalent(const QString& keyEquivalent, quint64 modifierFlags);
// The key equivalent and modifier bits of one key combination; an empty string for a key the
// table does not know.
std::pair<QString, quint64> keyEquivalentForKeyCombination(QKeyCombination combination);
// A shortcut dictionary {"keyCode", "modifierFlags"} through the key-equivalent transformers; an
// empty sequence for anything that is not one, or names no known key.
QKeySequence keySequenceForShortcut(const QVariant& shortcut);

} // namespace shortcutkeys
