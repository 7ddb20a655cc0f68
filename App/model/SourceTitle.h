#pragma once

#include <QString>

class ManagedObject;

// A source's title as the window shows it, as plain text. Titles that came with a feed or from a
// service (its folders too) are stored as sent: their entities are decoded and their tags taken out.
// A name the user typed (an account's, a smart folder's, a built-in folder's, a renamed feed's) is
// shown exactly as typed.
namespace sourcetitle {

QString shown(const ManagedObject* source);
// `title` (the source's own, or a part of it) as the source's row would show it.
QString shown(const ManagedObject* source, const QString& title);

} // namespace sourcetitle
