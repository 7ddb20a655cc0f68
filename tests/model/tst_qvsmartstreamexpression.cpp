/*
 * Checks how a typed search expression becomes a predicate over articles, which expressions are
 * refused, and two string helpers of the same class. One set of six articles is built before the
 * first test and only read afterwards; the tests that need a working predicate evaluate it over
 * that set and compare the names of the articles it takes. The other tests work on strings alone.
 * Where a test has a _data function, Qt Test runs it once for each row.
 */
#include "FixtureObject.h"
#include "QVSmartStreamExpression.h"

#include <QTest>

#include <memory>

// Articles answering "title" and "content.preview_text" as the store's do; the content is a to-one.
class TestSmartStreamExpression : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test function, so the articles are there even when
    // a single test is run.
    void initTestCase();
    void predicate_data();
    void predicate();
    void invalidExpressionGivesAnError_data();
    void invalidExpressionGivesAnError();
    void unquotedStringFromTerm_data();
    void unquotedStringFromTerm();
    void stringWithFormat_data();
    void stringWithFormat();
    void expressionIsSettable();

private:
    void addArticle(const QString& name, const QString& title, const QVariant& preview);
    QStringList matching(const Predicate& predicate) const;

    // Owns the articles and their contents. m_articles points into these objects, so none may be
    // dropped while the tests run.
    std::vector<std::unique_ptr<FixtureObject>> m_objects;
    QList<std::pair<QString, FixtureObject*>> m_articles;
};

void TestSmartStreamExpression::addArticle(const QString& name, const QString& title,
                                           const QVariant& preview) {
    // Numbers follow the count of objects held so far: articles get 1, 3, 5, 7, 9 and 10, contents
    // 100, 102, 104, 106 and 109. The two ranges stay apart only while the set is small.
    auto article = std::make_unique<FixtureObject>("Bookmark", m_objects.size() + 1);
    article->setValue("title", title);
    // An invalid preview leaves the article without any content, so the search also meets a
    // missing to-one, not just an empty text.
    if (preview.isValid()) {
        auto content = std::make_unique<FixtureObject>("Content", m_objects.size() + 100);
        content->setValue("preview_text", preview);
        article->setValue("content", kvc::wrap(content.get()));
        m_objects.push_back(std::move(content));
    }
    // The raw pointer stays good after the move below, which hands over ownership and leaves the
    // object where it is.
    m_articles.append({name, article.get()});
    m_objects.push_back(std::move(article));
}

void TestSmartStreamExpression::initTestCase() {
    addArticle("pie", "Apple pie", "Baking with butter");
    addArticle("bread", "Banana bread", "Ripe bananas, flour");
    // Both words stand only in the preview text, and no other article has both, so this one shows
    // that AND may be met by the content.
    addArticle("salad", "Fruit salad", "apple and banana");
    addArticle("brulee", QString::fromUtf8("Crème brûlée"), "Caramel on top");
    addArticle("tart", "Red apple tart", QVariant());
    addArticle("sale", "Save 50% today", "Everything must go");
}

QStringList TestSmartStreamExpression::matching(const Predicate& predicate) const {
    QStringList names;
    // Names come out in the order the articles were added, and the comparison is order-sensitive,
    // so expected lists must keep that order.
    for (const auto& [name, article] : m_articles)
        if (predicate.evaluate(article))
            names.append(name);
    return names;
}

void TestSmartStreamExpression::predicate_data() {
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("adjacent words join by OR")
        << "apple banana" << QStringList{"pie", "bread", "salad", "tart"};
    QTest::newRow("OR written out") << "apple OR banana" << QStringList{"pie", "bread", "salad", "tart"};
    QTest::newRow("AND needs both") << "apple AND banana" << QStringList{"salad"};
    // As a connective this would give "salad" alone; as a third word to look for it adds nothing
    // to what apple or banana find.
    QTest::newRow("lower-case and is a word")
        << "apple and banana" << QStringList{"pie", "bread", "salad", "tart"};
    QTest::newRow("quoted phrase is one word") << "\"red apple\"" << QStringList{"tart"};
    QTest::newRow("unquoted phrase is two words") << "red apple" << QStringList{"pie", "salad", "tart"};
    QTest::newRow("quoted AND is a word")
        << "apple \"AND\" banana" << QStringList{"pie", "bread", "salad", "tart"};
    // "salad" has the word only in its preview and is still left out, so the negation covers the
    // title and the preview together.
    QTest::newRow("NOT excludes either field") << "NOT apple" << QStringList{"bread", "brulee", "sale"};
    QTest::newRow("preview text is searched") << "flour" << QStringList{"bread"};
    QTest::newRow("case and diacritics ignored") << "CREME" << QStringList{"brulee"};
    QTest::newRow("grouping") << "(apple OR banana) AND NOT bread" << QStringList{"pie", "salad", "tart"};
    QTest::newRow("OR NOT") << "caramel OR NOT apple" << QStringList{"bread", "brulee", "sale"};
    // Read as (NOT apple) OR banana: the first part gives bread, brulee and sale, and banana adds
    // salad. Negating both words would leave only brulee and sale.
    QTest::newRow("word after a connective's word joins by OR")
        << "NOT apple banana" << QStringList{"bread", "salad", "brulee", "sale"};
    QTest::newRow("parenthesis keeps the connective")
        << "apple OR (banana)" << QStringList{"pie", "bread", "salad", "tart"};
    QTest::newRow("percent sign is text") << "50%" << QStringList{"sale"};
    // The plural matters: "bananas" is only in the preview of bread, while "banana" would find
    // salad too.
    QTest::newRow("unclosed quote drops it") << "\"bananas" << QStringList{"bread"};
    QTest::newRow("parenthesis ends a word") << "(pie)" << QStringList{"pie"};
}

