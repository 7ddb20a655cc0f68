#include "DateIntervalPredicate.h"
#include "FixtureObject.h"

#include <QTest>
#include <QTimeZone>

#include <limits>

Q_DECLARE_METATYPE(PredicatePtr)
Q_DECLARE_METATYPE(DateIntervalPredicate::Unit)
Q_DECLARE_METATYPE(DateIntervalPredicate::Relation)

using D = DateIntervalPredicate;
using Op = Predicate::Operator;

namespace {

QDateTime utc(int y, int m, int d, int h = 12) {
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc());
}

const QDateTime FixedNow = utc(2026, 3, 1);

ExpressionPtr key(const char* path) {
    return Expression::keyPath(QLatin1String(path));
}

PredicatePtr parsed(const QString& format) {
    Error error;
    PredicatePtr p = Predicate::parse(format, {}, &error);
    if (!p)
        qFatal("fixture does not parse: %s (%s)", qPrintable(format), qPrintable(error.debugDescription()));
    return p;
}

// What the fetch should compare with: the same left side, operator, modifier and options against a date.
PredicatePtr fixed(const char* left, Op op, const QDateTime& date,
                   Predicate::Modifier modifier = Predicate::Modifier::Direct, int options = 0) {
    return Predicate::comparison(key(left), op, Expression::constant(date), modifier, options);
}

} // namespace

class TestDateIntervalPredicate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Clock::setNow(FixedNow); }
    void cleanupTestCase() { Clock::setNow({}); }
    void recognisedAndConverted_data();
    void recognisedAndConverted();
    void otherShapesScoreZero_data();
    void otherShapesScoreZero();
    void builtFormMatchesItsFetchForm_data();
    void builtFormMatchesItsFetchForm();
    void intervals_data();
    void intervals();

private:
    const D m_template{{key("date_added"), key("date_updated")}};
};

void TestDateIntervalPredicate::recognisedAndConverted_data() {
    QTest::addColumn<PredicatePtr>("stored");
    QTest::addColumn<PredicatePtr>("expected");
    const auto built = [](D::Relation relation, double base, D::Unit unit) {
        return D::predicate(key("date_added"), relation, base, unit);
    };
    QTest::newRow("in the last 3 days")
        << built(D::IsInTheLast, 3, D::Days) << fixed("date_added", Op::GreaterThan, utc(2026, 2, 26));
    QTest::newRow("not in the last 3 days")
        << built(D::IsNotInTheLast, 3, D::Days) << fixed("date_added", Op::LessThan, utc(2026, 2, 26));
    QTest::newRow("in the last 2 weeks")
        << built(D::IsInTheLast, 2, D::Weeks) << fixed("date_added", Op::GreaterThan, utc(2026, 2, 15));
    QTest::newRow("not in the last 2 weeks")
        << built(D::IsNotInTheLast, 2, D::Weeks) << fixed("date_added", Op::LessThan, utc(2026, 2, 15));
    QTest::newRow("in the last 6 months of 30 days")
        << built(D::IsInTheLast, 6, D::Months) << fixed("date_added", Op::GreaterThan, utc(2025, 9, 2));
    QTest::newRow("not in the last 6 months")
        << built(D::IsNotInTheLast, 6, D::Months) << fixed("date_added", Op::LessThan, utc(2025, 9, 2));
    QTest::newRow("in the last year of 360 days")
        << built(D::IsInTheLast, 1, D::Years) << fixed("date_added", Op::GreaterThan, utc(2025, 3, 6));
    QTest::newRow("not in the last year")
        << built(D::IsNotInTheLast, 1, D::Years) << fixed("date_added", Op::LessThan, utc(2025, 3, 6));
    QTest::newRow("a day and a half")
        << built(D::IsInTheLast, 1.5, D::Days) << fixed("date_added", Op::GreaterThan, utc(2026, 2, 28, 0));
    // The second key path of the row, with the comparison's modifier and options carried over.
    QTest::newRow("other key path, ANY, [c]")
        << D::predicate(key("date_updated"), D::IsInTheLast, 1, D::Weeks, Predicate::Modifier::Any,
                        Predicate::CaseInsensitive)
        << fixed("date_updated", Op::GreaterThan, utc(2026, 2, 22), Predicate::Modifier::Any,
                 Predicate::CaseInsensitive);
    QTest::newRow("function syntax")
        << parsed(R"(date_added > FUNCTION(FUNCTION(FUNCTION(now(), 'castObject:toType:', "NSNumber"),)"
                  R"( 'from:subtract:', 259200), 'castObject:toType:', "NSDate"))")
        << fixed("date_added", Op::GreaterThan, utc(2026, 2, 26));
}

