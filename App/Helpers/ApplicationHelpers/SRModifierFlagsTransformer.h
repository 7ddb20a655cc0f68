#pragma once

#include <QString>
#include <QVariant>

// Turns modifier bits into the text of the modifier keys as the desktop writes them, in its own
// order: "Ctrl+Shift+" to put before a key, or plain "Ctrl+Shift" for the words alone.
class SRModifierFlagsTransformer {
public:
    SRModifierFlagsTransformer() = default;
    explicit SRModifierFlagsTransformer(bool usesPlainStrings) : m_plain(usesPlainStrings) {}

    static const SRModifierFlagsTransformer& sharedTransformer();
    static const SRModifierFlagsTransformer& sharedPlainTransformer();

    bool usesPlainStrings() const { return m_plain; }
    static constexpr bool allowsReverseTransformation() { return false; }

    // Only the four modifier bits count; none gives the empty string, a value that is not a number
    // a null string.
    QString transformedValue(const QVariant& modifierFlags) const;

private:
    bool m_plain = false;
};
