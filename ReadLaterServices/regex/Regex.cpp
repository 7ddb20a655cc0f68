/*
 * Runs ICU regular expressions over QString text to find, split, capture, replace and enumerate.
 * Most public functions go through findRanges, which records ranges that small helpers then turn
 * into strings, lists or dictionaries; template replacements go through replaceAll. Both work on
 * an entry of the shared RegexCache and hold its lock for as long as they use that entry. The
 * block-based functions go through enumerate, which takes the lock just long enough to clone the
 * expression. ICU offsets count from the start of the searched range, so its location is added
 * back before a range is recorded.
 */
#include "Regex.h"
#include "RegexCache.h"

#include <QVarLengthArray>

namespace regex {

namespace {

// Selects what findRanges records for a match and how many matches it visits: CapturesOp and
// DictionaryOp stop after the first. In enumerate the limit does not apply; there CapturesOp
// visits every match until the block asks to stop.
enum Op {
    SplitOp = 1,
    ReplaceOp = 2,
    RangeOp = 3,
    ComponentsOp = 4,
    CaptureArraysOp = 5,
    CapturesOp = 6,
    DictionaryOp = 7,
    DictionariesOp = 8
};

// Gives ICU the string's own UTF-16 buffer without a copy, so the pointer holds only while the
// string is alive and unmodified.
const UChar* units(const QString& s) {
    return reinterpret_cast<const UChar*>(s.utf16());
}

// Clears the caller's error first, so an Error object reused from an earlier call does not still
// show the old failure. Only a null pattern is refused here; an empty one goes on to ICU.
bool checkPattern(const QString& regex, Error* error) {
    if (error)
        *error = Error();
    if (regex.isNull()) {
        setError(error, argumentError(QStringLiteral("The regular expression argument is NULL.")));
        return false;
    }
    return true;
}

// The result of a find-all: the recorded ranges and the expression's capture count.
struct Found {
    // The layout depends on the op. RangeOp gives one range and ComponentsOp one per match.
    // SplitOp gives each piece followed by the captures of the separator after it. The others give
    // captureCount + 1 ranges per match, the whole match first.
    QList<Range> ranges;
    int captureCount = 0;
    // Also true when nothing matched, which is how callers tell that from a failure.
    bool ok = false;
};

// Records the matches of `regex` in `range` of `subject` as `op` wants them.
Found findRanges(int op, const QString& subject, const QString& regex, uint32_t options, Range range,
                 int capture, Error* error) {
    Found found;
    if (!checkPattern(regex, error))
        return found;
    RegexCache& cache = RegexCache::shared();
    // Held until the function returns, because the entry and its ICU matcher are shared and each
    // search moves the matcher.
    std::lock_guard guard(cache.lock());
    CachedRegex* entry = cache.regexFor(regex, options, error);
    if (!entry || !cache.setToString(entry, subject, range, error))
        return found;
    found.captureCount = entry->captureCount;
    // Only these two ops read the capture argument. Capture 0 is the whole match, so an expression
    // with two groups accepts 0 to 2.
    if ((op == RangeOp || op == ComponentsOp) && (capture < 0 || capture > entry->captureCount)) {
        setError(error, argumentError(QStringLiteral("The capture argument is not valid.")));
        return found;
    }
    UErrorCode status = U_ZERO_ERROR;
    if (op == RangeOp) {
        found.ranges.append(cache.search(entry, range, capture, &status));
    } else {
        // A find-all leaves ICU elsewhere than the entry's last search says.
        entry->lastFindRange = Range{};
        entry->lastMatchRange = Range{};
        URegularExpression* icu = entry->icu;
        const qsizetype base = range.location;
        // A limit of -1 means no limit.
        const int limit = (op == CapturesOp || op == DictionaryOp) ? 1 : -1;
        qsizetype previous = base;
        qsizetype lastNonEmpty = 0; // size of ranges up to the last non-empty piece and its captures
        int matches = 0;
        bool more = uregex_find(icu, 0, &status);
        while (more && U_SUCCESS(status) && (limit < 0 || matches < limit)) {
            const qsizetype start = uregex_start(icu, 0, &status) + base;
            const qsizetype end = uregex_end(icu, 0, &status) + base;
            if (op == SplitOp) {
                // Skips an empty match right where the current piece begins, which would only add
                // an empty piece. Splitting "ab" on an empty match skips the one at 0, cuts "a" at
                // 1 and "b" at 2.
                if (!(start == end && start == previous)) {
                    found.ranges.append(Range{previous, start - previous});
                    const bool nonEmpty = start > previous;
                    for (int c = 1; c <= entry->captureCount; ++c) {
                        // ICU gives -1 for a group that took no part in the match. It is recorded
                        // as a default Range to keep the captures at their fixed positions.
                        const int32_t s = uregex_start(icu, c, &status);
                        found.ranges.append(s < 0 ? Range{}
                                                  : Range{s + base, uregex_end(icu, c, &status) - s});
                    }
                    // Remembers the list size after this piece and its captures, so that trailing
                    // empty pieces can be cut off in one step at the end.
                    if (nonEmpty)
                        lastNonEmpty = found.ranges.size();
                    previous = end;
                }
            } else if (op == ComponentsOp) {
                const int32_t s = uregex_start(icu, capture, &status);
                found.ranges.append(s < 0 ? Range{} : Range{s + base, uregex_end(icu, capture, &status) - s});
            } else {
                found.ranges.append(Range{start, end - start});
                for (int c = 1; c <= entry->captureCount; ++c) {
                    const int32_t s = uregex_start(icu, c, &status);
                    found.ranges.append(s < 0 ? Range{} : Range{s + base, uregex_end(icu, c, &status) - s});
                }
            }
            ++matches;
            // Once the limit is reached no further search is made, since its result would not be
            // used.
            if (limit < 0 || matches < limit)
                more = uregex_findNext(icu, &status);
        }
        if (op == SplitOp) {
            // Text after the last separator becomes the final piece; without any, trailing empty
            // pieces are dropped. Splitting "a,b,," on "," records "a", "b" and an empty piece,
            // then shrinks to "a" and "b". Empty pieces at the start or in the middle stay, and an
            // empty range gives an empty list.
            const qsizetype end = range.location + range.length;
            if (end > previous)
                found.ranges.append(Range{previous, end - previous});
            else
                found.ranges.resize(lastNonEmpty);
        }
    }
    // Ranges gathered before a failure are thrown away, so functions that read the list without
    // checking ok return an empty result, not a partial one.
    if (U_FAILURE(status)) {
        setError(error, icuError(regex, options, status));
        found.ranges.clear();
        return found;
    }
    found.ok = true;
    return found;
}

// Returns an empty but non-null string for a missing or zero-length range. A null QString is left
// to mean "no match" or failure in the functions that return a single string.
QString textOf(const QString& subject, Range r) {
    if (r.location == NotFound || r.length == 0)
        return QString(QLatin1String(""));
    return subject.mid(r.location, r.length);
}

QStringList stringsOf(const QString& subject, const QList<Range>& ranges) {
    QStringList out;
    out.reserve(ranges.size());
    for (const Range& r : ranges)
        out.append(textOf(subject, r));
    return out;
}

// ICU reads "$" as a group reference and "\" as an escape; one with nothing fitting after it is a
// mistake of the caller, reported rather than guessed at.
bool checkTemplate(const QString& replacement, const QString& regex, uint32_t options, Error* error) {
    for (qsizetype i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement.at(i);
        if (c == u'\\') {
            if (i + 1 >= replacement.size())
                return setError(error, icuError(regex, options, U_REGEX_BAD_ESCAPE_SEQUENCE)), false;
            // Steps over the escaped character, so "\$" passes as a literal dollar sign while a
            // "$" at the very end is refused.
            ++i;
        } else if (c == u'$') {
            if (i + 1 >= replacement.size() ||
                !(replacement.at(i + 1).isDigit() || replacement.at(i + 1) == u'{'))
                return setError(error, icuError(regex, options, U_REGEX_INVALID_CAPTURE_GROUP_NAME)), false;
        }
    }
    return true;
}

// Replaces every match in `range`; the result covers that range only. Count -1 on failure.
QString replaceAll(const QString& subject, const QString& regex, const QString& replacement, uint32_t options,
                   Range& range, qsizetype* count, Error* error) {
    *count = -1;
    if (!checkPattern(regex, error))
        return QString();
    if (replacement.isNull()) {
        setError(error, argumentError(QStringLiteral("The replacement string argument is NULL.")));
        return QString();
    }
    if (!checkTemplate(replacement, regex, options, error))
        return QString();
    RegexCache& cache = RegexCache::shared();
    std::lock_guard guard(cache.lock());
    CachedRegex* entry = cache.regexFor(regex, options, error);
    if (!entry || !cache.setToString(entry, subject, range, error))
        return QString();
    entry->lastFindRange = Range{};
    entry->lastMatchRange = Range{};
    URegularExpression* icu = entry->icu;
    // A first guess at the result size in UTF-16 units. If it is too small, the first pass still
    // counts the full length and the second runs with enough room. Four matches in "aaaa" with a
    // 20-unit replacement start with 40 + 4 + 2 + 16 = 62, need 80, and run again with 88.
    qsizetype capacity = 2 * replacement.size() + range.length + range.length / 2 + 16;
    for (int pass = 0; pass < 2; ++pass) {
        QVarLengthArray<UChar, 1024> out(capacity);
        UChar* dest = out.data();
        int32_t destCapacity = int32_t(capacity);
        int32_t needed = 0;
        qsizetype replaced = 0;
        UErrorCode status = U_ZERO_ERROR;
        // Each pass has to start from the beginning of the range, because the previous one left
        // the matcher at its end.
        uregex_reset(icu, 0, &status);
        while (U_SUCCESS(status) || status == U_BUFFER_OVERFLOW_ERROR) {
            // The search has its own status because ICU calls return at once when handed a failure
            // code, and status may already hold a buffer overflow. The loop goes on after an
            // overflow so that needed ends up as the full length.
            UErrorCode findStatus = U_ZERO_ERROR;
            if (!uregex_findNext(icu, &findStatus) || U_FAILURE(findStatus)) {
                if (U_FAILURE(findStatus))
                    status = findStatus;
                break;
            }
            // ICU copies the text since the previous match plus the expanded template, moves dest
            // forward and lowers destCapacity. It returns the length required even when the buffer
            // is full.
            needed += uregex_appendReplacement(icu, units(replacement), int32_t(replacement.size()), &dest,
                                               &destCapacity, &status);
            ++replaced;
        }
        if (U_SUCCESS(status) || status == U_BUFFER_OVERFLOW_ERROR)
            needed += uregex_appendTail(icu, &dest, &destCapacity, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
            // A result that fits is accepted, even if ICU left a warning about the missing
            // terminator. The terminator is not needed, because the string is built from an
            // explicit length.
            if (needed < capacity || pass == 1) {
                status = U_ZERO_ERROR;
            } else {
                capacity = needed + 8;
                continue;
            }
        }
        if (U_FAILURE(status)) {
            setError(error, icuError(regex, options, status));
            return QString();
        }
        entry->lastFindRange = Range{};
        entry->lastMatchRange = Range{};
        *count = replaced;
        // With no match the original text is handed back, shared when the range covers the whole
        // subject.
        if (replaced == 0 && needed == range.length)
            return range.length == subject.size() ? subject : subject.mid(range.location, range.length);
        // Keeps an empty result non-null, so it can be told from the null string returned on
        // failure.
        if (needed == 0)
            return QString(QLatin1String(""));
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(out.data()), needed);
    }
    return QString();
}

bool checkKeys(const KeysAndCaptures& keys, int captureCount, Error* error) {
    if (keys.isEmpty()) {
        setError(error, argumentError(QStringLiteral("The keys argument is NULL.")));
        return false;
    }
    // Keys beyond the first 62 are neither checked here nor read by dictionaryOf. The two limits
    // must stay equal, or dictionaryOf could index with a capture number that was not checked.
    const qsizetype n = std::min<qsizetype>(keys.size(), 62);
    for (qsizetype i = 0; i < n; ++i) {
        if (keys[i].first.isNull()) {
            setError(error, argumentError(
                                QStringLiteral("The capture key (key %1 of %2) is NULL.").arg(i + 1).arg(n)));
            return false;
        }
        if (keys[i].second < 0 || keys[i].second > captureCount) {
            // The key is filled in last, so a "%1" inside it is not taken for a placeholder by a
            // later arg call.
            setError(error, argumentError(
                                QStringLiteral(
                                    "The capture argument %1 (capture %2 of %3) for key '%4' is not valid.")
                                    .arg(keys[i].second)
                                    .arg(i + 1)
                                    .arg(n)
                                    .arg(keys[i].first)));
            return false;
        }
    }
    return true;
}

// Reads one match whose ranges begin at index first. With two captures the second match begins at
// 3, so a key for capture 1 reads ranges[4]. A capture without text gives an empty string, and for
// a repeated key the last entry wins. The capture numbers must have passed checkKeys.
QMap<QString, QString> dictionaryOf(const QString& subject, const QList<Range>& ranges, qsizetype first,
                                    const KeysAndCaptures& keys) {
    QMap<QString, QString> out;
    const qsizetype n = std::min<qsizetype>(keys.size(), 62);
    for (qsizetype i = 0; i < n; ++i)
        out.insert(keys[i].first, textOf(subject, ranges[first + keys[i].second]));
    return out;
}

// Refuses unknown bits and the two captured-string options together; the release option is
// accepted only for replacements. Of these flags, enumerate itself acts only on
// CapturedStringsNotRequired.
bool checkEnumerationOptions(uint32_t options, bool replacing, Error* error) {
    const uint32_t allowed = CapturedStringsNotRequired | FastCapturedStringsXXX |
                             (replacing ? uint32_t(ReleaseStringReturnedByReplacementBlock) : 0u);
    if ((options & ~allowed) ||
        ((options & CapturedStringsNotRequired) && (options & FastCapturedStringsXXX))) {
        setError(error,
                 argumentError(QStringLiteral("The RKLRegexEnumerationOptions argument is not valid.")));
        return false;
    }
    return true;
}

// Runs the block over each match (op 6) or piece (op 1) on a private clone of the expression, outside
// the cache lock. Replacement blocks append their strings and the text between matches to `out`.
bool enumerate(int op, const QString& subject, const QString& regex, uint32_t options, Range range,
               Error* error, uint32_t enumerationOptions, const EnumerationBlock* block,
               const ReplacementBlock* replace, QString* out, qsizetype* replacedCount) {
    if (!checkPattern(regex, error) ||
        !checkEnumerationOptions(enumerationOptions, replace != nullptr, error))
        return false;
    URegularExpression* clone = nullptr;
    int captureCount = 0;
    {
        RegexCache& cache = RegexCache::shared();
        std::lock_guard guard(cache.lock());
        CachedRegex* entry = cache.regexFor(regex, options, error);
        if (!entry)
            return false;
        // Checked before cloning, so a bad range returns with no clone to close.
        if (!RegexCache::checkRange(subject, range, error))
            return false;
        UErrorCode status = U_ZERO_ERROR;
        // The clone has its own text and position, so a block may take its time or run other
        // searches without disturbing this one. The entry must not be touched once this scope
        // ends, as the lock no longer guards it.
        clone = uregex_clone(entry->icu, &status);
        captureCount = entry->captureCount;
        if (U_FAILURE(status)) {
            setError(error, icuError(regex, options, status));
            return false;
        }
    }
    const QString text = subject; // a private reference: the caller's edits cannot move it
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps a pointer into text and does not copy it, so text has to outlive the clone.
    uregex_setText(clone, units(text) + range.location, int32_t(range.length), &status);
    const qsizetype base = range.location;
    const bool wantStrings = !(enumerationOptions & CapturedStringsNotRequired);
    // Index 0 is the match or piece and the rest are captures. When strings are not wanted, the
    // block still gets an array of this size, filled with null strings.
    QList<QString> strings(captureCount + 1);
    QList<Range> ranges(captureCount + 1);
    qsizetype previous = base;
    qsizetype replaced = 0;
    bool stop = false;
    // Hands the current ranges to the block. For a replacement it first copies the untouched text
    // since the previous match. The string returned by a call that sets stop is still used and
    // counted.
    auto call = [&]() {
        if (wantStrings)
            for (int i = 0; i <= captureCount; ++i)
                strings[i] = textOf(text, ranges[i]);
        if (replace) {
            out->append(text.mid(previous, ranges[0].location - previous));
            out->append((*replace)(captureCount + 1, strings.constData(), ranges.constData(), &stop));
            ++replaced;
        } else {
            (*block)(captureCount + 1, strings.constData(), ranges.constData(), &stop);
        }
    };
    auto captures = [&]() {
        for (int c = 1; c <= captureCount; ++c) {
            const int32_t s = uregex_start(clone, c, &status);
            ranges[c] = s < 0 ? Range{} : Range{s + base, uregex_end(clone, c, &status) - s};
        }
    };
    // A replacement hands back the whole text: what lies outside the range stays as it was.
    if (replace)
        out->append(QStringView(text).left(base));
    bool more = uregex_find(clone, 0, &status);
    while (more && U_SUCCESS(status) && !stop) {
        const qsizetype start = uregex_start(clone, 0, &status) + base;
        const qsizetype end = uregex_end(clone, 0, &status) + base;
        if (op == SplitOp) {
            if (!(start == end && start == previous)) {
                // The piece is the text before the separator, while the captures filled in next
                // belong to the separator itself.
                ranges[0] = Range{previous, start - previous};
                captures();
                call();
                previous = end;
            }
        } else {
            ranges[0] = Range{start, end - start};
            captures();
            call();
            if (replace)
                previous = end;
        }
        if (!stop)
            more = uregex_findNext(clone, &status);
    }
    const qsizetype end = base + range.length;
    // The last piece has no separator after it, so its captures are reset instead of keeping those
    // of the previous call. It is skipped when empty or when the block asked to stop. Unlike in
    // findRanges, empty pieces already handed out are not taken back.
    if (U_SUCCESS(status) && op == SplitOp && !stop && end > previous) {
        ranges.fill(Range{});
        ranges[0] = Range{previous, end - previous};
        call();
    }
    // Copies everything after the last replaced match, up to the end of the whole text. In "xaay"
    // with range {1, 2} and each "a" becoming "b", the parts are "x", "b", "b" and "y". With no
    // match, previous is still base and the text comes out unchanged.
    if (replace)
        out->append(QStringView(text).mid(previous));
    uregex_close(clone);
    if (U_FAILURE(status)) {
        setError(error, icuError(regex, options, status));
        return false;
    }
    if (replacedCount)
        *replacedCount = replaced;
    return true;
}

} // namespace

