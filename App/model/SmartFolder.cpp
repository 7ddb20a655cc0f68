#include "SmartFolder.h"

PredicatePtr SmartFolder::predicate() const {
    const QString text = valueForKey(QStringLiteral("predicate")).toString();
    return text.isEmpty() ? PredicatePtr() : Predicate::fromArchive(text);
}

bool SmartFolder::setPredicate(const PredicatePtr& predicate, Error* error) {
    if (!predicate) {
        setValueForKey(QVariant(), QStringLiteral("predicate"));
        return true;
    }
    const QString text = predicate->archive(error);
    if (text.isEmpty())
        return false;
    setValueForKey(text, QStringLiteral("predicate"));
    return true;
}
