/*
 * Runs the command-line tool as a child process and checks its exit code, standard output and
 * standard error. The test slots all go through one helper, which starts a fresh process per call,
 * so no state carries over between cases. Arguments are passed in a fixed order: format string,
 * JSON array of substitution values, then a JSON object to evaluate against.
 */
#include <QProcess>
#include <QtTest>

// The developer tool as a reviewer runs it: print, archive, evaluate against JSON, exit codes.
class tst_PredicateTool : public QObject {
    Q_OBJECT

private:
    struct Run {
        int exitCode;
        QString out, err;
    };
    // PREDICATE_TOOL must be a string literal defined at build time, because QStringLiteral
    // accepts nothing else. Arguments go as a list without a shell, so quotes, brackets and dollar
    // signs need no escaping.
    static Run run(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(PREDICATE_TOOL), arguments);
        // Blocks for at most 10 seconds; the -1 returned on failure matches none of the exit codes
        // expected below.
        if (!process.waitForFinished(10000))
            return {-1, {}, QStringLiteral("timed out")};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

private slots:
    void printsAndArchives() {
        const Run r = run({QStringLiteral("title contains[cd] %@ AND date_added > %@"),
                           QStringLiteral(R"(["Creme", "2024-01-01"])")});
        QCOMPARE(r.exitCode, 0);
        // The date prints as seconds since 2001-01-01 UTC: 8400 days to 2024-01-01, times 86400,
        // gives 725760000.
        QCOMPARE(r.out,
                 QStringLiteral(
                     "format: title CONTAINS[cd] \"Creme\" AND date_added > CAST(725760000, \"NSDate\")\n"
                     "archive: v1:title CONTAINS[cd] \"Creme\" AND date_added > CAST(725760000, "
                     "\"NSDate\")\n"));
    }

    void evaluates_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("result");
        // The offset counts: 10:00+02:00 is 08:00 UTC on 1 February, still after 1 January.
        QTest::newRow("iso date in object") << "date_added > %@"
                                            << R"(["2024-01-01T00:00:00Z"])"
                                            << R"({"date_added": "2024-02-01T10:00:00+02:00"})"
                                            << "true";
        QTest::newRow("date is not text") << "date_added == %@"
                                          << R"(["2024-02-01"])"
                                          << R"({"date_added": "2024-02-01"})"
                                          << "true";
        QTest::newRow("nested objects") << "ANY folders.folder_id CONTAINS %@"
                                        << R"(["unread"])"
                                        << R"({"folders": [{"folder_id": "x"}, {"folder_id": "unread"}]})"
                                        << "true";
        // A predicate that evaluates to false still exits with 0; only the printed result differs.
        QTest::newRow("to-one walk") << "account.service == 'pinboard'"
                                     << "[]"
                                     << R"({"account": {"service": "feedly"}})"
                                     << "false";
        QTest::newRow("null is nil") << "title == nil"
                                     << "[]"
                                     << R"({"title": null})"
                                     << "true";
        // Only pos 2 passes the filter, so the count is 1 and the comparison holds.
        QTest::newRow("subquery") << "SUBQUERY(folders, $f, $f.pos > 1).@count == 1"
                                  << "[]"
                                  << R"({"folders": [{"pos": 1}, {"pos": 2}]})"
                                  << "true";
    }

    void evaluates() {
        QFETCH(QString, format);
        QFETCH(QString, arguments);
        QFETCH(QString, object);
        QFETCH(QString, result);
        const Run r = run({format, arguments, object});
        QCOMPARE(r.exitCode, 0);
        // Compares just the end of the output, so lines printed before the result don't affect
        // these rows.
        QVERIFY2(r.out.endsWith(result + QLatin1Char('\n')), qPrintable(r.out));
    }

    // Exit code 1 covers a format that can't be parsed or lacks arguments; 2 covers an unusable
    // argument list.
    void errors() {
        Run r = run({QStringLiteral("title == (")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QLatin1String("Unable to parse the format string")));
        QVERIFY(r.out.isEmpty());
        r = run({QStringLiteral("title == %@")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QLatin1String("too few arguments")));
        r = run({QStringLiteral("title == %@"), QStringLiteral("[\"a\"")});
        QCOMPARE(r.exitCode, 2);
        // Valid JSON, but an object where an array is expected.
        r = run({QStringLiteral("account == %@"), QStringLiteral("{}")});
        QCOMPARE(r.exitCode, 2);
    }
};

// Uses QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_PredicateTool)
#include "tst_predicatetool.moc"
