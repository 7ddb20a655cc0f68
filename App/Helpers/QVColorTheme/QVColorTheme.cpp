/*
 * Answers what value or colour a theme gives a property. A question names a class chain, which is
 * walked from the most specific class to the most general one over the parsed style table, and the
 * text found is then converted to a colour if one is wanted. The table is loaded at the first
 * look-up, and successful answers go into one hash shared by colours and texts. A null string
 * stands for a missing property throughout, so it must not be confused with an empty one.
 */
#include "QVColorTheme.h"

#include "QVColorThemeParser.h"

#include <algorithm>

namespace {

// Both patterns expect text that toColor has stripped of spaces and put in upper case, hence "0X"
// and "RGB".
const QString HexPattern = QStringLiteral("(?:0X|#)([0-9A-F]{6})");
const QString FunctionalPattern =
    QStringLiteral("(RGB|RGBA|HSL|HSLA)\\((\\d{1,3}|[0-9.]+),(\\d{1,3}|[0-9.]+),"
                   "(\\d{1,3}|[0-9.]+)(?:,(\\d{1,3}|[0-9.]+))?\\)");

// Out-of-range components are clamped, as the platform's calibrated colours treat them.
float unit(float value) {
    // An integer of 300 arrives here as about 1.18 and becomes 1.
    return std::clamp(value, 0.0f, 1.0f);
}

// The longest leading decimal number ("1.5.2" reads 1.5), 0 when there is none.
double leadingNumber(const QString& text) {
    qsizetype end = 0;
    bool seenPoint = false;
    while (end < text.size() &&
           (text.at(end).isDigit() || (text.at(end) == QLatin1Char('.') && !seenPoint))) {
        seenPoint = seenPoint || text.at(end) == QLatin1Char('.');
        ++end;
    }
    return text.left(end).toDouble();
}

} // namespace

QVColorTheme::QVColorTheme(QString name, quint64 index, QString filename, QString cssFilename, bool isDark,
                           bool isVibrant)
    : m_name(std::move(name)), m_index(index), m_filename(std::move(filename)),
      m_cssFilename(std::move(cssFilename)), m_dark(isDark), m_vibrant(isVibrant) {}

const QVColorThemeParser::Styles& QVColorTheme::styles() {
    // An empty table counts as loaded too, so a theme without a file is not looked for again.
    if (!m_styles)
        m_styles = QVColorThemeParser().getStylesFromFile(m_filename);
    return *m_styles;
}

QStringList QVColorTheme::getClasses(const QString& classExpression) {
    QStringList classes = classExpression.split(QLatin1Char(':'));
    std::reverse(classes.begin(), classes.end());
    return classes;
}

// Values come from a pattern that takes at least one character, so a null result can only mean
// that the class or the property is absent.
QString QVColorTheme::getWithExplicitClass(const QString& property, const QString& explicitClass) {
    const auto cls = styles().constFind(explicitClass);
    if (cls == styles().constEnd())
        return QString();
    const auto value = cls->constFind(property);
    return value == cls->constEnd() ? QString() : *value;
}

bool QVColorTheme::hasPropertyWithExplicitClass(const QString& property, const QString& explicitClass) {
    return !getWithExplicitClass(property, explicitClass).isNull();
}

bool QVColorTheme::hasPropertyWithClass(const QString& property, const QString& classExpression) {
    return !getWithClass(property, classExpression).isNull();
}

QString QVColorTheme::getWithClass(const QString& property, const QString& classExpression) {
    // For "General:Specific" a value in Specific hides the one in General, which is asked only
    // when Specific has none.
    for (const QString& cls : getClasses(classExpression))
        if (hasPropertyWithExplicitClass(property, cls))
            return getWithExplicitClass(property, cls);
    return QString();
}

QColor QVColorTheme::getColor(const QString& property, const QString& classExpression) {
    const QString key = QStringLiteral("%1-%2").arg(classExpression, property);
    const auto cached = m_cachedKeys.constFind(key);
    if (cached != m_cachedKeys.constEnd())
        return cached->value<QColor>();
    const QColor color = toColor(getWithClass(property, classExpression));
    // Only valid colours are kept; a missing or unreadable one is worked out again at the next
    // call.
    if (color.isValid())
        m_cachedKeys.insert(key, color);
    return color;
}

QString QVColorTheme::getHexColor(const QString& property, const QString& classExpression) {
    // The prefix keeps texts apart from the colours in the same hash: for "Sidebar" and
    // "text-color" the keys are "HEX-Sidebar-text-color" and "Sidebar-text-color".
    const QString key = QStringLiteral("HEX-%1-%2").arg(classExpression, property);
    const auto cached = m_cachedKeys.constFind(key);
    if (cached != m_cachedKeys.constEnd())
        return cached->toString();
    const QString text = getWithClass(property, classExpression);
    if (!text.isNull())
        m_cachedKeys.insert(key, text);
    return text;
}

QColor QVColorTheme::toColor(const QString& text) {
    QString value;
    for (const QChar c : text)
        if (!c.isSpace())
            value.append(c);
    value = value.toUpper();

    if (const auto hex = getCapturedStrings(value, HexPattern)) {
        // The six digits are one number, red in the top byte: 3A6FC4 splits into 58, 111 and 196.
        const uint v = hex->at(1).toUInt(nullptr, 16);
        return QColor::fromRgbF(float((v >> 16) & 255) / 255.0f, float((v >> 8) & 255) / 255.0f,
                                float(v & 255) / 255.0f, 1.0f);
    }
    const auto functional = getCapturedStrings(value, FunctionalPattern);
    if (!functional)
        return QColor();
    const QString& function = functional->at(1);
    float alpha = 1.0f;
    // RGBA and HSLA must bring a fourth component. For the names without the A a fourth one is
    // matched but ignored, and the colour stays opaque.
    if (function.endsWith(QLatin1Char('A'))) {
        if (functional->at(5).isNull())
            return QColor();
        alpha = parseColorComponent(functional->at(5));
    }
    const float first = unit(parseColorComponent(functional->at(2)));
    const float second = unit(parseColorComponent(functional->at(3)));
    const float third = unit(parseColorComponent(functional->at(4)));
    if (function.startsWith(QLatin1String("RGB")))
        return QColor::fromRgbF(first, second, third, unit(alpha));
    return QColor::fromHsvF(first, second, third, unit(alpha));
}

// The decimal point alone decides the scale: "128" is read as 128/255, about 0.5, and "0.5" as it
// stands. So "255" and "1.0" both mean full, while "1" means 1/255.
float QVColorTheme::parseColorComponent(const QString& text) {
    if (!text.contains(QLatin1Char('.')))
        return float(leadingNumber(text)) / 255.0f;
    return float(leadingNumber(text));
}

std::optional<QStringList> QVColorTheme::getCapturedStrings(const QString& text, const QString& pattern) {
    const QRegularExpression expression = QVColorThemeParser::expression(pattern);
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QStringList captured;
    // Runs over the groups of the pattern, not just those that matched, so toColor may ask for
    // element 5 even when the text had three components.
    for (int i = 0; i <= expression.captureCount(); ++i)
        captured.append(match.captured(i)); // null for a group that took no part
    return captured;
}
