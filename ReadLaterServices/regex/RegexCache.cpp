/*
 * Compiles patterns with ICU, keeps the handles for reuse, and runs searches that can resume where
 * the last one stopped. A caller gets an entry from regexFor, binds it to a subject with
 * setToString, then calls search as often as needed. Each entry carries its bound subject and last
 * match, so these calls depend on one another, and a later miss in regexFor may evict an entry
 * obtained earlier. The error builders at the end turn ICU statuses and bad arguments into Error
 * values of one domain.
 */
#include "RegexCache.h"

#include <QHash>
#include <algorithm>
#include <unicode/utypes.h>

namespace regex {

namespace {
const UChar* units(const QString& s) {
    return reinterpret_cast<const UChar*>(s.utf16());
}

size_t hashOf(const QString& s) {
    return qHash(s);
}

// ICU fills the context up to its length; a full one has no terminator.
QString parseContext(const UChar (&context)[U_PARSE_CONTEXT_LEN]) {
    const UChar* end = std::find(std::begin(context), std::end(context), UChar(0));
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(context), end - std::begin(context));
}
} // namespace

// Drops the subject but keeps the compiled expression, so the pattern need not be compiled again.
void CachedRegex::clearSubject() {
    if (icu) {
        UErrorCode status = U_ZERO_ERROR;
        static const UChar empty[1] = {0};
        // ICU keeps a pointer to the text instead of copying it, so the handle must move to this
        // static buffer before the string below is released.
        uregex_setText(icu, empty, 0, &status);
    }
    setToString = QString();
    setToLength = 0;
    setToRange = Range{};
    lastFindRange = Range{};
    lastMatchRange = Range{};
}

void CachedRegex::clear() {
    clearSubject();
    if (icu)
        uregex_close(icu);
    icu = nullptr;
    regexString = QString();
    regexHash = 0;
    options = 0;
    captureCount = -1;
}

RegexCache& RegexCache::shared() {
    static RegexCache cache;
    return cache;
}

RegexCache::RegexCache() {
    m_lru.fill(InitialLRU);
}

// The options are mixed in, so one pattern under two option sets usually lands in different sets.
// Hash 100 with options 2 gives 102 % 13 = 11, which is entries 44 to 47.
int RegexCache::setIndex(size_t hash, uint32_t options) {
    return int((uint64_t(options) ^ uint64_t(hash)) % SetCount);
}

// The order is a 4x4 bit matrix, one nibble per way, where way w owns bit 3 - w of each nibble.
// Touching a way fills its nibble, then clears its bit in every nibble, so a nibble keeps a bit
// for each way it is more recent than. From 0x0137, touching way 3 gives 0xE026, and the zero
// nibble moves from way 3 to way 2.
void RegexCache::touch(uint16_t& lru, int way) {
    lru |= uint16_t(0xF << (4 * way));
    const uint16_t bit = uint16_t(1u << (3 - way));
    for (int row = 0; row < Ways; ++row)
        lru &= uint16_t(~(bit << (4 * row)));
}

int RegexCache::victim(uint16_t lru) {
    for (int way = Ways - 1; way >= 0; --way)
        if (((lru >> (4 * way)) & 0xF) == 0)
            return way;
    return 0;
}

void RegexCache::use(int index) {
    CachedRegex* entry = &m_entries[index];
    m_last = entry;
    const uintptr_t address = reinterpret_cast<uintptr_t>(entry->regexString.constData());
    // The slot comes from the entry's own pattern storage and must use the same formula as the
    // lookup in regexFor, or the shortcut would not be found.
    m_shortcut[((entry->options >> 4) + (address >> 4) + entry->options) % 64] = uint8_t(index);
    touch(m_lru[index / Ways], index % Ways);
}

