/*
 * Builds errors whose user information holds only the texts given, and turns errors back into text
 * for users and logs.
 */
#include "Error.h"

Error Error::make(const QString& domain, int code, const QString& description,
                  const QString& recoverySuggestion) {
    QVariantMap info;
    // An empty but non-null description is stored, yet localizedDescription() treats it as absent
    // and gives the general sentence.
    if (!description.isNull())
        info.insert(LocalizedDescriptionKey, description);
    if (!recoverySuggestion.isNull())
        info.insert(LocalizedRecoverySuggestionKey, recoverySuggestion);
    return Error(domain, code, info);
}

QString Error::localizedDescription() const {
    const QString d = m_userInfo.value(LocalizedDescriptionKey).toString();
    if (!d.isEmpty())
        return d;
    // As the platform does when no description was given.
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString Error::debugDescription() const {
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
        .arg(m_domain)
        .arg(m_code)
        .arg(localizedDescription());
}
