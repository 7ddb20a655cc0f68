/*
 * Writes log lines through Qt's logging, with debug messages depending on a setting and the
 * category's own lines independent of it.
 */
#include "QVDebug.h"

#include "UserDefaults.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcLog, "skimlark.log")
}

bool QVDebug::isEnabled() {
    // A local static is initialised once even when threads arrive together, so the notice is
    // printed at most once.
    static const bool enabled = [] {
        const bool on = UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("LogDebugMessages"));
        if (on)
            qInfo("Debug logging turned ON");
        return on;
    }();
    return enabled;
}

void QVDebug::routeProcessMessages() {
    // Rules set here still give way to QT_LOGGING_RULES from the environment.
    if (!isEnabled())
        QLoggingCategory::setFilterRules(
            QStringLiteral("*.debug=false\n*.info=false\nskimlark.log.info=true"));
}

void QVDebug::logDebugMessage(const QString& message) {
    if (isEnabled())
        qInfo().noquote() << message;
}

void QVDebug::logMessage(const QString& message) {
    qCInfo(lcLog).noquote() << message;
}
