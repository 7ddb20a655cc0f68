/*
 * Converts between three ways of writing a shortcut: a stored key code with flag bits, a menu key
 * equivalent with flag bits, and a Qt key combination. Two tables carry the work, one of character
 * positions and one of special keys. keySequenceForKeyEquivalent and
 * keyEquivalentForKeyCombination run in opposite directions, and keySequenceForShortcut reaches
 * the first of them through the key-equivalent transformers.
 */
#include "ShortcutKeyCodes.h"

#include "SRKeyCodeTransformer.h"
#include "SRKeyEquivalentTransformer.h"

#include <QCoreApplication>
#include <cmath>

namespace shortcutkeys {

namespace {

// Key code -> the characters a US layout types, unshifted and shifted. Main keys come before the
// keypad, so a character maps back to its main key.
struct KeyPosition {
    quint16 keyCode;
    char16_t plain;
    char16_t shifted;
};

// The first fitting row wins in keyCodeForKey: '=' stands at 24 and 81, and gives 24. Keypad rows
// hold the same character twice because Shift does not change it.
constexpr KeyPosition KeyPositions[] = {
    {0, u'a', u'A'},
    {1, u's', u'S'},
    {2, u'd', u'D'},
    {3, u'f', u'F'},
    {4, u'h', u'H'},
    {5, u'g', u'G'},
    {6, u'z', u'Z'},
    {7, u'x', u'X'},
    {8, u'c', u'C'},
    {9, u'v', u'V'},
    {10, u'§', u'±'},
    {11, u'b', u'B'},
    {12, u'q', u'Q'},
    {13, u'w', u'W'},
    {14, u'e', u'E'},
    {15, u'r', u'R'},
    {16, u'y', u'Y'},
    {17, u't', u'T'},
    {18, u'1', u'!'},
    {19, u'2', u'@'},
    {20, u'3', u'#'},
    {21, u'4', u'$'},
    {22, u'6', u'^'},
    {23, u'5', u'%'},
    {24, u'=', u'+'},
    {25, u'9', u'('},
    {26, u'7', u'&'},
    {27, u'-', u'_'},
    {28, u'8', u'*'},
    {29, u'0', u')'},
    {30, u']', u'}'},
    {31, u'o', u'O'},
    {32, u'u', u'U'},
    {33, u'[', u'{'},
    {34, u'i', u'I'},
    {35, u'p', u'P'},
    {37, u'l', u'L'},
    {38, u'j', u'J'},
    {39, u'\'', u'"'},
    {40, u'k', u'K'},
    {41, u';', u':'},
    {42, u'\\', u'|'},
    {43, u',', u'<'},
    {44, u'/', u'?'},
    {45, u'n', u'N'},
    {46, u'm', u'M'},
    {47, u'.', u'>'},
    {50, u'`', u'~'},
    // Keypad
    {65, u'.', u'.'},
    {67, u'*', u'*'},
    {69, u'+', u'+'},
    {75, u'/', u'/'},
    {78, u'-', u'-'},
    {81, u'=', u'='},
    {82, u'0', u'0'},
    {83, u'1', u'1'},
    {84, u'2', u'2'},
    {85, u'3', u'3'},
    {86, u'4', u'4'},
    {87, u'5', u'5'},
    {88, u'6', u'6'},
    {89, u'7', u'7'},
    {91, u'8', u'8'},
    {92, u'9', u'9'},
};

const KeyPosition* keyPosition(quint16 keyCode) {
    for (const KeyPosition& position : KeyPositions)
        if (position.keyCode == keyCode)
            return &position;
    return nullptr;
}

QList<SpecialKey> makeSpecialKeys() {
    const auto s = [](char16_t c) { return QString(QChar(c)); };
    QList<SpecialKey> keys;
    const Qt::Key functionKeys[] = {Qt::Key_F1,  Qt::Key_F2,  Qt::Key_F3,  Qt::Key_F4,  Qt::Key_F5,
                                    Qt::Key_F6,  Qt::Key_F7,  Qt::Key_F8,  Qt::Key_F9,  Qt::Key_F10,
                                    Qt::Key_F11, Qt::Key_F12, Qt::Key_F13, Qt::Key_F14, Qt::Key_F15,
                                    Qt::Key_F16, Qt::Key_F17, Qt::Key_F18, Qt::Key_F19, Qt::Key_F20};
    // Runs parallel to functionKeys, so the same index must mean the same key in both: index 3
    // gives code 118, character 0xF707, the name "F4" and Qt::Key_F4.
    const quint16 functionCodes[] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                     103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    for (int i = 0; i < 20; ++i)
        keys.append({functionCodes[i], QChar(char16_t(0xF704 + i)), QStringLiteral("F%1").arg(i + 1),
                     functionKeys[i]});
    keys.append({49, QChar(u' '), QCoreApplication::translate("ShortcutRecorder", "Space"), Qt::Key_Space});
    keys.append({51, QChar(u'\x08'), s(u'⌫'), Qt::Key_Backspace});
    keys.append({117, QChar(u'\x7f'), s(u'⌦'), Qt::Key_Delete});
    keys.append({71, QChar(u'\xF739'), s(u'⌧'), Qt::Key_Clear});
    keys.append({123, QChar(u'\xF702'), s(u'←'), Qt::Key_Left});
    keys.append({124, QChar(u'\xF703'), s(u'→'), Qt::Key_Right});
    keys.append({126, QChar(u'\xF700'), s(u'↑'), Qt::Key_Up});
    keys.append({125, QChar(u'\xF701'), s(u'↓'), Qt::Key_Down});
    keys.append({119, QChar(u'\xF72B'), s(u'↘'), Qt::Key_End});
    keys.append({115, QChar(u'\xF729'), s(u'↖'), Qt::Key_Home});
    keys.append({53, QChar(u'\x1b'), s(u'⎋'), Qt::Key_Escape});
    keys.append({121, QChar(u'\xF72D'), s(u'⇟'), Qt::Key_PageDown});
    keys.append({116, QChar(u'\xF72C'), s(u'⇞'), Qt::Key_PageUp});
    keys.append({36, QChar(u'\r'), s(u'↩'), Qt::Key_Return});
    keys.append({76, QChar(u'\x03'), s(u'⌅'), Qt::Key_Enter});
    keys.append({48, QChar(u'\t'), s(u'⇥'), Qt::Key_Tab});
    keys.append({114, QChar(u'\xF746'), QStringLiteral("?") + QChar(u'\x20DD'), Qt::Key_Help});
    return keys;
}

// The character typed by a key that has one, as a Qt key (the upper-case letter for letters).
Qt::Key keyForCharacter(QChar c) {
    // A Qt key for a Latin-1 character has that character's upper-case code: 'a' (0x61) becomes
    // 0x41, Qt::Key_A, and '@' stays as it is.
    return Qt::Key(c.toUpper().unicode());
}

} // namespace

// The list is built on first use and then kept, so pointers into it stay valid, and the translated
// name of Space is the one in force at that moment.
const QList<SpecialKey>& specialKeys() {
    static const QList<SpecialKey> keys = makeSpecialKeys();
    return keys;
}

const SpecialKey* specialKey(quint16 keyCode) {
    for (const SpecialKey& key : specialKeys())
        if (key.keyCode == keyCode)
            return &key;
    return nullptr;
}

// Key code 19 gives "2", or "@" with shift. Special keys, Space included, have no row in the
// position table and give a null string.
QString characterForKeyCode(quint16 keyCode, bool shift) {
    const KeyPosition* position = keyPosition(keyCode);
    return position ? QString(QChar(shift ? position->shifted : position->plain)) : QString();
}

// Goes by the stored type, so a bool or a string of digits is refused although QVariant could
// convert it. A negative integer wraps here instead of failing, which is why keyCodeOf tests the
// sign itself.
std::optional<quint64> flagsOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return quint64(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // Doubles hold every whole number up to 2^53, a little above 9.0e15, so what passes
        // converts exactly: 1048576.0 gives 0x100000, while 1.5, -1 and NaN give nothing.
        if (!std::isfinite(number) || number < 0 || number != std::floor(number) || number > 9.0e15)
            return std::nullopt;
        return quint64(number);
    }
    default:
        return std::nullopt;
    }
}

