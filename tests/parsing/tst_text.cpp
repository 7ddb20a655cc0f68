/*
 * Checks text conversion: HTML to plain text, entity decoding and encoding, line and tag helpers,
 * linking of URLs, MD5 digests, and helpers for variants, tweet lengths and regular expressions.
 * Where a slot has a partner ending in _data, Qt Test runs the partner first to fill a table, then
 * runs the slot once for each row. The other slots assert directly. No state is shared between
 * slots, so their order does not matter.
 */
#include "HTMLText.h"
#include "MD5.h"
#include "StringHelpers.h"

#include <QTemporaryFile>
#include <QtTest>

class TestText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The column names and types must match the QFETCH calls in plainText, since a mismatch shows
    // up only at run time.
    void plainText_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // A closing p becomes a space, and the one after the last paragraph stays. Blanks at the
        // end of the source are dropped, as the "trailing blank" row shows.
        QTest::newRow("paragraphs") << "<p>Hello</p><p>World</p>"
                                    << "Hello World ";
        // An inline tag leaves no space, otherwise the word would be split.
        QTest::newRow("inline close") << "<b>Hel</b>lo"
                                      << "Hello";
        QTest::newRow("comment") << "a<!-- x -->b"
                                 << "ab";
        // Blanks are collapsed within a run of text, not across a removed comment, so one space
        // from each side survives.
        QTest::newRow("comment with blanks") << "a <!-- x --> b"
                                             << "a  b";
        QTest::newRow("entities") << "Fish &amp; Chips"
                                  << "Fish & Chips";
        QTest::newRow("blank runs") << "  a \n\t b  "
                                    << "a b";
        QTest::newRow("heading") << "<h1>T</h1>x"
                                 << "T x";
        // A "<" that is never closed swallows the rest of the text.
        QTest::newRow("unclosed") << "a<b"
                                  << "a";
        QTest::newRow("unterminated comment") << "a<!-- b"
                                              << "a";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("plain") << "Story 12: the city council"
                               << "Story 12: the city council";
        // This row and the next four each differ from plain text by a single detail, so none of
        // them may be returned unchanged.
        QTest::newRow("leading blank") << " a b"
                                       << "a b";
        QTest::newRow("trailing blank") << "a b "
                                        << "a b";
        QTest::newRow("two spaces") << "a  b"
                                    << "a b";
        QTest::newRow("tab") << "a\tb"
                             << "a b";
        QTest::newRow("line break") << "a\nb"
                                    << "a b";
        // A no-break space is kept, although QChar::isSpace() counts it as white space.
        QTest::newRow("no-break space") << QStringLiteral("a\u00a0b") << QStringLiteral("a\u00a0b");
    }
    void plainText() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(html::stringByConvertingHTMLToPlainText(html), text);
    }

    // A text that is plain already comes back as itself, not as a copy: a sync's notices of new
    // stories keep one such title each.
    void plainTextOfPlainTitleIsShared() {
        // Built at run time, so the text lives in an allocated buffer. isSharedWith compares
        // buffers, not characters, so an equal copy would fail.
        const QString title = QString::fromLatin1("Story 12: the city council met on Friday");
        QVERIFY(html::stringByConvertingHTMLToPlainText(title).isSharedWith(title));
    }

    void decoding_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Decimal, lower-case x and upper-case X forms: 65, 0x42 and 0x43 are A, B and C.
        QTest::newRow("numeric") << "&#65;&#x42;&#X43;"
                                 << "ABC";
        QTest::newRow("zero") << "&#0;"
                              << "&#0;";
        QTest::newRow("65535") << "&#65535;"
                               << "&#65535;";
        // The highest value that decodes: 65534 is 0xFFFE, while 0 and 65535 at the two ends stay
        // as written.
        QTest::newRow("65534") << "&#65534;" << QString(QChar(0xFFFE));
        // 128512 is 0x1F600, which does not fit in one UTF-16 unit, so the reference is left
        // alone.
        QTest::newRow("astral") << "&#128512;"
                                << "&#128512;";
        // Half a surrogate pair is not a character by itself. Both halves are refused, in hex here
        // and in decimal below (56832 is 0xDE00).
        QTest::newRow("high surrogate") << "&#xD83D;"
                                        << "&#xD83D;";
        QTest::newRow("low surrogate dec") << "&#56832;"
                                           << "&#56832;";
        QTest::newRow("upper AMP") << "&AMP;"
                                   << "&AMP;";
        QTest::newRow("thetasym") << "&thetasym;" << QString(QChar(0x03D1));
        // One letter more than the eight of thetasym, and the text passes through untouched.
        QTest::newRow("too long") << "&thetasymx;"
                                  << "&thetasymx;";
        // An unterminated reference is kept, and scanning goes on to decode the one after it.
        QTest::newRow("no semicolon") << "&amp &lt;"
                                      << "&amp <";
        QTest::newRow("unknown") << "&bogus;"
                                 << "&bogus;";
        QTest::newRow("nbsp and euro") << "a&nbsp;&euro;" << QStringLiteral("a\u00A0\u20AC");
        QTest::newRow("bad hex") << "&#xZZ;"
                                 << "&#xZZ;";
        QTest::newRow("no ampersand") << "plain"
                                      << "plain";
        // Decoding makes one pass. A second would turn "&lt;" into "<", changing escaped text into
        // markup.
        QTest::newRow("nested") << "&amp;lt;"
                                << "&lt;";
    }
    void decoding() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(html::stringByDecodingHTMLEntities(in), out);
    }

    // With unicode true, é and the CJK character stay as they are, but markup characters and the
    // euro sign are still escaped. With false, characters outside ASCII become a named reference
    // or, where there is no name, a number.
    void encoding_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<bool>("unicode");
        QTest::addColumn<QString>("out");
        QTest::newRow("e acute short") << QStringLiteral("\u00E9") << true << QStringLiteral("\u00E9");
        QTest::newRow("e acute full") << QStringLiteral("\u00E9") << false << "&eacute;";
        // 0x4E2D is 20013 in decimal.
        QTest::newRow("cjk full") << QStringLiteral("\u4E2D") << false << "&#20013;";
        QTest::newRow("cjk short") << QStringLiteral("\u4E2D") << true << QStringLiteral("\u4E2D");
        QTest::newRow("specials") << "<a href=\"x\">'&'</a>" << true
                                  << "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;";
        // Encoding works on UTF-16 units: U+1F600 is stored as 0xD83D and 0xDE00, giving 55357 and
        // 56832.
        QTest::newRow("astral full") << QString::fromUtf8("\U0001F600") << false << "&#55357;&#56832;";
        QTest::newRow("euro short") << QStringLiteral("5\u20AC") << true << "5&euro;";
    }
    void encoding() {
        QFETCH(QString, in);
        QFETCH(bool, unicode);
        QFETCH(QString, out);
        QCOMPARE(html::stringByEncodingHTMLEntities(in, unicode), out);
        // Decoding restores the input except for the fully encoded astral row. Its references are
        // surrogate halves, which the decoder leaves alone, so the encoded text comes back.
        QCOMPARE(html::stringByDecodingHTMLEntities(out), unicode || !in.contains(QChar(0xD83D)) ? in : out);
    }

    void tablesAreSortedAndComplete() {
        QCOMPARE(html::gAsciiHTMLEscapeMapCount, qsizetype(253));
        QCOMPARE(html::gUnicodeHTMLEscapeMapCount, qsizetype(33));
        // Strictly rising characters rule out duplicates and are what a binary search by character
        // relies on. Starting at 1 gives each entry a predecessor to compare with.
        for (qsizetype i = 1; i < html::gAsciiHTMLEscapeMapCount; ++i)
            QVERIFY(html::gAsciiHTMLEscapeMap[i - 1].uchar < html::gAsciiHTMLEscapeMap[i].uchar);
        // Index 252 is the last of the 253 entries; 9830 is U+2666, the diamond suit.
        QCOMPARE(html::gAsciiHTMLEscapeMap[252].uchar, char16_t(9830));
    }

    void lineHelpers() {
        // A carriage return and line feed count as one break, while two line feeds in a row give
        // two.
        QCOMPARE(html::stringWithNewLinesAsBRs(QStringLiteral("a\r\nb")), QStringLiteral("a<br />b"));
        QCOMPARE(html::stringWithNewLinesAsBRs(QStringLiteral("a\n\nb")), QStringLiteral("a<br /><br />b"));
        QCOMPARE(html::stringByRemovingNewLinesAndWhitespace(QStringLiteral("  a \n\t b  ")),
                 QStringLiteral("a b"));
        // Nothing separates "two" from "three" in the source, so removed tags must leave a space.
        // Doubled and outer spaces are then gone from the result.
        QCOMPARE(html::stringByStrippingTags(
                     QStringLiteral("<p>one <strong>two</strong><a href=\"x\">three</a></p>")),
                 QStringLiteral("one two three"));
        QCOMPARE(html::stringByStrippingTags(QStringLiteral("no tags")), QStringLiteral("no tags"));
        QCOMPARE(strings::urlize(QStringLiteral("Hello World")), QStringLiteral("hello_world"));
        // Each replaced character gives its own underscore; runs are not merged.
        QCOMPARE(strings::urlize(QStringLiteral("a--b!")), QStringLiteral("a__b_"));
        // The combining accent U+0301 is kept, so a decomposed é does not turn into "e_".
        QCOMPARE(strings::urlize(QStringLiteral("Cafe\u0301 Bar")), QStringLiteral("cafe\u0301_bar"));
    }

    void linkify() {
        QCOMPARE(html::stringByLinkifyingURLs(QStringLiteral("see http://example.com/a?b=1 now")),
                 QStringLiteral("see <a href=\"http://example.com/a?b=1\" "
                                "class=\"linkified\">http://example.com/a?b=1</a> now"));
        // A URL that is already an attribute value must stay untouched, because an anchor placed
        // inside the quotes would break the tag.
        const QString attribute = QStringLiteral("<img src=\"http://example.com/x.png\">");
        QCOMPARE(html::stringByLinkifyingURLs(attribute), attribute);
    }

    void md5_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // RFC 1321, appendix A.5.
        QTest::newRow("empty") << ""
                               << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("a") << "a"
                           << "0cc175b9c0f1b6a831c399e269772661";
        QTest::newRow("abc") << "abc"
                             << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("message digest") << "message digest"
                                        << "f96b697d7cb7938d525a2f31aaf161d0";
        QTest::newRow("alphabet") << "abcdefghijklmnopqrstuvwxyz"
                                  << "c3fcd3d76192e4007dfb496cca67e13b";
        // 62 bytes fit in one 64-byte block, but MD5 adds at least 9 bytes of padding and length,
        // so a second block is needed.
        QTest::newRow("alnum") << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               << "d174ab98d277d9f5a5611c2c9f419d9f";
        // At 80 bytes, the text itself crosses a block boundary.
        QTest::newRow("digits")
            << "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
            << "57edf4a22be3c955ac49da2e2107b67a";
        // Two UTF-8 bytes for the accented letter.
        QTest::newRow("utf8") << QStringLiteral("\u00E9") << "66ddcd97cfdeabb2f6fb8a999b4bc76f";
    }
    void md5() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(md5::MD5Hash(text), digest);
        // A digest is 16 bytes, hence 32 hex digits, even for empty text.
        QCOMPARE(md5::MD5Hash(text).size(), 32);
    }

    void md5OfFile() {
        QTemporaryFile file;
        QVERIFY(file.open());
        // 10000 bytes make 156 full blocks and 16 bytes over, so the file's digest covers both
        // whole blocks and a remainder.
        file.write(QByteArray(10000, 'x'));
        // Closing flushes the data, while QTemporaryFile keeps the file on disk until the object
        // is destroyed.
        file.close();
        QCOMPARE(md5::stringWithMD5OfFile(file.fileName()),
                 QString::fromLatin1(
                     QCryptographicHash::hash(QByteArray(10000, 'x'), QCryptographicHash::Md5).toHex()));
        // Null marks an unreadable file, which differs from the valid digest of an empty one.
        QVERIFY(md5::stringWithMD5OfFile(QStringLiteral("/nonexistent/file")).isNull());
    }

    void safeStringValue_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("int") << QVariant(42) << "42";
        // Qt's JSON numbers can arrive as doubles, so a whole value must print without a decimal
        // point.
        QTest::newRow("json number") << QVariant(42.0) << "42";
        // A 13-digit id must keep all its digits and not switch to exponent form.
        QTest::newRow("big id") << QVariant(1700000000123.0) << "1700000000123";
        QTest::newRow("fraction") << QVariant(0.1) << "0.1";
        QTest::newRow("string") << QVariant(QStringLiteral("x")) << "x";
        // Differs from QVariant::toString(), which gives "true".
        QTest::newRow("bool") << QVariant(true) << "1";
        QTest::newRow("null") << QVariant::fromValue(nullptr) << QString();
        QTest::newRow("list") << QVariant(QVariantList{1}) << QString();
        QTest::newRow("map") << QVariant(QVariantMap{}) << QString();
        QTest::newRow("none") << QVariant() << QString();
    }
    void safeStringValue() {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        const QString out = strings::safeStringValue(value);
        QCOMPARE(out, text);
        // QCOMPARE treats null and empty strings as equal, so nullness needs its own check: values
        // without a text form must give null.
        QCOMPARE(out.isNull(), text.isNull());
    }

    void tweetLength() {
        const QString link = QStringLiteral("http://example.com/") + QString(41, u'a'); // 60 characters
        QCOMPARE(link.size(), 60);
        const QString text = QString(39, u'x') + u' ' + link;
        QCOMPARE(text.size(), 100);
        // The 39 letters and the space count as 40 and the link as 22, whatever its length: 40 +
        // 22 = 62.
        QCOMPARE(strings::numberOfCharactersInATweet(text), qsizetype(62));
        const QString https =
            QString(39, u'x') + u' ' + QStringLiteral("https://example.com/") + QString(40, u'a');
        QCOMPARE(strings::numberOfCharactersInATweet(https), qsizetype(62));
        // A letter with its combining accent is two UTF-16 units but counts as one character.
        QCOMPARE(strings::numberOfCharactersInATweet(QStringLiteral("e\u0301")), qsizetype(1));
    }

    void firstMatch() {
        Error error;
        // The result is the captured group, not the whole match. The pattern matches "=1" and
        // "=2", and the later capture is returned.
        QCOMPARE(strings::firstMatchWithRegex(QStringLiteral("a=1 b=2"), QStringLiteral("=(\\d)"), &error),
                 QStringLiteral("2"));
        QVERIFY(
            strings::firstMatchWithRegex(QStringLiteral("abc"), QStringLiteral("(\\d)"), &error).isNull());
        QCOMPARE(error.localizedDescription(), QStringLiteral("Can't find a match for regex: (\\d)"));
        // An invalid pattern also returns null; the error's domain tells it apart from a pattern
        // that simply found nothing.
        QVERIFY(strings::firstMatchWithRegex(QStringLiteral("abc"), QStringLiteral("(("), &error).isNull());
        QCOMPARE(error.domain(), QStringLiteral("RKLICURegexErrorDomain"));
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
