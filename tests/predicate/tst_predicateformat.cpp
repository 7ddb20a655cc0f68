/*
 * Checks that format strings parse into the expected trees, that a predicate prints to text which
 * parses back to an equal one, that archives restore it, and that malformed text fails with an
 * offset. printsBack() makes the trip through text and archive, and checkParses() adds the rules
 * for failures, so that the random tests can accept either outcome. The random tests use fixed
 * seeds, so a failing text comes up again on the next run. Evaluation is tested on plain maps,
 * without a database. nowFollowsTheClock() sets the program's clock and has to put it back.
 */
#include "Clock.h"
#include "FixtureObject.h"
#include "Predicate.h"
#include "PredicateParser.h"
#include "PredicateValue.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>
#include <limits>

// Parsing, printing and archiving: the formats the program writes, malformed input, and the
// stored text form.
class tst_PredicateFormat : public QObject {
    Q_OBJECT

private:
    // The "Z" at the end of the text makes the result UTC. Without it Qt would read the text as
    // local time.
    static QDateTime utc(const char* iso) {
        return QDateTime::fromString(QLatin1String(iso), Qt::ISODateWithMs);
    }
    // Each use takes two arguments, one for each %@. The trailing space lets a caller append "OR "
    // or another clause directly.
    static QString clause() {
        return QStringLiteral("(title CONTAINS[cd] %@ OR content.preview_text CONTAINS[cd] %@) ");
    }
    // The offset a parse error names, or -1.
    static int errorOffset(const Error& error) {
        // The pattern is anchored at the end, so the offset has to be the last thing in the
        // reason: "... at offset 15" gives 15. Without a match the result is -1, which the range
        // checks of the callers reject.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("at offset (\\d+)$")).match(error.localizedFailureReason());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    // A failing QVERIFY2 leaves only this helper, not the test that called it, so callers look at
    // QTest::currentTestFailed() afterwards. Both a parsed predicate and a proper parse error
    // count as success.
    static void checkParses(const QString& text, const QVariantList& args) {
        Error error;
        const PredicatePtr p = Predicate::parse(text, args, &error);
        if (!p) {
            QVERIFY2(error.code() == Predicate::ParseError, qPrintable(text));
            const int offset = errorOffset(error);
            // The offset may equal the size of the text, which is where input that stops too early
            // is reported.
            QVERIFY2(offset >= 0 && offset <= text.size(),
                     qPrintable(text + QStringLiteral(" => ") + error.localizedFailureReason()));
            return;
        }
        QString printed;
        QVERIFY2(printsBack(p, &printed), qPrintable(text + QStringLiteral(" => ") + printed));
    }
    // parse(format(p)) == p, and the same through the archive when p has a text form.
    static bool printsBack(const PredicatePtr& p, QString* printed) {
        *printed = p->format();
        // No arguments are passed, because printing has replaced each placeholder with its value.
        const PredicatePtr again = Predicate::parse(*printed);
        if (!again || !(*again == *p))
            return false;
        Error error;
        const QString archived = p->archive(&error);
        // An empty archive means the predicate has no text form, and that is no failure here.
        // roundTrip() is stricter and demands the "v1:" prefix.
        if (archived.isEmpty())
            return true;
        const PredicatePtr restored = Predicate::fromArchive(archived);
        return restored && *restored == *p;
    }

private slots:
    void roundTrip_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantList>("arguments");
        const QString acct =
            QStringLiteral("account-1"); // stands in for an object; printing objects is not text
        const QVariantList ids = {QStringLiteral("a"), QStringLiteral("b")};
        const QDateTime keep = utc("2024-05-01T10:20:30.250Z");
        // Each row is a format and its arguments, given in the order of the placeholders. Rows
        // without placeholders leave the list out.
        const auto row = [](const char* name, const char* format, QVariantList args = {}) {
            QTest::newRow(name) << QString::fromUtf8(format) << args;
        };
        row("all folders",
            "account == %@ AND ((entity.name IN %@) OR (entity.name == %@ AND feedFolders.@count == 0))",
            {acct,
             QVariantList{QStringLiteral("FeedFolder"), QStringLiteral("Folder"),
                          QStringLiteral("SmartFolder")},
             QStringLiteral("Feed")});
        row("unread tokens",
            "account == %@ AND SUBQUERY(bookmarks, $bookmark, $bookmark.is_archived == NO).@count > 0",
            {acct});
        row("folder id", "folder_id == %@", {QStringLiteral("unread")});
        row("services", "!(service IN %@)", {QVariantList{QStringLiteral("smart-folders")}});
        row("dock", "preferences.showOnDock == YES");
        // QVariant(ids) makes the list a single argument for IN. A bare `ids` would become the
        // argument list itself, two texts for one %@.
        row("token titles", "(title IN %@)", {QVariant(ids)});
        row("unread count", "feed == %@", {acct});
        row("story by id", "bookmark_id == %@", {QStringLiteral("https://example.com/1")});
        row("read later", "ANY folders.folder_id CONTAINS %@", {QStringLiteral("unread")});
        // Used in two ways: bare in "rss news" and "rss starred", where it supplies six separate
        // arguments for the six %@, and wrapped in a QVariant in "dock counter", where one IN %@
        // takes the whole list.
        const QVariantList services = {QStringLiteral("localrss"), QStringLiteral("feedbin"),
                                       QStringLiteral("feedly"),   QStringLiteral("feedwrangler"),
                                       QStringLiteral("fever"),    QStringLiteral("newsblur")};
        const char* six = "(account.service == %@ OR account.service == %@ OR account.service == %@ OR "
                          "account.service == %@ OR account.service == %@ OR account.service == %@)";
        // The joined QByteArray is a temporary that lives until the end of this statement, which
        // is long enough because row() copies the text into a QString.
        row("rss news", (QByteArray(six) + " AND is_archived == 0").constData(), services);
        row("rss starred", (QByteArray(six) + " AND is_favorited == 1").constData(), services);
        row("existing archived", "account == %@ AND bookmark_id IN %@ AND is_archived == YES",
            {acct, QVariant(ids)});
        row("existing unfavorited", "account == %@ AND bookmark_id IN %@ AND is_favorited == NO",
            {acct, QVariant(ids)});
        row("existing", "account == %@ AND bookmark_id IN %@", {acct, QVariant(ids)});
        // %K inserts its argument as a key path, whereas %@ inserts a value, so this reads as
        // bookmark_id == "x".
        row("duplicates", "%K == %@", {QStringLiteral("bookmark_id"), QStringLiteral("x")});
        row("feed stories", "feed == %@ AND bookmark_id IN %@", {acct, QVariant(ids)});
        // A $ name stays in the tree as a variable and has to print as one. substitution() covers
        // what happens when it gets a value.
        row("template", "bookmark_id == $BOOKMARK_ID");
        // The empty list matters here: it must print as a list with no elements and still read
        // back as one, not as nil.
        row("obsolete",
            "date_added < %@ AND is_archived == YES AND is_favorited == NO AND feed == %@ AND !(SELF IN %@)",
            {keep, acct, QVariantList{}});
        row("offline type", "type == $operation_type");
        row("feed in folder", "folder_id == %@ AND (feedFolders CONTAINS %@) AND account == %@",
            {QStringLiteral("f"), acct, acct});
        row("feed at top", "folder_id == %@ AND (feedFolders.@count == 0) AND account == %@",
            {QStringLiteral("f"), acct});
        row("mark read", "account == %@ AND !(SELF IN %@) AND is_archived == NO", {acct, QVariant(ids)});
        row("obsolete of account",
            "date_added < %@ AND is_archived == YES AND is_favorited == NO AND account == %@ AND !(SELF IN "
            "%@)",
            {keep, acct, QVariant(ids)});
        row("account", "account == %@", {acct});
        row("not seen", "!(SELF IN %@) AND is_archived == NO AND account == %@", {QVariant(ids), acct});
        row("stale streams", "!(ext_id IN %@) AND ext_id != nil", {QVariant(ids)});
        row("feeds by id", "account == %@ AND folder_id IN %@", {acct, QVariant(ids)});
        row("obsolete folders", "!(folder_id IN %@)", {QVariant(ids)});
        row("obsolete feeds", "account == %@ AND !(SELF IN %@)", {acct, QVariant(ids)});
        row("unstarred", "account == %@ AND !(SELF IN %@) AND is_favorited == YES", {acct, QVariant(ids)});
        row("stored ids", "bookmark_id IN %@", {QVariant(ids)});
        row("groups", "folder_id IN %@ AND folderTypeIdentifier == %@",
            {QVariant(ids), QStringLiteral("FeedFolder")});
        row("dock counter",
            "account.service IN %@ AND is_archived != YES AND (folders.@count == 0 OR (NONE "
            "folders.folder_id == %@))",
            {QVariant(services), QStringLiteral("sparks")});
        row("service", "service == %@", {QStringLiteral("localrss")});
        row("not service", "service != %@", {QStringLiteral("smart-folders")});
        // Keywords are accepted in lower case too, and the tree must not differ from the one that
        // the printed text gives.
        row("search title", "title contains[cd] %@", {QStringLiteral("é")});
        row("search preview", "content.preview_text contains[cd] %@", {QStringLiteral("x")});
        row("search url", "url contains[cd] %@", {QStringLiteral("x")});
        row("search tags", "tags contains[cd] %@", {QStringLiteral("x")});
        row("search all",
            "(title contains[cd] %@) OR (content.preview_text contains[cd] %@) OR (url contains[cd] %@) OR "
            "(tags "
            "contains[cd] %@)",
            {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a")});
        row("section", "%K == $section", {QStringLiteral("feed.title")});
        row("represented", "representedObject == $section");
        row("tag completion", "SELF.title beginswith[c] %@", {QStringLiteral("ne")});
        row("token completion", "title beginswith[c] %@", {QStringLiteral("ne")});
        row("tokens of service", "account.service == %@", {QStringLiteral("pinboard")});
        row("opml folder", "account == %@ AND title == %@ AND class == %@",
            {acct, QStringLiteral("News"), QStringLiteral("FeedFolder")});
        row("unread only", "is_archived == NO OR isSelected == YES");
        row("folder name is",
            "SUBQUERY(folders, $folder, $folder.title ==[c] \"Inbox\" AND $folder.folder_id != "
            "\"smart-folder\").@count != 0");
        row("folder name is not",
            "SUBQUERY(folders, $folder, $folder.title ==[c] %@ AND $folder.folder_id != "
            "\"smart-folder\").@count == 0",
            {QStringLiteral("Inbox")});
        row("older folder name", "count(SUBQUERY(folders, $folder, $folder.title ==[c] \"Inbox\")) != 0");
        row("in the last", "date_added > CAST(CAST(now(), \"NSNumber\") - 1209600, \"NSDate\")");
        row("not in the last", "date_added < CAST(CAST(now(), \"NSNumber\") - 31536000, \"NSDate\")");
        row("added interval", "date_added > CAST(CAST(now(), \"NSNumber\") + -86400, \"NSDate\")");
        // Spells out the function that the minus sign stands for. trees() checks that both
        // spellings build the same tree.
        row("function syntax",
            "date_added > CAST(FUNCTION(CAST(now(), 'NSNumber'), 'from:subtract:', 604800), 'NSDate')");
        // The selector names, with their colons, serve directly as function names here, and the
        // calls are nested inside each other.
        row("selector syntax", "date_added > castObject:toType:(from:subtract:(castObject:toType:(now(), "
                               "'NSNumber'), 60), 'NSDate')");
        // Four tests find the tag "x" in a comma-separated text: "x,y" begins with "x,", "y,x"
        // ends with ",x", "y,x,z" contains ",x," and a lone "x" is equal. A plain CONTAINS "x"
        // would also accept "xy".
        row("tags", "%K BEGINSWITH[cd] %@ OR %K ENDSWITH[cd] %@ OR %K CONTAINS[cd] %@ OR %K ==[cd] %@",
            {QStringLiteral("tags"), QStringLiteral("x,"), QStringLiteral("tags"), QStringLiteral(",x"),
             QStringLiteral("tags"), QStringLiteral(",x,"), QStringLiteral("tags"), QStringLiteral("x")});
        row("not tags",
            "NOT (%K BEGINSWITH[cd] %@ OR %K ENDSWITH[cd] %@ OR %K CONTAINS[cd] %@ OR %K ==[cd] %@)",
            {QStringLiteral("tags"), QStringLiteral("x,"), QStringLiteral("tags"), QStringLiteral(",x"),
             QStringLiteral("tags"), QStringLiteral(",x,"), QStringLiteral("tags"), QStringLiteral("x")});
        row("contains text", "title CONTAINS[c] %@", {QStringLiteral("x")});
        row("not contains text", "NOT (title CONTAINS[c] %@)", {QStringLiteral("x")});
        row("folder type", "folders.folder_id CONTAINS %@", {QStringLiteral("starred")});
        row("not folder type", "NOT (folders.folder_id CONTAINS %@)", {QStringLiteral("starred")});
        row("boolean row", "is_archived == YES");
        row("migrated", "title CONTAINS[cd] %@ OR html CONTAINS[cd] %@",
            {QStringLiteral("a"), QStringLiteral("b")});
        // clause() occurs twice, so four arguments are needed, two for each word.
        row("stream words", (clause() + QStringLiteral("OR ") + clause()).toUtf8().constData(),
            {QStringLiteral("apple"), QStringLiteral("apple"), QStringLiteral("banana"),
             QStringLiteral("banana")});
        row("stream and not",
            (QStringLiteral("( ") + clause() + QStringLiteral(") AND NOT ") + clause()).toUtf8().constData(),
            {QStringLiteral("a b"), QStringLiteral("a b"), QStringLiteral("c"), QStringLiteral("c")});
        row("accounts feeds at top", "(account == %@) AND (folders.@count == 0)", {acct});
        row("any folder", "ANY folders == %@", {acct});
        row("bookmark template", "account == $account AND bookmark_id == $bookmark_id");
        row("feed by link in folder", "account == %@ AND feed_link == %@ AND (feedFolders CONTAINS %@)",
            {acct, QStringLiteral("https://x"), acct});
        row("feed by link at top", "account == %@ AND feed_link == %@ AND (feedFolders.@count == 0)",
            {acct, QStringLiteral("https://x")});
        row("starred not seen", "account == %@ AND is_favorited == YES AND !(SELF IN %@)",
            {acct, QVariant(ids)});
        row("folder of type", "folder_id == %@ AND folderTypeIdentifier == %@",
            {QStringLiteral("f"), QStringLiteral("Feed")});
        row("placeholder", "placeholder != nil");
        row("view", "view != nil");
        row("account by name", "service == %@ AND username == %@",
            {QStringLiteral("pocket"), QStringLiteral("me")});
        row("unread", "is_archived == NO");
        row("selected", "isSelected == YES");
        row("tag account", "isTagAccount == YES");
        row("unread stories count", "count(SUBQUERY(stories, $story, $story.is_archived == NO)) > 0");
        // Covers the second spellings: "=<" and "=>" for "<=" and ">=", "<>" for "!=" and a single
        // "=" for "==". They have to end up as the same operators after printing.
        row("operators",
            "a < 1 AND b <= 2.5 AND c > -3 AND d >= 4e3 AND e =< 5 AND f => 6 AND g <> 7 AND h = 8");
        row("symbols", "a == 1 && (b == 2 || !(c == 3))");
        row("like matches between",
            "title LIKE[c] 'a*b?' AND title MATCHES '^[a-z]+$' AND pos BETWEEN {1, 5}");
        row("all and any", "ALL folders.pos > 0 AND ANY folders.title ==[d] 'x' AND SOME tags == 'y'");
        row("aggregates", "folders.@max.pos == 3 AND folders.@sum.pos < 10 AND folders.@avg.pos > 1 AND "
                          "folders.@min.pos >= 0");
        // After the C++ escapes are removed, the text literal reads "q\"uote\\", so its value is
        // q"uote followed by one backslash. Printing must escape both characters again.
        row("constants", "a == nil AND b == NULL AND c == TRUE AND d == FALSE AND e == \"q\\\"uote\\\\\" AND "
                         "f == {1, 'x', nil}");
        // The "#" lets a reserved word stand as a key, also after a dot. Without it, IN and AND
        // would be read as operators.
        row("reserved key", "#IN == 1 AND a.#AND == 2");
        row("true", "TRUEPREDICATE");
        row("false", "FALSEPREDICATE");
        row("date argument", "date_added > %@", {keep});
        // The last argument is 2 to the power of 40, which does not fit 32 bits and shows whether
        // %ld keeps the whole integer.
        row("numbers", "a == %d AND b == %f AND c == %ld", {5, 2.5, qint64(1) << 40});
    }

    void roundTrip() {
        QFETCH(QString, format);
        QFETCH(QVariantList, arguments);
        Error error;
        const PredicatePtr p = Predicate::parse(format, arguments, &error);
        QVERIFY2(
            p, qPrintable(error.localizedDescription() + QLatin1Char(' ') + error.localizedFailureReason()));
        const QString printed = p->format();
        // The arguments are left out on purpose: the printed text has to carry all values itself.
        const PredicatePtr again = Predicate::parse(printed, {}, &error);
        QVERIFY2(again, qPrintable(printed + QLatin1Char(' ') + error.localizedFailureReason()));
        QVERIFY2(*again == *p, qPrintable(printed));
        // Stricter than the equality above: printing the predicate that was read back must give
        // the identical text, so repeated saving does not change it.
        QCOMPARE(again->format(), printed);

        const QString archived = p->archive(&error);
        // The prefix names the version of the stored form. The check also rules out an empty
        // result, which stands for failure.
        QVERIFY(archived.startsWith(QLatin1String("v1:")));
        const PredicatePtr restored = Predicate::fromArchive(archived, &error);
        QVERIFY(restored);
        QVERIFY(*restored == *p);
    }

    // The shapes other parts of the program test for.
    void trees() {
        PredicatePtr p =
            Predicate::parse(QStringLiteral("SUBQUERY(folders, $folder, $folder.title ==[c] %@ AND "
                                            "$folder.folder_id != \"smart-folder\").@count != 0"),
                             {QStringLiteral("Inbox")});
        QVERIFY(p);
        // The AND belongs to the subquery, so the predicate as a whole is one comparison. Its left
        // side is the key path "@count", and collection() on that gives the subquery it is applied
        // to.
        QCOMPARE(p->type(), Predicate::Type::Comparison);
        QCOMPARE(p->leftExpression()->type(), Expression::Type::KeyPath);
        QCOMPARE(p->leftExpression()->keyPathValue(), QStringLiteral("@count"));
        const ExpressionPtr subquery = p->leftExpression()->collection();
        QCOMPARE(subquery->type(), Expression::Type::Subquery);
        QCOMPARE(subquery->variableName(), QStringLiteral("folder"));
        QCOMPARE(subquery->collection()->keyPathValue(), QStringLiteral("folders"));
        QCOMPARE(subquery->subpredicate()->type(), Predicate::Type::And);
        const PredicatePtr title = subquery->subpredicate()->subpredicates().at(0);
        QCOMPARE(title->options(), int(Predicate::CaseInsensitive));
        // In "$folder.title" the key path holds "title" alone, and the variable is the operand it
        // reads from.
        QCOMPARE(title->leftExpression()->collection()->type(), Expression::Type::Variable);
        QCOMPARE(title->leftExpression()->keyPathValue(), QStringLiteral("title"));

        p = Predicate::parse(
            QStringLiteral("date_added > CAST(CAST(now(), \"NSNumber\") - 1209600, \"NSDate\")"));
        QVERIFY(p);
        // The right side nests as CAST(from:subtract:(CAST(now()), 1209600)). The next lines walk
        // down from the outer cast to the inner one.
        const ExpressionPtr cast = p->rightExpression();
        QCOMPARE(cast->functionName(), QStringLiteral("castObject:toType:"));
        QCOMPARE(cast->arguments().at(1)->constantValue(), QVariant(QStringLiteral("NSDate")));
        const ExpressionPtr subtract = cast->arguments().at(0);
        QCOMPARE(subtract->functionName(), QStringLiteral("from:subtract:"));
        QCOMPARE(subtract->arguments().at(0)->functionName(), QStringLiteral("castObject:toType:"));
        QCOMPARE(subtract->arguments().at(0)->arguments().at(0)->functionName(), QStringLiteral("now"));
        QCOMPARE(subtract->arguments().at(1)->constantValue().toLongLong(), 1209600);
        // 1209600 seconds are 14 days. No key is read, so an empty QVariant serves as the object.
        // The 5 seconds of tolerance cover the time that passes between the two readings of the
        // clock.
        const QDateTime limit = p->rightExpression()->evaluate(QVariant()).toDateTime();
        QVERIFY(qAbs(limit.secsTo(QDateTime::currentDateTimeUtc().addSecs(-1209600))) < 5);
        // The FUNCTION form builds the same tree.
        QVERIFY(*Predicate::parse(QStringLiteral("date_added > CAST(FUNCTION(CAST(now(), 'NSNumber'), "
                                                 "'from:subtract:', 1209600), 'NSDate')")) == *p);

        p = Predicate::parse(QStringLiteral("NONE folders.folder_id == 'x'"));
        // NONE has no modifier of its own: it becomes a NOT around an ANY comparison.
        QCOMPARE(p->type(), Predicate::Type::Not);
        QCOMPARE(p->subpredicates().at(0)->comparisonPredicateModifier(), Predicate::Modifier::Any);

        p = Predicate::parse(QStringLiteral("a == 1 OR b == 2 AND c == 3"));
        // AND binds more tightly than OR, so this is a == 1 OR (b == 2 AND c == 3), and the second
        // part is the And.
        QCOMPARE(p->type(), Predicate::Type::Or);
        QCOMPARE(p->subpredicates().at(1)->type(), Predicate::Type::And);

        // Constant dates count from 2001-01-01 UTC.
        p = Predicate::parse(QStringLiteral("d == CAST(725760000, \"NSDate\")"));
        // A cast of a constant is worked out while parsing and leaves a constant, not a function.
        // 725760000 seconds are 8400 days, which lead from the start of 2001 to the start of 2024.
        QCOMPARE(p->rightExpression()->type(), Expression::Type::Constant);
        QCOMPARE(p->rightExpression()->constantValue().toDateTime(), utc("2024-01-01T00:00:00Z"));
    }

    // A compound of one part keeps its type through printing and archiving (stored smart folders
    // are compounds at the top).
    void singleCompound() {
        const PredicatePtr inner =
            Predicate::parse(QStringLiteral("ANY folders.folder_id CONTAINS %@"), {QStringLiteral("unread")});
        // If printing dropped the wrapper around a single part, the restored predicate would be
        // the bare comparison inside, with another type.
        for (auto type : {Predicate::Type::And, Predicate::Type::Or}) {
            const PredicatePtr p = Predicate::compound(type, {inner});
            const PredicatePtr restored = Predicate::fromArchive(p->archive());
            QVERIFY(restored);
            QCOMPARE(restored->type(), type);
            QVERIFY(*restored == *p);
        }
        // With no parts, an Or has nothing that could be true and gives false, while an And has
        // nothing that could fail and gives true. The empty compound still needs a printed form
        // that reads back as equal.
        const PredicatePtr empty = Predicate::compound(Predicate::Type::Or, {});
        QVERIFY(*Predicate::parse(empty->format()) == *empty);
        QVERIFY(!empty->evaluate(QVariant()));
        QVERIFY(Predicate::compound(Predicate::Type::And, {})->evaluate(QVariant()));
    }

    void malformed_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<int>("offset"); // where the error is reported; -1: not checked
        // The format doubles as the name of the row. The deeply nested inputs further down get
        // names of their own, as they would be 100,000 characters or longer.
        const auto row = [](const char* format, QVariantList args = {}, int offset = -1) {
            QTest::newRow(format) << QString::fromUtf8(format) << args << offset;
        };
        // Malformed numbers, first and later in the text.
        row("1e400 > a", {}, 0);
        row("9e999", {}, 0);
        row("0x == a", {}, 0);
        row("0x", {}, 0);
        row("a == 0xZZ", {}, 5);
        row("a > 1e400", {}, 4);
        row("a == 1 AND b == 9e999", {}, 16);
        // The value needs more than 64 bits and is refused, not cut down.
        row("a == 0x1FFFFFFFFFFFFFFFF", {}, 5);
        // Too small for any double, even a subnormal one. It is an error and does not quietly
        // become zero.
        row("a == 1.5e-400", {}, 5);
        // The minus sign is at offset 5 but the error names 6, where the digits start.
        row("a == -1e309", {}, 6);
        // Errors name where they happened.
        row("a == 1 AND b ==", {}, 15);
        row("a == 1 AND (b == 2", {}, 18);
        // The first "=" at offset 13 is a valid operator, so the error is at the second one, where
        // a value should begin.
        row("a == 1 AND b = = 2", {}, 15);
        // An unterminated text is reported at its opening quote, offset 16, whereas the broken
        // escape three rows below is reported at its backslash, offset 17.
        row("a == 1 AND b == 'x", {}, 16);
        row("a == 1 AND b == ~", {}, 16);
        row("a == 1 AND b == %q", {1}, 16);
        row("a == 1 AND b == '\\u12'", {}, 17);
        row("a == 1 AND #", {}, 11);
        // The "#" at 11 is fine by itself, so the error is at the quote after it, which is never
        // closed.
        row("a == 1 AND #\"unterminated", {}, 12);
        row("");
        row("   ");
        row("(title == 'a'");
        row("title == 'a')");
        row("((title == 'a') AND (b == 1)");
        row("title ==");
        row("== 'a'");
        row("title == 'a' AND");
        row("OR title == 'a'");
        row("NOT");
        row("title == \"abc");
        row("title == 'abc\\'");
        // A placeholder without an argument is an error, as is a second one when only one argument
        // is given.
        row("title == %@");
        row("title == %@ AND url == %@", {QStringLiteral("one")});
        // %K needs the name of a key, so a number is refused. In the same way %d refuses a text
        // two rows below.
        row("%K == 1", {5});
        row("%K == 1");
        row("title == %d", {QStringLiteral("x")});
        row("title == %q", {1});
        row("title == 'a' 'b'");
        row("title 'a'");
        row("title === 'a'");
        row("title ==[x] 'a'");
        row("title ==[ 'a'");
        // The second part of SUBQUERY must be a variable with its "$", and the third part, the
        // condition, cannot be left out, as the next row shows.
        row("SUBQUERY(folders, folder, title == 'a').@count > 0");
        row("SUBQUERY(folders, $f).@count > 0");
        row("nosuchfunction(1) == 2");
        row("CAST(1) == 2");
        row("now(1) == 2");
        row("FUNCTION(now(), 'unknown:', 1) == 2");
        row("a BETWEEN 1");
        // BETWEEN takes a list of exactly two bounds.
        row("a BETWEEN {1, 2, 3}");
        row("{1, 2 == a");
        row("a.b. == 1");
        row("a == $");
        row("AND == 1");
        row("a == 1 ?");
        row("a.castObject:toType: == 1");
        row("a == 0xZZ");
        row("title == '\\u12'");
        // A parser that calls itself for each level would run out of stack on 100,000 of them, so
        // it has to stop at a fixed depth and report an error. The rows for NOT and for lists
        // reach the same danger by other paths.
        QTest::newRow("deep parentheses")
            << QString(100000, QLatin1Char('(')) + QStringLiteral("a == 1") << QVariantList() << -1;
        QTest::newRow("deep NOT") << QStringLiteral("NOT ").repeated(100000) + QStringLiteral("a == 1")
                                  << QVariantList() << -1;
        QTest::newRow("deep lists") << QStringLiteral("a IN ") + QString(100000, QLatin1Char('{'))
                                    << QVariantList() << -1;
    }

    // Nesting up to the limit still parses, and quickly.
    void nesting() {
        // An opening parenthesis may begin a predicate or just a value. A parser that tried both
        // at each level would double its work 60 times over. In the first format the parentheses
        // enclose a whole comparison, in the second only the operand "a".
        const int depth = 60;
        const QString format =
            QString(depth, QLatin1Char('(')) + QStringLiteral("a + 1 > 2") + QString(depth, QLatin1Char(')'));
        QElapsedTimer timer;
        timer.start();
        const PredicatePtr p = Predicate::parse(format);
        QVERIFY(p);
        // With a = 5 the comparison is 5 + 1 > 2.
        QVERIFY(p->evaluate(QVariantMap{{QStringLiteral("a"), 5}}));
        const PredicatePtr q =
            Predicate::parse(QString(depth, QLatin1Char('(')) + QStringLiteral("a") +
                             QString(depth, QLatin1Char(')')) + QStringLiteral(" + 1 > 2"));
        QVERIFY(q);
        // The limit is wide enough for a slow machine, yet far below what repeated reading of each
        // level would take.
        QVERIFY(timer.elapsed() < 2000);
    }

    void malformed() {
        QFETCH(QString, format);
        QFETCH(QVariantList, arguments);
        QFETCH(int, offset);
        Error error;
        QVERIFY2(!Predicate::parse(format, arguments, &error), qPrintable(format));
        QCOMPARE(error.domain(), Predicate::ErrorDomain);
        QCOMPARE(error.code(), int(Predicate::ParseError));
        QVERIFY(error.localizedDescription().contains(QLatin1String("Unable to parse the format string")));
        QVERIFY(!error.localizedFailureReason().isEmpty());
        const int reported = errorOffset(error);
        QVERIFY2(reported >= 0 && reported <= format.size(), qPrintable(error.localizedFailureReason()));
        // Rows with -1 still had to name an offset inside the text, as checked above. Only its
        // exact position is left open.
        if (offset >= 0)
            QCOMPARE(reported, offset);
        // The archive reader gives the same error.
        if (arguments.isEmpty()) {
            // Only formats without arguments can be tried, because an archive has none. The
            // reasons must be identical, so the archive's offsets count from after the "v1:"
            // prefix.
            Error archived;
            QVERIFY(!Predicate::fromArchive(QStringLiteral("v1:") + format, &archived));
            QCOMPARE(archived.localizedFailureReason(), error.localizedFailureReason());
        }
    }

    // Doubles read back as the same double, integers as the same integer.
    void numbersPrintBack_data() {
        QTest::addColumn<QVariant>("value");
        const auto row = [](const char* name, QVariant v) { QTest::newRow(name) << v; };
        // Printed without a mark of its type, this double would look like 9007199254740992 and
        // read back as an integer.
        row("whole double at 2^53", 9007199254740992.0);
        row("whole double beyond int64 digits", 1234567890123456789.0);
        row("1e22", 1e22);
        row("largest double", std::numeric_limits<double>::max());
        // The smallest positive double tests the lower end of the exponents, where a rounding slip
        // would give zero.
        row("smallest subnormal", std::numeric_limits<double>::denorm_min());
        row("0.1", 0.1);
        row("two", 2.0);
        row("negative zero", -0.0);
        row("negative whole", -2.5e17);
        // 2^53 + 1 has no exact double. An integer that passed through one on the way would come
        // back as 9007199254740992.
        row("integer beyond 2^53", qint64(9007199254740993));
        row("largest integer", std::numeric_limits<qint64>::max());
        // The digits without the sign are 2^63, one more than qint64 can hold, so the sign has to
        // be taken into account when they are read.
        row("smallest integer", std::numeric_limits<qint64>::min());
        row("unsigned beyond int64", QVariant::fromValue(quint64(18446744073709551615ULL)));
        row("boolean", true);
    }

    void numbersPrintBack() {
        QFETCH(QVariant, value);
        const PredicatePtr p = Predicate::parse(QStringLiteral("n == %@"), {value});
        QVERIFY(p);
        QString printed;
        QVERIFY2(printsBack(p, &printed), qPrintable(printed));
        const QVariant back = Predicate::parse(printed)->rightExpression()->constantValue();
        const std::optional<qint64> integer = predicatevalue::integerValue(value);
        // First the kind is compared: an integer must come back as an integer and a double as a
        // double. The value is checked after that, in the way that suits its kind.
        QCOMPARE(predicatevalue::integerValue(back).has_value(), integer.has_value());
        if (integer) {
            QCOMPARE(back.toLongLong(), *integer);
        } else {
            // The bytes are compared because == considers 0.0 and -0.0 equal.
            const double a = value.toDouble(), b = back.toDouble();
            QVERIFY2(std::memcmp(&a, &b, sizeof a) == 0, qPrintable(printed)); // -0.0 keeps its sign
        }
    }

    // What a printed double means: the archive of "n * 1234567890123456789.0 > 0" answers as the
    // predicate does.
    void printedDoubleKeepsMeaning() {
        const PredicatePtr p = Predicate::parse(QStringLiteral("n * 1234567890123456789.0 > 0"));
        const PredicatePtr restored = Predicate::fromArchive(p->archive());
        QVERIFY(restored);
        // 8 times the constant is about 9.9e18, beyond the largest qint64 of about 9.2e18. The
        // answer must be true before archiving and after it.
        const QVariantMap object = {{QStringLiteral("n"), 8}};
        QVERIFY(p->evaluate(object));
        QCOMPARE(restored->evaluate(object), p->evaluate(object));
        // A double and an integer of one value are not the same constant.
        QVERIFY(
            !(*Predicate::parse(QStringLiteral("n == 2")) == *Predicate::parse(QStringLiteral("n == 2.0"))));
        // A number and a boolean are kept apart as well, even though YES and 1 have the same
        // numeric value.
        QVERIFY(
            !(*Predicate::parse(QStringLiteral("n == 1")) == *Predicate::parse(QStringLiteral("n == YES"))));
    }

    // Any key reads back as the same key, from the tree and through %K.
    void keysPrintBack_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("printed"); // of "<key> == 1"
        const auto row = [](const char* key, const char* printed) {
            QTest::newRow(key) << QString::fromUtf8(key) << QString::fromUtf8(printed);
        };
        // A plain name needs no mark. The rows below show when one is needed: "#" alone for names
        // that would read as a number or a keyword, and "#" with quotes for names with characters
        // that an ordinary key cannot have.
        row("title", "title == 1");
        row("a.b", "a.b == 1");
        row("@count", "@count == 1");
        row("0", "#0 == 1");
        row("1e400", "#1e400 == 1");
        row("AND", "#AND == 1");
        row("self", "#self == 1");
        // Unquoted, this would read as "first" minus "name".
        row("first-name", "#\"first-name\" == 1");
        row("folder.first-name", "folder.#\"first-name\" == 1");
        row("a:b", "#\"a:b\" == 1");
        row("x y", "#\"x y\" == 1");
        row("q\"uote", "#\"q\\\"uote\" == 1");
        // A lone "@" is quoted, although "@count" prints as it is.
        row("@", "#\"@\" == 1");
        row("#", "#\"#\" == 1");
        // The key is split at its dots, which leaves an empty part in the middle. Printed as
        // nothing, it would give two dots in a row, so it appears as an empty quoted name.
        row("a..b", "a.#\"\".b == 1");
        // A letter outside ASCII may stand in a plain key, but the emoji in the next row is no
        // letter and needs quotes.
        row("é", "é == 1");
        row("😀", "#\"😀\" == 1");
    }

