#pragma once

#include "Error.h"

#include <QByteArray>
#include <QVariant>

// XML property lists: dictionaries (QVariantMap), arrays (QVariantList), strings, integers, reals,
// booleans, dates (QDateTime, UTC) and data (QByteArray). Binary property lists are not read.
namespace plist {

QByteArray dataWithPropertyList(const QVariant& value, Error* error);
// Parses with no network access, no DTD loading and no entity expansion.
QVariant propertyListWithData(const QByteArray& data, Error* error);

} // namespace plist