// Tries the cheapest test first: the last entry by storage address, the shortcut slot, the four
// ways of the set, and finally a compile into the least recently used way.
CachedRegex* RegexCache::regexFor(const QString& regex, uint32_t options, Error* error) {
    // No touch is needed on this path, as the last entry used is already the most recent of its
    // set.
    if (m_last && m_last->icu && m_last->options == options &&
        m_last->regexString.constData() == regex.constData() && m_last->regexString.size() == regex.size())
        return m_last;

    const uintptr_t address = reinterpret_cast<uintptr_t>(regex.constData());
    const int slot = int(((options >> 4) + (address >> 4) + options) % 64);
    CachedRegex* shortcut = &m_entries[m_shortcut[slot]];
    // A slot is only a hint: it starts at 0 and may name an entry since refilled with another
    // pattern, so the handle, options and text are all compared.
    if (shortcut->icu && shortcut->options == options && shortcut->regexString == regex) {
        use(m_shortcut[slot]);
        return shortcut;
    }

    const size_t hash = hashOf(regex);
    const int set = setIndex(hash, options);
    for (int way = Ways - 1; way >= 0; --way) {
        CachedRegex* entry = entryAt(set, way);
        if (entry->icu && entry->regexHash == hash && entry->options == options &&
            entry->regexString == regex) {
            use(set * Ways + way);
            return entry;
        }
    }

    const int way = victim(m_lru[set]);
    CachedRegex* entry = entryAt(set, way);
    if (m_last == entry)
        m_last = nullptr;
    // The old expression goes before the new one compiles. If that fails, the way stays empty and
    // untouched in the order, so it remains the set's next victim.
    entry->clear();
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // ICU rejects an explicit pattern length of 0. With -1 it reads up to the terminator that
    // utf16() provides, so an empty pattern can be opened.
    URegularExpression* icu = uregex_open(units(regex), regex.isEmpty() ? -1 : int32_t(regex.size()), options,
                                          &parseError, &status);
    if (U_FAILURE(status)) {
        if (icu)
            uregex_close(icu);
        m_last = nullptr;
        setError(error, compileError(regex, options, status, parseError));
        return nullptr;
    }
    entry->icu = icu;
    entry->regexString = regex;
    entry->regexHash = hash;
    entry->options = options;
    entry->captureCount = uregex_groupCount(icu, &status);
    use(set * Ways + way);
    return entry;
}

bool RegexCache::checkRange(const QString& subject, Range& range, Error* error) {
    // Compared piecewise: location + length may not fit in a qsizetype.
    const bool locationFits = range.location >= 0 && range.location <= subject.size();
    // Writes the resolved length back to the caller: location 4 with ToEnd in a subject of 10
    // units becomes length 6. A location equal to the size is valid and leaves an empty range.
    if (locationFits && range.length == ToEnd)
        range.length = subject.size() - range.location;
    if (!locationFits || range.length < 0 || range.length > subject.size() - range.location) {
        setError(error, argumentError(QStringLiteral("Range or index out of bounds.")));
        return false;
    }
    // ICU's text lengths and offsets are int32_t.
    if (subject.size() >= std::numeric_limits<int32_t>::max()) {
        setError(error, argumentError(QStringLiteral("String length exceeds INT_MAX.")));
        return false;
    }
    return true;
}

bool RegexCache::setToString(CachedRegex* entry, const QString& subject, Range& range, Error* error) {
    if (!checkRange(subject, range, error))
        return false;
    // Compares storage and length, not text, so an equal string held elsewhere is bound afresh. A
    // null setToString means no subject is bound, which is why a null subject is stored as an
    // empty string below.
    const bool same = entry->setToString.constData() == subject.constData() &&
                      entry->setToLength == subject.size() && !entry->setToString.isNull();
    if (!same) {
        entry->clearSubject();
        entry->setToString = subject.isNull() ? QString(QLatin1String("")) : subject;
        entry->setToLength = subject.size();
    }
    // Returning here keeps the last search, which lets search continue from it on the next call.
    if (same && entry->setToRange == range)
        return true;
    entry->setToRange = range;
    entry->lastFindRange = Range{};
    entry->lastMatchRange = Range{};
    UErrorCode status = U_ZERO_ERROR;
    // ICU sees only the range, so its offsets count from range.location and "^" can match there.
    // The pointer is taken from the entry's own copy, which lives as long as the binding.
    uregex_setText(entry->icu, units(entry->setToString) + range.location, int32_t(range.length), &status);
    return U_SUCCESS(status);
}

