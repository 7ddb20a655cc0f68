/*
 * Checks the local rules of bookmarks, tags and tokens, with no server involved. Folder moves,
 * added tags and preview text take effect at once, whereas tokens are made from tags, and dropped
 * when no bookmark carries them, during a save, so those tests save before they look. The account
 * type selects the behaviour: 1 is Instapaper, 2 Pocket, 4 Pinboard and 10 a feed service. Tests
 * that touch the store build their own ModelFixture, so nothing carries over between them.
 */
#include "Bookmark.h"
#include "BookmarkFolders.h"
#include "Content.h"
#include "Folder.h"
#include "ModelFixture.h"
#include "TagsTransformer.h"
#include "Token.h"

#include <QtTest>

namespace {

// Skips objects already marked as deleted and sorts the rest, so comparisons do not depend on
// relationship order. Duplicates are kept, so a token made twice would show up.
QStringList tokenTitles(const QList<ManagedObject*>& tokens) {
    QStringList titles;
    for (ManagedObject* t : tokens)
        if (!t->isDeleted())
            titles.append(t->valueForKey("title").toString());
    titles.sort();
    return titles;
}

} // namespace

class TestBookmark : public QObject {
    Q_OBJECT
private slots:
    void specialFolderMoves_data();
    void specialFolderMoves();
    void tagsBecomeTokensOncePerSave();
    void tagsOfOtherAccountsMakeNoTokens();
    void addTag_data();
    void addTag();
    void tokenAnswers();
    void tokenWithoutBookmarksDeletesItself();
    void tagsTransformer_data();
    void tagsTransformer();
    void urls_data();
    void urls();
    void previewTextMakesContentOnce();
};

// The folder lists are compared as they stand, so new rows must list their ids alphabetically. A
// false in stored means that the account type does not accept the flag.
void TestBookmark::specialFolderMoves_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("value");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("stored");
    // Archiving takes the bookmark out of "123" and "unread" and adds "archive", while "starred"
    // is independent of reading and stays.
    QTest::newRow("Instapaper read leaves user folders")
        << 1 << QStringList{"123", "starred", "unread"} << "is_archived" << true
        << QStringList{"archive", "starred"} << true;
    // Leaving the archive adds "unread" only if no user folder holds the bookmark. Here "123"
    // does, so it remains alone; the next row has no such folder and gets "unread".
    QTest::newRow("Instapaper unread in a user folder")
        << 1 << QStringList{"123", "archive"} << "is_archived" << false << QStringList{"123"} << true;
    QTest::newRow("Instapaper unread")
        << 1 << QStringList{"archive"} << "is_archived" << false << QStringList{"unread"} << true;
    // For Pocket, "article" and "video" stand beside the reading state, so only "unread" is
    // exchanged for "archive".
    QTest::newRow("Pocket read leaves only unread")
        << 2 << QStringList{"article", "unread", "video"} << "is_archived" << true
        << QStringList{"archive", "article", "video"} << true;
    QTest::newRow("Pocket unread") << 2 << QStringList{"archive", "article"} << "is_archived" << false
                                   << QStringList{"article", "unread"} << true;
    QTest::newRow("Pinboard read") << 4 << QStringList{"private", "unread"} << "is_archived" << true
                                   << QStringList{"archive", "private"} << true;
    QTest::newRow("Instapaper star") << 1 << QStringList{"unread"} << "is_favorited" << true
                                     << QStringList{"starred", "unread"} << true;
    QTest::newRow("Pocket unstar") << 2 << QStringList{"starred", "unread"} << "is_favorited" << false
                                   << QStringList{"unread"} << true;
    // "private" and "shared" exclude each other, so setting the flag swaps one for the other and
    // clearing it swaps them back.
    QTest::newRow("Pinboard share") << 4 << QStringList{"private", "unread"} << "is_shared" << true
                                    << QStringList{"shared", "unread"} << true;
    QTest::newRow("Pinboard unshare")
        << 4 << QStringList{"shared"} << "is_shared" << false << QStringList{"private"} << true;
    QTest::newRow("Instapaper cannot share")
        << 1 << QStringList{"unread"} << "is_shared" << true << QStringList{"unread"} << false;
    // These accounts keep no folders for the flags, so the value is stored and the folder list
    // stays empty.
    QTest::newRow("feed service read: flag only")
        << 10 << QStringList{} << "is_archived" << true << QStringList{} << true;
    QTest::newRow("feed service star: flag only")
        << 10 << QStringList{} << "is_favorited" << true << QStringList{} << true;
}

