#include "PredicateCases.h"
#include "PredicateFixture.h"

#include <QtTest>

// Every case of the shared table, in memory and in SQL over the same rows.
class tst_PredicateCases : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_fixture = std::make_unique<PredicateFixture>(); }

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
        const PredicatePtr p = Predicate::parse(c.format, m_fixture->resolve(c.arguments), &error);
        QVERIFY2(
            p, qPrintable(error.localizedDescription() + QLatin1Char(' ') + error.localizedFailureReason()));

        QCOMPARE(m_fixture->evaluateInMemory(c.entity, *p), c.expected);

        QList<qint64> ids;
        SqlFragment fragment;
        const bool translated = m_fixture->evaluateInSql(c.entity, *p, &ids, &error, &fragment);
        if (!c.stored) {
            QVERIFY(!translated);
            QCOMPARE(error.domain(), Predicate::ErrorDomain);
            QCOMPARE(error.code(), int(Predicate::SqlTranslationError));
            return;
        }
        QVERIFY2(translated, qPrintable(error.localizedDescription()));
        QVERIFY2(ids == c.expected, qPrintable(fragment.sql));

        // The printed form selects the same rows.
        const PredicatePtr reparsed = Predicate::parse(p->format());
        if (!p->format().contains(QLatin1String("<object"))) {
            QVERIFY2(reparsed, qPrintable(p->format()));
            QCOMPARE(m_fixture->evaluateInMemory(c.entity, *reparsed), c.expected);
        }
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
        QVERIFY(ids.isEmpty());
        QVERIFY(!fragment.sql.contains(QLatin1String("1=1")));
        QVERIFY(!fragment.sql.contains(QLatin1String("DROP")));
        QCOMPARE(fragment.bindings.size(), 3); // CONTAINS binds its operand twice
    }

    // Key paths reach SQL only through the schema: a key that is not stored is refused.
    void unknownKeyIsRefused() {
        const PredicateFixture& f = *m_fixture;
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

    // A fetch by 10,000 ids binds one parameter and agrees with memory.
    void largeInList() {
        QVariantList ids;
        for (int i = 0; i < 10000; ++i)
            ids.append(QStringLiteral("id%1").arg(i));
        ids.append(QStringLiteral("e5"));
        ids.append(QStringLiteral("a1"));
        const PredicatePtr p =
            Predicate::parse(QStringLiteral("bookmark_id IN %@"), QVariantList{QVariant(ids)});
        QVERIFY(p);
        QList<qint64> result;
        SqlFragment fragment;
        Error error;
        QVERIFY(m_fixture->evaluateInSql(QStringLiteral("bookmark"), *p, &result, &error, &fragment));
        QCOMPARE(fragment.bindings.size(), 1);
        QVERIFY(fragment.sql.contains(QLatin1String("json_each(?)")));
        QCOMPARE(result, (QList<qint64>{1, 5}));
        QCOMPARE(m_fixture->evaluateInMemory(QStringLiteral("bookmark"), *p), (QList<qint64>{1, 5}));
    }

private:
    std::unique_ptr<PredicateFixture> m_fixture;
};

QTEST_GUILESS_MAIN(tst_PredicateCases)
#include "tst_predicatecases.moc"