    void keysPrintBack() {
        QFETCH(QString, key);
        QFETCH(QString, printed);
        // The predicate is built directly and not parsed, so the printer alone decides which marks
        // the key needs.
        const PredicatePtr p = Predicate::comparison(Expression::keyPath(key), Predicate::Operator::EqualTo,
                                                     Expression::constant(1));
        QCOMPARE(p->format(), printed);
        QString text;
        QVERIFY2(printsBack(p, &text), qPrintable(text));
        // The "#" and the quotes belong to the text only. The key read back must be without them.
        QCOMPARE(Predicate::parse(text)->leftExpression()->keyPathValue(), key);
        const PredicatePtr viaArgument = Predicate::parse(QStringLiteral("%K == 1"), {key});
        QVERIFY(viaArgument);
        QVERIFY(*viaArgument == *p);
        // A key read from an operand, too.
        const PredicatePtr ofVariable =
            Predicate::comparison(Expression::keyPath(key, Expression::variable(QStringLiteral("x"))),
                                  Predicate::Operator::EqualTo, Expression::constant(1));
        // Here the key follows "$x.", so the marks have to work after a variable and a dot too.
        QVERIFY2(printsBack(ofVariable, &text), qPrintable(text));
    }

    // Integer arithmetic stays exact while it fits and goes to double where it would overflow.
    void arithmetic_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("a");
        QTest::addColumn<bool>("expected");
        const auto row = [](const char* format, qint64 a, bool expected) {
            QTest::newRow(format) << QString::fromUtf8(format) << a << expected;
        };
        const qint64 min = std::numeric_limits<qint64>::min();
        // 1 plus the largest qint64 is 2^63. With wrapping it would turn into the smallest
        // negative number and the comparison would be false; as a double it stays positive.
        row("a + 9223372036854775807 > 0", 1, true);
        row("a - 9223372036854775807 < 0", -2, true);
        row("a * 4611686018427387904 > 0", 2, true);
        // The smallest qint64 has no positive counterpart in the same type, so even a product with
        // -1 overflows.
        row("a * -1 > 0", min, true);
        row("a - 1 < 0", min, true);
        row("a + 1 == 9007199254740993", 9007199254740992, true);
        // The exact product is 27021597764222979. Computed in doubles, `a` would first be rounded
        // to 9007199254740992 and the result would end in 976.
        row("a * 3 == 27021597764222979", 9007199254740993, true);
        // The sum is exactly the largest qint64, so it still fits and must not go to double.
        row("a + 1 == 9223372036854775807", 9223372036854775806, true);
        row("a + 0.5 > a", 1, true);
        // The smallest qint64 written as a literal has to be read as an integer, although its
        // digits without the sign do not fit.
        row("-9223372036854775808 == a", min, true);
    }

    void arithmetic() {
        QFETCH(QString, format);
        QFETCH(qint64, a);
        QFETCH(bool, expected);
        const PredicatePtr p = Predicate::parse(format);
        QVERIFY(p);
        const QVariantMap object = {{QStringLiteral("a"), a}};
        QCOMPARE(p->evaluate(object), expected);
        // The restored predicate is evaluated as well, so constants that changed their type in the
        // archive would show in the result.
        const PredicatePtr restored = Predicate::fromArchive(p->archive());
        QVERIFY(restored && *restored == *p);
        QCOMPARE(restored->evaluate(object), expected);
    }

    // Relative dates follow the program's clock, so a fixed clock fixes what "the last 7 days" means.
    void nowFollowsTheClock() {
        // One day before this moment is noon on 29 February 2024, which is the limit the predicate
        // computes. A date 3600 seconds back is after it, and one 90000 seconds (25 hours) back is
        // before it.
        const QDateTime fixed(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
        Clock::setNow(fixed);
        const PredicatePtr p =
            Predicate::parse(QStringLiteral("d > CAST(CAST(now(), \"NSNumber\") - 86400, \"NSDate\")"));
        QVERIFY(p);
        QVERIFY(p->evaluate(QVariantMap{{QStringLiteral("d"), fixed.addSecs(-3600)}}));
        QVERIFY(!p->evaluate(QVariantMap{{QStringLiteral("d"), fixed.addSecs(-90000)}}));
        // The clock is static state, so a fixed time left in place would carry over to the tests
        // that run after this one.
        Clock::setNow(QDateTime());
    }

    // Seconds beyond any date (or not a number) give nil, never an undefined conversion.
    void castBeyondAnyDateIsNil_data() {
        QTest::addColumn<QString>("format");
        // As milliseconds, 1e300 seconds lie far outside a 64-bit integer, and converting such a
        // double is undefined in C++. The range has to be tested before the conversion.
        QTest::newRow("huge") << QStringLiteral("CAST(1e300, \"NSDate\") == nil");
        QTest::newRow("huge negative") << QStringLiteral("CAST(-1e300, \"NSDate\") == nil");
        // The first two rows have constant seconds, while this one reads them from the object at
        // evaluation, where the value is infinity.
        QTest::newRow("from key") << QStringLiteral("CAST(s, \"NSDate\") == nil");
    }

    void castBeyondAnyDateIsNil() {
        QFETCH(QString, format);
        const PredicatePtr p = Predicate::parse(format);
        QVERIFY(p);
        QVERIFY(p->evaluate(QVariantMap{{QStringLiteral("s"), std::numeric_limits<double>::infinity()}}));
    }

    // Input that nests one alternative inside the other is parsed once per token: the work grows
    // with the length, and the nesting bound still ends deep input.
    void hostileNesting_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("outcome"); // 0 parses, 1 malformed, 2 nested too deep
        // The parenthesis may open a predicate or a value, and the condition of the subquery
        // starts with another such parenthesis. Trying both readings at each level would double
        // the work: 22 levels would mean over four million attempts.
        const QString subquery = QStringLiteral("(SUBQUERY(a,$x,");
        QTest::newRow("subquery x22") << subquery.repeated(22) << 1;
        QTest::newRow("subquery x26") << subquery.repeated(26) << 1;
        // 60 levels stay within the nesting bound, so the error is the missing end, outcome 1.
        // With 2000 levels the bound is reached first, outcome 2.
        QTest::newRow("subquery x60") << subquery.repeated(60) << 1;
        QTest::newRow("subquery x2000") << subquery.repeated(2000) << 2;
        QTest::newRow("parenthesised sums")
            << QStringLiteral("((a + ").repeated(40) + QStringLiteral("1") << 1;
        // The same opening, 30 levels deep, but each one closed, so the text is valid. This shows
        // that the limit on work is not met by refusing deep input.
        QTest::newRow("closed subqueries") << subquery.repeated(30) + QStringLiteral("$x == 1") +
                                                  QStringLiteral(").@count > 0)").repeated(30)
                                           << 0;
        QTest::newRow("closed sums") << QStringLiteral("((a + ").repeated(40) + QStringLiteral("1") +
                                            QStringLiteral(") + 1)").repeated(40) + QStringLiteral(" > 0")
                                     << 0;
        QTest::newRow("deep parentheses") << QString(100000, QLatin1Char('(')) << 2;
    }

    void hostileNesting() {
        QFETCH(QString, format);
        QFETCH(int, outcome);
        // The parser is used directly, not through Predicate::parse(), because the number of steps
        // is read from it afterwards.
        PredicateParser parser(format, {});
        Error error;
        const PredicatePtr p = parser.parse(&error);
        // The opening text has 15 characters, so 22 copies make 330 and allow 1320 steps. The
        // bound applies to failed input too.
        QVERIFY2(parser.steps() <= 4 * format.size(), qPrintable(QString::number(parser.steps())));
        QCOMPARE(bool(p), outcome == 0);
        if (p) {
            QString printed;
            QVERIFY(printsBack(p, &printed));
            return;
        }
        QCOMPARE(error.code(), int(Predicate::ParseError));
        // The reason must speak of nesting only where depth is the cause. Text that is merely
        // unfinished must not get that message.
        QCOMPARE(error.localizedFailureReason().contains(QLatin1String("nesting deeper")), outcome == 2);
        // A stored smart folder holding it is refused the same way.
        QVERIFY(!Predicate::fromArchive(QStringLiteral("v1:") + format, &error));
        QCOMPARE(error.code(), int(Predicate::ParseError));
    }

    // Mutated formats never crash the parser; whatever parses prints back to itself, also through
    // the archive, and every failure names an offset inside the text.
    void fuzz() {
        const QStringList seeds = {
            QStringLiteral(
                "SUBQUERY(folders, $f, $f.title ==[cd] 'x' AND $f.pos > 1).@count != 0 OR NOT (a IN {1, 2})"),
            QStringLiteral(
                "date_added > CAST(CAST(now(), \"NSNumber\") - 1209600, \"NSDate\") && ANY b.c LIKE 'x*'"),
            QStringLiteral("!(SELF IN %@) AND title BEGINSWITH[c] %@ OR x BETWEEN %@"),
            QStringLiteral("n * 1234567890123456789.0 > 0x1F AND m + 9223372036854775807 < -2.5e-3 OR "
                           "k == 9007199254740993 AND j == 1e22"),
            QStringLiteral("#0 == 1 AND a.#\"first-name\" == #AND AND #1e400 != 9007199254740992.0")};
        const QString alphabet = QStringLiteral("()[]{},.$%@#'\"\\!=<>&|+-*/ aZ09:eExX.");
        // The fixed seed gives the same sequence of texts on each run.
        QRandomGenerator random(20260101);
        // Passed with each text, although only the third seed has placeholders: a list for IN, a
        // text for BEGINSWITH and two bounds for BETWEEN.
        const QVariantList args = {QVariantList{1, 2}, QStringLiteral("v"), QVariantList{1, 5}};
        for (int i = 0; i < 6000; ++i) {
            QString text = seeds.at(random.bounded(int(seeds.size())));
            const int edits = 1 + random.bounded(4);
            for (int e = 0; e < edits; ++e) {
                // The + 1 allows the position after the last character, so text can be appended.
                // It also keeps the bound above zero when earlier edits have emptied the text.
                const int at = random.bounded(int(text.size()) + 1);
                switch (random.bounded(3)) {
                case 0:
                    text.insert(at, alphabet.at(random.bounded(int(alphabet.size()))));
                    break;
                case 1:
                    text.remove(at, 1 + random.bounded(3));
                    break;
                default:
                    text.truncate(at);
                }
            }
            checkParses(text, args);
            // Stops at the first failing text, since a failed check inside checkParses() does not
            // end this loop.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Numbers of every shape, as they come: digits, fractions, exponents, hexadecimal, signs, and
    // lengths beyond 64 bits or any double.
    void fuzzNumbers() {
        QRandomGenerator random(20260214);
        // Gives between zero and `most` digits. Zero is wanted too: it produces incomplete numbers
        // such as "1e" or a lone "." that the parser must refuse properly.
        const auto digits = [&](int most) {
            QString out;
            const int n = random.bounded(most + 1);
            for (int i = 0; i < n; ++i)
                out += QLatin1Char(char('0' + random.bounded(10)));
            return out;
        };
        for (int i = 0; i < 6000; ++i) {
            QString number;
            if (random.bounded(8) == 0) {
                // Up to 16 hexadecimal digits, cut to a random length. A cut to zero leaves the
                // bare "0x".
                number =
                    QStringLiteral("0x") + QString::number(random.generate64(), 16).left(random.bounded(20));
            } else {
                // Half of the numbers have at most 4 digits. The others have up to 25, more than a
                // 64-bit integer can take.
                number = digits(random.bounded(2) ? 4 : 25);
                if (random.bounded(3) == 0)
                    number += QLatin1Char('.') + digits(20);
                if (random.bounded(3) == 0) {
                    number += QLatin1Char(random.bounded(2) ? 'e' : 'E');
                    if (random.bounded(2))
                        number += QLatin1Char(random.bounded(2) ? '-' : '+');
                    // Four digits reach exponents up to 9999, well past the range of a double in
                    // both directions.
                    number += digits(4);
                }
            }
            if (random.bounded(3) == 0)
                number.prepend(QLatin1Char('-'));
            // arg() replaces each "%1" in a shape, so the fourth shape holds the same number
            // twice.
            const QStringList shapes = {QStringLiteral("%1"), QStringLiteral("%1 > a"),
                                        QStringLiteral("a == %1"), QStringLiteral("a * %1 < %1 + b"),
                                        QStringLiteral("a IN {%1, 2}")};
            checkParses(shapes.at(random.bounded(int(shapes.size()))).arg(number), {});
            if (QTest::currentTestFailed())
                return;
        }
        // Whatever value a double holds prints back to it.
        for (int i = 0; i < 6000; ++i) {
            // Random bits reach all sizes of double, including subnormals, where a random decimal
            // number would seldom fall.
            const quint64 bits = random.generate64();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            // Infinities and NaN are passed over. A NaN would not even equal itself, so the
            // comparison after reading back could not work.
            if (!std::isfinite(value))
                continue;
            const PredicatePtr p = Predicate::parse(QStringLiteral("a == %@"), {value});
            QString printed;
            QVERIFY2(printsBack(p, &printed), qPrintable(printed));
            // The random shift gives integers of many lengths. Without it nearly all of them would
            // have close to 19 digits.
            const qint64 integer = qint64(random.generate64()) >> random.bounded(64);
            QVERIFY2(printsBack(Predicate::parse(QStringLiteral("a == %@"), {integer}), &printed),
                     qPrintable(printed));
        }
    }

    void archive() {
        // Stable text: what is written today is read by later versions as is.
        const QString stored = QStringLiteral("v1:date_added > CAST(725760000.25, \"NSDate\") AND (title "
                                              "==[cd] \"a\\\"b\\\\c\\nd\" OR pos IN {1, 2.5, nil})");
        Error error;
        const PredicatePtr p = Predicate::fromArchive(stored, &error);
        QVERIFY2(p, qPrintable(error.localizedFailureReason()));
        // Compares the exact text and not only the tree, because a change in how anything is
        // printed would alter the stored form.
        QCOMPARE(p->archive(), stored);
        // The fraction .25 in the stored seconds must survive as 250 ms.
        QCOMPARE(p->subpredicates().at(0)->rightExpression()->constantValue().toDateTime(),
                 utc("2024-01-01T00:00:00.250Z"));
        QCOMPARE(
            p->subpredicates().at(1)->subpredicates().at(0)->rightExpression()->constantValue().toString(),
            QStringLiteral("a\"b\\c\nd"));

        // Doubles and dates come back exactly.
        const QVariantList values = {0.1, 1e-300, -2.5e17, utc("1999-12-31T23:59:59.999Z"),
                                     QString::fromUtf8("é\t\u0001")};
        // The values are chosen to lose something in careless printing: 0.1 its last digits, the
        // date its 999 ms, and the text its tab and control character, which have to be escaped.
        for (const QVariant& v : values) {
            const PredicatePtr q = Predicate::parse(QStringLiteral("x == %@"), {v});
            const PredicatePtr r = Predicate::fromArchive(q->archive());
            QVERIFY(r);
            QCOMPARE(r->rightExpression()->constantValue(), v);
        }

        // Objects have no text form.
        FixtureObject object(QStringLiteral("account"), 1);
        const PredicatePtr withObject =
            Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(&object)});
        // A predicate with an object parses and can be used. Only archiving it is refused.
        QVERIFY(withObject);
        QVERIFY(withObject->archive(&error).isEmpty());
        QCOMPARE(error.code(), int(Predicate::ArchiveError));

        QVERIFY(!Predicate::fromArchive(QStringLiteral("v9:a == 1"), &error));
        // An unknown version is an error of the archive itself. With a known version and a broken
        // text, as in the next check, the error comes from the parser.
        QCOMPARE(error.code(), int(Predicate::ArchiveError));
        QVERIFY(!Predicate::fromArchive(QStringLiteral("v1:a =="), &error));
        QCOMPARE(error.code(), int(Predicate::ParseError));
    }

    void substitution() {
        const PredicatePtr t = Predicate::parse(QStringLiteral("bookmark_id == $BOOKMARK_ID"));
        const QVariantMap story = {{QStringLiteral("bookmark_id"), QStringLiteral("u1")}};
        // The values are given for this one evaluation and do not change the template, which is
        // used again with another value on the next line.
        QVERIFY(t->evaluate(story, {{QStringLiteral("BOOKMARK_ID"), QStringLiteral("u1")}}));
        QVERIFY(!t->evaluate(story, {{QStringLiteral("BOOKMARK_ID"), QStringLiteral("u2")}}));
        const PredicatePtr bound =
            t->withSubstitutionVariables({{QStringLiteral("BOOKMARK_ID"), QStringLiteral("u1")}});
        // After substitution the variable is an ordinary constant, so the result equals a
        // predicate parsed with the same value as its argument.
        QVERIFY(*bound == *Predicate::parse(QStringLiteral("bookmark_id == %@"), {QStringLiteral("u1")}));
        QVERIFY(bound->evaluate(story));

        // A subquery's own variable is not replaced.
        const PredicatePtr sub =
            Predicate::parse(QStringLiteral("SUBQUERY(items, $x, $x.n == $N).@count > 0"))
                ->withSubstitutionVariables({{QStringLiteral("x"), 5}, {QStringLiteral("N"), 2}});
        // The map has a value for "x" as well, but SUBQUERY binds $x to each item in turn, so only
        // $N becomes 2. Replacing both would give "5.n" and break the condition.
        QCOMPARE(sub->format(), QStringLiteral("SUBQUERY(items, $x, $x.n == 2).@count > 0"));
        const QVariantMap object = {
            {QStringLiteral("items"),
             QVariantList{QVariantMap{{QStringLiteral("n"), 1}}, QVariantMap{{QStringLiteral("n"), 2}}}}};
        // The items have n = 1 and n = 2. One of them matches, so the count is 1.
        QVERIFY(sub->evaluate(object));
    }

    // Values the JSON tool and plain maps give: nested maps and lists walk as key paths.
    void nestedValues() {
        const QVariantMap object = {
            {QStringLiteral("feed"), QVariantMap{{QStringLiteral("title"), QStringLiteral("Tech")}}},
            {QStringLiteral("items"),
             QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("a")}},
                          QVariantMap{{QStringLiteral("name"), QStringLiteral("B")}}}}};
        const auto check = [&](const char* format, bool expected) {
            const PredicatePtr p = Predicate::parse(QString::fromUtf8(format));
            QVERIFY2(p, format);
            QVERIFY2(p->evaluate(object) == expected, format);
        };
        check("feed.title == 'Tech'", true);
        check("ANY items.name ==[c] 'b'", true);
        // ALL fails because the first name is "a". ANY in the row above succeeds through "B",
        // which equals "b" once [c] ignores case.
        check("ALL items.name ==[c] 'b'", false);
        check("items.@count == 2", true);
        // A key path through a list collects the value of each element, here "a" and "B", and
        // CONTAINS and IN then search that list.
        check("items.name CONTAINS 'a'", true);
        check("'B' IN items.name", true);
        // A missing key gives nil at any depth and no error. nil equals nil and differs from 'x',
        // but an order comparison with it is false.
        check("missing.key == nil", true);
        check("missing.key != 'x'", true);
        check("missing.key < 1", false);
        check("SELF.feed.title BEGINSWITH 'Te'", true);
        // Multiplication comes before addition, 1 + 6 = 7. With the parentheses of the next row it
        // is 3 * 3 = 9.
        check("1 + 2 * 3 == 7", true);
        check("(1 + 2) * 3 == 9", true);
    }
};

QTEST_GUILESS_MAIN(tst_PredicateFormat)
#include "tst_predicateformat.moc"