// False means either no match or a failure; only the error tells them apart.
bool isMatchedByRegex(const QString& subject, const QString& regex, uint32_t options, Range range,
                      Error* error) {
    return rangeOfRegex(subject, regex, options, range, 0, error).location != NotFound;
}

Range rangeOfRegex(const QString& subject, const QString& regex, uint32_t options, Range range, int capture,
                   Error* error) {
    const Found found = findRanges(RangeOp, subject, regex, options, range, capture, error);
    return found.ok ? found.ranges.value(0) : Range{};
}

// Null when nothing matched, when the capture took no part in the match, or on failure. A capture
// that matched zero characters gives an empty, non-null string.
QString stringByMatching(const QString& subject, const QString& regex, uint32_t options, Range range,
                         int capture, Error* error) {
    const Range r = rangeOfRegex(subject, regex, options, range, capture, error);
    return r.location == NotFound ? QString() : textOf(subject, r);
}

// Returns only the searched range after replacement. Replacing "-" with "+" in "a-b-c" over range
// {0, 3} gives "a+b", whereas the block version below returns the whole text, "a+b-c".
QString stringByReplacingOccurrencesOfRegex(const QString& subject, const QString& regex,
                                            const QString& replacement, uint32_t options, Range range,
                                            Error* error) {
    qsizetype count;
    return replaceAll(subject, regex, replacement, options, range, &count, error);
}

