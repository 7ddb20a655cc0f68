/*
 * Checks smart-folder rules in both directions: a row's controls become a predicate, and a
 * predicate becomes a row again. The table tests work on the shared RuleTemplates directly, while
 * the group and kept-part tests load a predicate into a RuleEditor and compare the text of its
 * node tree. Two tests go on to articles in a store and compare the titles a rule finds. A test
 * with a _data() partner fetches its columns by name, so the names and types in QFETCH have to
 * match those in addColumn.
 */
#include "Bookmark.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ModelFixture.h"
#include "RuleEditor.h"
#include "RuleText.h"
#include "SmartFolder.h"
#include "SmartFolderHooks.h"
#include "SmartFolderRowTemplates.h"

#include <QLineEdit>
#include <QtTest>

// The smart-folder rows: each row form builds its stored predicate, prints and parses back to it,
// survives the store's archive, and reads back as the same row; stored forms from older folders
// read as rows; the tag row matches whole tags; the starter folders show as rows and keep their
// articles when saved; nested groups and parts no row reads come back unchanged.

namespace {

// Nodes refer to a field by its index in this template set, so the tests and the editors have to
// take their templates from the same place.
const RuleTemplates& templates() {
    return RuleTemplates::smartFolderTemplates();
}

// Sorted, because the order of a to-many relationship is not what the tests check. Expected lists
// must be in the same case-sensitive order, where "MAC" comes before "ios". Duplicates stay in, so
// an article listed twice fails the comparison.
QStringList titles(const QList<ManagedObject*>& objects) {
    QStringList out;
    for (ManagedObject* o : objects)
        out.append(o->valueForKey(QStringLiteral("title")).toString());
    out.sort();
    return out;
}

// Kept parts anywhere in the tree.
int keptCount(const RuleNode& node) {
    // The node counts itself and then adds its children's counts, so All(title row; kept part)
    // gives 0 + 0 + 1 = 1.
    int count = node.kind == RuleNode::Kind::Kept ? 1 : 0;
    for (const RuleNode& child : node.children)
        count += keptCount(child);
    return count;
}

// One editor line per row.
int lineCount(const RuleNode& node) {
    // A group takes a line of its own besides those of its children. Any(Title; All(Read;
    // Any(Starred; Shared))) gives 7, and an empty group gives 1.
    int count = 1;
    for (const RuleNode& child : node.children)
        count += lineCount(child);
    return count;
}

} // namespace

// Qt Test runs a private slot as a test, once per row of the table filled by the slot of the same
// name with _data added. Renaming one of a pair without the other cuts the test off from its
// table.
class TestSmartFolderRows : public QObject {
    Q_OBJECT
private slots:
    void rowForms_data();
    void rowForms();
    void tagRowOnArticles_data();
    void tagRowOnArticles();
    void starterFoldersShownAndKept_data();
    void starterFoldersShownAndKept();
    void groupsRoundTrip_data();
    void groupsRoundTrip();
    void unreadablePartKept_data();
    void unreadablePartKept();
};