// Each form is recognised and converted as built, after print and parse, and after the archive.
void TestDateIntervalPredicate::recognisedAndConverted() {
    QFETCH(PredicatePtr, stored);
    QFETCH(PredicatePtr, expected);
    Error error;
    const QString archive = stored->archive(&error);
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    const QList<std::pair<const char*, PredicatePtr>> forms = {
        {"built", stored},
        {"printed and parsed", Predicate::parse(stored->format())},
        {"archived", Predicate::fromArchive(archive)},
    };
    for (const auto& [name, form] : forms) {
        QVERIFY2(form, name);
        QCOMPARE(m_template.matchForPredicate(*form), std::numeric_limits<double>::max());
        const PredicatePtr fetch = m_template.fetchPredicateFromPredicate(*form, FixedNow);
        QVERIFY2(fetch, name);
        QVERIFY2(*fetch == *expected,
                 qPrintable(QStringLiteral("%1: %2 instead of %3")
                                .arg(QLatin1String(name), fetch->format(), expected->format())));
    }
    // Without a time given, the program's clock decides.
    const PredicatePtr fetchNow = m_template.fetchPredicateFromPredicate(*stored);
    QVERIFY(fetchNow && *fetchNow == *expected);
}

void TestDateIntervalPredicate::otherShapesScoreZero_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("key path not of the row") << R"(url > CAST(CAST(now(), "NSNumber") - 86400, "NSDate"))";
    QTest::newRow("operator >=") << R"(date_added >= CAST(CAST(now(), "NSNumber") - 86400, "NSDate"))";
    QTest::newRow("operator <=") << R"(date_added <= CAST(CAST(now(), "NSNumber") - 86400, "NSDate"))";
    QTest::newRow("operator ==") << R"(date_added == CAST(CAST(now(), "NSNumber") - 86400, "NSDate"))";
    QTest::newRow("fixed date") << R"(date_added > CAST(794000000, "NSDate"))";
    QTest::newRow("now itself") << R"(date_added > now())";
    QTest::newRow("outer cast to a number")
        << R"(date_added > CAST(CAST(now(), "NSNumber") - 86400, "NSNumber"))";
    QTest::newRow("multiplied") << R"(date_added > CAST(CAST(now(), "NSNumber") * 2, "NSDate"))";
    QTest::newRow("now not cast") << R"(date_added > CAST(now() - 86400, "NSDate"))";
    QTest::newRow("another date cast")
        << R"(date_added > CAST(CAST(date_updated, "NSNumber") - 86400, "NSDate"))";
    QTest::newRow("seconds swapped with now")
        << R"(date_added > CAST(86400 - CAST(now(), "NSNumber"), "NSDate"))";
    QTest::newRow("seconds as text") << R"(date_added > CAST(CAST(now(), "NSNumber") - "86400", "NSDate"))";
    QTest::newRow("seconds from a key")
        << R"(date_added > CAST(CAST(now(), "NSNumber") - progress, "NSDate"))";
    QTest::newRow("relative date on the left")
        << R"(CAST(CAST(now(), "NSNumber") - 86400, "NSDate") < date_added)";
    QTest::newRow("NOT of the form") << R"(NOT date_added > CAST(CAST(now(), "NSNumber") - 86400, "NSDate"))";
    QTest::newRow("AND of forms") << R"(date_added > CAST(CAST(now(), "NSNumber") - 86400, "NSDate"))"
                                     R"( AND date_added < CAST(CAST(now(), "NSNumber") - 3600, "NSDate"))";
    QTest::newRow("TRUEPREDICATE") << "TRUEPREDICATE";
    // Not what the row writes: evaluated as they read, so no fetch form counts back from now.
    QTest::newRow("seconds added to now")
        << R"(date_added < CAST(CAST(now(), "NSNumber") + 86400, "NSDate"))";
    QTest::newRow("now cast to a string")
        << R"(date_added > CAST(CAST(now(), "NSString") - 86400, "NSDate"))";
    QTest::newRow("now cast to a date") << R"(date_added > CAST(CAST(now(), "NSDate") - 86400, "NSDate"))";
}

