/*
 * Checks how items from three read-later services are copied onto a bookmark: which items can be
 * mapped, what the fields become and which special folders the bookmark joins or leaves. The
 * mapping tests make a fresh fixture, file a bookmark in some folders, map an item onto it and
 * compare fields and folder ids. Two of them follow state that outlives the mapping: videos that a
 * later setHtml reads, and a stored hash that lets an unchanged post be skipped. Image markers are
 * tested as plain text replacement, without a bookmark.
 */
#include "ArticleHtml.h"
#include "Bookmark.h"
#include "BookmarkFolders.h"
#include "Folder.h"
#include "ModelFixture.h"

#include <QTimeZone>
#include <QtTest>

namespace {

// Expected dates are built from epoch seconds in UTC, so they do not depend on the time zone of
// the machine.
QDateTime utc(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

// A stored bookmark of a new account of that type, in the named special folders.
Bookmark* storedBookmark(ModelFixture& f, int type, const QStringList& folders) {
    Account* a = f.account(type, "mapper");
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    b->setToOne("account", a);
    for (const QString& id : folders) {
        // The id must be one of the folders a new account of this type already has. An unknown id
        // ends the whole run through qFatal, because QVERIFY returns without a value and cannot be
        // used in a function that returns a pointer.
        Folder* folder = a->findFolderWithId(id);
        if (!folder)
            qFatal("no folder %s", qPrintable(id));
        b->addToMany("folders", folder);
    }
    return b;
}

// The mapped values a row looks at, as one map (an invalid value for nil).
QVariantMap mapped(const Bookmark* b) {
    // A key without a value is still inserted, with an invalid QVariant. Two maps are equal only
    // when they have the same keys, so an expected map must list all eleven, the nil ones
    // included.
    QVariantMap out;
    for (const char* key : {"title", "url", "bookmark_id", "bookmark_hash", "tags", "date_added",
                            "date_updated", "preview_text", "is_archived", "is_favorited", "is_shared"})
        out.insert(key, b->valueForKey(key));
    return out;
}

} // namespace

class TestReadLaterMapping : public QObject {
    Q_OBJECT
private slots:
    void validators_data();
    void validators();
    void instapaper_data();
    void instapaper();
    void pocket_data();
    void pocket();
    void pocketVideosKeptForTheArticle();
    void pinboard_data();
    void pinboard();
    void pinboardUnchangedPostLeavesEveryField();
    void pocketImageMarkers_data();
    void pocketImageMarkers();
};

void TestReadLaterMapping::validators_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QVariant>("item");
    QTest::addColumn<bool>("valid");
    const QVariantMap empty;
    QTest::newRow("instapaper id") << "instapaper" << QVariant(QVariantMap{{"bookmark_id", "12"}}) << true;
    QTest::newRow("instapaper numeric id")
        << "instapaper" << QVariant(QVariantMap{{"bookmark_id", 12}}) << true;
    // Zero passes while the empty string below fails: what counts is that an id is present, not
    // that it is a nonzero number.
    QTest::newRow("instapaper zero is an id")
        << "instapaper" << QVariant(QVariantMap{{"bookmark_id", 0}}) << true;
    QTest::newRow("instapaper empty id")
        << "instapaper" << QVariant(QVariantMap{{"bookmark_id", ""}}) << false;
    QTest::newRow("instapaper id of another service")
        << "instapaper" << QVariant(QVariantMap{{"item_id", "12"}}) << false;
    QTest::newRow("instapaper nil") << "instapaper" << QVariant() << false;
    QTest::newRow("pocket id") << "pocket" << QVariant(QVariantMap{{"item_id", "229279689"}}) << true;
    QTest::newRow("pocket id as list")
        << "pocket" << QVariant(QVariantMap{{"item_id", QVariantList{"1"}}}) << false;
    // The list contains the text "item_id" but is no map, so there is no value to find under that
    // key.
    QTest::newRow("pocket list instead of item") << "pocket" << QVariant(QVariantList{"item_id"}) << false;
    QTest::newRow("pocket null id") << "pocket" << QVariant(QVariantMap{{"item_id", QVariant()}}) << false;
    QTest::newRow("pinboard hash") << "pinboard" << QVariant(QVariantMap{{"hash", "a1b2"}}) << true;
    QTest::newRow("pinboard empty item") << "pinboard" << QVariant(empty) << false;
    QTest::newRow("pinboard meta is not the id")
        << "pinboard" << QVariant(QVariantMap{{"meta", "m"}}) << false;
}