void TestSmartFolderRows::rowForms_data() {
    // A row comes either from a stored predicate (`stored`) or from the row's controls (field, operator,
    // text, number, choice, ANY). `row` is how it shows; `built` (with `arguments` for %@) what it saves.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("field");
    // Index into the field's own operators, so a number has no fixed meaning: 1 is "is not" for
    // Folder name but "begins with" for Title.
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    // Index into the field's own values: 1 means weeks for Date added, Favorite for Folder type
    // and No for Shared.
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("built");
    QTest::addColumn<QVariantList>("arguments");

    // Case that starts from a predicate. The control columns get fillers, because rowForms()
    // ignores them when `stored` has text.
    const auto stored = [](const char* name, const char* form, const char* row, const char* built,
                           QVariantList arguments = {}) {
        QTest::newRow(name) << QString::fromUtf8(form) << QString() << 0 << QString() << 0.0 << 0
                            << QString::fromUtf8(row) << QString::fromUtf8(built) << arguments;
    };
    // Case that starts from the controls. The empty `stored` is what sends rowForms() down that
    // branch, and `field` must be a title the templates know.
    const auto fromRow = [](const char* name, const char* field, int op, const QString& text, double number,
                            int choice, const QString& row, const char* built, QVariantList arguments = {}) {
        QTest::newRow(name) << QString() << QString::fromUtf8(field) << op << text << number << choice << row
                            << QString::fromUtf8(built) << arguments;
    };
    // %1 takes the comparison and %2 the seconds. The current time is cast to a number so that
    // seconds can be subtracted, then back to a date; date_added > cutoff therefore means "in the
    // last".
    const char* cutoff = R"(date_added %1 CAST(CAST(now(), "NSNumber") - %2, "NSDate"))";
    // Returns a QByteArray, which converts to the const char* the helpers take. The temporary
    // lives until the end of the calling statement, and by then the helper has copied the text
    // into a QString.
    const auto dates = [cutoff](const char* op, const char* seconds) {
        return QString::fromLatin1(cutoff).arg(QLatin1String(op), QLatin1String(seconds)).toUtf8();
    };

    // Dates: the largest unit that divides the seconds evenly.
    // The row writes the seconds as a double.
    stored("90 days read as 3 months", dates(">", "7776000"), "Date added is in the last 3 months",
           dates(">", "7776000.0"));
    // 1209600 / 86400 is 14 days. That is no whole number of 30-day months, so the next unit down
    // is tried: 14 / 7 = 2 weeks.
    stored("14 days read as 2 weeks", dates(">", "1209600"), "Date added is in the last 2 weeks",
           dates(">", "1209600.0"));
    // 34560000 / 86400 is 400 days, which neither 30 nor 7 divides evenly.
    stored("400 days stay days", dates(">", "34560000"), "Date added is in the last 400 days",
           dates(">", "34560000.0"));
    // An hour is less than the smallest unit, so the row shows 0 days and builds 0.0 seconds. The
    // original 3600 does not survive a save.
    stored("3,600 s read as 0 days", dates("<", "3600"), "Date added is not in the last 0 days", dates("<", "0.0"));
    // The other direction: number 2 with choice 1 (weeks) gives 2 * 7 * 86400 = 1209600, and
    // operator 0 gives the ">".
    fromRow("in the last 2 weeks", "Date added", 0, {}, 2, 1, "Date added is in the last 2 weeks",
            dates(">", "1209600.0"));

    // Folder names: a count of the article's folders with that title, smart folders never counted.
    const char* isInbox =
        R"(SUBQUERY(folders, $folder, $folder.title ==[c] "Inbox" AND $folder.folder_id != "smart-folder").@count != 0)";
    // The negation is in the count and not in the title test. With != on the title, an article in
    // both Inbox and another folder would match through the other folder.
    const char* isNotInbox =
        R"(SUBQUERY(folders, $folder, $folder.title ==[c] "Inbox" AND $folder.folder_id != "smart-folder").@count == 0)";
    fromRow("folder name is", "Folder name", 0, "Inbox", 0, 0, "Folder name is Inbox", isInbox);
    fromRow("folder name is not", "Folder name", 1, "Inbox", 0, 0, "Folder name is not Inbox", isNotInbox);
    // The older form has no folder_id clause. It still reads as a row, and building from that row
    // adds the clause, so `built` differs from `stored`.
    stored("older folder-name form upgraded", R"(SUBQUERY(folders, $folder, $folder.title ==[c] "Inbox").@count != 0)",
           "Folder name is Inbox", isInbox);
    // The subquery variable is $f here and comes back as $folder, so reading the row must not
    // depend on the variable's name.
    stored("older folder-name form, is not", R"(SUBQUERY(folders, $f, $f.title ==[c] "Inbox").@count == 0)",
           "Folder name is not Inbox", isNotInbox);

    // Folder types.
    stored("unknown folder type shows Unread", R"(folders.folder_id CONTAINS "podcasts")", "Folder type is Unread",
           R"(folders.folder_id CONTAINS "unread")");
    // The row says Favorite where the predicate says "starred". The shown name and the stored id
    // are separate texts, and choice 1 has to pick both.
    fromRow("folder type is not Favorite", "Folder type", 1, {}, 0, 1, "Folder type is not Favorite",
            R"(NOT folders.folder_id CONTAINS "starred")");
    // The modifier is part of the row. The same test without ANY shows and saves without it, so
    // neither form may turn into the other.
    stored("stored with ANY keeps it", R"(ANY folders.folder_id CONTAINS "unread")", "ANY Folder type is Unread",
           R"(ANY folders.folder_id CONTAINS "unread")");

    // Text fields.
    fromRow("content not contains text", "Content", 1, "x", 0, 0, "Content not contains text x",
            R"(NOT content.preview_text CONTAINS[c] "x")");
    // A NOT could also be read as a None group, as happens to the title condition in
    // groupsRoundTrip_data(). Content has an operator for it, so the single row is expected here.
    stored("content not contains text back to its own row", R"(NOT content.preview_text CONTAINS[c] "x")",
           "Content not contains text x", R"(NOT content.preview_text CONTAINS[c] "x")");
    fromRow("URL contains text", "URL", 0, "example.com", 0, 0, "URL contains text example.com",
            R"(url CONTAINS[c] "example.com")");
    fromRow("title begins with", "Title", 1, "Swift", 0, 0, "Title begins with Swift", R"(title BEGINSWITH[c] "Swift")");

    // Tags: first, last, middle or only entry of the comma-joined list.
    const char* tags = "tags BEGINSWITH[cd] %@ OR tags ENDSWITH[cd] %@ OR tags CONTAINS[cd] %@ OR tags ==[cd] %@";
    // The arguments follow the order of the comparisons: "mac," at the start, ",mac" at the end,
    // ",mac," in the middle and "mac" alone. The commas are what keep "macos" from matching.
    fromRow("tags contains tag", "Tags", 0, "mac", 0, 0, "Tags contains tag mac", tags,
            {"mac,", ",mac", ",mac,", "mac"});
    // The comma in the value is not a separator here: "mac,ios" is looked for as one run of text,
    // with the same commas added around it.
    fromRow("tags contains tag with a comma", "Tags", 0, "mac,ios", 0, 0, "Tags contains tag mac,ios", tags,
            {"mac,ios,", ",mac,ios", ",mac,ios,", "mac,ios"});
    // One NOT covers the whole OR group, so an article passes when none of the four comparisons
    // matches.
    fromRow("tags not contains tag", "Tags", 1, "mac", 0, 0, "Tags not contains tag mac",
            "NOT (tags BEGINSWITH[cd] %@ OR tags ENDSWITH[cd] %@ OR tags CONTAINS[cd] %@ OR tags ==[cd] %@)",
            {"mac,", ",mac", ",mac,", "mac"});

    // Values that look like syntax stay literal.
    const QString odd = QStringLiteral(R"(say "hi" 100% a,b ' OR ' c\d)");
    // The value goes in through %@, so the expected predicate needs no quoting. rowForms() then
    // prints it and parses it again, which works only if the quotes and the backslash are escaped
    // in the printed text.
    fromRow("title with quotes, %, commas and OR", "Title", 3, odd, 0, 0, "Title is " + odd, "title ==[c] %@", {odd});
    fromRow("folder name with quotes, %, commas and OR", "Folder name", 0, odd, 0, 0, "Folder name is " + odd,
            R"(SUBQUERY(folders, $folder, $folder.title ==[c] %@ AND $folder.folder_id != "smart-folder").@count != 0)",
            {odd});
    fromRow("tag with quotes, %, commas and OR", "Tags", 0, odd, 0, 0, "Tags contains tag " + odd, tags,
            {odd + ",", "," + odd, "," + odd + ",", odd});

    // Services and flags.
    stored("service of the starter folders", R"(account.service == "localrss")", "Service is Built-in RSS",
           R"(account.service == "localrss")");
    fromRow("service is not Feedly", "Service", 1, {}, 0, 3, "Service is not Feedly",
            R"(account.service != "feedly")");
    // 0 and NO count as the same flag value when read, and the row writes NO.
    stored("read flag stored as 0", "is_archived == 0", "Read No", "is_archived == NO");
    // For a flag row the choice is the value itself: 0 is Yes and 1 is No.
    fromRow("starred yes", "Starred", 0, {}, 0, 0, "Starred Yes", "is_favorited == YES");
    fromRow("shared no", "Shared", 0, {}, 0, 1, "Shared No", "is_shared == NO");
}

