#include "FixtureObject.h"
#include "Predicate.h"

#include <QRandomGenerator>
#include <QtTest>

// Parsing, printing and archiving: the formats the program writes, malformed input, and the
// stored text form.
class tst_PredicateFormat : public QObject {
    Q_OBJECT

private:
    static QDateTime utc(const char* iso) {
        return QDateTime::fromString(QLatin1String(iso), Qt::ISODateWithMs);
    }
    static QString clause() {
        return QStringLiteral("(title CONTAINS[cd] %@ OR content.preview_text CONTAINS[cd] %@) ");
    }

private slots:
    void roundTrip_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantList>("arguments");
        const QString acct =
            QStringLiteral("account-1"); // stands in for an object; printing objects is not text
        const QVariantList ids = {QStringLiteral("a"), QStringLiteral("b")};
        const QDateTime keep = utc("2024-05-01T10:20:30.250Z");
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
        row("token titles", "(title IN %@)", {QVariant(ids)});
        row("unread count", "feed == %@", {acct});
        row("story by id", "bookmark_id == %@", {QStringLiteral("https://example.com/1")});
        row("read later", "ANY folders.folder_id CONTAINS %@", {QStringLiteral("unread")});
        const QVariantList services = {QStringLiteral("localrss"), QStringLiteral("feedbin"),
                                       QStringLiteral("feedly"),   QStringLiteral("feedwrangler"),
                                       QStringLiteral("fever"),    QStringLiteral("newsblur")};
        const char* six = "(account.service == %@ OR account.service == %@ OR account.service == %@ OR "
                          "account.service == %@ OR account.service == %@ OR account.service == %@)";
        row("rss news", (QByteArray(six) + " AND is_archived == 0").constData(), services);
        row("rss starred", (QByteArray(six) + " AND is_favorited == 1").constData(), services);
        row("existing archived", "account == %@ AND bookmark_id IN %@ AND is_archived == YES",
            {acct, QVariant(ids)});
        row("existing unfavorited", "account == %@ AND bookmark_id IN %@ AND is_favorited == NO",
            {acct, QVariant(ids)});
        row("existing", "account == %@ AND bookmark_id IN %@", {acct, QVariant(ids)});
        row("duplicates", "%K == %@", {QStringLiteral("bookmark_id"), QStringLiteral("x")});
        row("feed stories", "feed == %@ AND bookmark_id IN %@", {acct, QVariant(ids)});
        row("template", "bookmark_id == $BOOKMARK_ID");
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
        row("function syntax",
            "date_added > CAST(FUNCTION(CAST(now(), 'NSNumber'), 'from:subtract:', 604800), 'NSDate')");
        row("selector syntax", "date_added > castObject:toType:(from:subtract:(castObject:toType:(now(), "
                               "'NSNumber'), 60), 'NSDate')");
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
        row("operators",
            "a < 1 AND b <= 2.5 AND c > -3 AND d >= 4e3 AND e =< 5 AND f => 6 AND g <> 7 AND h = 8");
        row("symbols", "a == 1 && (b == 2 || !(c == 3))");
        row("like matches between",
            "title LIKE[c] 'a*b?' AND title MATCHES '^[a-z]+$' AND pos BETWEEN {1, 5}");
        row("all and any", "ALL folders.pos > 0 AND ANY folders.title ==[d] 'x' AND SOME tags == 'y'");
        row("aggregates", "folders.@max.pos == 3 AND folders.@sum.pos < 10 AND folders.@avg.pos > 1 AND "
                          "folders.@min.pos >= 0");
        row("constants", "a == nil AND b == NULL AND c == TRUE AND d == FALSE AND e == \"q\\\"uote\\\\\" AND "
                         "f == {1, 'x', nil}");
        row("reserved key", "#IN == 1 AND a.#AND == 2");
        row("true", "TRUEPREDICATE");
        row("false", "FALSEPREDICATE");
        row("date argument", "date_added > %@", {keep});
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
        const PredicatePtr again = Predicate::parse(printed, {}, &error);
        QVERIFY2(again, qPrintable(printed + QLatin1Char(' ') + error.localizedFailureReason()));
        QVERIFY2(*again == *p, qPrintable(printed));
        QCOMPARE(again->format(), printed);

