/*
 * Collects the benchmark entries in one list, whose order is also the order they are run in, and
 * holds the JSON conversions their readers share.
 */
#include "ServiceBench.h"

#include <QJsonArray>
#include <QJsonObject>

namespace servicebench {

ServiceBench feedbinBench();
ServiceBench feedlyBench();
ServiceBench feedWranglerBench();
ServiceBench pocketBench();
ServiceBench pinboardBench();
ServiceBench instapaperBench();
ServiceBench feverBench();
ServiceBench newsBlurBench();

const QList<ServiceBench>& services() {
    // Built once and kept to the end of the process, so pointers to its elements stay valid.
    static const QList<ServiceBench> all{feedbinBench(), feedWranglerBench(), feedlyBench(), pocketBench(), pinboardBench(), instapaperBench(), feverBench(), newsBlurBench()};
    return all;
}

// Shared by the services' readers.
qint64 isoSeconds(const QJsonValue& value) {
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return date.isValid() ? date.toSecsSinceEpoch() : 0;
}

// Going through qint64 keeps all the digits: 1234567 printed as a double would give "1.23457e+06".
QString idText(const QJsonValue& value) {
    return value.isDouble() ? QString::number(qint64(value.toDouble())) : value.toString();
}

} // namespace servicebench
