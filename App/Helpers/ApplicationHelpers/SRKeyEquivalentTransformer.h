#pragma once

#include <QString>
#include <QVariant>

// A stored shortcut {"keyCode", "modifierFlags"} as a menu key equivalent: the key's character
// from the ASCII-capable layout with the modifiers applied apart ("r" for Command-R, the back-tab
// character for Shift-Tab); the empty string for anything that is not a shortcut.
class SRKeyEquivalentTransformer {
public:
    static constexpr bool allowsReverseTransformation() { return false; }
    QString transformedValue(const QVariant& shortcut) const;
};

// The modifier bits of a stored shortcut; 0 for anything that is not one.
class SRKeyEquivalentModifierMaskTransformer {
public:
    static constexpr bool allowsReverseTransformation() { return false; }
    quint64 transformedValue(const QVariant& shortcut) const;
};