std::optional<quint16> keyCodeOf(const QVariant& value) {
    // A negative integer would wrap to a large number: read signed types as signed first.
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong ||
        value.typeId() == QMetaType::Long || value.typeId() == QMetaType::Short)
        if (value.toLongLong() < 0)
            return std::nullopt;
    const std::optional<quint64> number = flagsOf(value);
    // Without the upper limit the cast would wrap, and 65536 would become key code 0, the A key.
    if (!number || *number > 0xFFFF)
        return std::nullopt;
    return quint16(*number);
}

std::optional<quint16> keyCodeForKey(Qt::Key key) {
    if (key == Qt::Key_Insert)
        return 114;
    // Qt reports Shift+Tab as Key_Backtab, which neither table holds; it is the same physical key
    // as Tab.
    if (key == Qt::Key_Backtab)
        return 48;
    for (const SpecialKey& special : specialKeys())
        if (special.key == key)
            return special.keyCode;
    if (key <= 0 || key > 0xFFFF)
        return std::nullopt;
    // Both columns count, so Key_2 and Key_At both give 19. Each keypad character also stands in
    // an earlier row, so this never returns a keypad code.
    for (const KeyPosition& position : KeyPositions)
        if (keyForCharacter(QChar(position.plain)) == key || keyForCharacter(QChar(position.shifted)) == key)
            return position.keyCode;
    return std::nullopt;
}

