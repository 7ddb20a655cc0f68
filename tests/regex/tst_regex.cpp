/*
 * Runs the regex functions over small subjects and checks their results, errors and cache
 * behaviour against values written out by hand. Searches, captures, replacements, splits,
 * dictionaries and block callbacks are tried first on good input and then on bad patterns,
 * templates, ranges and options. A failure shows in two places: the return value (false, -1, or a
 * null or empty result) and the Error passed in. The functions share one pattern cache for the
 * whole process, so a test that counts or looks up cache entries has to clear it first.
 */
#include "Regex.h"
#include "RegexCache.h"

#include <QtTest>

using namespace regex;

// Qt Test runs every private slot as a test. A slot whose name is another's plus _data fills that
// test's table, and the test then runs once per row. QFETCH looks columns up by name and type, so
// a renamed or retyped column must be changed in both slots.
class TestRegex : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matching_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matched");
        QTest::newRow("ftp url") << "ftp://host/x"
                                 << "^(http|https|ftp)://.*" << true;
        QTest::newRow("feed url") << "feed://host/x"
                                  << "^(http|https|ftp)://.*" << false;
        QTest::newRow("https url") << "https://h"
                                   << "^(http|https|ftp)://.*" << true;
        // A pattern that does not compile counts as no match here. The call passes no Error, so
        // false is all the caller gets.
        QTest::newRow("bad pattern") << "abc"
                                     << "(a" << false;
        QTest::newRow("empty subject") << ""
                                       << "^$" << true;
        // The emoji lies outside the Basic Multilingual Plane and takes two UTF-16 units, so the x
        // sits at index 2, not 1.
        QTest::newRow("astral before match") << QString::fromUtf8("\U0001F600x") << "x" << true;
    }
    void matching() {
        QFETCH(QString, subject);
        QFETCH(QString, pattern);
        QFETCH(bool, matched);
        QCOMPARE(isMatchedByRegex(subject, pattern), matched);
    }

    void rangesAreUtf16Units() {
        const QString subject = QString::fromUtf8("\U0001F600 cat");
        // The emoji takes units 0 and 1 and the space unit 2, so "cat" starts at 3. Counting code
        // points would give 2.
        QCOMPARE(rangeOfRegex(subject, QStringLiteral("cat")), (Range{3, 3}));
        // The pattern matches "cat", but group 2, the optional x, takes no part. Its range is
        // Range{}, the same value as for no match at all.
        QCOMPARE(rangeOfRegex(subject, QStringLiteral("(c)(x)?at"), 0, WholeRange, 2), (Range{}));
        QCOMPARE(stringByMatching(subject, QStringLiteral("c(a)t"), 0, WholeRange, 1), QStringLiteral("a"));
        // No match gives a null string, which isNull() tells apart from a match of zero length.
        QVERIFY(stringByMatching(subject, QStringLiteral("dog")).isNull());
        // A sub-range: offsets stay absolute.
        QCOMPARE(rangeOfRegex(QStringLiteral("abab"), QStringLiteral("ab"), 0, Range{1, 3}), (Range{2, 2}));
    }

    void walkingThroughMatches() {
        // Each search starts where the last match ended, as a caller walking the subject does.
        const QString subject = QStringLiteral("a1b22c333");
        QList<Range> found;
        // The bound is <= so that a last search over the empty range at the end is still made.
        // Here from goes 0, 2, 5, 9, and the search at 9 with length 0 finds nothing and ends the
        // loop.
        for (qsizetype from = 0; from <= subject.size();) {
            const Range r =
                rangeOfRegex(subject, QStringLiteral("\\d+"), 0, Range{from, subject.size() - from});
            if (r.location == NotFound)
                break;
            found.append(r);
            // Stepping on by at least one unit keeps the loop moving after an empty match, which
            // would otherwise be found at the same place forever. The pattern \d+ is never empty,
            // so here the step is always the match length.
            from = r.location + std::max<qsizetype>(r.length, 1);
        }
        QCOMPARE(found, (QList<Range>{{1, 1}, {3, 2}, {6, 3}}));
        // Repeating a search gives the same answer; a capture of it is read from the same match.
        QCOMPARE(rangeOfRegex(subject, QStringLiteral("(\\d)(\\d)"), 0, Range{0, 9}, 2), (Range{4, 1}));
        // The first two digits in a row are the "22" at 3, so group 1 is {3, 1} and group 2 is {4,
        // 1}. The earlier "1" at index 1 has no digit after it.
        QCOMPARE(rangeOfRegex(subject, QStringLiteral("(\\d)(\\d)"), 0, Range{0, 9}, 1), (Range{3, 1}));
        // x* finds no x in "abc" but matches empty at 0, 1, 2 and 3, the end included, which makes
        // four components.
        QCOMPARE(componentsMatchedByRegex(QStringLiteral("abc"), QStringLiteral("x*")).size(), 4);
    }

    void repeatedSearchesAgree_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<Range>("range");
        QTest::addColumn<Range>("expected");
        QTest::newRow("empty subject") << ""
                                       << "^$" << WholeRange << Range{0, 0};
        // A start equal to the subject's length is allowed and leaves an empty range in which $
        // still matches. One further, at 4, the range is refused, as rangesOutOfBoundsAreRefused
        // checks.
        QTest::newRow("end anchor at the end") << "abc"
                                               << "$" << Range{3, ToEnd} << Range{3, 0};
        QTest::newRow("empty range inside") << "abc"
                                            << "" << Range{1, 0} << Range{1, 0};
        QTest::newRow("empty match at start") << "abc"
                                              << "x*" << WholeRange << Range{0, 0};
        // The range covers "bc". The look-ahead succeeds just before the c, so the match is empty
        // and sits at index 2 of the whole subject, not at 1 of the range.
        QTest::newRow("look-ahead in a sub-range") << "abc"
                                                   << "(?=c)" << Range{1, 2} << Range{2, 0};
        QTest::newRow("plain match") << "abc"
                                     << "b" << WholeRange << Range{1, 1};
        QTest::newRow("no match") << "abc"
                                  << "x" << WholeRange << Range{};
    }
    // Puts the same question three times, switching between the range and the yes/no call, so that
    // state left by one search would show as a different answer in the next. An empty match counts
    // as a match: only a location of NotFound means false.
    void repeatedSearchesAgree() {
        QFETCH(QString, subject);
        QFETCH(QString, pattern);
        QFETCH(Range, range);
        QFETCH(Range, expected);
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(rangeOfRegex(subject, pattern, 0, range), expected);
            QCOMPARE(isMatchedByRegex(subject, pattern, 0, range), expected.location != NotFound);
        }
    }

    // The subject is "abc", three units long. Several rows are chosen so that a careless bounds
    // check would itself overflow and let the range through.
    void rangesOutOfBoundsAreRefused_data() {
        constexpr qsizetype max = std::numeric_limits<qsizetype>::max();
        constexpr qsizetype min = std::numeric_limits<qsizetype>::min();
        QTest::addColumn<Range>("range");
        QTest::newRow("end past the subject") << Range{0, 4};
        QTest::newRow("start past the subject") << Range{4, ToEnd};
        QTest::newRow("negative start") << Range{-1, 2};
        QTest::newRow("negative length") << Range{1, -1};
        // Working out the length as size minus start would overflow here, since 3 minus the lowest
        // value is above the maximum. The sign of the start has to be checked before any such
        // subtraction.
        QTest::newRow("lowest start to the end") << Range{min, ToEnd};
        // 2 + (max - 1) is max + 1, which does not fit. A check written as start + length > size
        // can therefore go wrong, while comparing the length with size - start cannot once the
        // start is known to be in range.
        QTest::newRow("start plus length overflows") << Range{2, max - 1};
        QTest::newRow("huge start, small length") << Range{max - 1, 2};
        // The sum is INT_MAX + 4, which fits a 64-bit qsizetype but not an int. The row catches a
        // range narrowed to 32 bits before it is checked.
        QTest::newRow("start near INT_MAX, small length") << Range{std::numeric_limits<int>::max() - 1, 5};
        QTest::newRow("huge start to the end") << Range{max - 1, ToEnd};
    }
    // Every entry point refuses the range before it reaches ICU, and calls no block.
    void rangesOutOfBoundsAreRefused() {
        QFETCH(Range, range);
        const QString subject = QStringLiteral("abc");
        // The pattern does occur in the subject, so a range that was clipped instead of refused
        // could yield a match and be noticed.
        const QString pattern = QStringLiteral("b");
        int calls = 0;
        const EnumerationBlock block = [&](qsizetype, const QString*, const Range*, bool*) { ++calls; };
        const ReplacementBlock replacement = [&](qsizetype, const QString*, const Range*, bool*) {
            ++calls;
            return QStringLiteral("x");
        };
        // Each entry makes one call and returns true when the result is that function's way of
        // refusing. The name is printed if the check fails. A new public function that takes a
        // range belongs in this list.
        const QList<std::pair<const char*, std::function<bool(Error*)>>> entryPoints{
            {"range", [&](Error* e) { return rangeOfRegex(subject, pattern, 0, range, 0, e) == Range{}; }},
            {"match", [&](Error* e) { return !isMatchedByRegex(subject, pattern, 0, range, e); }},
            {"replace",
             [&](Error* e) {
                 return stringByReplacingOccurrencesOfRegex(subject, pattern, QStringLiteral("x"), 0, range,
                                                            e)
                     .isNull();
             }},
            {"split",
             [&](Error* e) { return componentsSeparatedByRegex(subject, pattern, 0, range, e).isEmpty(); }},
            {"enumerate matches",
             [&](Error* e) { return !enumerateStringsMatchedByRegex(subject, pattern, block, 0, range, e); }},
            {"enumerate pieces",
             [&](Error* e) {
                 return !enumerateStringsSeparatedByRegex(subject, pattern, block, 0, range, e);
             }},
            {"replace by block",
             [&](Error* e) {
                 return stringByReplacingOccurrencesOfRegex(subject, pattern, replacement, 0, range, e)
                     .isNull();
             }},
            {"replace in place by block",
             [&](Error* e) {
                 QString copy = subject;
                 // The replacement runs first and the comparison second, so copy is examined after
                 // the call: a refused edit must return -1 and leave the text as it was.
                 return replaceOccurrencesOfRegex(copy, pattern, replacement, 0, range, e) == -1 &&
                        copy == subject;
             }},
        };
        for (const auto& [name, refuses] : entryPoints) {
            // A new Error for each entry, so that one left by the previous call cannot pass for
            // this one's. For the range and match calls a refusal returns the same value as no
            // match, and the error is what separates them.
            Error error;
            QVERIFY2(refuses(&error), name);
            QCOMPARE(error.domain(), RegexErrorDomain);
            QCOMPARE(error.localizedDescription(), QStringLiteral("Range or index out of bounds."));
        }
        QCOMPARE(calls, 0);
    }

    void captureArrays() {
        const auto none =
            arrayOfCaptureComponentsMatchedByRegex(QStringLiteral("xyz"), QStringLiteral("a(b)?"));
        QVERIFY(none.isEmpty());
        const auto rows =
            arrayOfCaptureComponentsMatchedByRegex(QStringLiteral("a ab"), QStringLiteral("a(b)?"));
        QCOMPARE(rows.size(), 2);
        // A group that took no part still holds its place as an empty string, so every row has one
        // entry for the whole match plus one per group. QString compares null and empty as equal,
        // so this does not tell which of the two is stored.
        QCOMPARE(rows[0], (QStringList{"a", ""}));
        QCOMPARE(rows[1], (QStringList{"ab", "b"}));
        // Only the first match is used: the whole match comes first, then its groups in order. The
        // second pair, x=y, is left out.
        QCOMPARE(captureComponentsMatchedByRegex(QStringLiteral("k=v; x=y"), QStringLiteral("(\\w)=(\\w)")),
                 (QStringList{"k=v", "k", "v"}));
        // Capture 2 is taken from every match, so the list holds the values v and y and not the
        // whole pairs.
        QCOMPARE(componentsMatchedByRegex(QStringLiteral("k=v; x=y"), QStringLiteral("(\\w)=(\\w)"), 0,
                                          WholeRange, 2),
                 (QStringList{"v", "y"}));
    }

    void replacing_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no match") << "hello"
                                  << "x+"
                                  << "y"
                                  << "hello";
        QTest::newRow("group") << "a1 b2"
                               << "([a-z])(\\d)"
                               << "$2$1"
                               << "1a 2b";
        // The C++ literal is a backslash followed by a dollar, which the template turns into a
        // plain dollar instead of a group reference.
        QTest::newRow("escaped dollar") << "a"
                                        << "a"
                                        << "\\$"
                                        << "$";
        // The first alternative takes the two leading spaces and the second takes the space and
        // newline at the end. Both are replaced by nothing.
        QTest::newRow("trim") << "  text \n"
                              << "^\\s*|\\s*$"
                              << ""
                              << "text";
        QTest::newRow("to empty") << "aaa"
                                  << "a"
                                  << ""
                                  << "";
        // $0 is the whole match. Each letter becomes eight units, so 3 units grow to 24 and the
        // result cannot be assumed to fit in the subject's length.
        QTest::newRow("grows") << "abc"
                               << "."
                               << "[$0$0$0$0$0$0]"
                               << "[aaaaaa][bbbbbb][cccccc]";
    }
    void replacing() {
        QFETCH(QString, subject);
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        Error error;
        QCOMPARE(stringByReplacingOccurrencesOfRegex(subject, pattern, replacement, 0, WholeRange, &error),
                 expected);
        QVERIFY(!error);
        QString mutableSubject = subject;
        const qsizetype count = replaceOccurrencesOfRegex(mutableSubject, pattern, replacement);
        QCOMPARE(mutableSubject, expected);
        // This holds because each row with a match really changes its text. A row that replaced
        // "a" with "a" would have a positive count and an unchanged subject, and would fail here.
        QCOMPARE(count > 0, subject != expected);
    }

    void errors_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::newRow("unbalanced group") << "(a"
                                          << "x";
        // The pattern compiles and matches, but it has one group and the template asks for a
        // second, so the failure comes from the replacement text.
        QTest::newRow("missing group") << "(a)"
                                       << "$2";
        QTest::newRow("stray dollar") << "a"
                                      << "cost $";
        QTest::newRow("dollar letter") << "a"
                                       << "$x";
        QTest::newRow("stray backslash") << "a"
                                         << "end\\";
    }
    void errors() {
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        Error error;
        // "banana" contains an a, so every row whose pattern compiles does reach its faulty
        // template. Were there no match, the template might never be used.
        const QString result = stringByReplacingOccurrencesOfRegex(QStringLiteral("banana"), pattern,
                                                                   replacement, 0, WholeRange, &error);
        QVERIFY(result.isNull());
        QCOMPARE(error.domain(), RegexErrorDomain);
        QVERIFY(error.code() != 0);
        QString subject = QStringLiteral("banana");
        // The in-place call reports failure as -1, which differs from 0 for nothing replaced, and
        // it must not leave a half-edited subject behind.
        QCOMPARE(replaceOccurrencesOfRegex(subject, pattern, replacement), qsizetype(-1));
        QCOMPARE(subject, QStringLiteral("banana"));
    }

    void compileErrorCarriesPosition() {
        // The same Error is handed to several failing calls in turn, so each has to overwrite what
        // the one before it left.
        Error error;
        QVERIFY(!isMatchedByRegex(QStringLiteral("abc"), QStringLiteral("ab(c"), 0, WholeRange, &error));
        QCOMPARE(error.localizedDescription(),
                 QStringLiteral("There was an error compiling the regular expression."));
        QCOMPARE(error.userInfo().value(RegexKey).toString(), QStringLiteral("ab(c"));
        QVERIFY(error.localizedFailureReason().startsWith(QStringLiteral("The error U_REGEX_")));
        // -1 marks a pattern that does not compile, because 0 is a proper answer for a pattern
        // without groups.
        QCOMPARE(captureCountForRegex(QStringLiteral("ab(c")), -1);
        QVERIFY(!isRegexValid(QStringLiteral("[")));
        QCOMPARE(captureCountForRegex(QStringLiteral("(a)(b)")), 2);
        QVERIFY(!isMatchedByRegex(QStringLiteral("a"), QString(), 0, WholeRange, &error));
        QCOMPARE(error.localizedDescription(), QStringLiteral("The regular expression argument is NULL."));
        QVERIFY(!isMatchedByRegex(QStringLiteral("a"), QStringLiteral("a"), 0, Range{0, 5}, &error));
        QCOMPARE(error.localizedDescription(), QStringLiteral("Range or index out of bounds."));
    }

    // ICU leaves the context without a terminator when it fills all of it; what the error carries
    // is a piece of the pattern, never what lies beyond the buffer.
    void compileErrorContext_data() {
        QTest::addColumn<QString>("pattern");
        // The pattern is 1 + 13 + 2 = 16 UTF-16 units long. The emoji at its end is a surrogate
        // pair, which a cut at the edge of the context could split.
        QTest::newRow("post context full, astral at its end")
            << QString::fromUtf8("+aaaaaaaaaaaaa\U0001F600");
        // At 41 units the pattern is longer than either context can hold, so what the error
        // carries must be an excerpt.
        QTest::newRow("long pattern, error in the middle")
            << QStringLiteral("aaaaaaaaaaaaaaaaaaaa(bbbbbbbbbbbbbbbbbbbb");
        QTest::newRow("short") << QStringLiteral("ab(c");
    }
    void compileErrorContext() {
        QFETCH(QString, pattern);
        Error error;
        QVERIFY(!isRegexValid(pattern, 0, &error));
        const QString pre = error.userInfo().value(PreContextKey).toString();
        const QString post = error.userInfo().value(PostContextKey).toString();
        QVERIFY(pre.size() <= U_PARSE_CONTEXT_LEN);
        QVERIFY(post.size() <= U_PARSE_CONTEXT_LEN);
        // Reading on past a full buffer would add characters that do not stand next to each other
        // in the pattern, and contains() would then fail. An empty context passes.
        QVERIFY2(pattern.contains(pre), qPrintable(pre));
        QVERIFY2(pattern.contains(post), qPrintable(post));
        QVERIFY(error.localizedFailureReason().endsWith(pre + QStringLiteral("<<HERE>>") + post));
    }

    void compileErrorReadsAFullContextByItsLength() {
        // Both contexts full, as ICU leaves them, with text right behind them.
        struct {
            // postContext is the last member of UParseError, so behind follows it directly in
            // memory, just as postContext follows preContext. A reader that looks for a terminator
            // would pick up b's after the a's, and X's after the b's.
            UParseError parseError;
            char16_t behind[4];
        } block;
        block.parseError.line = 1;
        block.parseError.offset = 16;
        std::fill(std::begin(block.parseError.preContext), std::end(block.parseError.preContext), u'a');
        std::fill(std::begin(block.parseError.postContext), std::end(block.parseError.postContext), u'b');
        std::fill(std::begin(block.behind), std::end(block.behind), u'X');
        // The last unit is zero, so a read that runs past the contexts stops within this struct
        // after three X's and shows up as a wrong string.
        block.behind[3] = 0;
        const Error error = compileError(QStringLiteral("a+"), 0, U_REGEX_RULE_SYNTAX, block.parseError);
        QCOMPARE(error.userInfo().value(PreContextKey).toString(), QString(U_PARSE_CONTEXT_LEN, u'a'));
        QCOMPARE(error.userInfo().value(PostContextKey).toString(), QString(U_PARSE_CONTEXT_LEN, u'b'));
    }

    void splitting_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("inner empty") << "a,,b"
                                     << "," << QStringList{"a", "", "b"};
        // Splitting at each comma gives a, b and two empty pieces. Empty pieces at the end are
        // dropped, while one between two separators, as in the row above, is kept.
        QTest::newRow("trailing empties") << "a,b,,"
                                          << "," << QStringList{"a", "b"};
        QTest::newRow("no match") << "ab"
                                  << "," << QStringList{"ab"};
        // Text captured by the separator goes into the list between the pieces around it: a, then
        // the digit 1, then b.
        QTest::newRow("captures kept") << "a1b"
                                       << "(\\d)" << QStringList{"a", "1", "b"};
        QTest::newRow("empty pattern") << "abc"
                                       << "" << QStringList{"a", "b", "c"};
    }
    void splitting() {
        QFETCH(QString, subject);
        QFETCH(QString, pattern);
        QFETCH(QStringList, pieces);
        Error error;
        QCOMPARE(componentsSeparatedByRegex(subject, pattern, 0, WholeRange, &error), pieces);
        QVERIFY2(!error, qPrintable(error.localizedDescription()));
        QStringList seen;
        QVERIFY(enumerateStringsSeparatedByRegex(
            subject, pattern, [&](qsizetype, const QString* s, const Range*, bool*) { seen.append(s[0]); }));
        // Only the first piece is compared, since the block collects s[0] of each call while the
        // expected list also contains captures. mid(0, 1) is valid on an empty list too, where [0]
        // would not be.
        QCOMPARE(seen.mid(0, 1), pieces.mid(0, 1));
    }

    void dictionaries() {
        // Maps each dictionary key to the capture whose text it receives. For "a=1" capture 1
        // gives key the text "a" and capture 2 gives value the text "1".
        const KeysAndCaptures keys{{"key", 1}, {"value", 2}};
        const auto first =
            dictionaryByMatchingRegex(QStringLiteral("a=1 b=2"), QStringLiteral("(\\w)=(\\d)"), keys);
        QCOMPARE(first.value("key"), QStringLiteral("a"));
        QCOMPARE(first.value("value"), QStringLiteral("1"));
        const auto all = arrayOfDictionariesByMatchingRegex(QStringLiteral("a=1 b=2"),
                                                            QStringLiteral("(\\w)=(\\d)"), keys);
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[1].value("key"), QStringLiteral("b"));
        Error error;
        // The pattern has two groups, so index 3 does not exist. The result is an empty dictionary
        // together with an error, not one that lacks the key.
        QVERIFY(dictionaryByMatchingRegex(QStringLiteral("a=1"), QStringLiteral("(\\w)=(\\d)"), {{"k", 3}}, 0,
                                          WholeRange, &error)
                    .isEmpty());
        QVERIFY(error.localizedDescription().contains(QStringLiteral("is not valid")));
    }

    void blocks() {
        QStringList matches;
        // Setting stop on the second match ends the walk before "333" is reached. A walk ended by
        // the block still returns true, since stopping is not a failure.
        QVERIFY(enumerateStringsMatchedByRegex(QStringLiteral("a1b22c333"), QStringLiteral("\\d+"),
                                               [&](qsizetype n, const QString* s, const Range*, bool* stop) {
                                                   // The count includes the whole match, so a pattern
                                                   // without groups gives 1 and s[0] is the matched
                                                   // text. A failing QCOMPARE returns from the block
                                                   // only, but the failure is still recorded against
                                                   // the test.
                                                   QCOMPARE(n, qsizetype(1));
                                                   matches.append(s[0]);
                                                   *stop = matches.size() == 2;
                                               }));
        QCOMPARE(matches, (QStringList{"1", "22"}));
        // The block's text goes into the result and is not searched again: "1" becomes "11" once,
        // giving a11b22.
        const QString doubled = stringByReplacingOccurrencesOfRegex(
            QStringLiteral("a1b2"), QStringLiteral("\\d"),
            ReplacementBlock([](qsizetype, const QString* s, const Range*, bool*) { return s[0] + s[0]; }));
        QCOMPARE(doubled, QStringLiteral("a11b22"));
        // Over part of the subject, the text outside that part is kept.
        const ReplacementBlock shout = [](qsizetype, const QString*, const Range*, bool*) {
            return QStringLiteral("Y");
        };
        // Range {2, 3} covers indexes 2 to 4, the middle "x-x". Its two x's are replaced, and
        // those at 0 and 6 are kept.
        QCOMPARE(stringByReplacingOccurrencesOfRegex(QStringLiteral("x-x-x-x"), QStringLiteral("x"), shout, 0,
                                                     Range{2, 3}),
                 QStringLiteral("x-Y-Y-x"));
        QString edited = QStringLiteral("x-x-x-x");
        QCOMPARE(replaceOccurrencesOfRegex(edited, QStringLiteral("x"), shout, 0, Range{2, 3}), qsizetype(2));
        QCOMPARE(edited, QStringLiteral("x-Y-Y-x"));
        Error error;
        // These two options may not be given together. The pattern would match, so false here
        // comes from the options check.
        QVERIFY(!enumerateStringsMatchedByRegex(
            QStringLiteral("a"), QStringLiteral("a"), [](qsizetype, const QString*, const Range*, bool*) {},
            0, WholeRange, &error, CapturedStringsNotRequired | FastCapturedStringsXXX));
        QCOMPARE(error.localizedDescription(),
                 QStringLiteral("The RKLRegexEnumerationOptions argument is not valid."));
    }

    void cacheKeepsFourWaysPerSet() {
        clearStringCache();
        // Five patterns in one set: the least recently used is evicted.
        QStringList same;
        // Which set a pattern falls in depends on its hash, so the names p0, p1 and so on are
        // tried until five land in set 0. Fixed names would stop sharing a set if the hash
        // changed.
        for (int i = 0; same.size() < 5; ++i) {
            const QString p = QStringLiteral("p%1").arg(i);
            if (RegexCache::setIndex(qHash(p), 0) == 0)
                same.append(p);
        }
        // Fills all four ways of the set, leaving same[0] as the oldest. Using same[0] once more
        // makes same[1] the oldest, so the fifth pattern pushes that one out.
        for (int i = 0; i < 4; ++i)
            QVERIFY(isRegexValid(same[i]));
        QVERIFY(isRegexValid(same[0])); // same[1] is now the least recently used
        QVERIFY(isRegexValid(same[4]));
        RegexCache& cache = RegexCache::shared();
        QVERIFY(cache.contains(same[0], 0));
        QVERIFY(!cache.contains(same[1], 0));
        QVERIFY(cache.contains(same[4], 0));
        // Options are part of the key.
        clearStringCache();
        QVERIFY(isMatchedByRegex(QStringLiteral("ABC"), QStringLiteral("abc"), CaseInsensitive));
        // If options were not part of the key, this call would reuse the case-insensitive pattern
        // compiled just before and wrongly match. The count of 2 is exact only because the cache
        // was cleared first.
        QVERIFY(!isMatchedByRegex(QStringLiteral("ABC"), QStringLiteral("abc")));
        QCOMPARE(cache.compiledCount(), 2);
    }

    // Checks the order of use packed into one 16-bit value, without any patterns. A new set gives
    // up way 3 first. Touching each victim makes it the newest, so the next ones are 2, 1 and 0.
    void lruOrder() {
        uint16_t lru = RegexCache::InitialLRU;
        QList<int> order;
        for (int i = 0; i < 4; ++i) {
            const int way = RegexCache::victim(lru);
            order.append(way);
            RegexCache::touch(lru, way);
        }
        QCOMPARE(order, (QList<int>{3, 2, 1, 0}));
        // Way 3 was touched longest ago and would be next to go. Using it again makes way 2 the
        // oldest.
        RegexCache::touch(lru, 3);
        QCOMPARE(RegexCache::victim(lru), 2);
    }

    void subjectChangesAreSeen() {
        QString subject = QStringLiteral("aaa");
        QCOMPARE(rangeOfRegex(subject, QStringLiteral("b")), (Range{}));
        // The text changes within the same QString and keeps its length of 3, so a remembered
        // result that was matched to its subject by object or length alone would still say no
        // match.
        subject[1] = u'b';
        QCOMPARE(rangeOfRegex(subject, QStringLiteral("b")), (Range{1, 1}));
        // "aba" becomes "cbc" with two replacements, and the next search has to see the edited
        // text and find c at 0.
        QCOMPARE(replaceOccurrencesOfRegex(subject, QStringLiteral("a"), QStringLiteral("c")), qsizetype(2));
        QCOMPARE(rangeOfRegex(subject, QStringLiteral("c")), (Range{0, 1}));
    }

    void threadsShareTheCache() {
        QList<QThread*> threads;
        QAtomicInt failures;
        for (int t = 0; t < 4; ++t) {
            // All four threads use the same pattern on different subjects, so they meet at one
            // cache entry. Each subject repeats its item 50 times and must give 50 captures.
            // Threads only add to an atomic counter, and the check is made after they finish. t is
            // captured by value because the loop goes on changing it.
            threads.append(QThread::create([&failures, t] {
                const QString subject = QStringLiteral("item-%1 ").arg(t).repeated(50);
                for (int i = 0; i < 200; ++i)
                    if (componentsMatchedByRegex(subject, QStringLiteral("item-(\\d)"), 0, WholeRange, 1)
                            .size() != 50)
                        failures.ref();
            }));
            threads.last()->start();
        }
        for (QThread* t : threads) {
            // The wait has to come before the delete, since destroying a QThread that is still
            // running aborts the program. It also keeps failures alive for as long as a thread may
            // write to it.
            t->wait();
            delete t;
        }
        QCOMPARE(failures.loadRelaxed(), 0);
    }
};

// This main creates no application object, so a test that needs an event loop would need a
// different macro. The .moc include below it is required because a class with Q_OBJECT is defined
// in a .cpp file.
QTEST_APPLESS_MAIN(TestRegex)
#include "tst_regex.moc"