// Returns the number of replacements, or -1 on failure; the subject changes only when the count is
// above zero.
qsizetype replaceOccurrencesOfRegex(QString& subject, const QString& regex, const QString& replacement,
                                    uint32_t options, Range range, Error* error) {
    qsizetype count;
    const QString result = replaceAll(subject, regex, replacement, options, range, &count, error);
    if (count > 0) {
        {
            RegexCache& cache = RegexCache::shared();
            std::lock_guard guard(cache.lock());
            // The flush is given the text as it was searched, so it has to come before the edit.
            // The lock is taken again because replaceAll released its own on return.
            cache.flush(subject);
        }
        // The result covers just the range, so it is spliced in at the position that replaceAll,
        // taking range by reference, left there.
        subject.replace(range.location, range.length, result);
    }
    return count;
}

// Captures of the separator appear between the pieces: splitting "a1b" on "(\d)" gives "a", "1",
// "b".
QStringList componentsSeparatedByRegex(const QString& subject, const QString& regex, uint32_t options,
                                       Range range, Error* error) {
    return stringsOf(subject, findRanges(SplitOp, subject, regex, options, range, 0, error).ranges);
}

// Gives one string per match, so a match in which the capture took no part still adds an empty
// string.
QStringList componentsMatchedByRegex(const QString& subject, const QString& regex, uint32_t options,
                                     Range range, int capture, Error* error) {
    return stringsOf(subject,
                     findRanges(ComponentsOp, subject, regex, options, range, capture, error).ranges);
}