// Only range.location steers ICU; the end limit is that of the range given to setToString. With
// "a" in "banana", {0, 6} finds {1, 1}, and asking {2, 4} next continues to {3, 1}.
Range RegexCache::search(CachedRegex* entry, Range range, int capture, UErrorCode* status) {
    const Range last = entry->lastMatchRange;
    const bool lastWasEmpty = last.location != NotFound && last.length == 0;
    // The same range asked again gets the same answer, an empty match included: continuing
    // after it would skip it and answer differently the second time.
    if (range != entry->lastFindRange || entry->lastFindRange.location == NotFound) {
        qsizetype expected = last.location == NotFound ? NotFound : last.location + last.length;
        // After an empty match the caller is expected to ask one unit further on, except at the
        // end of the text. With "x*" in "ab", {0, 2} finds {0, 0}, and {1, 1} then counts as the
        // continuation.
        if (lastWasEmpty && expected != entry->setToRange.location + entry->setToRange.length)
            ++expected;
        bool found;
        if (last.location != NotFound && range.location == expected)
            found = uregex_findNext(entry->icu, status);
        else
            found = uregex_find(entry->icu, int32_t(range.location - entry->setToRange.location), status);
        entry->lastFindRange = range;
        if (found && U_SUCCESS(*status)) {
            const int32_t start = uregex_start(entry->icu, 0, status);
            const int32_t end = uregex_end(entry->icu, 0, status);
            entry->lastMatchRange = Range{start + entry->setToRange.location, end - start};
        } else {
            entry->lastMatchRange = Range{};
        }
    }
    if (entry->lastMatchRange.location == NotFound || capture == 0)
        return entry->lastMatchRange;
    // Captures are read from the match the handle still holds, so asking for several captures of
    // one range searches once. A negative start means the capture took no part.
    const int32_t start = uregex_start(entry->icu, capture, status);
    if (start < 0)
        return Range{};
    const int32_t end = uregex_end(entry->icu, capture, status);
    return Range{start + entry->setToRange.location, end - start};
}

void RegexCache::clearAll() {
    m_last = nullptr;
    for (auto& entry : m_entries)
        entry.clear();
    m_lru.fill(InitialLRU);
    m_shortcut.fill(0);
}

void RegexCache::flush(const QString& subject) {
    // Matches by storage or by equal text, so copies of the subject held elsewhere are dropped
    // too. The compiled expressions stay.
    for (auto& entry : m_entries)
        if (!entry.setToString.isNull() &&
            (entry.setToString.constData() == subject.constData() || entry.setToString == subject))
            entry.clearSubject();
}

int RegexCache::compiledCount() const {
    int n = 0;
    for (const auto& entry : m_entries)
        n += entry.icu != nullptr;
    return n;
}

bool RegexCache::contains(const QString& regex, uint32_t options) const {
    for (const auto& entry : m_entries)
        if (entry.icu && entry.options == options && entry.regexString == regex)
            return true;
    return false;
}

Error compileError(const QString& regex, uint32_t options, UErrorCode status, const UParseError& parseError) {
    const QString name = QString::fromLatin1(u_errorName(status));
    QVariantMap info;
    info[RegexKey] = regex.isNull() ? QStringLiteral("<NULL regex>") : regex;
    info[RegexOptionsKey] = options;
    info[ErrorCodeKey] = int(status);
    info[ErrorNameKey] = name;
    // A negative line or offset means there is no position to report, so the message then gives
    // the error name alone.
    if (parseError.line >= 0 && parseError.offset >= 0) {
        const QString pre = parseContext(parseError.preContext);
        const QString post = parseContext(parseError.postContext);
        info[LineKey] = parseError.line;
        info[OffsetKey] = parseError.offset;
        info[PreContextKey] = pre;
        info[PostContextKey] = post;
        // The two contexts are pattern text and may contain "%" followed by a digit. Passing them
        // together in the last arg() keeps such text from being taken as a placeholder.
        info[Error::LocalizedFailureReasonKey] =
            QStringLiteral("The error %1 occurred at line %2, column %3: %4<<HERE>>%5")
                .arg(name)
                .arg(parseError.line)
                .arg(parseError.offset)
                .arg(pre, post);
    } else {
        info[Error::LocalizedFailureReasonKey] = QStringLiteral("The error %1 occurred.").arg(name);
    }
    info[Error::LocalizedDescriptionKey] =
        QStringLiteral("There was an error compiling the regular expression.");
    return Error(RegexErrorDomain, int(status), info);
}

Error icuError(const QString& regex, uint32_t options, UErrorCode status) {
    const QString name = QString::fromLatin1(u_errorName(status));
    QVariantMap info;
    info[RegexKey] = regex;
    info[RegexOptionsKey] = options;
    info[ErrorCodeKey] = int(status);
    info[ErrorNameKey] = name;
    info[Error::LocalizedDescriptionKey] =
        QStringLiteral("ICU regular expression error #%1, %2.").arg(int(status)).arg(name);
    return Error(RegexErrorDomain, int(status), info);
}

// Uses ICU's own illegal-argument code, so callers can handle bad ranges and ICU failures through
// the same domain and code numbers.
Error argumentError(const QString& message) {
    return Error::make(RegexErrorDomain, int(U_ILLEGAL_ARGUMENT_ERROR), message);
}

} // namespace regex