// Gets a node from the controls or from a stored predicate, then follows it through its text, its
// predicate, the printed and archived copies, and back to a row. Both kinds of case share
// everything after the node is made.
void TestSmartFolderRows::rowForms() {
    QFETCH(QString, stored);
    QFETCH(QString, field);
    QFETCH(int, op);
    QFETCH(QString, text);
    QFETCH(double, number);
    QFETCH(int, choice);
    QFETCH(QString, row);
    QFETCH(QString, built);
    QFETCH(QVariantList, arguments);

    RuleNode node;
    if (stored.isEmpty()) {
        node = templates().condition(templates().fieldWithTitle(field));
        // Checked before the node is filled in, because a mistyped title in the table could
        // otherwise index out of range or test a different field.
        QVERIFY(node.field >= 0 && templates().fields().at(node.field)->title() == field);
        node.value.operatorIndex = op;
        node.value.text = text;
        node.value.number = number;
        node.value.choice = choice;
    } else {
        Error error;
        const PredicatePtr storedPredicate = Predicate::parse(stored, {}, &error);
        QVERIFY2(storedPredicate, qPrintable(error.debugDescription()));
        node = templates().nodeForPredicate(storedPredicate);
    }
    // Compared before anything is built, so a failure here points to reading the row and a later
    // one to building the predicate.
    QCOMPARE(ruleText(node), row);

    const PredicatePtr predicate = templates().predicateForNode(node);
    Error error;
    const PredicatePtr expected = Predicate::parse(built, arguments, &error);
    QVERIFY2(expected, qPrintable(error.debugDescription()));
    // The texts are compared first because QCOMPARE prints both when they differ. The equality
    // below then compares the predicates themselves.
    QCOMPARE(predicate->format(), expected->format());
    QVERIFY(*predicate == *expected);

    // Printed and parsed, or archived and read, it is the same predicate and the same row.
    const PredicatePtr parsed = Predicate::parse(predicate->format(), {}, &error);
    QVERIFY2(parsed, qPrintable(error.debugDescription()));
    QVERIFY(*parsed == *predicate);
    const QString archive = predicate->archive(&error);
    QVERIFY2(!archive.isEmpty(), qPrintable(error.debugDescription()));
    const PredicatePtr unarchived = Predicate::fromArchive(archive, &error);
    // The pointer is tested before it is dereferenced, since a failed read is expected to give
    // null. The archive text serves as the message.
    QVERIFY2(unarchived && *unarchived == *predicate, qPrintable(archive));
    // An upgraded older form has to pass here too: what it was saved as must show the same row as
    // what it was read from.
    QCOMPARE(ruleText(templates().nodeForPredicate(parsed)), row);
    QCOMPARE(ruleText(templates().nodeForPredicate(unarchived)), row);
}