void TestBookmark::specialFolderMoves() {
    QFETCH(int, type);
    QFETCH(QStringList, before);
    QFETCH(QString, flag);
    QFETCH(bool, value);
    QFETCH(QStringList, after);
    QFETCH(bool, stored);
    ModelFixture f;
    Account* a = f.account(type, "mover");
    // Added for every type, though only the Instapaper rows with "123" use it. It must exist
    // before the loop below looks folders up by id.
    a->addFolderWithTitle("User folder", 9, "123");
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    b->setToOne("account", a);
    for (const QString& id : before)
        b->addToMany("folders", a->findFolderWithId(id));
    QCOMPARE(folderIds(b), before);
    // Set by key, with no save afterwards: the folders have to follow the flag immediately.
    b->setValueForKey(value, flag);
    QCOMPARE(folderIds(b), after);
    // The flag reads back as true only if it was accepted and set. For the Instapaper share row,
    // stored is false and value true, so false is expected.
    QCOMPARE(b->valueForKey(flag).toBool(), stored && value);
}

// Follows tokens through four saves. They are shared by the bookmarks of an account and named in
// lower case, so "a,B" and "a" together give two tokens, not three.
void TestBookmark::tagsBecomeTokensOncePerSave() {
    ModelFixture f;
    Account* a = f.account(2, "tags");
    auto* first = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    auto* second = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    first->setToOne("account", a);
    second->setToOne("account", a);
    first->setTags("a,B");
    second->setTags("a");
    QVERIFY(f.main->save());
    QCOMPARE(tokenTitles(first->toMany("tokens")), (QStringList{"a", "b"}));
    QCOMPARE(tokenTitles(a->toMany("tokens")), (QStringList{"a", "b"}));
    // Counts the whole store, which would reveal a duplicate that is attached to neither the
    // bookmark nor the account.
    QCOMPARE(f.main->countForFetchRequest(FetchRequest(Token::EntityName)), 2);

    // The first bookmark drops "a", keeps "b" and gains "c", and its links must be updated to
    // match.
    first->setTags("B,c");
    QVERIFY(f.main->save());
    QCOMPARE(tokenTitles(first->toMany("tokens")), (QStringList{"b", "c"}));
    // "a" still has a bookmark, so it stays.
    QCOMPARE(tokenTitles(a->toMany("tokens")), (QStringList{"a", "b", "c"}));

    // A save without tag changes makes no tokens.
    first->setTitle("renamed");
    // The count stays at 3 even though the bookmark was changed, because its tags were not.
    QVERIFY(f.main->save());
    QCOMPARE(f.main->countForFetchRequest(FetchRequest(Token::EntityName)), 3);

    // The second bookmark was the last one carrying "a", so clearing its tags removes that token.
    // "b" and "c" are still held by the first.
    second->setTags("");
    QVERIFY(f.main->save());
    QCOMPARE(tokenTitles(f.main->executeFetchRequest(FetchRequest(Token::EntityName))),
             (QStringList{"b", "c"}));
}

// An Instapaper bookmark can be given tags, but saving it must not turn them into tokens.
void TestBookmark::tagsOfOtherAccountsMakeNoTokens() {
    ModelFixture f;
    Account* a = f.account(1, "instapaper");
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    b->setToOne("account", a);
    b->setTags("x,y");
    QVERIFY(f.main->save());
    QCOMPARE(f.main->countForFetchRequest(FetchRequest(Token::EntityName)), 0);
}

// Tags match regardless of case, so "News" is not added to "news" and the stored text stays
// unchanged. A new tag keeps its spelling, and rewriting the list drops empty parts: "a,,b" plus
// "c" gives "a,b,c".
void TestBookmark::addTag_data() {
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("stored");
    QTest::newRow("present in another case") << "news"
                                             << "News" << false << "news";
    QTest::newRow("new tag kept as typed") << "misc"
                                           << "News" << true << "misc,News";
    QTest::newRow("no tags yet") << QString() << "x" << true << "x";
    QTest::newRow("empty parts dropped") << "a,,b"
                                         << "c" << true << "a,b,c";
}

void TestBookmark::addTag() {
    QFETCH(QString, tags);
    QFETCH(QString, tag);
    QFETCH(bool, added);
    QFETCH(QString, stored);
    ModelFixture f;
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    // A null string leaves the property unset, which tests a bookmark that never had tags.
    if (!tags.isNull())
        b->setTags(tags);
    QCOMPARE(b->addTag(tag), added);
    QCOMPARE(b->tags(), stored);
    // tags() keeps the case as typed, but tagsArray() answers in lower case: "misc,News" gives
    // "misc" and "news".
    QCOMPARE(b->tagsArray(), stored.toLower().split(','));
}