void TestDateIntervalPredicate::otherShapesScoreZero() {
    QFETCH(QString, format);
    const PredicatePtr predicate = parsed(format);
    QCOMPARE(m_template.matchForPredicate(*predicate), 0.0);
    QVERIFY(!m_template.fetchPredicateFromPredicate(*predicate, FixedNow));
}

void TestDateIntervalPredicate::builtFormMatchesItsFetchForm_data() {
    QTest::addColumn<D::Relation>("relation");
    QTest::addColumn<D::Unit>("unit");
    for (const D::Relation relation : {D::IsInTheLast, D::IsNotInTheLast})
        for (const D::Unit unit : {D::Days, D::Weeks, D::Months, D::Years})
            QTest::addRow("%s %d", relation == D::IsInTheLast ? "in the last" : "not in the last", int(unit))
                << relation << unit;
}

// The relative form evaluated at the program's clock and its fetch form for the same moment pick the same
// articles: one an hour inside the interval, one an hour outside.
void TestDateIntervalPredicate::builtFormMatchesItsFetchForm() {
    QFETCH(D::Relation, relation);
    QFETCH(D::Unit, unit);
    const QDateTime now = Clock::now();
    const double seconds = 2 * D::secondsPerUnit(unit);
    FixtureObject inside("Bookmark", 1), outside("Bookmark", 2);
    inside.setValue("date_added", now.addSecs(qint64(-seconds) + 3600));
    outside.setValue("date_added", now.addSecs(qint64(-seconds) - 3600));

    const PredicatePtr relative = D::predicate(key("date_added"), relation, 2, unit);
    const PredicatePtr fetch = m_template.fetchPredicateFromPredicate(*relative, now);
    QVERIFY(fetch);
    const bool inTheLast = relation == D::IsInTheLast;
    for (const PredicatePtr& p : {relative, fetch}) {
        QCOMPARE(p->evaluate(&inside), inTheLast);
        QCOMPARE(p->evaluate(&outside), !inTheLast);
    }
    QCOMPARE(D::relationOfPredicate(*relative), relation);
}

void TestDateIntervalPredicate::intervals_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("base");
    QTest::addColumn<D::Unit>("unit");
    QTest::newRow("90 days are 3 months") << 7776000.0 << 3.0 << D::Months;
    QTest::newRow("14 days are 2 weeks") << 1209600.0 << 2.0 << D::Weeks;
    QTest::newRow("400 days stay days") << 34560000.0 << 400.0 << D::Days;
    QTest::newRow("365 days stay days") << 31536000.0 << 365.0 << D::Days;
    QTest::newRow("360 days are a year") << 31104000.0 << 1.0 << D::Years;
    QTest::newRow("720 days are 2 years") << 62208000.0 << 2.0 << D::Years;
    QTest::newRow("an hour shows 0 days") << 3600.0 << 0.0 << D::Days;
    QTest::newRow("a day and a half shows 0 days") << 129600.0 << 0.0 << D::Days;
    QTest::newRow("nothing shows 0 days") << 0.0 << 0.0 << D::Days;
    QTest::newRow("a day ahead shows 0 days") << -86400.0 << 0.0 << D::Days;
}

void TestDateIntervalPredicate::intervals() {
    QFETCH(double, seconds);
    QFETCH(double, base);
    QFETCH(D::Unit, unit);
    const D::Interval interval = D::intervalFromTimeInterval(seconds);
    QCOMPARE(interval.base, base);
    QCOMPARE(interval.unit, unit);
    if (base > 0)
        QCOMPARE(D::timeIntervalFromBase(base, unit), seconds);
}

QTEST_GUILESS_MAIN(TestDateIntervalPredicate)
#include "tst_dateintervalpredicate.moc"
