#pragma once

#include <QCollator>
#include <QString>

// Orders display titles as the user's language does, ignoring case (ICU collation).
class TitleCollation {
public:
    TitleCollation();
    int compare(const QString& a, const QString& b) const;

private:
    QCollator m_collator;
};
