#pragma once

#include "QVColorThemeParser.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// One colour theme: its style file (parsed on first use), the look-up of a property through a
// chain of theme classes, and the conversion of value texts into colours. Every answer is cached.
// Made only by QVColorThemeManager; used on the main thread.
class QVColorTheme {
public:
    QVColorTheme(QString name, quint64 index, QString filename, QString cssFilename, bool isDark,
                 bool isVibrant);

    const QString& name() const { return m_name; }
    quint64 index() const { return m_index; }
    const QString& filename() const { return m_filename; }
    const QString& cssFilename() const { return m_cssFilename; }
    bool isDark() const { return m_dark; }
    bool isVibrant() const { return m_vibrant; }

    // Theme class -> property -> value text, read from the resource "<filename>.thm" on first use.
    const QVColorThemeParser::Styles& styles();

    // "General:Specific" -> {"Specific", "General"}: the most specific class first.
    static QStringList getClasses(const QString& classExpression);
    // Value text of the property in that one class; a null string when it has none.
    QString getWithExplicitClass(const QString& property, const QString& explicitClass);
    bool hasPropertyWithExplicitClass(const QString& property, const QString& explicitClass);
    bool hasPropertyWithClass(const QString& property, const QString& classExpression);
    // From the most specific class of the expression that has the property; null when none has.
    QString getWithClass(const QString& property, const QString& classExpression);

    // An invalid colour when the property is missing or its text is no colour.
    QColor getColor(const QString& property, const QString& classExpression);
    // The value text as the theme file gives it, or a null string.
    QString getHexColor(const QString& property, const QString& classExpression);

    // "#RRGGBB" / "0xRRGGBB", or rgb(), rgba(), hsl(), hsla() with 0-255 integers or 0.0-1.0
    // fractions; anything else gives an invalid colour.
    static QColor toColor(const QString& text);
    static float parseColorComponent(const QString& text);
    // The first match: element 0 the whole match, element n capture n (a null string for a capture
    // that took no part); nullopt when nothing matches.
    static std::optional<QStringList> getCapturedStrings(const QString& text, const QString& pattern);

private:
    QString m_name;
    quint64 m_index;
    QString m_filename;
    QString m_cssFilename;
    bool m_dark;
    bool m_vibrant;
    std::optional<QVColorThemeParser::Styles> m_styles;
    // Colours under "<class expression>-<property>", value texts under "HEX-<class expression>-<property>".
    QHash<QString, QVariant> m_cachedKeys;
};
