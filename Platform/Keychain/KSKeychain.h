#pragma once

#include "Error.h"

#include <QString>

// The common keyring calls, one query each. A missing item reads as a null string; every failure
// comes back through the optional error.
class KSKeychain {
public:
    static QString passwordForService(const QString& service, const QString& account, Error* error = nullptr);
    static bool setPassword(const QString& password, const QString& service, const QString& account,
                            Error* error = nullptr);
    static bool deletePasswordForService(const QString& service, const QString& account,
                                         Error* error = nullptr);
};