void TestReadLaterMapping::validators() {
    QFETCH(QString, service);
    QFETCH(QVariant, item);
    QFETCH(bool, valid);
    // Any name but the first two ends up at the Pinboard check, so a misspelt service in a row
    // would be held to the wrong rule.
    if (service == u"instapaper")
        QCOMPARE(Bookmark::isValidForInstapaperMapping(item), valid);
    else if (service == u"pocket")
        QCOMPARE(Bookmark::isValidForPocketMapping(item), valid);
    else
        QCOMPARE(Bookmark::isValidForPinboardMapping(item), valid);
}

void TestReadLaterMapping::instapaper_data() {
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<QStringList>("foldersBefore");
    QTest::addColumn<QVariantMap>("expected");
    QTest::addColumn<QStringList>("foldersAfter");
    QTest::addColumn<double>("progress");

    // The values are strings, numbers and flags included. The last row replaces some of them with
    // real numbers to show that both forms are read.
    const QVariantMap record{{"type", "bookmark"},
                             {"bookmark_id", "301"},
                             {"hash", "h301"},
                             {"title", "  \tA title"},
                             {"url", "http://example.org/a"},
                             {"progress", "0.25"},
                             {"progress_timestamp", "1500000100"},
                             {"time", "1500000000"},
                             {"starred", "1"}};
    // date_added comes from "time" and date_updated from "progress_timestamp", 100 seconds later.
    // The record has no tags or text, so those two stay nil.
    const QVariantMap expected{{"title", "A title"},
                               {"url", "http://example.org/a"},
                               {"bookmark_id", "301"},
                               {"bookmark_hash", "h301"},
                               {"tags", QVariant()},
                               {"date_added", utc(1500000000)},
                               {"date_updated", utc(1500000100)},
                               {"preview_text", QVariant()},
                               {"is_archived", false},
                               {"is_favorited", true},
                               {"is_shared", false}};
    QTest::newRow("leading blanks trimmed, starred joins the starred folder")
        << record << QStringList{"unread"} << expected << QStringList{"starred", "unread"} << 0.25;

    // Each further row starts from a copy of the first record and changes only what it is about;
    // the expected map is copied the same way, so a change to the first pair reaches the other
    // rows.
    QVariantMap blank = record;
    // Trimming leaves nothing of this title, which is what makes the url take its place.
    blank["title"] = " \n ";
    blank["starred"] = "0";
    QVariantMap blankExpected = expected;
    blankExpected["title"] = "http://example.org/a";
    blankExpected["is_favorited"] = false;
    QTest::newRow("blank title gives the url; unstarred leaves the starred folder")
        << blank << QStringList{"starred", "unread"} << blankExpected << QStringList{"unread"} << 0.25;

    QVariantMap numbers = record;
    numbers["bookmark_id"] = 302;
    numbers["progress"] = 1;
    // Fractions of a second are kept: 1500000000.5 seconds become 1500000000500 milliseconds.
    numbers["time"] = 1500000000.5;
    QVariantMap numbersExpected = expected;
    numbersExpected["bookmark_id"] = "302";
    numbersExpected["date_added"] = QDateTime::fromMSecsSinceEpoch(1500000000500, QTimeZone::utc());
    // Nothing in the record says archived. The flag follows from the bookmark being in the archive
    // folder before the mapping, and "starred" is still "1", so the starred folder is added.
    numbersExpected["is_archived"] = true;
    QTest::newRow("numbers read as text; archived from the archive folder")
        << numbers << QStringList{"archive"} << numbersExpected << QStringList{"archive", "starred"} << 1.0;
}

void TestReadLaterMapping::instapaper() {
    QFETCH(QVariantMap, record);
    QFETCH(QStringList, foldersBefore);
    QFETCH(QVariantMap, expected);
    QFETCH(QStringList, foldersAfter);
    QFETCH(double, progress);
    ModelFixture f;
    Bookmark* b = storedBookmark(f, 1, foldersBefore);
    // Shows that the record passes the validator before it is mapped; the mapping itself is then
    // called directly.
    QVERIFY(Bookmark::isValidForInstapaperMapping(record));
    b->mapFromInstapaperDictionary(record);
    QCOMPARE(mapped(b), expected);
    // The comparison is order-sensitive; the expected ids are written in alphabetical order
    // throughout.
    QCOMPARE(folderIds(b), foldersAfter);
    // The tolerance is relative to the values, so a row expecting 0 would pass only with exactly
    // 0.
    QVERIFY(qFuzzyCompare(b->progress(), progress));
}

