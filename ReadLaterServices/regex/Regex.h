#pragma once

#include "Error.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <limits>

// Regular expressions over QString, compiled and run by ICU. Offsets and lengths are UTF-16 units.
// Failures (a pattern that does not compile, a bad replacement template, a bad argument) never
// throw: the operation returns its empty value and, when `error` is given, an error in
// RegexErrorDomain.
namespace regex {

inline const QString RegexErrorDomain = QStringLiteral("RKLICURegexErrorDomain");
inline const QString RegexKey = QStringLiteral("RKLICURegexRegex");
inline const QString RegexOptionsKey = QStringLiteral("RKLICURegexRegexOptions");
inline const QString ErrorCodeKey = QStringLiteral("RKLICURegexErrorCode");
inline const QString ErrorNameKey = QStringLiteral("RKLICURegexErrorName");
inline const QString LineKey = QStringLiteral("RKLICURegexLine");
inline const QString OffsetKey = QStringLiteral("RKLICURegexOffset");
inline const QString PreContextKey = QStringLiteral("RKLICURegexPreContext");
inline const QString PostContextKey = QStringLiteral("RKLICURegexPostContext");
inline const QString SubjectStringKey = QStringLiteral("RKLICURegexSubjectString");
inline const QString ReplacementStringKey = QStringLiteral("RKLICURegexReplacementString");

// ICU's flag values, handed to ICU unchanged.
enum Option : uint32_t {
    NoOptions = 0,
    CaseInsensitive = 2,
    Comments = 4,
    MultiLine = 8,
    DotAll = 32,
    UnicodeWordBoundaries = 256,
};

constexpr qsizetype NotFound = -1;
constexpr qsizetype ToEnd = std::numeric_limits<qsizetype>::max();

struct Range {
    qsizetype location = NotFound;
    qsizetype length = 0;
    bool operator==(const Range&) const = default;
};
// Location 0, length "to the end of the subject".
inline constexpr Range WholeRange{0, ToEnd};

enum EnumerationOption : uint32_t {
    EnumerationNoOptions = 0,
    CapturedStringsNotRequired = 0x200,
    ReleaseStringReturnedByReplacementBlock = 0x400,
    FastCapturedStringsXXX = 0x800,
};

bool isMatchedByRegex(const QString& subject, const QString& regex, uint32_t options = 0,
                      Range range = WholeRange, Error* error = nullptr);

// The range of the first match, or of one of its captures; {NotFound, 0} when none.
Range rangeOfRegex(const QString& subject, const QString& regex, uint32_t options = 0,
                   Range range = WholeRange, int capture = 0, Error* error = nullptr);

// The text of that range; a null QString when there is no match.
QString stringByMatching(const QString& subject, const QString& regex, uint32_t options = 0,
                         Range range = WholeRange, int capture = 0, Error* error = nullptr);

// Every match replaced by the template ("$n" inserts capture n, "\" escapes the next character).
QString stringByReplacingOccurrencesOfRegex(const QString& subject, const QString& regex,
                                            const QString& replacement, uint32_t options = 0,
                                            Range range = WholeRange, Error* error = nullptr);

// In place; returns the number of replacements, -1 on failure.
qsizetype replaceOccurrencesOfRegex(QString& subject, const QString& regex, const QString& replacement,
                                    uint32_t options = 0, Range range = WholeRange, Error* error = nullptr);

// The pieces between matches (and the captures of each match); trailing empty pieces dropped.
QStringList componentsSeparatedByRegex(const QString& subject, const QString& regex, uint32_t options = 0,
                                       Range range = WholeRange, Error* error = nullptr);

// The text of one capture of every match.
QStringList componentsMatchedByRegex(const QString& subject, const QString& regex, uint32_t options = 0,
                                     Range range = WholeRange, int capture = 0, Error* error = nullptr);

// The first match and each of its captures ("" for a capture that took no part).
QStringList captureComponentsMatchedByRegex(const QString& subject, const QString& regex,
                                            uint32_t options = 0, Range range = WholeRange,
                                            Error* error = nullptr);

// One list per match: the match, then every capture ("" for a capture that took no part).
QList<QStringList> arrayOfCaptureComponentsMatchedByRegex(const QString& subject, const QString& regex,
                                                          uint32_t options = 0, Range range = WholeRange,
                                                          Error* error = nullptr);

using KeysAndCaptures = QList<QPair<QString, int>>;

// Keys mapped to the text of their captures, for the first match; empty when none.
QMap<QString, QString> dictionaryByMatchingRegex(const QString& subject, const QString& regex,
                                                 const KeysAndCaptures& keysAndCaptures, uint32_t options = 0,
                                                 Range range = WholeRange, Error* error = nullptr);

// The same for every match.
QList<QMap<QString, QString>> arrayOfDictionariesByMatchingRegex(const QString& subject, const QString& regex,
                                                                 const KeysAndCaptures& keysAndCaptures,
                                                                 uint32_t options = 0,
                                                                 Range range = WholeRange,
                                                                 Error* error = nullptr);

// Block forms: the block gets the match (or piece) and its captures with their ranges, and may stop.
using EnumerationBlock =
    std::function<void(qsizetype count, const QString* strings, const Range* ranges, bool* stop)>;
using ReplacementBlock =
    std::function<QString(qsizetype count, const QString* strings, const Range* ranges, bool* stop)>;

bool enumerateStringsMatchedByRegex(const QString& subject, const QString& regex,
                                    const EnumerationBlock& block, uint32_t options = 0,
                                    Range range = WholeRange, Error* error = nullptr,
                                    uint32_t enumerationOptions = 0);
bool enumerateStringsSeparatedByRegex(const QString& subject, const QString& regex,
                                      const EnumerationBlock& block, uint32_t options = 0,
                                      Range range = WholeRange, Error* error = nullptr,
                                      uint32_t enumerationOptions = 0);
// The whole subject, each match in `range` replaced by what the block returns; a null QString on
// failure.
QString stringByReplacingOccurrencesOfRegex(const QString& subject, const QString& regex,
                                            const ReplacementBlock& block, uint32_t options = 0,
                                            Range range = WholeRange, Error* error = nullptr,
                                            uint32_t enumerationOptions = 0);
qsizetype replaceOccurrencesOfRegex(QString& subject, const QString& regex, const ReplacementBlock& block,
                                    uint32_t options = 0, Range range = WholeRange, Error* error = nullptr,
                                    uint32_t enumerationOptions = 0);

// The pattern's number of capture groups; -1 when it does not compile.
int captureCountForRegex(const QString& regex, uint32_t options = 0, Error* error = nullptr);
bool isRegexValid(const QString& regex, uint32_t options = 0, Error* error = nullptr);

// Empties every cache.
void clearStringCache();
// Forgets what the cache holds about this subject.
void flushCachedRegexData(const QString& subject);

} // namespace regex
