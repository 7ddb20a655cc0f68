/*
 * Supplies rows as plain data, and predicates with the row ids they must select. fixture()
 * describes objects by entity and id and links them by ref() markers, which whoever loads the rows
 * has to turn into objects or foreign keys; cases() uses the same markers in its arguments. The
 * expected ids in cases() follow from the values in fixture(), so the two must change together,
 * and transientKeys() must agree with the cases whose `stored` is false.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

// One table of predicate cases over a small fixture, run in memory and in SQL; each must select
// exactly `expected`. The object store runs the same rows against its own tables.
//
// Fixture entities: "account" (service, title, pos; transient isTagAccount and preferences), "feed"
// (title, to-one account), "folder" (title, folder_id, pos, to-one account, many-to-many bookmarks),
// "bookmark" (title, url, tags, bookmark_id, is_archived, is_favorited, progress, date_added,
// to-one account and feed, many-to-many folders; transient isSelected).
namespace predicatecases {

// An object reference inside fixture values and case arguments: {"@ref": "<entity>/<id>"}.
inline QVariant ref(const QString& entity, qint64 id) {
    // An id counts only together with its entity: account/1, feed/1 and folder/1 are three
    // different objects. ref("feed", 2) yields a map with the one key @ref and the text feed/2;
    // nothing here checks that such a row exists.
    return QVariantMap{{QStringLiteral("@ref"), QStringLiteral("%1/%2").arg(entity).arg(id)}};
}

// The pair of entity and id identifies a row, as id alone repeats between entities. A null
// QVariant under a key stands for nil, which is not the same as an absent key: bookmark 4 has a
// title key without a value.
struct Row {
    QString entity;
    qint64 id;
    QVariantMap values; // attributes, to-one refs, to-many lists of refs, transient keys
};

// Keys a store does not keep; a case reading one of them cannot be translated to SQL.
inline QStringList transientKeys() {
    // FixtureSchema has no columns for these, so its columnForKeyPath() returns false for them;
    // preferences.showOnDock fails at its first key, which is no to-one. A new fixture key that is
    // not stored belongs here too.
    return {QStringLiteral("isSelected"), QStringLiteral("isTagAccount"), QStringLiteral("preferences")};
}

// The trailing Z in the texts makes the result UTC, so the expected ids do not depend on the
// machine's time zone. Text that cannot be parsed gives an invalid QDateTime and no error.
inline QDateTime utc(const char* iso) {
    return QDateTime::fromString(QLatin1String(iso), Qt::ISODateWithMs);
}

inline QList<Row> fixture() {
    const auto folders = [](std::initializer_list<qint64> ids) {
        QVariantList list;
        for (qint64 id : ids)
            list.append(ref(QStringLiteral("folder"), id));
        return list;
    };
    // Only bookmark 4 uses this, for title, tags, progress and date at once, so it is the row that
    // shows how the operators treat nil.
    const QVariant none;
    const QString b = QStringLiteral("bookmark");
    // Parameters typed QVariant can be nil, the QString and bool ones cannot. A feed of 0 means no
    // feed and becomes nil, which works because row ids start at 1; account has no such value.
    const auto bookmark = [&](qint64 id, QVariant title, QString url, QVariant tags, QString bookmarkId,
                              bool archived, bool favorited, QVariant progress, QVariant date, qint64 account,
                              qint64 feed, QVariantList inFolders, bool selected) {
        return Row{b,
                   id,
                   {{QStringLiteral("title"), title},
                    {QStringLiteral("url"), url},
                    {QStringLiteral("tags"), tags},
                    {QStringLiteral("bookmark_id"), bookmarkId},
                    {QStringLiteral("is_archived"), archived},
                    {QStringLiteral("is_favorited"), favorited},
                    {QStringLiteral("progress"), progress},
                    {QStringLiteral("date_added"), date},
                    {QStringLiteral("account"), ref(QStringLiteral("account"), account)},
                    {QStringLiteral("feed"), feed ? ref(QStringLiteral("feed"), feed) : QVariant()},
                    {QStringLiteral("folders"), inFolders},
                    {QStringLiteral("isSelected"), selected}}};
    };
    // tags and preferences fill the transient keys. preferences is a nested map, so
    // preferences.showOnDock reads through it: true on account 1, false on 2 and absent on 3 and
    // 4, which is why that case expects only 1.
    const auto account = [](qint64 id, QString service, QString title, qint64 pos, bool tags,
                            QVariantMap preferences) {
        return Row{QStringLiteral("account"),
                   id,
                   {{QStringLiteral("service"), service},
                    {QStringLiteral("title"), title},
                    {QStringLiteral("pos"), pos},
                    {QStringLiteral("isTagAccount"), tags},
                    {QStringLiteral("preferences"), preferences}}};
    };
    const auto feed = [](qint64 id, QString title, qint64 account) {
        return Row{QStringLiteral("feed"),
                   id,
                   {{QStringLiteral("title"), title},
                    {QStringLiteral("account"), ref(QStringLiteral("account"), account)}}};
    };
    // folderId is a text attribute, unrelated to the row id that bookmarks refer to. Membership is
    // given on the bookmarks' side, so a folder row holds no bookmarks key.
    const auto folder = [](qint64 id, QString title, QString folderId, qint64 pos, qint64 account) {
        return Row{QStringLiteral("folder"),
                   id,
                   {{QStringLiteral("title"), title},
                    {QStringLiteral("folder_id"), folderId},
                    {QStringLiteral("pos"), pos},
                    {QStringLiteral("account"), ref(QStringLiteral("account"), account)}}};
    };
    // Rows come after the rows they refer to: accounts, feeds and folders, then bookmarks. Folders
    // 2 and 3 share the title Inbox, so the subquery cases need folder_id to tell them apart.
    // Bookmarks 1 and 5 have account 1 and feed 1, equal ids of different entities, yet `account
    // == feed` must select nothing. A new bookmark would also join the cases that expect all rows,
    // such as "true".
    return {
        // Positions beyond 2^53, where neighbouring integers share one double; a title outside the
        // BMP (two UTF-16 units, one code point), a title led by U+FEFF (a character here, no
        // byte-order mark) and a service holding a NUL.
        account(1, QStringLiteral("localrss"), QStringLiteral("Local"), 9007199254740993, false,
                {{QStringLiteral("showOnDock"), true}}),
        account(2, QStringLiteral("pinboard"), QStringLiteral("Pins"), 2, true,
                {{QStringLiteral("showOnDock"), false}}),
        account(3, QStringLiteral("feedly"), QChar(0xFEFF) + QStringLiteral("Feedly"), 9007199254740992, false, {}),
        account(4, QString::fromUtf16(u"read\0later", 10), QString::fromUtf8("😀"), 0, false, {}),
        feed(1, QStringLiteral("Tech News"), 1),
        feed(2, QString::fromUtf8("Café Culture"), 3),
        folder(1, QStringLiteral("Unread"), QStringLiteral("unread"), 0, 2),
        folder(2, QStringLiteral("Inbox"), QStringLiteral("smart-folder"), 1, 2),
        folder(3, QStringLiteral("Inbox"), QStringLiteral("inbox"), 2, 2),
        folder(4, QStringLiteral("Archive"), QStringLiteral("archive"), 3, 2),
        bookmark(1, QStringLiteral("Hello World"), QStringLiteral("https://example.com/a"),
                 QStringLiteral("news,tech"), QStringLiteral("a1"), false, true, 0.5,
                 utc("2024-01-10T12:00:00Z"), 1, 1, folders({1}), false),
        bookmark(2, QString::fromUtf8("Crème brûlée recipe"), QStringLiteral("https://food.example/creme"),
                 QStringLiteral("food"), QStringLiteral("b2"), true, false, 1.0, utc("2024-02-01T08:30:00Z"),
                 3, 2, folders({3}), true),
        bookmark(3, QStringLiteral("100% pure_fun"), QStringLiteral("https://example.com/100%"),
                 QStringLiteral(""), QStringLiteral("c3"), false, false, 0.0, utc("2023-12-31T23:59:59.500Z"),
                 2, 0, folders({1, 2}), false),
        bookmark(4, none, QStringLiteral("https://EXAMPLE.com/x"), none, QStringLiteral("d4"), true, true,
                 none, none, 2, 0, {}, false),
        bookmark(5, QString::fromUtf8("STRASSE straße"), QStringLiteral("https://de.example/strasse"),
                 QStringLiteral("de,travel,tech"), QStringLiteral("e5"), false, false, 0.25,
                 utc("2024-03-15T00:00:00Z"), 1, 1, folders({2, 4}), false),
        bookmark(6, QString::fromUtf8("Über Alles"), QStringLiteral("https://de.example/uber"),
                 QStringLiteral("tech"), QStringLiteral("f6"), false, false, 0.75,
                 utc("2024-02-29T12:00:00Z"), 3, 2, folders({3, 4}), false),
    };
}

// An aggregate whose initialisers in cases() go by position, so a new field has to go last, with a
// default, to leave them unchanged.
struct Case {
    const char* name;
    QString entity;
    QString format;
    // One entry per placeholder, in order: a key for %K, a value for %@. A list for IN or BETWEEN
    // is a single entry holding a QVariantList, so "account and ids" has two entries, the second a
    // list of three.
    QVariantList arguments;
    // Row ids of `entity`, in ascending order. Empty means that no row may match, not that the
    // predicate is refused.
    QList<qint64> expected;
    bool stored = true; // false: reads a transient key, so SQL translation must refuse it
};

// In SQL a comparison with NULL stays NULL under NOT, whereas these cases want a plain false that
// NOT turns into true. Bookmark 4, whose progress is nil, fails `progress > 0.4` and so passes its
// negation, giving {3, 4, 5}. An empty to-many satisfies ALL and NONE but not ANY, so bookmark 4,
// which has no folders, is expected in the first two.
inline QList<Case> cases() {
    const QString b = QStringLiteral("bookmark"), a = QStringLiteral("account");
    // Reads up to the first NUL, so texts that contain one are built with QString::fromUtf16 and
    // an explicit length instead.
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    // Keys and values alternate to fill the %K and %@ pairs of tagFormat. They find the tag tech
    // in comma-joined text as the first, last, middle or only one: "news,tech" and
    // "de,travel,tech" end with ",tech", and "tech" alone matches by equality, which gives
    // bookmarks 1, 5 and 6.
    const QVariantList tagArgs = {s("tags"), s("tech,"),  s("tags"), s(",tech"),
                                  s("tags"), s(",tech,"), s("tags"), s("tech")};
    QVariantList longNumbers, longTitles = {QVariant(), s("Hello World")};
    // Fillers that match no row; they bring each list to twenty entries. In longTitles the null
    // entry has to match the nil title of bookmark 4.
    for (int i = 0; i < 18; ++i) {
        longNumbers.append(100 + i);
        longTitles.append(QStringLiteral("title %1").arg(i));
    }
    // The integer has to match the progress 1.0 of bookmark 2, so a lookup that told integers and
    // doubles apart by type would miss it.
    longNumbers.append(1); // equals the double 1.0
    longNumbers.append(0.25);
    // 2^53 is 9007199254740992, the pos of account 3; account 1 holds one more, which rounds to
    // the same double. Comparing as doubles would therefore find account 1 as well, while an exact
    // comparison gives 2 and 3. The two-entry case "short IN above 2^53" expects the same ids, so
    // the length of a list must not change the answer.
    QVariantList longPositions = {9007199254740992.0, 2};
    for (int i = 0; i < 18; ++i)
        longPositions.append(100 + i);
    // The length counts the NUL: 4 + 1 + 5 = 10 units. Without it the text would end after "read"
    // and no longer equal the service of account 4.
    const QString nulService = QString::fromUtf16(u"read\0later", 10);
    // Shared by two cases, the second wrapped in NOT: {1, 5, 6} and {2, 3, 4} together cover all
    // six bookmarks, with the nil tags of bookmark 4 on the negated side.
    const QString tagFormat =
        s("%K BEGINSWITH[cd] %@ OR %K ENDSWITH[cd] %@ OR %K CONTAINS[cd] %@ OR %K ==[cd] %@");
    // CAST(725760000, "NSDate") counts seconds from 2001-01-01 UTC; those 8400 days lead to
    // 2024-01-01, and only bookmark 3 lies before it, by half a second. "relative date" looks back
    // 1000000000 seconds, about 31.7 years, so it holds only while bookmark 3's date is within
    // that span. Under [c], ß folds to ss, so "strasse strasse" equals "STRASSE straße";
    // lower-casing alone would not do.
    return {
        {"equal string", b, s("title == %@"), {s("Hello World")}, {1}},
        {"equal case-insensitive", b, s("title ==[c] %@"), {s("hello world")}, {1}},
        {"not equal keeps nil", b, s("title != %@"), {s("Hello World")}, {2, 3, 4, 5, 6}},
        {"nil", b, s("title == nil"), {}, {4}},
        {"not nil", b, s("title != nil"), {}, {1, 2, 3, 5, 6}},
        {"boolean NO", b, s("is_archived == NO"), {}, {1, 3, 5, 6}},
        {"booleans and", b, s("is_archived == YES AND is_favorited == NO"), {}, {2}},
        {"boolean as number", b, s("is_favorited == 1"), {}, {1, 4}},
        {"boolean not YES", b, s("is_archived != YES"), {}, {1, 3, 5, 6}},
        {"number greater", b, s("progress > 0.4"), {}, {1, 2, 6}},
        {"number at most", b, s("progress <= 0.25"), {}, {3, 5}},
        {"NOT over nil", b, s("NOT (progress > 0.4)"), {}, {3, 4, 5}},
        {"string against number", b, s("progress == %@"), {s("0.5")}, {}},
        {"number against string", b, s("title == 5"), {}, {}},
        {"string ordering", b, s("title < %@"), {s("H")}, {2, 3}},
        {"contains percent", b, s("title CONTAINS %@"), {s("%")}, {3}},
        {"contains underscore", b, s("title CONTAINS %@"), {s("_")}, {3}},
        {"ends with percent", b, s("url ENDSWITH %@"), {s("100%")}, {3}},
        {"begins with [c]", b, s("title BEGINSWITH[c] %@"), {s("crème")}, {2}},
        {"begins with [cd]", b, s("title BEGINSWITH[cd] %@"), {s("CREME")}, {2}},
        {"begins with is case-sensitive", b, s("title BEGINSWITH %@"), {s("hello")}, {}},
        {"contains [cd]", b, s("title CONTAINS[cd] %@"), {s("brulee")}, {2}},
        {"contains [c] keeps accents", b, s("title CONTAINS[c] %@"), {s("brulee")}, {}},
        {"contains [d] keeps case", b, s("title CONTAINS[d] %@"), {s("Brulee")}, {}},
        {"case folding of sharp s", b, s("title ==[c] %@"), {s("strasse strasse")}, {5}},
        {"equal [cd]", b, s("title ==[cd] %@"), {s("uber alles")}, {6}},
        {"like", b, s("title LIKE %@"), {s("Hello*")}, {1}},
        {"like [c] with ?", b, s("title LIKE[c] %@"), {s("h?llo w*")}, {1}},
        {"like escapes", b, s("title LIKE %@"), {s("100\\% pure?fun")}, {3}},
        {"like bracket is literal", b, s("title LIKE %@"), {s("*[*")}, {}},
        {"like percent literal", b, s("url LIKE %@"), {s("*100%")}, {3}},
        {"matches", b, s("title MATCHES %@"), {s("H.*d")}, {1}},
        {"matches [c]", b, s("title MATCHES[c] %@"), {s(".*strasse.*")}, {5}},
        {"long number list", b, s("progress IN %@"), {QVariant(longNumbers)}, {2, 5}},
        {"long list with nil", b, s("title IN %@"), {QVariant(longTitles)}, {1, 4}},
        {"in list", b, s("bookmark_id IN %@"), {QVariantList{s("a1"), s("c3"), s("zz")}}, {1, 3}},
        {"in list [c]", b, s("title IN[c] %@"), {QVariantList{s("hello world"), s("Über alles")}}, {1, 6}},
        {"in string", b, s("%@ IN title"), {s("World")}, {1}},
        {"contains in a string", b, s("tags CONTAINS %@"), {s("tech")}, {1, 5, 6}},
        {"account and ids",
         b,
         s("account == %@ AND bookmark_id IN %@"),
         {ref(a, 2), QVariantList{s("c3"), s("d4"), s("a1")}},
         {3, 4}},
        {"not SELF in",
         b,
         s("!(SELF IN %@) AND is_archived == NO AND account == %@"),
         {QVariantList{ref(b, 1)}, ref(a, 1)},
         {5}},
        {"to-one key path", b, s("account.service == %@"), {s("pinboard")}, {3, 4}},
        {"to-one key path in",
         b,
         s("account.service IN %@"),
         {QVariantList{s("feedly"), s("localrss")}},
         {1, 2, 5, 6}},
        {"two to-one hops", b, s("feed.account.service == %@"), {s("localrss")}, {1, 5}},
        {"to-one [cd]", b, s("feed.title ==[cd] %@"), {s("cafe culture")}, {2, 6}},
        {"object", b, s("feed == %@"), {ref(s("feed"), 2)}, {2, 6}},
        {"nil object", b, s("feed == nil"), {}, {3, 4}},
        {"ANY contains", b, s("ANY folders.folder_id CONTAINS %@"), {s("unread")}, {1, 3}},
        {"NONE", b, s("NONE folders.folder_id == %@"), {s("inbox")}, {1, 3, 4, 5}},
        {"ALL", b, s("ALL folders.folder_id != %@"), {s("archive")}, {1, 2, 3, 4}},
        {"ALL numbers", b, s("ALL folders.pos > 0"), {}, {2, 4, 5, 6}},
        {"ANY over a to-one", b, s("ANY feed.title != %@"), {s("Tech News")}, {2, 6}},
        {"matches on every row", b, s("url MATCHES %@"), {s("https://de\\..*")}, {5, 6}},
        {"invalid pattern", b, s("title MATCHES %@"), {s("([")}, {}},
        {"key against key", b, s("title == tags"), {}, {4}},
        {"key against key differs", b, s("title != tags"), {}, {1, 2, 3, 5, 6}},
        {"key against key ordered", b, s("tags < title"), {}, {3, 6}},
        {"ANY object", b, s("ANY folders == %@"), {ref(s("folder"), 4)}, {5, 6}},
        {"to-many contains object", b, s("folders CONTAINS %@"), {ref(s("folder"), 1)}, {1, 3}},
        // Row ids are counted per table (per hierarchy in the store): an object of another one is
        // never equal, even where its id is.
        {"object of another entity", b, s("account == %@"), {ref(s("folder"), 1)}, {}},
        {"not equal to another entity", b, s("account != %@"), {ref(s("feed"), 2)}, {1, 2, 3, 4, 5, 6}},
        {"in list with another entity",
         b,
         s("account IN %@"),
         {QVariantList{ref(s("folder"), 1), ref(a, 2)}},
         {3, 4}},
        {"SELF in list with another entity", b, s("SELF IN %@"), {QVariantList{ref(a, 1), ref(b, 2)}}, {2}},
        {"ANY object of another entity", b, s("ANY folders == %@"), {ref(a, 3)}, {}},
        {"subquery variable against another entity",
         b,
         s("SUBQUERY(folders, $f, $f == %@).@count > 0"),
         {ref(a, 3)},
         {}},
        {"to-ones of two entities", b, s("account == feed"), {}, {}},
        {"to-ones of two entities differ", b, s("account != feed"), {}, {1, 2, 3, 4, 5, 6}},
        {"ANY [c] begins", b, s("ANY folders.title BEGINSWITH[c] %@"), {s("in")}, {2, 3, 5, 6}},
        {"@count none", b, s("folders.@count == 0"), {}, {4}},
        {"@count several", b, s("folders.@count >= 2"), {}, {3, 5, 6}},
        {"@max", b, s("folders.@max.folder_id == %@"), {s("unread")}, {1, 3}},
        {"@sum", b, s("folders.@sum.pos >= 3"), {}, {5, 6}},
        {"subquery count",
         b,
         s("SUBQUERY(folders, $folder, $folder.title ==[c] %@ AND $folder.folder_id != "
           "\"smart-folder\").@count != 0"),
         {s("inbox")},
         {2, 6}},
        {"subquery count zero",
         b,
         s("SUBQUERY(folders, $folder, $folder.title ==[c] %@ AND $folder.folder_id != "
           "\"smart-folder\").@count == 0"),
         {s("inbox")},
         {1, 3, 4, 5}},
        {"count function", b, s("count(SUBQUERY(folders, $f, $f.pos > 1)) == 1"), {}, {2, 5}},
        {"dock count",
         b,
         s("account.service IN %@ AND is_archived != YES AND (folders.@count == 0 OR (NONE folders.folder_id "
           "== %@))"),
         {QVariantList{s("localrss"), s("pinboard"), s("feedly")}, s("unread")},
         {5, 6}},
        {"date after", b, s("date_added > %@"), {utc("2024-02-01T00:00:00Z")}, {2, 5, 6}},
        {"date constant", b, s("date_added < CAST(725760000, \"NSDate\")"), {}, {3}},
        {"date between",
         b,
         s("date_added BETWEEN %@"),
         {QVariantList{utc("2024-01-01T00:00:00Z"), utc("2024-02-29T12:00:00Z")}},
         {1, 2, 6}},
        {"relative date",
         b,
         s("date_added > CAST(CAST(now(), \"NSNumber\") - 1000000000, \"NSDate\")"),
         {},
         {1, 2, 3, 5, 6}},
        {"future date", b, s("date_added > now()"), {}, {}},
        {"date against number", b, s("date_added > 5"), {}, {}},
        {"tags row", b, tagFormat, tagArgs, {1, 5, 6}},
        {"not tags row", b, s("NOT (") + tagFormat + s(")"), tagArgs, {2, 3, 4}},
        {"search",
         b,
         s("(title contains[cd] %@) OR (url contains[cd] %@) OR (tags contains[cd] %@)"),
         {s("de"), s("de"), s("de")},
         {5, 6}},
        {"search [cd] in upper case", b, s("url contains[cd] %@"), {s("example.com/x")}, {4}},
        {"true", b, s("TRUEPREDICATE"), {}, {1, 2, 3, 4, 5, 6}},
        {"false", b, s("FALSEPREDICATE"), {}, {}},
        {"or and not", b, s("is_favorited == YES || !(is_archived == NO) && progress < 1"), {}, {1, 4}},
        {"transient", b, s("isSelected == YES"), {}, {2}, false},
        {"unread or selected", b, s("is_archived == NO OR isSelected == YES"), {}, {1, 2, 3, 5, 6}, false},
        {"not in service", a, s("!(service IN %@)"), {QVariantList{s("smart-folders")}}, {1, 2, 3, 4}},
        {"in list of texts to escape",
         a,
         s("service IN %@"),
         {QVariantList{s("pin\"board"), s("feed\\ly"), s("\tlocalrss"), s("feedly"), s("\x01")}},
         {3}},
        {"service not equal", a, s("service != %@"), {s("pinboard")}, {1, 3, 4}},
        // One rule on both sides: text is a sequence of code points, NUL included, and numbers
        // compare by exact value.
        {"like ? is one code point", a, s("title LIKE %@"), {s("?")}, {4}},
        {"like ?? is not one emoji", a, s("title LIKE %@"), {s("??")}, {}},
        {"emoji sorts above U+FF21", a, s("title > %@"), {s("\uFF21")}, {4}},
        {"begins with [c] keeps a leading U+FEFF", a, s("title BEGINSWITH[c] %@"), {s("feedly")}, {}},
        {"ends with after a NUL", a, s("service ENDSWITH %@"), {QString::fromUtf16(u"\0later", 6)}, {4}},
        {"begins with up to a NUL", a, s("service BEGINSWITH %@"), {QString::fromUtf16(u"read\0", 5)}, {4}},
        {"contains a NUL", a, s("service CONTAINS %@"), {QString::fromUtf16(u"\0", 1)}, {4}},
        {"equal with a NUL", a, s("service == %@"), {nulService}, {4}},
        {"in list with a NUL", a, s("service IN %@"), {QVariantList{nulService, s("x")}}, {4}},
        {"in list, not up to a NUL",
         a,
         s("service IN %@"),
         {QVariantList{QString::fromUtf16(u"pinboard\0x", 10)}},
         {}},
        {"like ? over a NUL", a, s("service LIKE %@"), {s("read?later")}, {4}},
        {"like pattern with a NUL", a, s("service LIKE %@"), {QString::fromUtf16(u"read\0x*", 7)}, {}},
        {"like pattern ending in a NUL", a, s("service LIKE %@"), {QString::fromUtf16(u"read\0", 5)}, {}},
        {"short IN above 2^53", a, s("pos IN {9007199254740992.0, 2}"), {}, {2, 3}},
        {"hashed IN above 2^53", a, s("pos IN %@"), {QVariant(longPositions)}, {2, 3}},
        {"integer equal above 2^53", a, s("pos == 9007199254740993"), {}, {1}},
        {"double equal above 2^53", a, s("pos == 9007199254740992.0"), {}, {3}},
        {"integer above a double", a, s("pos > 9007199254740992.0"), {}, {1}},
        {"double between integers", a, s("pos BETWEEN {9007199254740992.0, 9007199254740993}"), {}, {1, 3}},
        {"computed key", a, s("isTagAccount == YES"), {}, {2}, false},
        {"preferences", a, s("preferences.showOnDock == YES"), {}, {1}, false},
    };
}

} // namespace predicatecases