        const QString archived = p->archive(&error);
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
        QCOMPARE(title->leftExpression()->collection()->type(), Expression::Type::Variable);
        QCOMPARE(title->leftExpression()->keyPathValue(), QStringLiteral("title"));

        p = Predicate::parse(
            QStringLiteral("date_added > CAST(CAST(now(), \"NSNumber\") - 1209600, \"NSDate\")"));
        QVERIFY(p);
        const ExpressionPtr cast = p->rightExpression();
        QCOMPARE(cast->functionName(), QStringLiteral("castObject:toType:"));
        QCOMPARE(cast->arguments().at(1)->constantValue(), QVariant(QStringLiteral("NSDate")));
        const ExpressionPtr subtract = cast->arguments().at(0);
        QCOMPARE(subtract->functionName(), QStringLiteral("from:subtract:"));
        QCOMPARE(subtract->arguments().at(0)->functionName(), QStringLiteral("castObject:toType:"));
        QCOMPARE(subtract->arguments().at(0)->arguments().at(0)->functionName(), QStringLiteral("now"));
        QCOMPARE(subtract->arguments().at(1)->constantValue().toLongLong(), 1209600);
        const QDateTime limit = p->rightExpression()->evaluate(QVariant()).toDateTime();
        QVERIFY(qAbs(limit.secsTo(QDateTime::currentDateTimeUtc().addSecs(-1209600))) < 5);
        // The FUNCTION form builds the same tree.
        QVERIFY(*Predicate::parse(QStringLiteral("date_added > CAST(FUNCTION(CAST(now(), 'NSNumber'), "
                                                 "'from:subtract:', 1209600), 'NSDate')")) == *p);

        p = Predicate::parse(QStringLiteral("NONE folders.folder_id == 'x'"));
        QCOMPARE(p->type(), Predicate::Type::Not);
        QCOMPARE(p->subpredicates().at(0)->comparisonPredicateModifier(), Predicate::Modifier::Any);

        p = Predicate::parse(QStringLiteral("a == 1 OR b == 2 AND c == 3"));
        QCOMPARE(p->type(), Predicate::Type::Or);
        QCOMPARE(p->subpredicates().at(1)->type(), Predicate::Type::And);

