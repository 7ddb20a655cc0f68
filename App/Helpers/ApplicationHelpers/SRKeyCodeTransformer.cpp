#include "SRKeyCodeTransformer.h"

#include "ShortcutKeyCodes.h"

namespace {

QHash<quint16, QString> specialMapping(bool plain) {
    QHash<quint16, QString> mapping;
    for (const shortcutkeys::SpecialKey& key : shortcutkeys::specialKeys())
        mapping.insert(key.keyCode, plain ? key.plainString : QString(key.keyEquivalent));
    return mapping;
}

} // namespace

const SRKeyCodeTransformer& SRKeyCodeTransformer::sharedTransformer() {
    static const SRKeyCodeTransformer transformer(false, false);
    return transformer;
}

const SRKeyCodeTransformer& SRKeyCodeTransformer::sharedASCIITransformer() {
    static const SRKeyCodeTransformer transformer(true, false);
    return transformer;
}

const SRKeyCodeTransformer& SRKeyCodeTransformer::sharedPlainTransformer() {
    static const SRKeyCodeTransformer transformer(false, true);
    return transformer;
}

const SRKeyCodeTransformer& SRKeyCodeTransformer::sharedPlainASCIITransformer() {
    static const SRKeyCodeTransformer transformer(true, true);
    return transformer;
}

bool SRKeyCodeTransformer::isKeyCodeSpecial(quint16 keyCode) {
    return shortcutkeys::specialKey(keyCode) != nullptr;
}

const QHash<quint16, QString>& SRKeyCodeTransformer::specialKeyCodesToUnicodeCharactersMapping() {
    static const QHash<quint16, QString> mapping = specialMapping(false);
    return mapping;
}

const QHash<quint16, QString>& SRKeyCodeTransformer::specialKeyCodesToPlainStringsMapping() {
    static const QHash<quint16, QString> mapping = specialMapping(true);
    return mapping;
}

QString SRKeyCodeTransformer::transformedValue(const QVariant& keyCode) const {
    return transformedValue(keyCode, QVariant());
}

QString SRKeyCodeTransformer::transformedValue(const QVariant& keyCode, const QVariant& modifierFlags) const {
    return transformedValue(keyCode, modifierFlags, QVariant());
}

QString SRKeyCodeTransformer::transformedValue(const QVariant& keyCode, const QVariant& implicitModifierFlags,
                                               const QVariant& explicitModifierFlags, Error* error) const {
    const quint64 implicitFlags = shortcutkeys::flagsOf(implicitModifierFlags).value_or(0);
    const quint64 explicitFlags = shortcutkeys::flagsOf(explicitModifierFlags).value_or(0);
    if (implicitFlags & explicitFlags & shortcutkeys::ModifierMask) {
        setError(error, Error::make(Error::CocoaErrorDomain, 0,
                                    QStringLiteral("anImplicitModifierFlags and anExplicitModifierFlags MUST "
                                                   "NOT have common elements")));
        return QString();
    }
    const std::optional<quint16> code = shortcutkeys::keyCodeOf(keyCode);
    if (!code)
        return QString(QLatin1String(""));
    const QString special = transformedSpecialKeyCode(*code, explicitModifierFlags);
    if (!special.isNull())
        return special;
    // The fixed US positions stand for the current and the ASCII-capable layout alike; of the
    // modifiers only Shift changes what a key types there.
    const QString typed =
        shortcutkeys::characterForKeyCode(*code, implicitFlags & shortcutkeys::ShiftKeyMask);
    if (typed.isEmpty())
        return QString(QLatin1String(""));
    return m_plain ? typed.toUpper() : typed;
}

QString SRKeyCodeTransformer::transformedSpecialKeyCode(const QVariant& keyCode,
                                                        const QVariant& explicitModifierFlags) const {
    const std::optional<quint16> code = shortcutkeys::keyCodeOf(keyCode);
    const shortcutkeys::SpecialKey* key = code ? shortcutkeys::specialKey(*code) : nullptr;
    if (!key)
        return QString();
    const quint64 explicitFlags = shortcutkeys::flagsOf(explicitModifierFlags).value_or(0);
    if (key->keyCode == 48 && (explicitFlags & shortcutkeys::ShiftKeyMask))
        return m_plain ? QString(QChar(u'⇤')) : QString(QChar(u'\x19'));
    return m_plain ? key->plainString : QString(key->keyEquivalent);
}
