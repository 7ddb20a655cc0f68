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
        Error e(QStringLiteral("X"), 7);
        QCOMPARE(e.localizedDescription(),
                 QStringLiteral("The operation couldn’t be completed. (X error 7.)"));
    }
};

QTEST_APPLESS_MAIN(TestError)
#include "tst_error.moc"
