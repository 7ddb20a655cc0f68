#pragma once

#include "Regex.h"

#include <array>
#include <mutex>
#include <unicode/uregex.h>

namespace regex {

// One compiled expression of the cache, with the subject its ICU handle is set to.
struct CachedRegex {
    QString regexString;
    size_t regexHash = 0;
    uint32_t options = 0;
    URegularExpression* icu = nullptr;
    int captureCount = -1;
    // Holding the subject keeps its UTF-16 storage alive while ICU points into it.
    QString setToString;
    qsizetype setToLength = 0;
    Range setToRange;
    Range lastFindRange;
    Range lastMatchRange;

    void clearSubject();
    void clear();
};

// The process-wide set-associative cache of compiled expressions: 13 sets of 4 ways with a
// least-recently-used order per set, a last-used entry and a shortcut table keyed by the
// pattern's storage. Every member is called with the lock held.
class RegexCache {
public:
    static constexpr int SetCount = 13;
    static constexpr int Ways = 4;
    static constexpr int EntryCount = SetCount * Ways;

    static RegexCache& shared();

    std::mutex& lock() { return m_lock; }

    // Finds or compiles the pattern; nullptr with `error` filled when ICU refuses it.
    CachedRegex* regexFor(const QString& regex, uint32_t options, Error* error);
    // Resolves ToEnd and checks `range` lies within `subject` and ICU can take it; false with `error`.
    static bool checkRange(const QString& subject, Range& range, Error* error);
    // Points the entry's ICU handle at `range` of `subject`; false with `error` on a bad range.
    bool setToString(CachedRegex* entry, const QString& subject, Range& range, Error* error);
    // One search over `range` (absolute), using and updating the entry's last search.
    Range search(CachedRegex* entry, Range range, int capture, UErrorCode* status);

    void clearAll();
    void flush(const QString& subject);

    // Touching way w makes it the most recently used of its set; the victim is the least.
    static void touch(uint16_t& lru, int way);
    static int victim(uint16_t lru);
    static constexpr uint16_t InitialLRU = 0x0137;

    // How many entries currently hold a compiled expression (for tests).
    int compiledCount() const;
    // True when `regex` with `options` is compiled in the cache right now (for tests).
    bool contains(const QString& regex, uint32_t options) const;
    static int setIndex(size_t hash, uint32_t options);

private:
    RegexCache();
    CachedRegex* entryAt(int set, int way) { return &m_entries[set * Ways + way]; }
    void use(int index);

    std::mutex m_lock;
    std::array<CachedRegex, EntryCount> m_entries;
    std::array<uint16_t, SetCount> m_lru;
    std::array<uint8_t, 64> m_shortcut{};
    CachedRegex* m_last = nullptr;
};

Error compileError(const QString& regex, uint32_t options, UErrorCode status, const UParseError& parseError);
Error icuError(const QString& regex, uint32_t options, UErrorCode status);
Error argumentError(const QString& message);

} // namespace regex