void TestSmartFolderRows::tagRowOnArticles_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QStringList>("matching");
    // "MAC" belongs here because the comparisons use [cd]. "macos" and "ios,macos" are left out,
    // as a tag must end at a comma or at the end of the list.
    QTest::newRow("mac") << "mac"
                         << QStringList{"mac", "mac,ios", "ios,mac", "ios,mac,watch", "MAC", "ios,mac,ios"};
    // "mac,ios" matches as the whole list, and "ios,mac,ios" by ending in ",mac,ios".
    // "ios,mac,watch" fails because mac is not followed by ios.
    QTest::newRow("mac,ios") << "mac,ios" << QStringList{"mac,ios", "ios,mac,ios"};
}

void TestSmartFolderRows::tagRowOnArticles() {
    QFETCH(QString, tag);
    QFETCH(QStringList, matching);
    // Besides the matches this holds near misses ("macos", "ios,macos") and an empty list, which
    // neither tag may find.
    const QStringList lists{"mac", "mac,ios", "ios,mac", "ios,mac,watch", "macos", "ios,macos", "MAC", "", "ios,mac,ios"};
    ModelFixture f;
    SmartFolderHooks::install();
    Account* smart = f.account(0);
    Account* reader = f.account(1, QStringLiteral("reader"));
    QList<Bookmark*> bookmarks;
    for (const QString& list : lists) {
        auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
        b->setToOne(QStringLiteral("account"), reader);
        // The title repeats the tag list, so results can be compared as text. The empty list gets
        // a visible name, so a wrong match on it stands out.
        b->setTitle(list.isEmpty() ? QStringLiteral("(none)") : list);
        b->setTags(list);
        bookmarks.append(b);
    }
    RuleNode row = templates().condition(templates().fieldWithTitle(QStringLiteral("Tags")));
    row.value.text = tag;
    const PredicatePtr predicate = templates().predicateForNode(row);

    // In memory, as a live change is tested ...
    QStringList inMemory;
    for (Bookmark* b : bookmarks)
        if (predicate->evaluate(b))
            inMemory.append(b->title());
    inMemory.sort();
    QStringList expected = matching;
    expected.sort();
    QCOMPARE(inMemory, expected);

    // ... and by the store's fetch.
    auto* folder = f.main->insertNewObject<SmartFolder>(SmartFolder::EntityName);
    folder->setTitle(QStringLiteral("tagged"));
    // The same id that the Folder name predicate leaves out of its count.
    folder->setFolder_id(QStringLiteral("smart-folder"));
    QVERIFY(folder->setPredicate(predicate));
    smart->addToMany(QStringLiteral("folders"), folder);
    // The folder and the bookmarks are saved before rearrangeContent(), so the fetch has them in
    // the store to find.
    QVERIFY(f.main->save());
    folder->rearrangeContent();
    QCOMPARE(titles(folder->toMany(QStringLiteral("bookmarks"))), expected);
}