void TestReadLaterMapping::pocket_data() {
    QTest::addColumn<QVariantMap>("item");
    QTest::addColumn<QStringList>("foldersBefore");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QVariant>("tags");
    QTest::addColumn<QStringList>("foldersAfter");

    // Given and resolved values differ on purpose, so each row shows which of the two was taken.
    // The tags are written news first but expected as "apple,news", since a QVariantMap keeps its
    // keys sorted.
    const QVariantMap item{{"item_id", "229279689"},
                           {"resolved_id", "229279689"},
                           {"given_url", "http://example.org/given/page.html"},
                           {"given_title", " Given"},
                           {"resolved_url", "http://example.org/resolved/story.html"},
                           {"resolved_title", "  Resolved"},
                           {"time_added", "1500000000"},
                           {"time_updated", "1500000300"},
                           {"favorite", "0"},
                           {"status", "0"},
                           {"is_article", "1"},
                           {"has_video", "0"},
                           {"has_image", "1"},
                           {"tags", QVariantMap{{"news", QVariantMap{{"tag", "news"}}},
                                                {"apple", QVariantMap{{"tag", "apple"}}}}}};
    // The bookmark starts in the image folder and has to leave it: has_image "1" is not enough to
    // belong there, while is_article "1" adds the article folder.
    QTest::newRow("resolved title and url; an article with an image or two is no image item")
        << item << QStringList{"image", "unread"} << "Resolved"
        << "http://example.org/resolved/story.html" << QVariant("apple,news")
        << QStringList{"article", "unread"};

    QVariantMap given = item;
    given["resolved_title"] = "";
    given["resolved_url"] = "";
    given["has_image"] = "2";
    // No tags key at all leaves the tags nil; the next row has an empty map instead, which gives
    // an empty string.
    given.remove("tags");
    QTest::newRow("given title and url; has_image 2 joins the image folder")
        << given << QStringList{"unread"} << "Given"
        << "http://example.org/given/page.html" << QVariant() << QStringList{"article", "image", "unread"};

    QVariantMap untitled = item;
    untitled["resolved_title"] = "";
    untitled["given_title"] = "";
    // The title drops the trailing slash and decodes the escape, giving "last part", while the
    // stored url keeps both as they came.
    untitled["resolved_url"] = "http://example.org/a/b/last%20part/";
    // The bookmark starts in the article folder, so this flag has to take it out again.
    untitled["is_article"] = "0";
    untitled["has_video"] = "2";
    untitled["tags"] = QVariantMap();
    QTest::newRow("no titles: last path component of the resolved url; video joins")
        << untitled << QStringList{"article", "unread"} << "last part"
        << "http://example.org/a/b/last%20part/" << QVariant("") << QStringList{"unread", "video"};

    QVariantMap blankResolved = item;
    // Blank but not empty, so it is still chosen over the given title " Given". Trimming then
    // leaves nothing, and the title falls through to the url, here the given one because the
    // resolved url is null.
    blankResolved["resolved_title"] = "   ";
    blankResolved["resolved_url"] = QVariant();
    // For videos "1" is already enough to join the folder, unlike has_image, which stays at "1"
    // here and adds none.
    blankResolved["has_video"] = "1";
    QTest::newRow("a blank resolved title falls to the given url's last component")
        << blankResolved << QStringList{"unread"} << "page.html"
        << "http://example.org/given/page.html" << QVariant("apple,news")
        << QStringList{"article", "unread", "video"};

    // Status "1" swaps unread for archive. The video folder goes as well, but because has_video is
    // "0" in the copied item; article stays since is_article is still "1". Favorite and has_image
    // are numbers here and count like their text forms.
    QVariantMap archived = item;
    archived["status"] = "1";
    archived["favorite"] = 1;
    archived["has_image"] = 2;
    QTest::newRow("archived leaves only the unread folder; favourite stars")
        << archived << QStringList{"article", "unread", "video"} << "Resolved"
        << "http://example.org/resolved/story.html" << QVariant("apple,news")
        << QStringList{"archive", "article", "image", "starred"};
}

void TestReadLaterMapping::pocket() {
    QFETCH(QVariantMap, item);
    QFETCH(QStringList, foldersBefore);
    QFETCH(QString, title);
    QFETCH(QString, url);
    QFETCH(QVariant, tags);
    QFETCH(QStringList, foldersAfter);
    ModelFixture f;
    Bookmark* b = storedBookmark(f, 2, foldersBefore);
    b->mapFromPocketDictionary(item);
    QCOMPARE(b->bookmark_id(), QStringLiteral("229279689"));
    QCOMPARE(b->title(), title);
    QCOMPARE(b->url(), url);
    // Read as a QVariant and not through a string, so that nil tags and empty tags can be told
    // apart.
    QCOMPARE(b->valueForKey("tags"), tags);
    QCOMPARE(b->date_added(), utc(1500000000));
    QCOMPARE(b->date_updated(), utc(1500000300));
    QCOMPARE(folderIds(b), foldersAfter);
    // The two flags have no column of their own in the rows: each must agree with membership of
    // its folder.
    QCOMPARE(b->is_archived(), foldersAfter.contains("archive"));
    QCOMPARE(b->is_favorited(), foldersAfter.contains("starred"));
}

