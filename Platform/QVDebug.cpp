#include "QVDebug.h"

#include "UserDefaults.h"

bool QVDebug::isEnabled() {
    static const bool enabled = [] {
        const bool on = UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("LogDebugMessages"));
        if (on)
            qInfo("Debug logging turned ON");
        return on;
    }();
    return enabled;
}

void QVDebug::logDebugMessage(const QString& message) {
    if (isEnabled())
        qInfo().noquote() << message;
}
