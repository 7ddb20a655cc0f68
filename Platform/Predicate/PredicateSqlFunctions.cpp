#include "Predicate.h"

#include "PredicateValue.h"
#include "TextFolding.h"

#include <sqlite3.h>

// SQL forms of the in-memory string semantics, so both agree:
//   skim_fold(text, flags)                 [c]/[d] folding (flags 1 case, 2 diacritics)
//   skim_matches(text, pattern, caseless)  MATCHES with an ICU regular expression
//   skim_like(text, pattern)               LIKE ('*', '?' one code point, '\\' escapes)
namespace {

QString textArgument(sqlite3_value* value) {
    const void* text = sqlite3_value_text16(value);
    const int bytes = sqlite3_value_bytes16(value);
    return QString(reinterpret_cast<const QChar*>(text), bytes / 2);
}

// As UTF-8: SQLite reads a leading U+FEFF of UTF-16 text, whatever order it is given in, as a
// byte-order mark and drops it.
void resultText(sqlite3_context* context, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_result_text64(context, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

void foldFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(context, argv[0]);
        return;
    }
    resultText(context, textfold::fold(textArgument(argv[0]), sqlite3_value_int(argv[1])));
}

void matchesFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_int(context, predicatevalue::matches(textArgument(argv[0]), textArgument(argv[1]),
                                                        sqlite3_value_int(argv[2]) != 0));
}

void likeFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_int(context, predicatevalue::like(textArgument(argv[0]), textArgument(argv[1])));
}

} // namespace

bool registerPredicateSqlFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
    return sqlite3_create_function_v2(db, "skim_fold", 2, flags, nullptr, foldFunction, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "skim_matches", 3, flags, nullptr, matchesFunction, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "skim_like", 2, flags, nullptr, likeFunction, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
}
