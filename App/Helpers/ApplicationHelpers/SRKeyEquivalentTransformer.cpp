#include "SRKeyEquivalentTransformer.h"

#include "SRKeyCodeTransformer.h"
#include "ShortcutKeyCodes.h"

#include <QVariantMap>

namespace {

const QString KeyCodeKey = QStringLiteral("keyCode");
const QString ModifierFlagsKey = QStringLiteral("modifierFlags");

bool isShortcut(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap;
}

} // namespace

QString SRKeyEquivalentTransformer::transformedValue(const QVariant& shortcut) const {
    if (!isShortcut(shortcut))
        return QString(QLatin1String(""));
    const QVariantMap map = shortcut.toMap();
    const QVariant keyCode = map.value(KeyCodeKey);
    if (!shortcutkeys::flagsOf(keyCode))
        return QString(QLatin1String(""));
    const quint64 flags = shortcutkeys::flagsOf(map.value(ModifierFlagsKey)).value_or(0);
    return SRKeyCodeTransformer::sharedASCIITransformer().transformedValue(keyCode, QVariant(),
                                                                           QVariant::fromValue(flags));
}

quint64 SRKeyEquivalentModifierMaskTransformer::transformedValue(const QVariant& shortcut) const {
    if (!isShortcut(shortcut))
        return 0;
    return shortcutkeys::flagsOf(shortcut.toMap().value(ModifierFlagsKey)).value_or(0);
}