// The item's videos reach setHtml, which turns their markers into placeholders.
void TestReadLaterMapping::pocketVideosKeptForTheArticle() {
    ModelFixture f;
    Bookmark* b = storedBookmark(f, 2, {"unread"});
    // The map key and video_id are both "1", the number in the marker below; type "1" with vid
    // "abc" is what ends up as a YouTube placeholder.
    const QVariantMap videos{
        {"1",
         QVariantMap{
             {"item_id", "9"}, {"video_id", "1"}, {"src", "http://v/x"}, {"type", "1"}, {"vid", "abc"}}}};
    // The mapping has to come before setHtml, which looks up the markers in the videos the
    // bookmark holds by then.
    b->mapFromPocketDictionary({{"item_id", "9"}, {"given_url", "http://example.org/v"}, {"videos", videos}});
    QCOMPARE(b->videos(), videos);
    b->setHtml("<p><!--VIDEO_1--></p>");
    QVERIFY(!b->html().contains("<!--VIDEO_1-->"));
    QCOMPARE(b->html(), QStringLiteral("<p><!--VIDEO_YOUTUBE_ID_abc--></p>"));
}

void TestReadLaterMapping::pinboard_data() {
    QTest::addColumn<QVariantMap>("post");
    QTest::addColumn<QVariantMap>("expected");
    QTest::addColumn<QStringList>("foldersAfter");

    // Read with the expected map below: "hash" becomes the bookmark's id and "meta" its hash, not
    // the other way round. The one "time" fills both dates; 2017-07-14T02:40:00Z is 1500000000
    // seconds.
    const QVariantMap post{{"href", "http://example.org/caf%C3%A9?q=a%20b"},
                           {"description", "  Caf\u00e9 page"},
                           {"extended", "Notes about it"},
                           {"meta", "m-1"},
                           {"hash", "h-1"},
                           {"time", "2017-07-14T02:40:00Z"},
                           {"shared", "yes"},
                           {"toread", "no"},
                           {"tags", "a b &amp;c"}};
    const QVariantMap expected{{"title", QString::fromUtf8("Caf\u00e9 page")},
                               {"url", QString::fromUtf8("http://example.org/caf\u00e9?q=a b")},
                               {"bookmark_id", "h-1"},
                               {"bookmark_hash", "m-1"},
                               {"tags", "a,b,&c"},
                               {"date_added", utc(1500000000)},
                               {"date_updated", utc(1500000000)},
                               {"preview_text", "Notes about it"},
                               {"is_archived", true},
                               {"is_favorited", false},
                               {"is_shared", true}};
    QTest::newRow("read and shared: archive and shared folders")
        << post << expected << QStringList{"archive", "shared"};

    QVariantMap unread = post;
    unread["description"] = "   ";
    unread["toread"] = "yes";
    unread["shared"] = "no";
    // A percent sign without two hex digits is no escape, so the address is kept whole. The blank
    // description makes the same text the title.
    unread["href"] = "http://example.org/100%";
    unread["tags"] = "solo";
    QVariantMap unreadExpected = expected;
    unreadExpected["title"] = "http://example.org/100%";
    unreadExpected["url"] = "http://example.org/100%";
    unreadExpected["tags"] = "solo";
    unreadExpected["is_archived"] = false;
    unreadExpected["is_shared"] = false;
    QTest::newRow("blank description gives the href; an escape that does not decode stays")
        << unread << unreadExpected << QStringList{"private", "unread"};
}

void TestReadLaterMapping::pinboard() {
    QFETCH(QVariantMap, post);
    QFETCH(QVariantMap, expected);
    QFETCH(QStringList, foldersAfter);
    ModelFixture f;
    // Starting in private and unread makes the first row replace both folders, while the second
    // row must leave both as they are.
    Bookmark* b = storedBookmark(f, 4, {"private", "unread"});
    b->mapFromPinboardDictionary(post);
    QCOMPARE(mapped(b), expected);
    QCOMPARE(folderIds(b), foldersAfter);
    // Splitting the stored string at commas gives the array: three tags in the first row, one in
    // the second.
    QCOMPARE(b->tagsArray(), expected.value("tags").toString().split(','));
}