void TestSmartStreamExpression::predicate() {
    QFETCH(QString, expression);
    QFETCH(QStringList, expected);
    Error error;
    const PredicatePtr predicate = QVSmartStreamExpression(expression).predicate(&error);
    // On a null result the failure message carries the parser's own description.
    QVERIFY2(predicate, qPrintable(error.debugDescription()));
    QVERIFY(!error);
    QCOMPARE(matching(*predicate), expected);
}

void TestSmartStreamExpression::invalidExpressionGivesAnError_data() {
    QTest::addColumn<QString>("expression");
    QTest::newRow("empty") << "";
    QTest::newRow("only white space") << "  ";
    QTest::newRow("dangling AND") << "apple AND";
    QTest::newRow("connective alone") << "OR";
    QTest::newRow("unclosed parenthesis") << "(apple";
    QTest::newRow("stray closing parenthesis") << "apple)";
    QTest::newRow("NOT between words") << "apple NOT banana";
    QTest::newRow("word before a group") << "apple (banana)";
}

void TestSmartStreamExpression::invalidExpressionGivesAnError() {
    QFETCH(QString, expression);
    Error error;
    QVERIFY(!QVSmartStreamExpression(expression).predicate(&error));
    QCOMPARE(error.domain(), Predicate::ErrorDomain);
    QCOMPARE(error.code(), int(Predicate::ParseError));
    // The error argument is optional; a refused expression gives null without it as well.
    QVERIFY(!QVSmartStreamExpression(expression).predicate());
}

void TestSmartStreamExpression::unquotedStringFromTerm_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain word") << "apple"
                                << "apple";
    QTest::newRow("quoted phrase") << "\"red apple\""
                                   << "red apple";
    QTest::newRow("doubled quotes") << "\"\"apple\"\""
                                    << "apple";
    // Quotes come off the two ends only, so a"b keeps the one in the middle.
    QTest::newRow("inner quote kept") << "\"a\"b\""
                                      << "a\"b";
    QTest::newRow("opening quote only") << "\"apple"
                                        << "apple";
    // A closing quote is taken off only when the term also starts with one.
    QTest::newRow("quote not first") << "apple\""
                                     << "apple\"";
    QTest::newRow("only quotes") << "\"\""
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSmartStreamExpression::unquotedStringFromTerm() {
    QFETCH(QString, term);
    QFETCH(QString, expected);
    QCOMPARE(QVSmartStreamExpression::unquotedStringFromTerm(term), expected);
    // A null QString compares equal to an empty one, so staying null needs its own check. It does
    // not depend on the row.
    QVERIFY(QVSmartStreamExpression::unquotedStringFromTerm(QString()).isNull());
}

void TestSmartStreamExpression::stringWithFormat_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantList>("array");
    QTest::addColumn<QString>("expected");
    QTest::newRow("in order") << "%@ and %@" << QVariantList{"salt", 2} << "salt and 2";
    QTest::newRow("percent escaped") << "%@%% off" << QVariantList{50} << "50% off";
    QTest::newRow("extra elements ignored") << "[%@]" << QVariantList{"a", "b"} << "[a]";
    QTest::newRow("missing element left empty") << "%@-%@" << QVariantList{"a"} << "a-";
    // The first element is itself a placeholder. One pass over the format gives "%@ x"; replacing
    // the first placeholder again and again would give "x %@".
    QTest::newRow("filled text not read again") << "%@ %@" << QVariantList{"%@", "x"} << "%@ x";
}

void TestSmartStreamExpression::stringWithFormat() {
    QFETCH(QString, format);
    QFETCH(QVariantList, array);
    QFETCH(QString, expected);
    QCOMPARE(QVSmartStreamExpression::stringWithFormat(format, array), expected);
}

void TestSmartStreamExpression::expressionIsSettable() {
    QVSmartStreamExpression expression("apple AND");
    // The dangling connective gives null first, so the predicate below can only come from the
    // newly set text.
    QVERIFY(!expression.predicate());
    expression.setExpression("banana");
    QCOMPARE(expression.expression(), QStringLiteral("banana"));
    const PredicatePtr predicate = expression.predicate();
    QVERIFY(predicate);
    QCOMPARE(matching(*predicate), (QStringList{"bread", "salad"}));
}

QTEST_GUILESS_MAIN(TestSmartStreamExpression)
#include "tst_qvsmartstreamexpression.moc"
