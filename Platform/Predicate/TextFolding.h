#pragma once

#include <QString>

// Case and diacritic folding for string comparisons in predicates ([c], [d], [cd]); the same code
// runs in memory and inside SQLite so both sides agree.
namespace textfold {

enum Flags { Case = 1, Diacritics = 2 };

// Full Unicode case folding (ß ~ ss) and/or removal of combining marks after canonical decomposition.
QString fold(const QString& text, int flags);

// Orders by Unicode code point, as SQLite's binary collation of UTF-8 text does.
int compareCodePoints(const QString& a, const QString& b);

} // namespace textfold
