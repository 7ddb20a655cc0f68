/*
 * Feeds small theme texts to the parser and compares the whole resulting table of classes and
 * properties with an expected one. The data rows fix the grammar: variables, class lists, merging
 * of repeated rule sets, and input that yields nothing. The other tests enter by different doors:
 * a file on disk, the scan of top-level content, and a theme looked up by name, from six threads
 * at once and for a name that does not exist. Parsers are made on the spot, so a result never
 * depends on what an earlier test parsed with the same object.
 */
#include "QVColorThemeParser.h"

#include <QtTest>
#include <thread>
#include <vector>

namespace {

// Styles as nested maps, so a whole table compares in one step and prints on failure.
QVariantMap toVariant(const QVColorThemeParser::Styles& styles) {
    // The maps sort by key, so the comparison does not depend on the order of the parser's tables.
    // A class without properties still gets an entry, with an empty map, which sets it apart from
    // a class that was not seen.
    QVariantMap out;
    for (auto cls = styles.cbegin(); cls != styles.cend(); ++cls) {
        QVariantMap properties;
        for (auto p = cls->cbegin(); p != cls->cend(); ++p)
            properties.insert(p.key(), p.value());
        out.insert(cls.key(), properties);
    }
    return out;
}

QVariantMap props(std::initializer_list<std::pair<const char*, const char*>> list) {
    QVariantMap map;
    for (const auto& [key, value] : list)
        map.insert(QString::fromLatin1(key), QString::fromLatin1(value));
    return map;
}

} // namespace

class TestColorThemeParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesThemeText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("variable shared by a class list")
            << QStringLiteral("@fg: #112233;\nSidebar, BookmarkList {\n    text-color: @fg;\n}\n")
            << QVariantMap{{"Sidebar", props({{"text-color", "#112233"}})},
                           {"BookmarkList", props({{"text-color", "#112233"}})}};
        QTest::newRow("later rule set wins, earlier-only property stays")
            << QStringLiteral("Sidebar {\n  background-color: #111111;\n  text-color: #222222;\n}\n"
                              "Sidebar {\n  background-color: #333333;\n}\n")
            << QVariantMap{{"Sidebar", props({{"background-color", "#333333"}, {"text-color", "#222222"}})}};
        // Sidebar's a is #111111 until the second set gives it @missing; with no value to put
        // there, a goes altogether and #111111 does not come back. BookmarkList keeps an empty
        // entry.
        QTest::newRow("undefined variable drops the property, also an earlier value")
            << QStringLiteral("Sidebar { a: #111111; b: #222222; }\nSidebar, BookmarkList { a: @missing; }\n")
            << QVariantMap{{"Sidebar", props({{"b", "#222222"}})}, {"BookmarkList", QVariantMap()}};
        QTest::newRow("class list over several lines")
            << QStringLiteral("Sidebar\n   ,  BookmarkList ,\n  ArticleView {\n x: #010203;\n}")
            << QVariantMap{{"Sidebar", props({{"x", "#010203"}})},
                           {"BookmarkList", props({{"x", "#010203"}})},
                           {"ArticleView", props({{"x", "#010203"}})}};
        QTest::newRow("one-character class forms no rule set")
            << QStringLiteral("A{ x: #010203; }") << QVariantMap();
        QTest::newRow("blank before the semicolon is kept")
            << QStringLiteral("Sidebar { text-color: #ffffff ; }")
            << QVariantMap{{"Sidebar", props({{"text-color", "#ffffff "}})}};
        // Replacement is a single pass: x takes the text of @a, which is "@b", and that is not
        // looked up again, while y names @b directly and gets #000000.
        QTest::newRow("variables are replaced once")
            << QStringLiteral("@a: @b;\n@b: #000000;\nSidebar { x: @a; y: @b; }")
            << QVariantMap{{"Sidebar", props({{"x", "@b"}, {"y", "#000000"}})}};
        // @late is used before it is declared, so variables have to be gathered from the whole
        // text before a rule set is resolved.
        QTest::newRow("variables between and after rule sets")
            << QStringLiteral("Sidebar { x: @late; }\n@middle: #222222;\nBookmarkList { y: @middle; }\n"
                              "@late: rgb(1, 2, 3);\n")
            << QVariantMap{{"Sidebar", props({{"x", "rgb(1, 2, 3)"}})},
                           {"BookmarkList", props({{"y", "#222222"}})}};
        QTest::newRow("rule set without closing brace is not seen")
            << QStringLiteral("Sidebar { x: #010203;\n") << QVariantMap();
        QTest::newRow("later declaration in one body wins")
            << QStringLiteral("Sidebar { x: #111111; x: #222222; }")
            << QVariantMap{{"Sidebar", props({{"x", "#222222"}})}};
    }
    void parsesThemeText() {
        QFETCH(QString, text);
        QFETCH(QVariantMap, expected);
        QCOMPARE(toVariant(QVColorThemeParser().getStylesFromText(text)), expected);
    }

    void readsAFileByPath() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("utf8.thm")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("@name: \u00e9t\u00e9;\nSidebar { label: @name; }\n").toUtf8());
        // Closing flushes the write buffer; without it the parser could find the file still empty.
        file.close();
        const auto styles = QVColorThemeParser().getStylesFromPath(file.fileName());
        QCOMPARE(styles.value(QStringLiteral("Sidebar")).value(QStringLiteral("label")),
                 QStringLiteral("\u00e9t\u00e9"));
    }

    void topLevelContentSkipsRuleSets() {
        QVColorThemeParser parser;
        const QString text = QStringLiteral("@a: #111111;\nSidebar { x: #222222; }\n@b: #333333;");
        const auto variables = parser.getTopLevelDeclarations(text);
        QCOMPARE(variables.keys(), (QStringList{QStringLiteral("@a"), QStringLiteral("@b")}));
        QVERIFY(!parser.getTopLevelContent(text).contains(QStringLiteral("#222222")));
    }

    // Threads asking for one theme at once each get the whole of it (one reads, the others wait).
    void themeFileReadForEveryThread() {
        // The slots exist before the first thread starts: a lambda keeps a reference to its slot,
        // and a vector growing later would move it. Separate slots need no lock.
        std::vector<QVColorThemeParser::Styles> results(6);
        std::vector<std::thread> threads;
        for (auto& result : results)
            threads.emplace_back(
                [&result] { result = QVColorThemeParser().getStylesFromFile(QStringLiteral("dark")); });
        for (std::thread& t : threads)
            t.join();
        const auto expected = QVColorThemeParser().getStylesFromPath(QStringLiteral(":/themes/dark.thm"));
        // Guards against a pass where both sides are empty.
        QVERIFY(expected.contains(QStringLiteral("Sidebar")));
        for (const auto& result : results)
            QCOMPARE(result, expected);
        QCOMPARE(QVColorThemeParser().getStylesFromFile(QStringLiteral("dark")), expected);
    }

    void missingResourceIsReported() {
        // Has to come before the call; the test also fails if the message is never logged.
        QTest::ignoreMessage(QtCriticalMsg, "File \"no-such-theme\" does not exist");
        QVERIFY(QVColorThemeParser().getStylesFromFile(QStringLiteral("no-such-theme")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestColorThemeParser)
#include "tst_colorthemeparser.moc"
