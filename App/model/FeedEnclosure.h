#pragma once

#include "ManagedObject.h"

// A media file attached to a feed story.
class FeedEnclosure : public ManagedObject {
public:
    static inline const QString EntityName = QStringLiteral("FeedEnclosure");

    QString url() const { return valueForKey(QStringLiteral("url")).toString(); }
    QString type() const { return valueForKey(QStringLiteral("type")).toString(); }
    qint64 length() const { return valueForKey(QStringLiteral("length")).toLongLong(); }
};