void TestSmartFolderRows::starterFoldersShownAndKept_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QStringList>("members");
    // Expected text of the group the two RSS starters share: six services in an Any, nested in the
    // outer All beside one flag row.
    const QString services = QStringLiteral(
        "Any(Service is Built-in RSS; Service is Feedbin; Service is Feedly; Service is Feed Wrangler; "
        "Service is Fever; Service is NewsBlur)");
    QTest::newRow("Read Later") << "Read Later" << "All(ANY Folder type is Unread)" << QStringList{"to read"};
    // Members are written in sorted order, as titles() returns them. "starred story" is both
    // unread and starred, so it appears here and under RSS Starred.
    QTest::newRow("RSS News") << "RSS News" << "All(" + services + "; Read No)"
                              << QStringList{"new story", "starred story"};
    QTest::newRow("RSS Starred") << "RSS Starred" << "All(" + services + "; Starred Yes)"
                                 << QStringList{"read starred story", "starred story"};
}

// The starter folders are not made here but looked up by title under account 0. The test supplies
// articles for them to find, then saves each folder's rule back through an editor and expects the
// same members and rows.
void TestSmartFolderRows::starterFoldersShownAndKept() {
    QFETCH(QString, title);
    QFETCH(QString, rows);
    QFETCH(QStringList, members);
    ModelFixture f;
    SmartFolderHooks::install();
    Account* smart = f.account(0);
    Account* reader = f.account(1, QStringLiteral("reader"));
    Account* rss = f.account(7);
    // A read-later item in the Unread folder and one archived; stories new, starred or read.
    ManagedObject* unreadFolder = nullptr;
    for (ManagedObject* folder : reader->toMany(QStringLiteral("folders")))
        if (folder->valueForKey(QStringLiteral("folder_id")) == QStringLiteral("unread"))
            unreadFolder = folder;
    // Still null if the reader account has no folder with that id. Stop here, as the pointer is
    // dereferenced below.
    QVERIFY(unreadFolder);
    auto* toRead = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    toRead->setToOne(QStringLiteral("account"), reader);
    toRead->setTitle(QStringLiteral("to read"));
    // This link to the unread folder is what makes the item a Read Later member; the archived one
    // gets no such link.
    unreadFolder->addToMany(QStringLiteral("bookmarks"), toRead);
    auto* archived = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    archived->setToOne(QStringLiteral("account"), reader);
    archived->setTitle(QStringLiteral("archived"));
    // The qualified name calls the ManagedObject version directly, whatever a subclass may declare
    // under the same name.
    archived->ManagedObject::setValueForKey(true, QStringLiteral("is_archived"));
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    feed->setTitle(QStringLiteral("Feed"));
    rss->addToMany(QStringLiteral("folders"), feed);
    const auto story = [&](const char* name, bool read, bool starred) {
        auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne(QStringLiteral("account"), rss);
        s->setFeed(feed);
        s->setTitle(QString::fromUtf8(name));
        s->ManagedObject::setValueForKey(read, QStringLiteral("is_archived"));
        s->ManagedObject::setValueForKey(starred, QStringLiteral("is_favorited"));
    };
    // The four combinations of read and starred. RSS News takes the two unread stories and RSS
    // Starred the two starred ones; "read story" belongs to neither.
    story("new story", false, false);
    story("starred story", false, true);
    story("read starred story", true, true);
    story("read story", true, false);
    QVERIFY(f.main->save());

    SmartFolder* folder = nullptr;
    for (ManagedObject* o : smart->toMany(QStringLiteral("folders")))
        if (o->valueForKey(QStringLiteral("title")) == title)
            folder = dynamic_cast<SmartFolder*>(o);
    // Null when no folder has the title, and also when the one found is not a SmartFolder.
    QVERIFY(folder);
    folder->rearrangeContent();
    QCOMPARE(titles(folder->toMany(QStringLiteral("bookmarks"))), members);

    RuleEditor editor(templates());
    editor.setPredicate(folder->predicate());
    QCOMPARE(ruleText(editor.root()), rows);
    QCOMPARE(keptCount(editor.root()), 0);

    // Saved untouched, it still finds the same articles.
    QVERIFY(folder->setPredicate(editor.predicate()));
    QVERIFY(f.main->save());
    // Cleared before refilling, so the second comparison cannot be met by the list left from the
    // first.
    folder->clearBookmarkCache();
    folder->rearrangeContent();
    QCOMPARE(titles(folder->toMany(QStringLiteral("bookmarks"))), members);
    editor.setPredicate(folder->predicate());
    QCOMPARE(ruleText(editor.root()), rows);
}

