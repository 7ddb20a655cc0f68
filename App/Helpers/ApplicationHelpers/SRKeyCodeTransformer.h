#pragma once

#include "Error.h"

#include <QHash>
#include <QString>
#include <QVariant>

// Turns a stored key code into the text of its key: the character it types (for menu key
// equivalents) or, with plain strings, what a person reads ("A", "F5", "⇥"). Key codes are the
// original keyboard numbering the stored shortcuts use; one fixed US key table serves the
// current and the ASCII-capable layout alike, since the desktop's layout data is not read.
// Immutable; the shared instances may be used from any thread.
class SRKeyCodeTransformer {
public:
    SRKeyCodeTransformer() = default;
    SRKeyCodeTransformer(bool usesASCIICapableKeyboardInputSource, bool usesPlainStrings)
        : m_ascii(usesASCIICapableKeyboardInputSource), m_plain(usesPlainStrings) {}

    static const SRKeyCodeTransformer& sharedTransformer();
    static const SRKeyCodeTransformer& sharedASCIITransformer();
    static const SRKeyCodeTransformer& sharedPlainTransformer();
    static const SRKeyCodeTransformer& sharedPlainASCIITransformer();

    bool usesASCIICapableKeyboardInputSource() const { return m_ascii; }
    bool usesPlainStrings() const { return m_plain; }
    static constexpr bool allowsReverseTransformation() { return false; }

    // The keys that type no character (function keys, arrows, Tab, Space...), by key code.
    static bool isKeyCodeSpecial(quint16 keyCode);
    static const QHash<quint16, QString>& specialKeyCodesToUnicodeCharactersMapping();
    static const QHash<quint16, QString>& specialKeyCodesToPlainStringsMapping();

    // Implicit flags take part in the translation (Shift-2 gives "@"); explicit flags are shown or
    // applied apart and only matter for special keys (Shift-Tab). A key code that is not a number,
    // or a key the table does not know, gives the empty string. Flags in both sets are a caller's
    // fault: the empty string, and the error when asked for.
    QString transformedValue(const QVariant& keyCode) const;
    QString transformedValue(const QVariant& keyCode, const QVariant& modifierFlags) const;
    QString transformedValue(const QVariant& keyCode, const QVariant& implicitModifierFlags,
                             const QVariant& explicitModifierFlags, Error* error = nullptr) const;
    // The special key's string, or a null string for a key that is not special.
    QString transformedSpecialKeyCode(const QVariant& keyCode, const QVariant& explicitModifierFlags) const;

private:
    bool m_ascii = false;
    bool m_plain = false;
};
