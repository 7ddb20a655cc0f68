#include "SRModifierFlagsTransformer.h"

#include "ShortcutKeyCodes.h"

#include <QKeySequence>

const SRModifierFlagsTransformer& SRModifierFlagsTransformer::sharedTransformer() {
    static const SRModifierFlagsTransformer transformer(false);
    return transformer;
}

const SRModifierFlagsTransformer& SRModifierFlagsTransformer::sharedPlainTransformer() {
    static const SRModifierFlagsTransformer transformer(true);
    return transformer;
}

QString SRModifierFlagsTransformer::transformedValue(const QVariant& modifierFlags) const {
    const std::optional<quint64> flags = shortcutkeys::flagsOf(modifierFlags);
    if (!flags)
        return QString();
    const Qt::KeyboardModifiers modifiers = shortcutkeys::modifiersForFlags(*flags);
    if (!modifiers)
        return QString(QLatin1String(""));
    // Qt writes the modifiers of a combination in the desktop's order and words; the key's own
    // name ("A") is cut off again.
    QString text = QKeySequence(QKeyCombination(modifiers, Qt::Key_A)).toString(QKeySequence::NativeText);
    text.chop(1);
    if (m_plain && text.endsWith(QLatin1Char('+')))
        text.chop(1);
    return text;
}