// The post has not changed since the last sync: not even a new title or flag is taken.
void TestReadLaterMapping::pinboardUnchangedPostLeavesEveryField() {
    ModelFixture f;
    Bookmark* b = storedBookmark(f, 4, {"private", "unread"});
    const QVariantMap post{{"href", "http://example.org/x"},
                           {"description", "Old title"},
                           {"meta", "m-7"},
                           {"hash", "h-7"},
                           {"time", "2017-07-14T02:40:00Z"},
                           {"shared", "no"},
                           {"toread", "yes"},
                           {"tags", "old"},
                           {"extended", "old notes"}};
    // The new bookmark has no stored hash equal to "m-7", so this first mapping is taken in full.
    b->mapFromPinboardDictionary(post);
    const QVariantMap before = mapped(b);
    // Makes sure the first mapping did write something; otherwise two untouched maps would compare
    // equal below.
    QCOMPARE(before.value("title"), QVariant("Old title"));

    // Everything differs except "meta", even the id, so only the equal "meta" can be what stops
    // the mapping.
    QVariantMap changed{{"href", "http://example.org/y"},
                        {"description", "New title"},
                        {"meta", "m-7"},
                        {"hash", "h-8"},
                        {"time", "2018-01-01T00:00:00Z"},
                        {"shared", "yes"},
                        {"toread", "no"},
                        {"tags", "new tags"},
                        {"extended", "new notes"}};
    b->mapFromPinboardDictionary(changed);
    QCOMPARE(mapped(b), before);
    QCOMPARE(folderIds(b), (QStringList{"private", "unread"}));

    // The same changed post with nothing but a new "meta" is now taken, with its title and both
    // folder moves.
    changed["meta"] = "m-8";
    b->mapFromPinboardDictionary(changed);
    QCOMPARE(b->title(), QStringLiteral("New title"));
    QCOMPARE(folderIds(b), (QStringList{"archive", "shared"}));
}

void TestReadLaterMapping::pocketImageMarkers_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QVariantMap>("images");
    QTest::addColumn<QString>("expected");
    // Wraps a source the way an item lists its images: a map with the address under "src".
    const auto image = [](const QVariant& src) { return QVariantMap{{"src", src}}; };
    QTest::newRow("every marker of a key")
        << "<p><!--IMG_1--></p><!--IMG_1-->" << QVariantMap{{"1", image("http://img.example/a.jpg")}}
        << R"(<p><img src="http://img.example/a.jpg" /></p><img src="http://img.example/a.jpg" />)";
    // The ampersand and the single quotes are written as entities, so the address reads back
    // unchanged from the attribute.
    QTest::newRow("source escaped as an attribute value")
        << "<!--IMG_1-->" << QVariantMap{{"1", image("https://img.example/a?x=1&y='2'")}}
        << R"(<img src="https://img.example/a?x=1&amp;y=&#39;2&#39;" />)";
    // An address with a double quote is not escaped but refused, and its marker stays in the text.
    QTest::newRow("a quote cannot close the attribute")
        << "<!--IMG_1-->" << QVariantMap{{"1", image(R"Q(http://img.example/a"onerror="alert(1))Q")}}
        << "<!--IMG_1-->";
    // Each marker is decided by itself: the refused first source does not keep the second from
    // being replaced.
    QTest::newRow("script address left as a marker")
        << "<!--IMG_1--><!--IMG_2-->"
        << QVariantMap{{"1", image("javascript:alert(1)")}, {"2", image("http://img.example/b.png")}}
        << R"(<!--IMG_1--><img src="http://img.example/b.png" />)";
    // Three different reasons with one result: no scheme and host, a scheme other than http or
    // https, and no "src" at all.
    QTest::newRow("relative, data and missing sources left")
        << "<!--IMG_1--><!--IMG_2--><!--IMG_3-->"
        << QVariantMap{{"1", image("/local.png")},
                       {"2", image("data:image/png;base64,AAAA")},
                       {"3", QVariantMap()}}
        << "<!--IMG_1--><!--IMG_2--><!--IMG_3-->";
    // Key 1 must match the whole marker; matching only its beginning would also hit IMG_12.
    QTest::newRow("markers of other keys stay")
        << "<!--IMG_12-->" << QVariantMap{{"1", image("http://i/a.png")}} << "<!--IMG_12-->";
}

void TestReadLaterMapping::pocketImageMarkers() {
    QFETCH(QString, html);
    QFETCH(QVariantMap, images);
    QFETCH(QString, expected);
    QCOMPARE(articlehtml::replacePocketImageMarkers(html, images), expected);
}

QTEST_GUILESS_MAIN(TestReadLaterMapping)
#include "tst_readlatermapping.moc"
