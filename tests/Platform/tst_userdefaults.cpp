/*
 * Tests the settings store through real files: which types values come back as, how getters
 * convert, how registered defaults are layered under stored values, and when changes reach the
 * disk. Most cases write through one instance and read through a fresh one on the same path, so
 * that the answer comes from outside the writer. The cases about program end need a process that
 * really ends, so the test program starts itself again; main sees the file variable and runs
 * runChild, which changes settings and quits, and the parent then examines the file.
 */
#include "UserDefaults.h"

#include <QtTest>

Q_DECLARE_METATYPE(QVariant)

namespace {

const char* ChildFileVariable = "SKIMLARK_USERDEFAULTS_CHILD_FILE";

// Sets values and ends at once, as a program does when it quits right after a change.
int runChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString ending = qEnvironmentVariable("SKIMLARK_USERDEFAULTS_CHILD_EXIT");
    const QString path = qEnvironmentVariable(ChildFileVariable);
    // The ending picks the instance: "another" builds a separate one on the path, while "return"
    // and "exit" redirect the shared one to that path before its first use.
    if (ending != u"another")
        UserDefaults::setStandardUserDefaultsFile(path);
    // Else one made before anything else reads settings, and never deleted, as the shared one.
    UserDefaults& defaults =
        ending == u"another" ? *new UserDefaults(path) : UserDefaults::standardUserDefaults();
    // A long write first, so that what follows is still queued when the program ends.
    defaults.setObject(QString(4'000'000, u'x'), QStringLiteral("long"));
    // A hundred changes of one key must leave the last, 99, in the file.
    for (int i = 0; i < 100; ++i)
        defaults.setInteger(i, QStringLiteral("counter"));
    defaults.setObject(QStringLiteral("last words"), QStringLiteral("said"));
    // The parent stored this key before the start, so a queued removal has to reach the file as
    // well as the queued values.
    defaults.removeObjectForKey(QStringLiteral("old"));
    // std::exit does not destroy this function's locals, so app is still alive while static
    // objects are torn down; a plain return destroys app first. The write must succeed in both
    // orders.
    if (ending == u"exit")
        std::exit(0);
    return 0;
}

} // namespace