// Bits other than the four are dropped. 0x120000, Command and Shift, becomes Ctrl+Shift, and
// 0x40000 becomes Meta.
Qt::KeyboardModifiers modifiersForFlags(quint64 modifierFlags) {
    Qt::KeyboardModifiers modifiers;
    if (modifierFlags & ShiftKeyMask)
        modifiers |= Qt::ShiftModifier;
    if (modifierFlags & ControlKeyMask)
        modifiers |= Qt::MetaModifier;
    if (modifierFlags & OptionKeyMask)
        modifiers |= Qt::AltModifier;
    if (modifierFlags & CommandKeyMask)
        modifiers |= Qt::ControlModifier;
    return modifiers;
}

// The inverse of modifiersForFlags. Qt::KeypadModifier has no bit here and is lost, so a keypad
// digit comes out like the main one.
quint64 flagsForModifiers(Qt::KeyboardModifiers modifiers) {
    quint64 flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= ShiftKeyMask;
    if (modifiers & Qt::MetaModifier)
        flags |= ControlKeyMask;
    if (modifiers & Qt::AltModifier)
        flags |= OptionKeyMask;
    if (modifiers & Qt::ControlModifier)
        flags |= CommandKeyMask;
    return flags;
}

QKeySequence keySequenceForKeyEquivalent(const QString& keyEquivalent, quint64 modifierFlags) {
    if (keyEquivalent.size() != 1)
        return QKeySequence();
    const QChar c = keyEquivalent.at(0);
    Qt::Key key = Qt::Key_unknown;
    if (c == QChar(u'\x19')) { // back-tab: Shift-Tab
        key = Qt::Key_Tab;
        modifierFlags |= ShiftKeyMask;
    } else {
        for (const SpecialKey& special : specialKeys())
            if (special.keyEquivalent == c)
                key = special.key;
        // A character counts only if keyCodeForKey knows its key; 'é' gives an empty sequence. 'r'
        // and 'R' give the same key, so Shift must come from the flags.
        if (key == Qt::Key_unknown && keyCodeForKey(keyForCharacter(c)))
            key = keyForCharacter(c);
    }
    if (key == Qt::Key_unknown)
        return QKeySequence();
    return QKeySequence(QKeyCombination(modifiersForFlags(modifierFlags), key));
}

std::pair<QString, quint64> keyEquivalentForKeyCombination(QKeyCombination combination) {
    const quint64 flags = flagsForModifiers(combination.keyboardModifiers());
    const std::optional<quint16> keyCode = keyCodeForKey(combination.key());
    if (!keyCode)
        return {QString(), flags};
    // Special keys give their key-equivalent character; any other key the character it names.
    const QString special = SRKeyCodeTransformer::sharedASCIITransformer().transformedSpecialKeyCode(
        *keyCode, combination.key() == Qt::Key_Backtab ? flags | ShiftKeyMask : flags);
    if (!special.isNull())
        return {special, flags};
    // Qt names letters by their capitals, so Key_R (0x52) must be lowered to "r" to equal an
    // unshifted menu equivalent. Key_At stays "@" without an added Shift bit, and the matcher in
    // SRValidator.cpp allows for that.
    return {QString(QChar(char16_t(combination.key()))).toLower(), flags};
}

QKeySequence keySequenceForShortcut(const QVariant& shortcut) {
    // A value the first transformer cannot turn into one character ends as an empty sequence,
    // whatever flags the second one gives.
    return keySequenceForKeyEquivalent(SRKeyEquivalentTransformer().transformedValue(shortcut),
                                       SRKeyEquivalentModifierMaskTransformer().transformedValue(shortcut));
}

} // namespace shortcutkeys