// Covers the first match only, as the whole match followed by its captures; the list is empty when
// nothing matches.
QStringList captureComponentsMatchedByRegex(const QString& subject, const QString& regex, uint32_t options,
                                            Range range, Error* error) {
    return stringsOf(subject, findRanges(CapturesOp, subject, regex, options, range, 0, error).ranges);
}

QList<QStringList> arrayOfCaptureComponentsMatchedByRegex(const QString& subject, const QString& regex,
                                                          uint32_t options, Range range, Error* error) {
    const Found found = findRanges(CaptureArraysOp, subject, regex, options, range, 0, error);
    QList<QStringList> out;
    // Cuts the flat list into one group per match. For "a=1,b=2" and "(\w)=(\d)" there are six
    // ranges and a width of 3, giving "a=1", "a", "1" and then "b=2", "b", "2".
    const qsizetype width = found.captureCount + 1;
    for (qsizetype i = 0; i + width <= found.ranges.size(); i += width)
        out.append(stringsOf(subject, found.ranges.mid(i, width)));
    return out;
}

QMap<QString, QString> dictionaryByMatchingRegex(const QString& subject, const QString& regex,
                                                 const KeysAndCaptures& keysAndCaptures, uint32_t options,
                                                 Range range, Error* error) {
    const Found found = findRanges(DictionaryOp, subject, regex, options, range, 0, error);
    // The order matters: a failed search keeps its own error, and bad keys are reported even when
    // nothing matched.
    if (!found.ok || !checkKeys(keysAndCaptures, found.captureCount, error) || found.ranges.isEmpty())
        return {};
    return dictionaryOf(subject, found.ranges, 0, keysAndCaptures);
}

