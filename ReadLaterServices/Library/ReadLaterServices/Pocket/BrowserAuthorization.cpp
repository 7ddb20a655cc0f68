/*
 * Makes random state values, encodes query values and reads settings with a fallback; the
 * functions are independent and keep no state.
 */
#include "BrowserAuthorization.h"

#include "UserDefaults.h"

#include <QRandomGenerator>
#include <QUrl>

namespace browserauth {

QString randomState() {
    // Four 32-bit words are 16 bytes, hence 32 hexadecimal digits.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

QString encodedQueryValue(const QString& text) {
    // Separators are escaped too: "a&b" becomes "a%26b".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString settingOr(const QString& key, const QString& fallback) {
    const QString value = UserDefaults::standardUserDefaults().stringForKey(key);
    return value.isEmpty() ? fallback : value;
}

} // namespace browserauth
