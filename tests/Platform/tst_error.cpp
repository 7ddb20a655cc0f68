/*
 * Checks the texts an Error gives and the search along its chain of underlying errors, with no
 * application object. The chain tests nest errors through userInfo and pass firstInChain a
 * predicate that counts its calls, so they check where the walk stops as well as what it answers.
 */
#include "Error.h"

#include <QtTest>

class TestError : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nullAndDescription() {
        Error none;
        QVERIFY(none.isNull());
        QVERIFY(!none);
        Error e = Error::make(QStringLiteral("com.corvalen.Skimlark"), 101, QStringLiteral("Title"),
                              QStringLiteral("Try again."));
        QVERIFY(e);
        QCOMPARE(e.localizedDescription(), QStringLiteral("Title"));
        QCOMPARE(e.localizedRecoverySuggestion(), QStringLiteral("Try again."));
        QVERIFY(e.debugDescription().contains(QStringLiteral("Code=101")));
    }
    void fallbackDescriptionNamesDomainAndCode() {
        // With no title given, the description is built from the domain and the code.
        Error e(QStringLiteral("X"), 7);
        QCOMPARE(e.localizedDescription(),
                 QStringLiteral("The operation couldn’t be completed. (X error 7.)"));
    }

    // The walk stops at the first error of the chain that matches, the outermost one included, and
    // answers a null error when none does or a link holds no error.
    void firstInChain_data() {
        QTest::addColumn<QList<int>>("chain"); // codes, outermost first
        QTest::addColumn<int>("wanted");       // the code looked for
        QTest::addColumn<int>("found");        // the depth of the error found, -1 for none
        QTest::newRow("outermost") << QList<int>{5, 7} << 5 << 0;
        QTest::newRow("wrapped") << QList<int>{1, 2, 3} << 3 << 2;
        QTest::newRow("first of two that match") << QList<int>{1, 4, 2, 4} << 4 << 1;
        QTest::newRow("none") << QList<int>{1, 2} << 9 << -1;
        QTest::newRow("null error") << QList<int>{} << 0 << -1;
    }
    void firstInChain() {
        QFETCH(QList<int>, chain);
        QFETCH(int, wanted);
        QFETCH(int, found);
        Error error;
        // Built from the innermost error outwards, because each one takes its cause as a value:
        // {1, 2, 3} makes 3, then 2 around it, then 1. An empty list leaves the error null.
        for (qsizetype i = chain.size() - 1; i >= 0; --i) {
            Error outer(QStringLiteral("D"), chain[i], {{QStringLiteral("depth"), int(i)}});
            if (error)
                outer.userInfo().insert(Error::UnderlyingErrorKey, QVariant::fromValue(error));
            error = outer;
        }
        int calls = 0;
        const Error match = error.firstInChain([&](const Error& e) {
            ++calls;
            return e.code() == wanted;
        });
        QCOMPARE(match.isNull(), found < 0);
        if (found >= 0) {
            QCOMPARE(match.code(), wanted);
            QCOMPARE(match.userInfo().value(QStringLiteral("depth")).toInt(), found);
        }
        // Looking for 4 in {1, 4, 2, 4} stops at depth 1 after 2 calls. Without a match each link
        // is asked once, and a null error asks nothing.
        QCOMPARE(calls, found < 0 ? chain.size() : found + 1);
    }
    void chainEndsAtALinkWithoutAnError() {
        // A string under the key ends the chain, so only code 1 is there to compare with 0.
        Error outer(QStringLiteral("D"), 1, {{Error::UnderlyingErrorKey, QStringLiteral("not an error")}});
        QVERIFY(outer.firstInChain([](const Error& e) { return e.code() == 0; }).isNull());
    }
};

QTEST_APPLESS_MAIN(TestError)
#include "tst_error.moc"