QList<QMap<QString, QString>> arrayOfDictionariesByMatchingRegex(const QString& subject, const QString& regex,
                                                                 const KeysAndCaptures& keysAndCaptures,
                                                                 uint32_t options, Range range,
                                                                 Error* error) {
    const Found found = findRanges(DictionariesOp, subject, regex, options, range, 0, error);
    QList<QMap<QString, QString>> out;
    if (!found.ok || !checkKeys(keysAndCaptures, found.captureCount, error))
        return out;
    const qsizetype width = found.captureCount + 1;
    for (qsizetype i = 0; i + width <= found.ranges.size(); i += width)
        out.append(dictionaryOf(subject, found.ranges, i, keysAndCaptures));
    return out;
}

bool enumerateStringsMatchedByRegex(const QString& subject, const QString& regex,
                                    const EnumerationBlock& block, uint32_t options, Range range,
                                    Error* error, uint32_t enumerationOptions) {
    return enumerate(CapturesOp, subject, regex, options, range, error, enumerationOptions, &block, nullptr,
                     nullptr, nullptr);
}

bool enumerateStringsSeparatedByRegex(const QString& subject, const QString& regex,
                                      const EnumerationBlock& block, uint32_t options, Range range,
                                      Error* error, uint32_t enumerationOptions) {
    return enumerate(SplitOp, subject, regex, options, range, error, enumerationOptions, &block, nullptr,
                     nullptr, nullptr);
}