        // Constant dates count from 2001-01-01 UTC.
        p = Predicate::parse(QStringLiteral("d == CAST(725760000, \"NSDate\")"));
        QCOMPARE(p->rightExpression()->type(), Expression::Type::Constant);
        QCOMPARE(p->rightExpression()->constantValue().toDateTime(), utc("2024-01-01T00:00:00Z"));
    }

    // A compound of one part keeps its type through printing and archiving (stored smart folders
    // are compounds at the top).
    void singleCompound() {
        const PredicatePtr inner =
            Predicate::parse(QStringLiteral("ANY folders.folder_id CONTAINS %@"), {QStringLiteral("unread")});
        for (auto type : {Predicate::Type::And, Predicate::Type::Or}) {
            const PredicatePtr p = Predicate::compound(type, {inner});
            const PredicatePtr restored = Predicate::fromArchive(p->archive());
            QVERIFY(restored);
            QCOMPARE(restored->type(), type);
            QVERIFY(*restored == *p);
        }
        const PredicatePtr empty = Predicate::compound(Predicate::Type::Or, {});
        QVERIFY(*Predicate::parse(empty->format()) == *empty);
        QVERIFY(!empty->evaluate(QVariant()));
        QVERIFY(Predicate::compound(Predicate::Type::And, {})->evaluate(QVariant()));
    }

    void malformed_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantList>("arguments");
        const auto row = [](const char* format, QVariantList args = {}) {
            QTest::newRow(format) << QString::fromUtf8(format) << args;
        };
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
        row("title == %@");
        row("title == %@ AND url == %@", {QStringLiteral("one")});
        row("%K == 1", {5});
        row("%K == 1");
        row("title == %d", {QStringLiteral("x")});
        row("title == %q", {1});
        row("title == 'a' 'b'");
        row("title 'a'");
        row("title === 'a'");
        row("title ==[x] 'a'");
        row("title ==[ 'a'");
        row("SUBQUERY(folders, folder, title == 'a').@count > 0");
        row("SUBQUERY(folders, $f).@count > 0");
        row("nosuchfunction(1) == 2");
        row("CAST(1) == 2");
        row("now(1) == 2");
        row("FUNCTION(now(), 'unknown:', 1) == 2");
        row("a BETWEEN 1");
        row("a BETWEEN {1, 2, 3}");
        row("{1, 2 == a");
        row("a.b. == 1");
        row("a == $");
        row("AND == 1");
        row("a == 1 ?");
        row("a.castObject:toType: == 1");
        row("a == 0xZZ");
        row("title == '\\u12'");
        QTest::newRow("deep parentheses")
            << QString(100000, QLatin1Char('(')) + QStringLiteral("a == 1") << QVariantList();
        QTest::newRow("deep NOT") << QStringLiteral("NOT ").repeated(100000) + QStringLiteral("a == 1")
                                  << QVariantList();
        QTest::newRow("deep lists") << QStringLiteral("a IN ") + QString(100000, QLatin1Char('{'))
                                    << QVariantList();
    }

    // Nesting up to the limit still parses, and quickly.
    void nesting() {
        const int depth = 60;
        const QString format =
            QString(depth, QLatin1Char('(')) + QStringLiteral("a + 1 > 2") + QString(depth, QLatin1Char(')'));
        QElapsedTimer timer;
        timer.start();
        const PredicatePtr p = Predicate::parse(format);
        QVERIFY(p);
        QVERIFY(p->evaluate(QVariantMap{{QStringLiteral("a"), 5}}));
        const PredicatePtr q =
            Predicate::parse(QString(depth, QLatin1Char('(')) + QStringLiteral("a") +
                             QString(depth, QLatin1Char(')')) + QStringLiteral(" + 1 > 2"));
        QVERIFY(q);
        QVERIFY(timer.elapsed() < 2000);
    }

    void malformed() {
        QFETCH(QString, format);
        QFETCH(QVariantList, arguments);
        Error error;
        QVERIFY2(!Predicate::parse(format, arguments, &error), qPrintable(format));
        QCOMPARE(error.domain(), Predicate::ErrorDomain);
        QCOMPARE(error.code(), int(Predicate::ParseError));
        QVERIFY(error.localizedDescription().contains(QLatin1String("Unable to parse the format string")));
        QVERIFY(!error.localizedFailureReason().isEmpty());
    }

    // Mutated formats never crash the parser; whatever parses prints back to itself.
    void fuzz() {
        const QStringList seeds = {
            QStringLiteral(
                "SUBQUERY(folders, $f, $f.title ==[cd] 'x' AND $f.pos > 1).@count != 0 OR NOT (a IN {1, 2})"),
            QStringLiteral(
                "date_added > CAST(CAST(now(), \"NSNumber\") - 1209600, \"NSDate\") && ANY b.c LIKE 'x*'"),
            QStringLiteral("!(SELF IN %@) AND title BEGINSWITH[c] %@ OR x BETWEEN %@")};
        const QString alphabet = QStringLiteral("()[]{},.$%@#'\"\\!=<>&|+-*/ aZ09:");
        QRandomGenerator random(20260101);
        const QVariantList args = {QVariantList{1, 2}, QStringLiteral("v"), QVariantList{1, 5}};
        for (int i = 0; i < 4000; ++i) {
            QString text = seeds.at(random.bounded(int(seeds.size())));
            const int edits = 1 + random.bounded(4);
            for (int e = 0; e < edits; ++e) {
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
            Error error;
            const PredicatePtr p = Predicate::parse(text, args, &error);
            if (!p) {
                QVERIFY2(error.code() == Predicate::ParseError, qPrintable(text));
                continue;
            }
            const PredicatePtr again = Predicate::parse(p->format());
            QVERIFY2(again && *again == *p, qPrintable(text + QStringLiteral(" => ") + p->format()));
        }
    }

    void archive() {
        // Stable text: what is written today is read by later versions as is.
        const QString stored = QStringLiteral("v1:date_added > CAST(725760000.25, \"NSDate\") AND (title "
                                              "==[cd] \"a\\\"b\\\\c\\nd\" OR pos IN {1, 2.5, nil})");
        Error error;
        const PredicatePtr p = Predicate::fromArchive(stored, &error);
        QVERIFY2(p, qPrintable(error.localizedFailureReason()));
        QCOMPARE(p->archive(), stored);
        QCOMPARE(p->subpredicates().at(0)->rightExpression()->constantValue().toDateTime(),
                 utc("2024-01-01T00:00:00.250Z"));
        QCOMPARE(
            p->subpredicates().at(1)->subpredicates().at(0)->rightExpression()->constantValue().toString(),
            QStringLiteral("a\"b\\c\nd"));

        // Doubles and dates come back exactly.
        const QVariantList values = {0.1, 1e-300, -2.5e17, utc("1999-12-31T23:59:59.999Z"),
                                     QString::fromUtf8("é\t\u0001")};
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
        QVERIFY(withObject);
        QVERIFY(withObject->archive(&error).isEmpty());
        QCOMPARE(error.code(), int(Predicate::ArchiveError));

        QVERIFY(!Predicate::fromArchive(QStringLiteral("v9:a == 1"), &error));
        QCOMPARE(error.code(), int(Predicate::ArchiveError));
        QVERIFY(!Predicate::fromArchive(QStringLiteral("v1:a =="), &error));
        QCOMPARE(error.code(), int(Predicate::ParseError));
    }

    void substitution() {
        const PredicatePtr t = Predicate::parse(QStringLiteral("bookmark_id == $BOOKMARK_ID"));
        const QVariantMap story = {{QStringLiteral("bookmark_id"), QStringLiteral("u1")}};
        QVERIFY(t->evaluate(story, {{QStringLiteral("BOOKMARK_ID"), QStringLiteral("u1")}}));
        QVERIFY(!t->evaluate(story, {{QStringLiteral("BOOKMARK_ID"), QStringLiteral("u2")}}));
        const PredicatePtr bound =
            t->withSubstitutionVariables({{QStringLiteral("BOOKMARK_ID"), QStringLiteral("u1")}});
        QVERIFY(*bound == *Predicate::parse(QStringLiteral("bookmark_id == %@"), {QStringLiteral("u1")}));
        QVERIFY(bound->evaluate(story));

        // A subquery's own variable is not replaced.
        const PredicatePtr sub =
            Predicate::parse(QStringLiteral("SUBQUERY(items, $x, $x.n == $N).@count > 0"))
                ->withSubstitutionVariables({{QStringLiteral("x"), 5}, {QStringLiteral("N"), 2}});
        QCOMPARE(sub->format(), QStringLiteral("SUBQUERY(items, $x, $x.n == 2).@count > 0"));
        const QVariantMap object = {
            {QStringLiteral("items"),
             QVariantList{QVariantMap{{QStringLiteral("n"), 1}}, QVariantMap{{QStringLiteral("n"), 2}}}}};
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
        check("ALL items.name ==[c] 'b'", false);
        check("items.@count == 2", true);
        check("items.name CONTAINS 'a'", true);
        check("'B' IN items.name", true);
        check("missing.key == nil", true);
        check("missing.key != 'x'", true);
        check("missing.key < 1", false);
        check("SELF.feed.title BEGINSWITH 'Te'", true);
        check("1 + 2 * 3 == 7", true);
        check("(1 + 2) * 3 == 9", true);
    }
};

QTEST_GUILESS_MAIN(tst_PredicateFormat)
#include "tst_predicateformat.moc"