void TestSmartFolderRows::groupsRoundTrip_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("rows");
    // NOT around an OR becomes one None group with both conditions as its rows, because none of
    // them may match.
    QTest::newRow("any and none inside all")
        << R"((title CONTAINS[c] "a" OR NOT (is_archived == YES OR is_favorited == YES)) AND url CONTAINS[c] "b")"
        << "All(Any(Title contains a; None(Read Yes; Starred Yes)); URL contains text b)";
    QTest::newRow("none around one title row") << R"(NOT title CONTAINS[c] "a")" << "None(Title contains a)";
    // The inner All must stay. A shared article whose title begins with x passes this rule, but
    // None(Title begins with x; Shared No) would reject it.
    QTest::newRow("none of one group")
        << R"(NOT (title BEGINSWITH[c] "x" AND is_shared == NO))" << "None(All(Title begins with x; Shared No))";
    // The editor's root is a group, so a lone condition is shown as the single row of an All.
    QTest::newRow("plain condition gets a group") << R"(url CONTAINS[c] "b")" << "All(URL contains text b)";
    QTest::newRow("groups three deep")
        << R"(title CONTAINS[c] "a" OR (is_archived == NO AND (is_favorited == YES OR is_shared == YES)))"
        << "Any(Title contains a; All(Read No; Any(Starred Yes; Shared Yes)))";
    // A rule that accepts everything shows as a group without rows.
    QTest::newRow("empty") << "TRUEPREDICATE" << "All()";
}

