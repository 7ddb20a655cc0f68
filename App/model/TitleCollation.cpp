/*
 * Compares through one collator, which takes the default locale at construction.
 */
#include "TitleCollation.h"

TitleCollation::TitleCollation() : m_collator(QLocale()) {
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

int TitleCollation::compare(const QString& a, const QString& b) const {
    return m_collator.compare(a, b);
}
