/*
 * Runs each case of the shared table through the in-memory evaluator and through SQL and expects
 * the same ids from both. Further tests look at single parts: the LIKE matcher, the binding of
 * values, the refusal of keys that are not stored, large IN lists and text folding. initTestCase()
 * builds one fixture, which the tests that need it then share and only read. Where a function has
 * a partner ending in "_data", QtTest runs it once for each row the partner adds.
 */
#include "PredicateCases.h"
#include "PredicateFixture.h"
#include "PredicateValue.h"
#include "TextFolding.h"

#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// Every case of the shared table, in memory and in SQL over the same rows.
class tst_PredicateCases : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_fixture = std::make_unique<PredicateFixture>(); }

    // A row carries just an index, and table() looks the case up in a new call to cases(), so that
    // list must have the same order on each call.
    void table_data() {
        QTest::addColumn<int>("index");
        const QList<predicatecases::Case> cases = predicatecases::cases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases.at(i).name) << i;
    }

    void table() {
        QFETCH(int, index);
        const predicatecases::Case c = predicatecases::cases().at(index);
        Error error;
        // The arguments go through resolve() so that an "@ref" becomes the very object the rows
        // hold.
        const PredicatePtr p = Predicate::parse(c.format, m_fixture->resolve(c.arguments), &error);
        QVERIFY2(
            p, qPrintable(error.localizedDescription() + QLatin1Char(' ') + error.localizedFailureReason()));

        QCOMPARE(m_fixture->evaluateInMemory(c.entity, *p), c.expected);

        QList<qint64> ids;
        SqlFragment fragment;
        const bool translated = m_fixture->evaluateInSql(c.entity, *p, &ids, &error, &fragment);
        // A case that is not stored must still give its ids in memory, as checked above, but the
        // translator has to refuse it with its own error before SQLite sees anything.
        if (!c.stored) {
            QVERIFY(!translated);
            QCOMPARE(error.domain(), Predicate::ErrorDomain);
            QCOMPARE(error.code(), int(Predicate::SqlTranslationError));
            return;
        }
        QVERIFY2(translated, qPrintable(error.localizedDescription()));
        // QVERIFY2 is used in place of QCOMPARE so that a failure prints the SQL.
        QVERIFY2(ids == c.expected, qPrintable(fragment.sql));

        // The printed form selects the same rows.
        const PredicatePtr reparsed = Predicate::parse(p->format());
        // A printed object cannot be read back, so `reparsed` may be null here and is looked at
        // only when the text holds no object.
        if (!p->format().contains(QLatin1String("<object"))) {
            QVERIFY2(reparsed, qPrintable(p->format()));
            QCOMPARE(m_fixture->evaluateInMemory(c.entity, *reparsed), c.expected);
        }
    }

    // LIKE in memory and in SQL is one matcher: greedy, with the last star as the only point to go
    // back to, so patterns of many stars over long text take steps in proportion to the text.
    void likeMatcher_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("expected");
        const QString as(300, QLatin1Char('a'));
        const auto row = [](const char* name, QString text, QString pattern, bool expected) {
            QTest::newRow(name) << text << pattern << expected;
        };
        // A matcher that went back to each earlier star would try a huge number of ways to split
        // the 300 letters before giving up. The step bound in likeMatcher() catches that.
        row("stars over 300 a, no b", as, QStringLiteral("*a*a*a*a*a*a*a*b"), false);
        row("stars over 300 a, b at the end", as + QLatin1Char('b'), QStringLiteral("*a*a*a*a*a*a*a*b"),
            true);
        row("? and stars over 300 a", as, QStringLiteral("*?*?*?*?*?*?*?*?*?*?x"), false);
        row("anchored stars", as, QStringLiteral("a*a*a*a*a*a*a*a*ab"), false);
        row("star then fixed tail", as + QStringLiteral("xyz"), QStringLiteral("*a*xyz"), true);
        // The star first takes nothing and "ab" fits, but "c" is not "d". The star then stretches
        // until "abd" fits at offset 3.
        row("backtrack after partial tail", QStringLiteral("abcabd"), QStringLiteral("*abd"), true);
        row("star must stretch", QStringLiteral("xaxbxc"), QStringLiteral("x*x*c"), true);
        row("empty pattern", QString(), QString(), true);
        row("empty pattern, text", QStringLiteral("a"), QString(), false);
        row("only stars", QStringLiteral("abc"), QStringLiteral("***"), true);
        row("escaped star", QStringLiteral("a*b"), QStringLiteral("a\\*b"), true);
        row("escaped star is literal", QStringLiteral("axb"), QStringLiteral("a\\*b"), false);
        // With nothing after it to escape, the backslash stands for itself.
        row("trailing backslash", QStringLiteral("a\\"), QStringLiteral("a\\"), true);
        row("? over an emoji", QString::fromUtf8("x😀y"), QStringLiteral("x?y"), true);
        row("?? is not one emoji", QString::fromUtf8("😀"), QStringLiteral("??"), false);
        row("star before an emoji", QString::fromUtf8("ab😀"), QString::fromUtf8("*😀"), true);
        row("star skips emoji whole", QString::fromUtf8("😀😀"), QStringLiteral("*???"), false);
    }

    void likeMatcher() {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, expected);
        qint64 steps = 0;
        QCOMPARE(predicatevalue::like(text, pattern, &steps), expected);
        // The bound is linear: 300 letters against the 16 characters of the first pattern allow 4
        // * 316 + 4 = 1268 steps.
        QVERIFY2(steps <= 4 * (text.size() + pattern.size()) + 4, qPrintable(QString::number(steps)));

        sqlite3_stmt* statement = nullptr;
        QCOMPARE(sqlite3_prepare_v2(m_fixture->db(), "SELECT skim_like(?, ?)", -1, &statement, nullptr),
                 SQLITE_OK);
        // The length is given in bytes, two for each UTF-16 unit.
        sqlite3_bind_text16(statement, 1, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_text16(statement, 2, pattern.utf16(), int(pattern.size() * 2), SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
        const bool inSql = sqlite3_column_int(statement, 0) != 0;
        // Finalized before the next QCOMPARE, which leaves the function on failure and would keep
        // the statement open. sqlite3_close() refuses to close a connection with open statements.
        sqlite3_finalize(statement);
        QCOMPARE(inSql, expected);
    }

    // Operands are bound, never spliced: quotes and SQL in a value stay a value.
    void valuesAreBound() {
        const PredicatePtr p =
            Predicate::parse(QStringLiteral("title == %@ OR title CONTAINS %@"),
                             {QStringLiteral("x' OR 1=1 --"), QStringLiteral("\"; DROP TABLE bookmark; --")});
        QVERIFY(p);
        QList<qint64> ids;
        SqlFragment fragment;
        Error error;
        QVERIFY(m_fixture->evaluateInSql(QStringLiteral("bookmark"), *p, &ids, &error, &fragment));
        // Spliced into the SQL, the first value would end its quotes and make the condition true
        // for each row. Bound, it is just a title that no bookmark has.
        QVERIFY(ids.isEmpty());
        QVERIFY(!fragment.sql.contains(QLatin1String("1=1")));
        QVERIFY(!fragment.sql.contains(QLatin1String("DROP")));
        QCOMPARE(fragment.bindings.size(), 3); // CONTAINS binds its operand twice
    }

    // Key paths reach SQL only through the schema: a key that is not stored is refused.
    void unknownKeyIsRefused() {
        const PredicateFixture& f = *m_fixture;
        // Both outcomes are accepted: the parser may reject the text, or the translator must.
        // Several formats use stored names in shapes that cannot be translated, such as @count
        // after a text or $ID without a value.
        for (const char* format :
             {"nonexistent == 1", "account.nonexistent == 1", "#AND == 1", "ANY nothing.title == 'a'",
              "feed.title.@count == 1", "ANY folders.bookmarks.@count > 1", "folders.title == 'Inbox'",
              "CAST(date_added, 'NSNumber') > 1", "bookmark_id == $ID", "ALL feed.title == 'a'"}) {
            Error error;
            const PredicatePtr p = Predicate::parse(QString::fromUtf8(format), {}, &error);
            if (!p)
                continue; // a malformed one never gets this far
            QList<qint64> ids;
            QVERIFY2(!f.evaluateInSql(QStringLiteral("bookmark"), *p, &ids, &error), format);
            QCOMPARE(error.code(), int(Predicate::SqlTranslationError));
        }
    }

    // A fetch by 10,000 ids binds one parameter, with each text as it is (those with characters to
    // escape too), and agrees with memory.
    void largeInList() {
        // The length 10 is passed explicitly because without it the text would end at the NUL
        // inside it.
        QVariantList ids{QStringLiteral("pin\"board"), QStringLiteral("feed\\ly\\"),
                         QStringLiteral("\tlocal\nrss\x01"), QString::fromUtf16(u"read\0later", 10),
                         QString::fromUtf8("😀 café \"quoted\"")};
        for (int i = 0; i < 10000; ++i)
            ids.append(QStringLiteral("id%1").arg(i));
        // These two come last, so a list cut short would lose them.
        ids.append(QStringLiteral("e5"));
        ids.append(QStringLiteral("a1"));
        const PredicatePtr p =
            Predicate::parse(QStringLiteral("bookmark_id IN %@"), QVariantList{QVariant(ids)});
        QVERIFY(p);
        QList<qint64> result;
        SqlFragment fragment;
        Error error;
        QVERIFY(m_fixture->evaluateInSql(QStringLiteral("bookmark"), *p, &result, &error, &fragment));
        // One array, but for the text holding a NUL: SQLite's JSON would end it there.
        QCOMPARE(fragment.bindings.size(), 2);
        QVERIFY(fragment.sql.contains(QLatin1String("json_each(?)")));
        QJsonParseError parseError;
        const QJsonDocument bound =
            QJsonDocument::fromJson(fragment.bindings.first().toString().toUtf8(), &parseError);
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        QVariantList inArray = ids;
        // Index 3 is the text with the NUL. The remaining 10,006 texts must be in the JSON array,
        // in their order, and this one in the last binding.
        const QVariant withNul = inArray.takeAt(3);
        QCOMPARE(bound.array().toVariantList(), inArray);
        QCOMPARE(fragment.bindings.last(), withNul);
        QCOMPARE(result, (QList<qint64>{1, 5}));
        QCOMPARE(m_fixture->evaluateInMemory(QStringLiteral("bookmark"), *p), (QList<qint64>{1, 5}));
    }

    // The folding both sides share: plain ASCII takes a short way, which must give what the full
    // one gives, at the edges of the capitals too.
    void fold_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("folded");
        const int c = textfold::Case, d = textfold::Diacritics;
        QTest::newRow("ASCII, case") << QStringLiteral("Hello WORLD") << c << QStringLiteral("hello world");
        // "@" and "[" stand right before "A" and after "Z". A range that is off by one would turn
        // them into "`" and "{".
        QTest::newRow("ASCII next to the capitals")
            << QStringLiteral("@AZ[`az{ 09~") << c << QStringLiteral("@az[`az{ 09~");
        QTest::newRow("ASCII, marks only keep case")
            << QStringLiteral("Hello") << d << QStringLiteral("Hello");
        QTest::newRow("ASCII, both") << QStringLiteral("Larks AT Dawn") << (c | d)
                                     << QStringLiteral("larks at dawn");
        QTest::newRow("empty") << QString() << (c | d) << QString();
        QTest::newRow("accents after ASCII")
            << QStringLiteral("Cr\u00e8me BR\u00dbL\u00c9E") << (c | d) << QStringLiteral("creme brulee");
        // Folding can lengthen a text: six characters become seven.
        QTest::newRow("sharp s") << QStringLiteral("Stra\u00dfe") << c << QStringLiteral("strasse");
        // U+212A is outside ASCII but folds to the ASCII letter "k".
        QTest::newRow("Kelvin sign") << QStringLiteral("\u212a") << c << QStringLiteral("k");
    }

    void fold() {
        QFETCH(QString, text);
        QFETCH(int, flags);
        QFETCH(QString, folded);
        QCOMPARE(textfold::fold(text, flags), folded);
    }

private:
    // Created in initTestCase() and destroyed with the test object, which closes the database.
    std::unique_ptr<PredicateFixture> m_fixture;
};

QTEST_GUILESS_MAIN(tst_PredicateCases)
#include "tst_predicatecases.moc"