QString stringByReplacingOccurrencesOfRegex(const QString& subject, const QString& regex,
                                            const ReplacementBlock& block, uint32_t options, Range range,
                                            Error* error, uint32_t enumerationOptions) {
    // Starts out non-null, so a replacement that leaves no text returns an empty string, while
    // failure returns a null one.
    QString out(QLatin1String(""));
    if (!enumerate(CapturesOp, subject, regex, options, range, error, enumerationOptions, nullptr, &block,
                   &out, nullptr))
        return QString();
    return out;
}

qsizetype replaceOccurrencesOfRegex(QString& subject, const QString& regex, const ReplacementBlock& block,
                                    uint32_t options, Range range, Error* error,
                                    uint32_t enumerationOptions) {
    QString out(QLatin1String(""));
    qsizetype count = 0;
    // On failure out may hold a partial result; returning here leaves the subject as it was.
    if (!enumerate(CapturesOp, subject, regex, options, range, error, enumerationOptions, nullptr, &block,
                   &out, &count))
        return -1;
    if (count > 0) {
        {
            RegexCache& cache = RegexCache::shared();
            std::lock_guard guard(cache.lock());
            cache.flush(subject);
        }
        // Here out is the whole text, including what lies outside the range, so it replaces the
        // subject outright.
        subject = out;
    }
    return count;
}

// An expression without groups gives 0, so -1 is free to mean that it could not be compiled;
// isRegexValid relies on this.
int captureCountForRegex(const QString& regex, uint32_t options, Error* error) {
    if (!checkPattern(regex, error))
        return -1;
    RegexCache& cache = RegexCache::shared();
    std::lock_guard guard(cache.lock());
    CachedRegex* entry = cache.regexFor(regex, options, error);
    return entry ? entry->captureCount : -1;
}

bool isRegexValid(const QString& regex, uint32_t options, Error* error) {
    return captureCountForRegex(regex, options, error) >= 0;
}

void clearStringCache() {
    RegexCache& cache = RegexCache::shared();
    std::lock_guard guard(cache.lock());
    cache.clearAll();
}

void flushCachedRegexData(const QString& subject) {
    RegexCache& cache = RegexCache::shared();
    std::lock_guard guard(cache.lock());
    cache.flush(subject);
}

} // namespace regex