// The answers must hold for a token that has neither been saved nor given an account. Only
// bookmarkCount reflects the bookmark attached here.
void TestBookmark::tokenAnswers() {
    ModelFixture f;
    auto* t = f.main->insertNewObject<Token>(Token::EntityName);
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    t->addToMany("bookmarks", b);
    const QVariantMap expected{{"folder_id", "01-tag-generic"}, {"pos", qint64(1)},
                               {"entityPos", qint64(-1)},       {"icon", "tagTemplate"},
                               {"isBadgeVisible", false},       {"bookmarkCount", qint64(1)}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(t->valueForKey(it.key()), it.value());
    // These keys must be answered with an invalid variant, not with an empty string or zero.
    QVERIFY(!t->valueForKey("badgeValue").isValid());
    QVERIFY(!t->valueForKey("tags").isValid());
}

// Bookmarks decide whether a token survives, not the account: "lonely" has an account but no
// bookmark and goes, while "carried" has a bookmark but no account and stays. The third token is
// deleted before the save, which must cope with that as well.
void TestBookmark::tokenWithoutBookmarksDeletesItself() {
    ModelFixture f;
    Account* a = f.account(4, "tokens");
    auto* lonely = f.main->insertNewObject<Token>(Token::EntityName);
    lonely->setTitle("lonely");
    lonely->setToOne("account", a);
    auto* carried = f.main->insertNewObject<Token>(Token::EntityName);
    carried->setTitle("carried");
    carried->addToMany("bookmarks", f.main->insertNewObject<Bookmark>(Bookmark::EntityName));
    auto* fleeting = f.main->insertNewObject<Token>(Token::EntityName);
    f.main->deleteObject(fleeting);
    QVERIFY(f.main->save());
    QCOMPARE(tokenTitles(f.main->executeFetchRequest(FetchRequest(Token::EntityName))),
             QStringList{"carried"});
}

// Lists are joined with commas and strings pass unchanged. A missing value becomes an empty
// string, not an invalid variant.
void TestBookmark::tagsTransformer_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("none") << QVariant() << QVariant(QString(""));
    QTest::newRow("empty list") << QVariant(QStringList{}) << QVariant(QString(""));
    QTest::newRow("two tags") << QVariant(QStringList{"a", "b"}) << QVariant(QString("a,b"));
    QTest::newRow("variant list") << QVariant(QVariantList{"a", "b"}) << QVariant(QString("a,b"));
    QTest::newRow("a string passes") << QVariant(QString("x,y")) << QVariant(QString("x,y"));
}

void TestBookmark::tagsTransformer() {
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    // Both directions share one expected value, because the reverse also yields comma-separated
    // text and does not split it back into a list.
    QCOMPARE(TagsTransformer::transformedValue(value), expected);
    QCOMPARE(TagsTransformer::reverseTransformedValue(value), expected);
}

// The domain is scheme and host only, so port, path and query are dropped. Spaces in the path do
// not spoil the address, and text without a scheme is still a valid relative URL but has no
// domain.
void TestBookmark::urls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("domain");
    QTest::newRow("plain") << "https://example.com:8080/a?b=c" << true << "https://example.com";
    QTest::newRow("spaces") << "http://example.com/a b c" << true << "http://example.com";
    QTest::newRow("no host") << "example.com/path" << true << QString();
    QTest::newRow("empty") << "" << false << QString();
}

void TestBookmark::urls() {
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QFETCH(QString, domain);
    ModelFixture f;
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    b->setUrl(url);
    QCOMPARE(b->URL().isValid() && !b->URL().isEmpty(), valid);
    QCOMPARE(b->urlDomain(), domain);
}

// The first preview text creates the Content object and the second reuses it, as the unchanged
// pointer shows.
void TestBookmark::previewTextMakesContentOnce() {
    ModelFixture f;
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    QVERIFY(b->html().isNull());
    b->setPreview_text("one");
    Content* content = b->content();
    QVERIFY(content);
    b->setPreview_text("two");
    QCOMPARE(b->content(), content);
    QCOMPARE(b->preview_text(), QStringLiteral("two"));
    // Nothing has been saved yet, so the fetch has to count pending objects too.
    QCOMPARE(f.main->countForFetchRequest(FetchRequest(Content::EntityName)), 1);
    // Tags are removed and entities decoded. Trimming keeps surrounding white space out of the
    // comparison.
    QCOMPARE(Bookmark::previewTextFromHtml("<p>Fish &amp; chips</p>").trimmed(),
             QStringLiteral("Fish & chips"));
}

QTEST_GUILESS_MAIN(TestBookmark)
#include "tst_bookmark.moc"