void TestSmartFolderRows::groupsRoundTrip() {
    QFETCH(QString, stored);
    QFETCH(QString, rows);
    Error error;
    const PredicatePtr original = Predicate::parse(stored, {}, &error);
    QVERIFY2(original, qPrintable(error.debugDescription()));
    RuleEditor editor(templates());
    editor.setPredicate(original);
    QCOMPARE(ruleText(editor.root()), rows);
    // The widgets have to follow the tree, with one line for each group and each condition; the
    // empty rule still has the line of its group.
    QCOMPARE(editor.rowWidgets().size(), qsizetype(lineCount(editor.root())));

    // Built, archived and read again: the same rows, and building again gives the same predicate.
    const PredicatePtr built = editor.predicate();
    const PredicatePtr back = Predicate::fromArchive(built->archive(&error), &error);
    QVERIFY2(back, qPrintable(error.debugDescription()));
    RuleEditor again(templates());
    again.setPredicate(back);
    QCOMPARE(ruleText(again.root()), rows);
    // Compared with what the first editor built and not with `original`, since a lone condition
    // gets a group its stored form did not have.
    QVERIFY(*again.predicate() == *built);
}

void TestSmartFolderRows::unreadablePartKept_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("part");
    const char* title = R"(title CONTAINS[c] "a")";
    // Joins the part to a title condition that does read as a row. The test can then see a kept
    // line beside a working one, with the title at index 0 and the part at index 1.
    const auto row = [title](const char* name, const char* part) {
        QTest::newRow(name) << QStringLiteral("%1 AND %2").arg(QLatin1String(title), QLatin1String(part))
                            << QString::fromUtf8(part);
    };
    row("regular expression", R"(title MATCHES "a.*b")");
    row("ALL modifier", R"(ALL folders.folder_id CONTAINS "unread")");
    // An unknown service is kept as it is, unlike an unknown folder type, which falls back to the
    // first choice in rowForms_data().
    row("unknown service", R"(account.service == "gopher")");
    // Title rows build their comparisons with [c]. Showing this one as a row would make it ignore
    // case after a save.
    row("case-sensitive title", R"(title BEGINSWITH "A")");
    row("field no row offers", R"(author CONTAINS[c] "me")");
    // The Folder name row stands for "!= 0" or "== 0"; no operator of it can express "> 2".
    row("count other than zero", R"(SUBQUERY(folders, $folder, $folder.title ==[c] "x").@count > 2)");
    // Adding 86400 puts the cutoff one day after now, while the Date added row subtracts its
    // seconds.
    row("date counted forward", R"(date_added < CAST(CAST(now(), "NSNumber") + 86400, "NSDate"))");
}

void TestSmartFolderRows::unreadablePartKept() {
    QFETCH(QString, stored);
    QFETCH(QString, part);
    Error error;
    const PredicatePtr original = Predicate::parse(stored, {}, &error);
    QVERIFY2(original, qPrintable(error.debugDescription()));
    const PredicatePtr partPredicate = Predicate::parse(part);
    RuleEditor editor(templates());
    editor.setPredicate(original);
    // The kept part is expected as its parsed predicate prints it, since that may be spaced or
    // quoted differently from the text in the table.
    QCOMPARE(ruleText(editor.root()), QStringLiteral("All(Title contains a; kept[%1])").arg(partPredicate->format()));

    // It shows as a read-only line of its own text.
    QLineEdit* kept = nullptr;
    // Kept lines are recognised by the object name of their text field. `kept` stays null if no
    // line has one.
    for (QWidget* line : editor.rowWidgets())
        if (auto* text = line->findChild<QLineEdit*>(QStringLiteral("keptText")))
            kept = text;
    QVERIFY(kept);
    QVERIFY(kept->isReadOnly());
    QCOMPARE(kept->text(), partPredicate->format());

    // Saved back unchanged, also after the row beside it changed.
    QVERIFY(*editor.predicate() == *original);
    // Works on a copy of the tree and hands it back with setRoot(). children[0] is the title row,
    // because `stored` puts that condition first.
    RuleNode root = editor.root();
    root.children[0].value.text = QStringLiteral("b");
    editor.setRoot(root);
    const PredicatePtr saved = editor.predicate();
    // The size is checked before at(1) is used. The kept part has to come back in its own place
    // and not be dropped or moved.
    QCOMPARE(saved->subpredicates().size(), qsizetype(2));
    QVERIFY(*saved->subpredicates().at(1) == *partPredicate);
}

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included after it.
QTEST_MAIN(TestSmartFolderRows)
#include "tst_smartfolderrows.moc"