class TestUserDefaults : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Names must differ between cases: the folder lives as long as the test object, and a reused
    // name would bring in values from an earlier case.
    QString file(const QString& name) const { return m_dir.filePath(name + QStringLiteral(".conf")); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Moves the shared instance's default location into the temporary folder, away from the
        // user's own settings. It has to be set before the shared instance is first used.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    }

    void roundTripThroughTheFile_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        // 08:30:15.250 at five hours behind UTC is 13:30:15.250 UTC, the form expected after
        // reading. The 250 milliseconds make a lost fraction fail the comparison.
        const QDateTime date(QDate(2026, 3, 1), QTime(8, 30, 15, 250), QTimeZone(-5 * 3600));
        QVariantMap account{{QStringLiteral("syncOnStart"), true},
                            {QStringLiteral("syncInterval"), 1800},
                            {QStringLiteral("sortIndex"), 1.0},
                            {QStringLiteral("lastFetch"), date},
                            {QStringLiteral("title"), QStringLiteral("a, b; \"c\" = d")}};
        QVariantMap accounts{
            {QStringLiteral("alice:feedbin"), account},
            {QStringLiteral("localrss"), QVariantMap{{QStringLiteral("cacheImages"), false}}}};
        // Integers are expected back as qlonglong and dates in UTC, even two dictionaries deep, so
        // the expected copy changes just those two entries. The double 1.0 stays as it is.
        QVariantMap normalizedAccount = account;
        normalizedAccount[QStringLiteral("syncInterval")] = qlonglong(1800);
        normalizedAccount[QStringLiteral("lastFetch")] = date.toUTC();
        QVariantMap normalizedAccounts = accounts;
        normalizedAccounts[QStringLiteral("alice:feedbin")] = normalizedAccount;

        QTest::newRow("bool true") << QVariant(true) << QVariant(true);
        QTest::newRow("bool false") << QVariant(false) << QVariant(false);
        QTest::newRow("int") << QVariant(42) << QVariant(qlonglong(42));
        // This is 2^53 + 1, which a double cannot hold: it would become 9007199254740992. The row
        // fails if integers pass through a double on the way.
        QTest::newRow("large integer")
            << QVariant(qlonglong(9007199254740993)) << QVariant(qlonglong(9007199254740993));
        QTest::newRow("double") << QVariant(1.66) << QVariant(1.66);
        // Must come back as a double and not as the integer 16, although the fraction is zero.
        QTest::newRow("integral double") << QVariant(16.0) << QVariant(16.0);
        // 16.5 has an exact binary form, so widening the float to a double gives an equal value.
        QTest::newRow("float") << QVariant(16.5f) << QVariant(16.5);
        QTest::newRow("string") << QVariant(QStringLiteral("Avenir")) << QVariant(QStringLiteral("Avenir"));
        QTest::newRow("string of JSON and INI syntax")
            << QVariant(QStringLiteral("{\"$date\": 1}, [x]; @y=z\\"))
            << QVariant(QStringLiteral("{\"$date\": 1}, [x]; @y=z\\"));
        QTest::newRow("empty string") << QVariant(QString(u""_qs)) << QVariant(QString(u""_qs));
        QTest::newRow("non-Latin string") << QVariant(QStringLiteral("Überschrift – 新闻"))
                                          << QVariant(QStringLiteral("Überschrift – 新闻"));
        QTest::newRow("date") << QVariant(date) << QVariant(date.toUTC());
        // The length is passed because the leading zero byte would end a C string. The byte 0xff
        // is not valid UTF-8, so storing the data as plain text would damage it.
        QTest::newRow("data") << QVariant(QByteArray("\x00\x01\xff", 3))
                              << QVariant(QByteArray("\x00\x01\xff", 3));
        QTest::newRow("nested dictionary") << QVariant(accounts) << QVariant(normalizedAccounts);
        // A stored dictionary may itself have the key "$date"; it must return as a dictionary and
        // not be read as a date.
        QTest::newRow("dictionary that looks like a tag")
            << QVariant(QVariantMap{{QStringLiteral("$date"), QStringLiteral("not a date")}})
            << QVariant(QVariantMap{{QStringLiteral("$date"), QStringLiteral("not a date")}});
        QTest::newRow("empty dictionary") << QVariant(QVariantMap()) << QVariant(QVariantMap());
        QTest::newRow("array") << QVariant(QVariantList{1, QStringLiteral("two"), 3.5, false, QVariantList{}})
                               << QVariant(QVariantList{qlonglong(1), QStringLiteral("two"), 3.5, false,
                                                        QVariantList{}});
        // The list returns as a QVariantList, and the comma inside "b,c" must not split that item
        // in two.
        QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b,c")})
                                     << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b,c")});
    }
    void roundTripThroughTheFile() {
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        // Each row gets its own file: "bool true" uses bool_true.conf.
        const QString path = file(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        {
            UserDefaults defaults(path);
            QVERIFY(defaults.setObject(value, QStringLiteral("Key")));
            // Values are normalized when they are set, so the writing instance already answers in
            // the form that a later reading gives.
            QCOMPARE(defaults.objectForKey(QStringLiteral("Key")), expected);
            QVERIFY(defaults.synchronize());
        }
        UserDefaults fresh(path);
        const QVariant read = fresh.objectForKey(QStringLiteral("Key"));
        // QVariant compares numbers of different types by value, so the integer 16 would equal the
        // double 16.0. The type therefore needs a check of its own.
        QCOMPARE(read.typeId(), expected.typeId());
        QCOMPARE(read, expected);
    }

    void typedGettersConvertAsThePlatformDoes() {
        UserDefaults defaults(file(QStringLiteral("getters")));
        defaults.setObject(QStringLiteral("YES"), QStringLiteral("s"));
        QVERIFY(defaults.boolForKey(QStringLiteral("s")));
        // Leading digits count and the rest is dropped, so "12abc" reads as 12 instead of failing.
        defaults.setObject(QStringLiteral("12abc"), QStringLiteral("s"));
        QCOMPARE(defaults.integerForKey(QStringLiteral("s")), 12);
        QCOMPARE(defaults.doubleForKey(QStringLiteral("s")), 12.0);
        defaults.setDouble(2.75, QStringLiteral("d"));
        // The fraction is cut off: 2.75 gives 2, where rounding would give 3.
        QCOMPARE(defaults.integerForKey(QStringLiteral("d")), 2);
        QCOMPARE(defaults.stringForKey(QStringLiteral("d")), QStringLiteral("2.75"));
        QCOMPARE(defaults.floatForKey(QStringLiteral("d")), 2.75f);
        defaults.setInteger(3, QStringLiteral("i"));
        QVERIFY(defaults.boolForKey(QStringLiteral("i")));
        QCOMPARE(defaults.stringForKey(QStringLiteral("i")), QStringLiteral("3"));
        // A value of the wrong kind is not converted: the number 3 yields an empty dictionary, an
        // empty array and an invalid date.
        QVERIFY(defaults.dictionaryForKey(QStringLiteral("i")).isEmpty());
        QVERIFY(defaults.arrayForKey(QStringLiteral("i")).isEmpty());
        QVERIFY(!defaults.dateForKey(QStringLiteral("i")).isValid());
        QVERIFY(!defaults.boolForKey(QStringLiteral("missing")));
        QCOMPARE(defaults.integerForKey(QStringLiteral("missing")), 0);
        QVERIFY(defaults.stringForKey(QStringLiteral("missing")).isNull());
    }

    void registeredDefaultsAnswerUntilAValueIsSet() {
        const QString path = file(QStringLiteral("registered"));
        UserDefaults defaults(path);
        defaults.registerDefaults({{QStringLiteral("ShowFavicons"), true},
                                   {QStringLiteral("ArticleFontSize"), 16.0},
                                   {QStringLiteral("Favicons"), QVariantMap()}});
        QVERIFY(defaults.boolForKey(QStringLiteral("ShowFavicons")));
        QCOMPARE(defaults.doubleForKey(QStringLiteral("ArticleFontSize")), 16.0);
        // A registered empty map must be found as a map, distinct from an absent value.
        QCOMPARE(defaults.objectForKey(QStringLiteral("Favicons")).typeId(), QMetaType::QVariantMap);

        defaults.setBool(false, QStringLiteral("ShowFavicons"));
        QVERIFY(!defaults.boolForKey(QStringLiteral("ShowFavicons")));
        // Registering again does not overwrite what is stored.
        defaults.registerDefaults({{QStringLiteral("ShowFavicons"), true}});
        QVERIFY(!defaults.boolForKey(QStringLiteral("ShowFavicons")));
        // Removing the stored false uncovers the registered true again; the defaults lie beneath
        // the stored values and are not replaced by them.
        defaults.removeObjectForKey(QStringLiteral("ShowFavicons"));
        QVERIFY(defaults.boolForKey(QStringLiteral("ShowFavicons")));
        defaults.synchronize();

        // Defaults are not written to the file.
        UserDefaults fresh(path);
        QVERIFY(!fresh.objectForKey(QStringLiteral("ShowFavicons")).isValid());
        QVERIFY(!fresh.objectForKey(QStringLiteral("ArticleFontSize")).isValid());
    }

    void refusedValuesChangeNothing() {
        UserDefaults defaults(file(QStringLiteral("refused")));
        defaults.setObject(QStringLiteral("kept"), QStringLiteral("k"));
        // ignoreMessage has to come before the call that logs. It also makes the warning
        // compulsory, since the case fails if no matching message arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a property-list value")));
        // One unsupported value inside the dictionary refuses the whole of it, and the earlier
        // "kept" stays in place.
        QVERIFY(
            !defaults.setObject(QVariantMap{{QStringLiteral("r"), QRect(1, 2, 3, 4)}}, QStringLiteral("k")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a property-list value")));
        QVERIFY(!defaults.setObject(std::nan(""), QStringLiteral("k")));
        QCOMPARE(defaults.stringForKey(QStringLiteral("k")), QStringLiteral("kept"));
        // An invalid QVariant is not refused: it succeeds and removes the key.
        QVERIFY(defaults.setObject(QVariant(), QStringLiteral("k")));
        QVERIFY(!defaults.objectForKey(QStringLiteral("k")).isValid());
    }

    void synchronizeReadsOtherWriters() {
        const QString path = file(QStringLiteral("shared"));
        UserDefaults first(path);
        UserDefaults second(path);
        first.setInteger(5, QStringLiteral("n"));
        // An instance answers from what it has already read, so the other's change is not visible
        // until synchronize. Note that first is not synchronized itself, yet second then finds
        // both its new value and its removal.
        QVERIFY(!second.objectForKey(QStringLiteral("n")).isValid());
        second.synchronize();
        QCOMPARE(second.integerForKey(QStringLiteral("n")), 5);
        first.removeObjectForKey(QStringLiteral("n"));
        second.synchronize();
        QVERIFY(!second.objectForKey(QStringLiteral("n")).isValid());
    }

    void writesFromAThreadWithoutAnEventLoop() {
        // As when the shared instance is first used on a sync thread.
        const QString path = file(QStringLiteral("worker"));
        // The instance is made on the worker but outlives it. No event loop ever runs there, so
        // the change cannot depend on a timer or queued call on that thread.
        std::unique_ptr<UserDefaults> onWorker;
        QThread* thread = QThread::create([&] {
            onWorker = std::make_unique<UserDefaults>(path);
            onWorker->setBool(true, QStringLiteral("b"));
        });
        thread->start();
        // The lambda refers to this function's locals, so the thread has to finish before they are
        // used or go out of scope.
        QVERIFY(thread->wait(10000));
        delete thread;
        UserDefaults fresh(path);
        QCOMPARE(fresh.objectForKey(QStringLiteral("b")), QVariant(true));
    }

    void theLastChangeOfAKeyIsWhatTheFileKeeps() {
        const QString path = file(QStringLiteral("many"));
        {
            UserDefaults first(path);
            UserDefaults second(path);
            // Two instances write different keys of one file at the same time, so neither may
            // overwrite the other's changes with its own older picture of the file.
            QThread* thread = QThread::create([&] {
                for (int i = 0; i < 500; ++i)
                    second.setInteger(i, QStringLiteral("theirs"));
            });
            thread->start();
            for (int i = 0; i < 500; ++i) {
                first.setInteger(i, QStringLiteral("n"));
                // The last multiple of 7 below 500 is 497, so n is removed there for the last time
                // and set again by 498 and 499. The final value is 499.
                if (i % 7 == 0)
                    first.removeObjectForKey(QStringLiteral("n"));
                first.setObject(QString::number(i), QStringLiteral("s"));
            }
            first.removeObjectForKey(QStringLiteral("s"));
            QVERIFY(thread->wait(10000));
            delete thread;
            // A new instance on the file sees every change made so far, written or not.
            UserDefaults reader(path);
            QCOMPARE(reader.integerForKey(QStringLiteral("n")), 499);
            QCOMPARE(reader.integerForKey(QStringLiteral("theirs")), 499);
            QVERIFY(!reader.objectForKey(QStringLiteral("s")).isValid());
        }
        // The three instances above are destroyed by now, so this checks what really lies in the
        // file. Reading through QSettings keeps the class under test out of the answer.
        QSettings raw(path, QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("n")).toString(), QStringLiteral("499"));
        QVERIFY(!raw.contains(QStringLiteral("s")));
    }

    void changesAreWrittenWhenTheProgramEnds_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("returning from main") << QStringLiteral("return");
        QTest::newRow("std::exit") << QStringLiteral("exit");
        QTest::newRow("returning, an instance of its own") << QStringLiteral("another");
    }
    void changesAreWrittenWhenTheProgramEnds() {
        QFETCH(QString, ending);
        const QString path = file(QStringLiteral("child-") + ending);
        {
            UserDefaults before(path);
            before.setObject(QStringLiteral("gone"), QStringLiteral("old"));
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The presence of this variable is what makes the started program act as the child instead
        // of running the tests again.
        env.insert(QString::fromLatin1(ChildFileVariable), path);
        env.insert(QStringLiteral("SKIMLARK_USERDEFAULTS_CHILD_EXIT"), ending);
        child.setProcessEnvironment(env);
        // Passes the child's warnings on to the test's own error output, where they help to
        // explain a failure.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        // Checked before the exit code, which means nothing if the child crashed, for instance
        // while being torn down.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        UserDefaults after(path);
        QCOMPARE(after.integerForKey(QStringLiteral("counter")), 99);
        QCOMPARE(after.stringForKey(QStringLiteral("said")), QStringLiteral("last words"));
        QVERIFY(!after.objectForKey(QStringLiteral("old")).isValid());
    }

    void aFileThatCannotBeWrittenIsReported() {
        const QString blocker = file(QStringLiteral("not-a-folder"));
        {
            // Puts a plain file where the settings path needs a folder. Creating settings.ini
            // below it then fails whatever rights the user has.
            QFile f(blocker);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        UserDefaults defaults(blocker + QStringLiteral("/settings.ini"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not write")));
        defaults.setBool(true, QStringLiteral("b"));
        // The failure shows in two ways: the warning expected above and the false result here.
        QVERIFY(!defaults.synchronize());
        // The value answers for the rest of the run all the same.
        QVERIFY(defaults.boolForKey(QStringLiteral("b")));
    }

    void handEditedTextIsKeptAsText() {
        const QString path = file(QStringLiteral("edited"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Text without any encoding by the class: "Avenir Next" stays a string, while bare
            // digits are read as an integer.
            f.write("[General]\nArticleFontFamily=Avenir Next\nDaysKeepFeedReadItemsIndex=3\n");
        }
        UserDefaults defaults(path);
        QCOMPARE(defaults.stringForKey(QStringLiteral("ArticleFontFamily")), QStringLiteral("Avenir Next"));
        QCOMPARE(defaults.objectForKey(QStringLiteral("DaysKeepFeedReadItemsIndex")), QVariant(qlonglong(3)));
    }

    void standardUserDefaultsLiveInTheConfigFolder() {
        // No earlier case in this process touches the shared instance, so it still has its default
        // file here. A new case that redirects it sooner would break this comparison.
        const QString before = UserDefaults::standardUserDefaults().fileName();
        QCOMPARE(before, m_dir.filePath(QStringLiteral("config/com.corvalen.Skimlark/Skimlark.ini")));
        const QString path = file(QStringLiteral("standard"));
        UserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("x"), 1}});
        UserDefaults::setStandardUserDefaultsFile(path);
        QCOMPARE(UserDefaults::standardUserDefaults().fileName(), path);
        // Switching to another file also drops the defaults registered before, so x has no answer
        // any more.
        QVERIFY(!UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("x")).isValid());
    }
};

int main(int argc, char** argv) {
    // Decided before the test object exists, since a child that ran the test cases would start
    // further children. runChild creates its own QCoreApplication.
    if (qEnvironmentVariableIsSet(ChildFileVariable))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestUserDefaults test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_userdefaults.moc"
