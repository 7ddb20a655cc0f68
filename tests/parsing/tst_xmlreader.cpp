/*
 * Data-driven Qt Test cases hand short XML byte strings to the two reads of XMLReader, the
 * document form and the feed form, and compare the nested maps they return. In such a result an
 * element is a map under its name, a repeated element is a list of them, an attribute is a string,
 * and text sits under "textNode". Each method ending in _data fills a table, and the slot of the
 * same name runs once for each row of it. The helpers in the unnamed namespace build input and
 * walk results by key path, count or depth. One global counter serves the test that watches
 * libxml2 create and free documents.
 */
#include "XMLReader.h"

#include <QStringEncoder>
#include <QtTest>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

namespace {

// The text of the first "t" element under the root "r".
QString textOfT(const QVariantMap& document) {
    // A missing key yields an invalid QVariant, whose toMap() is an empty map, so any break in the
    // chain ends in an empty string and shows up as a failed comparison.
    return document.value(QStringLiteral("r"))
        .toMap()
        .value(QStringLiteral("t"))
        .toMap()
        .value(QStringLiteral("textNode"))
        .toString();
}

// The encoding fixes the byte order and "mark" decides whether a byte order mark comes first, so a
// row can offer the reader UTF-16 with or without that hint.
QByteArray encoded(QStringConverter::Encoding encoding, const QString& text, bool mark = true) {
    QStringEncoder encoder(encoding,
                           mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    // encode() gives back a lazy object tied to the encoder. The QByteArray return type forces the
    // conversion while the encoder still exists, which returning auto would not.
    return encoder.encode(text);
}

// The value at a dot-separated key path; invalid when a key is missing on the way.
QVariant at(const QVariant& document, const QString& path) {
    // A list converts to an empty map, so a path may end at a repeated element but not pass
    // through one. Callers take such a list with toList() and start a new path from one of its
    // members. Keys that contain a dot can't be reached.
    QVariant node = document;
    for (const QString& key : path.split(u'.')) {
        const QVariantMap map = node.toMap();
        if (!map.contains(key))
            return {};
        node = map.value(key);
    }
    return node;
}

// How many elements a key holds: the members of a list, else one or none.
int elements(const QVariant& node) {
    // A key seen once holds the element itself rather than a list of one, so a valid value that is
    // no list counts as 1 and an invalid one, from a path that was not found, as 0.
    return node.typeId() == QMetaType::QVariantList ? int(node.toList().size()) : int(node.isValid());
}

// How deep a read's elements nest (the root element is 1 deep), and how many "w" characters and
// attributes they hold in all. Walked without recursion: an unbounded read nests too deep for it.
struct Shape {
    int depth = 0;
    qsizetype ws = 0;
    qsizetype attributes = 0;
};
// Keeps its own stack of values still to visit. The order of visits doesn't matter, since the
// result is made of one maximum and two sums.
Shape shapeOf(const QVariantMap& document) {
    Shape shape;
    // The document map itself is not an element, so it starts at 0 and the root element it holds
    // is pushed with depth 1.
    QList<std::pair<QVariant, int>> pending{{QVariant(document), 0}};
    while (!pending.isEmpty()) {
        const auto [node, depth] = pending.takeLast();
        if (node.typeId() == QMetaType::QVariantList) {
            // Members of a list are siblings under one name, so they take the depth of the list
            // rather than one more.
            for (const QVariant& member : node.toList())
                pending.append({member, depth});
            continue;
        }
        shape.depth = std::max(shape.depth, depth);
        const QVariantMap map = node.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // The kind of value tells elements from attributes: apart from "textNode", a string is
            // an attribute, and anything else is a child element one level down.
            if (it.key() == u"textNode")
                shape.ws += it->toString().count(u'w');
            else if (it->typeId() == QMetaType::QString)
                ++shape.attributes;
            else
                pending.append({*it, depth + 1});
        }
    }
    return shape;
}

// Documents libxml2 has made and not yet freed, while counting.
int liveDocuments = 0;

// Mixes a Latin letter, two CJK characters and one character beyond U+FFFF. The last takes a
// surrogate pair in UTF-16 but a single unit in UTF-32, so a decoder that handles only simple
// units fails on it.
const QString Sample = QStringLiteral("caf\u00e9 \u65e5\u672c \U0001F600");

} // namespace

// Qt Test runs the private slots as test functions. A new case needs its column names and types to
// agree exactly with the QFETCH lines of its slot, because a mismatch stops the test at run time.
class TestXMLReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodings_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        const QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><t>%1</t></r>");
        // E9 opens a three-byte sequence, but a blank follows it. Only the E9 becomes U+FFFD; the
        // blank and the valid sequences after it must survive.
        QTest::newRow("stray latin-1 byte in utf-8 costs one character")
            << QByteArray(
                   "<?xml version='1.0' encoding='UTF-8'?><r><t>caf\xE9 na\xC3\xAFve \xE6\x97\xA5</t></r>")
            << QStringLiteral("caf\uFFFD na\u00efve \u65e5");
        // The count of U+FFFD follows how far each sequence could have been valid. E6 97 is a
        // proper start cut short and gives one; C0 AF gives two, the encoded surrogate ED A0 80
        // three, and F4 90 80 80, which lies above U+10FFFF, four.
        QTest::newRow("cut sequence and bad lead bytes")
            << QByteArray("<r><t>a\xE6\x97-\xC0\xAF-\xED\xA0\x80-\xF4\x90\x80\x80</t></r>")
            << QStringLiteral("a\uFFFD-\uFFFD\uFFFD-\uFFFD\uFFFD\uFFFD-\uFFFD\uFFFD\uFFFD\uFFFD");
        // Bytes 93, 94 and 96 are control codes in ISO-8859-1 proper. In windows-1252 they are the
        // curly quotes and the en dash expected here.
        QTest::newRow("iso-8859-1 reads as windows-1252")
            << QByteArray(
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><t>\x93quoted\x94 \x96 caf\xE9</t></r>")
            << QStringLiteral("\u201cquoted\u201d \u2013 caf\u00e9");
        QTest::newRow("latin1 alias")
            << QByteArray("<?xml version='1.0' encoding='latin1'?><r><t>\x80 \x85</t></r>")
            << QStringLiteral("\u20ac \u2026");
        QTest::newRow("us-ascii") << QByteArray(
                                         "<?xml version='1.0' encoding='us-ascii'?><r><t>\x99\xA9</t></r>")
                                  << QStringLiteral("\u2122\u00a9");
        // Byte 81 has no character in windows-1252. It comes through as U+0081 and not as U+FFFD,
        // so no byte under this label counts as a decoding error.
        QTest::newRow("unassigned windows-1252 bytes stay controls")
            << QByteArray("<?xml version='1.0' encoding='windows-1252'?><r><t>a\x81z</t></r>")
            << QStringLiteral("a\u0081z");
        // C3 A9 must come out as one character, which shows that the fallback is UTF-8 and not a
        // single-byte set; FF can't occur in UTF-8 and costs one U+FFFD.
        QTest::newRow("unknown label reads as utf-8")
            << QByteArray("<?xml version='1.0' encoding='x-fake'?><r><t>caf\xC3\xA9 \xFF</t></r>")
            << QStringLiteral("caf\u00e9 \uFFFD");
        QTest::newRow("label a converter knows")
            << QByteArray("<?xml version='1.0' encoding='windows-1251'?><r><t>\xCF\xF0\xE8</t></r>")
            << QStringLiteral("\u041f\u0440\u0438");
        // ISO-2022-JP is a 7-bit encoding, so bytes such as C3 can't belong to it. The label is
        // known but doesn't fit the data, and the read turns to UTF-8.
        QTest::newRow("bytes the label cannot decode read as utf-8")
            << QByteArray(
                   "<?xml version='1.0' encoding='iso-2022-jp'?><r><t>caf\xC3\xA9 \xE6\x97\xA5</t></r>")
            << QStringLiteral("caf\u00e9 \u65e5");
        // The declaration could be read one byte at a time, which already contradicts its own
        // label.
        QTest::newRow("utf-16 label on 8-bit bytes")
            << QByteArray("<?xml version='1.0' encoding='UTF-16'?><r><t>caf\xC3\xA9</t></r>")
            << QStringLiteral("caf\u00e9");
        // The mark outranks the label: read by the label, C3 A9 would give two characters in place
        // of one.
        QTest::newRow("utf-8 mark over a latin-1 label")
            << QByteArray("\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><r><t>caf\xC3\xA9</t></r>")
            << QStringLiteral("caf\u00e9");
        // FF FE would be a UTF-16 mark at the very start of the data; in the middle of the text
        // they are just two invalid bytes, each replaced.
        QTest::newRow("utf-8 mark then invalid bytes")
            << QByteArray("\xEF\xBB\xBF<r><t>a\xFF\xFEz</t></r>") << QStringLiteral("a\uFFFD\uFFFDz");
        // The declaration still says ISO-8859-1 in all four rows below, so they pass only if the
        // byte order mark decides and the label is ignored.
        const QString mislabelled = doc.arg(Sample);
        QTest::newRow("utf-16le mark") << encoded(QStringConverter::Utf16LE, mislabelled) << Sample;
        QTest::newRow("utf-16be mark") << encoded(QStringConverter::Utf16BE, mislabelled) << Sample;
        QTest::newRow("utf-32le mark") << encoded(QStringConverter::Utf32LE, mislabelled) << Sample;
        QTest::newRow("utf-32be mark") << encoded(QStringConverter::Utf32BE, mislabelled) << Sample;
        // With neither mark nor declaration, only the zero bytes between the ASCII characters of
        // the markup hint at the encoding.
        QTest::newRow("utf-16le without mark")
            << encoded(QStringConverter::Utf16LE, QStringLiteral("<r><t>%1</t></r>").arg(Sample), false)
            << Sample;
        // This input has no XML declaration, whose own question marks would be replaced as well.
        // In UTF-16LE "?" is 3F 00, and 00 D8 in its place is U+D800. The lengths are given
        // explicitly because a zero byte would otherwise end the literals. The "b" that follows is
        // no low half, so it must be kept.
        QByteArray loneSurrogate = encoded(QStringConverter::Utf16LE, QStringLiteral("<r><t>a?b</t></r>"));
        loneSurrogate.replace(QByteArray("?\0", 2), QByteArray("\x00\xD8", 2)); // a high half alone
        QTest::newRow("utf-16 mark then a lone surrogate") << loneSurrogate << QStringLiteral("a\uFFFDb");
    }
    void encodings() {
        QFETCH(QByteArray, data);
        QFETCH(QString, text);
        Error error;
        const QVariantMap document = XMLReader::dictionaryForXMLData(data, &error);
        // A refused read reports the reader's own error text here instead of a puzzling comparison
        // with an empty string.
        QVERIFY2(!document.isEmpty(), qPrintable(error.localizedDescription()));
        QCOMPARE(textOfT(document), text);
    }

    // Elements and attributes are known by namespace in the feed form, by their written name otherwise.
    void feedNames_data() {
        // The feed form gives known namespaces a fixed prefix, or none for the feed vocabularies
        // themselves, whatever prefix the document chose. Code that looks up "feed.title" then
        // need not know how the feed was written.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("keyPath");
        QTest::addColumn<QString>("documentKeyPath");
        QTest::newRow("atom prefix")
            << QByteArray("<a:feed xmlns:a='http://www.w3.org/2005/Atom'><a:title>x</a:title></a:feed>")
            << "feed.title"
            << "a:feed.a:title";
        // The two namespaces swap roles between this row and the next: here RDF is the default and
        // the RSS elements carry a prefix, there it is the other way round. Both must give the
        // same feed path.
        QTest::newRow("rss 1.0 prefix")
            << QByteArray("<RDF xmlns='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
                          "xmlns:rss='http://purl.org/rss/1.0/'><rss:channel><rss:title>x</rss:title></"
                          "rss:channel></RDF>")
            << "rdf:RDF.channel.title"
            << "RDF.rss:channel.rss:title";
        QTest::newRow("rss 0.9 default namespace")
            << QByteArray("<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
                          "xmlns='http://my.netscape.com/rdf/simple/0.9/'><channel><title>x</title></"
                          "channel></r:RDF>")
            << "rdf:RDF.channel.title"
            << "r:RDF.channel.title";
        QTest::newRow("content and dublin core under other prefixes")
            << QByteArray("<rss xmlns:c='http://purl.org/rss/1.0/modules/content/' "
                          "xmlns:d='http://purl.org/dc/elements/1.1/'><item><c:encoded>x</c:encoded><d:date/"
                          "></item></rss>")
            << "rss.item.content:encoded"
            << "rss.item.c:encoded";
        QTest::newRow("media rss attribute-bearing element")
            << QByteArray("<rss xmlns:m='http://search.yahoo.com/mrss/'><item><m:content "
                          "url='u'>x</m:content></item></rss>")
            << "rss.item.media:content"
            << "rss.item.m:content";
        // Attributes are renamed by the same rule as elements: "R:about" is found as "rdf:about"
        // among the keys of "i".
        QTest::newRow("namespaced attribute")
            << QByteArray("<r xmlns:R='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><i R:about='x'/></r>")
            << "r.i.rdf:about"
            << "r.i.R:about";
        QTest::newRow("other namespace as written")
            << QByteArray("<r xmlns:x='urn:other'><x:title>x</x:title></r>") << "r.x:title"
            << "r.x:title";
        // No namespace is bound to "dc" here, so the name stays as written. It matches what a
        // declared Dublin Core prefix would give only because the document happened to use the
        // usual one.
        QTest::newRow("undeclared prefix as written")
            << QByteArray("<r><dc:creator>x</dc:creator></r>") << "r.dc:creator"
            << "r.dc:creator";
    }
    void feedNames() {
        QFETCH(QByteArray, data);
        QFETCH(QString, keyPath);
        QFETCH(QString, documentKeyPath);
        // Only the presence of the key path is checked, since some rows point at an attribute and
        // others at an element.
        QVERIFY(at(XMLReader::dictionaryForFeedData(data), keyPath).isValid());
        QVERIFY(at(XMLReader::dictionaryForXMLData(data), documentKeyPath).isValid());
    }

    // Title-like elements read whole in the feed form; the document form keeps its own rule.
    void wholeTexts_data() {
        // The expected document texts follow from one rule: an element gets the text gathered
        // since the last end tag, including text that came before its own start tag. The feed form
        // instead gathers everything inside the title.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("feedText");
        QTest::addColumn<QString>("documentText");
        QTest::newRow("markup inside")
            << QByteArray("<r><title>Example <b>Atom</b></title></r>") << "Example Atom"
            << "";
        // In the document form "a " goes to the "i" element and " c " to the "b" element, as each
        // ends first. Only " e", after the last inner end tag, is left for the title.
        QTest::newRow("text around children")
            << QByteArray("<r><title>a <i>b</i> c <b>d</b> e</title></r>") << "a b c d e"
            << " e";
        QTest::newRow("xhtml div")
            << QByteArray("<r><title type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'>x "
                          "<em>y</em></div></title></r>")
            << "x y"
            << "";
        // The stray text has no end tag before "T", so the document form joins the two, while the
        // feed form starts afresh at the title's start tag.
        QTest::newRow("text before the start tag stays out")
            << QByteArray("<r>junk<title>T</title></r>") << "T"
            << "junkT";
    }
    void wholeTexts() {
        QFETCH(QByteArray, data);
        QFETCH(QString, feedText);
        QFETCH(QString, documentText);
        // operator[] on a const map returns a default value and inserts nothing. A title without
        // text therefore reads as "", and the rows that expect "" don't tell a missing text from
        // an empty one.
        auto title = [](const QVariantMap& document) {
            return document["r"].toMap()["title"].toMap()["textNode"].toString();
        };
        QCOMPARE(title(XMLReader::dictionaryForFeedData(data)), feedText);
        QCOMPARE(title(XMLReader::dictionaryForXMLData(data)), documentText);
    }

    // A bare "&" or an unknown entity in an attribute keeps the whole value where it is.
    void referencesInAttributes_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("value");
        // The text of the element after the link shows that the read got back in step once past
        // the faulty reference.
        QTest::addColumn<QString>("nextText");
        QTest::newRow("bare & in a query")
            << QByteArray("<r><link href=\"http://x/?a=1&b=2\"/><next>t</next></r>") << "http://x/?a=1&b=2"
            << "t";
        QTest::newRow("& and blank") << QByteArray("<r><link href='Tom & Jerry'/><next>t</next></r>")
                                     << "Tom & Jerry"
                                     << "t";
        // XML itself predefines "amp" but not "eacute", so this value mixes an HTML name, an XML
        // name and a numeric reference; each must be resolved once.
        QTest::newRow("html entity name")
            << QByteArray("<r><link href='caf&eacute;&amp;&#233;'/><next>t</next></r>") << "caf\u00e9&\u00e9"
            << "t";
        QTest::newRow("unknown entity")
            << QByteArray("<r><link href='a&nosuch;b' rel='x&y'/><next>t</next></r>") << "a&nosuch;b"
            << "t";
        QTest::newRow("token before the element ends")
            << QByteArray("<r><link href=\"http://x/a.mp3?id=1&token=ab\">\n<n/></link><next>t</next></r>")
            << "http://x/a.mp3?id=1&token=ab"
            << "t";
        // The text has no element of its own before "next" starts, so by the document form's rule
        // it is joined to that element's text: "Q&A" and "t" give "Q&At".
        QTest::newRow("bare & in text right before a tag")
            << QByteArray("<r><link href='h'/>Q&A<next>t</next></r>") << "h"
            << "Q&At";
    }
    void referencesInAttributes() {
        QFETCH(QByteArray, data);
        QFETCH(QString, value);
        QFETCH(QString, nextText);
        const QVariantMap r = XMLReader::dictionaryForXMLData(data)["r"].toMap();
        QCOMPARE(r["link"].toMap()["href"].toString(), value);
        QCOMPARE(r["next"].toMap()["textNode"].toString(), nextText);
        // The text in front of "next" must not turn up a second time on the root.
        QVERIFY(!r.contains(QStringLiteral("textNode")));
    }

    // An end tag closes the innermost open element of its name and all inside it; one that names no
    // open element closes nothing, nor does the root's while anything else is open; nothing after the
    // root's end belongs to the document.
    void strayEndTags_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("count");
        QTest::newRow("stray end tag in the first entry's summary")
            << QByteArray("<feed><entry><summary>a</div>b</summary></entry>"
                          "<entry><summary>c</summary></entry></feed>")
            << "feed"
            << "entry" << 2;
        QTest::newRow("stray end tags of several names")
            << QByteArray("<rss><channel><item><description>a</p></span></b>b</description></item>"
                          "<item/></channel></rss>")
            << "rss"
            << "channel.item" << 2;
        // The end tag of "a" closes "i", "b" and "a" together, which makes "c" a direct child of
        // the root.
        QTest::newRow("end tag of an element further up") << QByteArray("<r><a><b><i>x</a><c/></r>") << "r"
                                                          << "c" << 1;
        QTest::newRow("prefixed end tag further up")
            << QByteArray("<r xmlns:p='urn:p'><p:a><b>x</p:a><c/></r>") << "r"
            << "c" << 1;
        QTest::newRow("same local name, other prefix")
            << QByteArray("<r xmlns:p='urn:p'><a><p:b>x</b></p:b></a><c/></r>") << "r"
            << "c" << 1;
        // "x" is still open when the root's end tag comes, so that tag is ignored and "a" lands
        // inside "x". Directly under the root there are then 0 of them.
        QTest::newRow("stray root end tag") << QByteArray("<rss><x></rss><a/>") << "rss"
                                            << "a" << 0;
        QTest::newRow("root end tag inside the first item")
            << QByteArray("<rss><channel><item><title>A</title></rss></item><item><title>B</title></item>"
                          "</channel></rss>")
            << "rss"
            << "channel.item" << 2;
        // The ignored end tag leaves the first entry open, so the second is nested in it and is
        // found at "entry.entry".
        QTest::newRow("root end tag in place of an entry's")
            << QByteArray("<feed><entry><title>A</title></feed><entry><title>B</title></entry></feed>")
            << "feed"
            << "entry.entry" << 1;
        // One end tag closes both the open title and its item, so the second item becomes a
        // sibling and not a child of the title.
        QTest::newRow("item's end tag with the title open")
            << QByteArray("<rss><channel><item><title>A</item><item><title>B</title></item></channel></rss>")
            << "rss"
            << "channel.item" << 2;
        QTest::newRow("root closed, the rest not read")
            << QByteArray("<rss><channel></channel></rss><channel/>") << "rss"
            << "channel" << 1;
    }
    void strayEndTags() {
        QFETCH(QByteArray, data);
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(int, count);
        for (const QVariantMap& document :
             {XMLReader::dictionaryForXMLData(data), XMLReader::dictionaryForFeedData(data)}) {
            // Comparing the whole key list also shows that nothing read after the root's end was
            // added beside it.
            QCOMPARE(document.keys(), QStringList{root});
            QCOMPARE(elements(at(document, root + u'.' + path)), count);
        }
    }

    // Stray end tags where libxml2 grows its tables of open elements (10, 20, 40, 80 deep), each
    // followed by a start tag, and a stray end tag for every open element.
    void strayEndTagsDeepInside_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("path"); // of the element after the stray end tags
        for (int depth : {10, 20, 40, 80}) {
            // The root counts as 1, so depth - 1 "e" elements bring the open ones to exactly
            // "depth" when the stray tag arrives, and "x" is the one that goes beyond. For 10 that
            // is nine "e" elements and the path "r", nine times ".e", then ".x".
            const QByteArray data = "<r>" + QByteArray("<e>").repeated(depth - 1) + "</zzz><x>t</x>" +
                                    QByteArray("</e>").repeated(depth - 1) + "<y/></r>";
            QTest::addRow("%d deep", depth)
                << data
                << QStringLiteral("r") + QStringLiteral(".e").repeated(depth - 1) + QStringLiteral(".x");
        }
        QByteArray all = "<r>";
        // Depths 2 to 80 open 79 elements, which the 79 end tags in the row below close again.
        for (int depth = 2; depth <= 80; ++depth)
            all += depth == 10 || depth == 20 || depth == 40 || depth == 80 ? "<e></zzz><x/>" : "<e>";
        QTest::newRow("every depth in one") << all + QByteArray("</e>").repeated(79) + "<y/></r>"
                                            << "r.y";
        QTest::newRow("more stray end tags than open elements")
            << "<r><a><b>" + QByteArray("</zzz>").repeated(3000) + "</b></a><y/></r>"
            << "r.y";
    }
    void strayEndTagsDeepInside() {
        QFETCH(QByteArray, data);
        QFETCH(QString, path);
        for (const QVariantMap& document :
             {XMLReader::dictionaryForXMLData(data), XMLReader::dictionaryForFeedData(data)}) {
            QCOMPARE(elements(at(document, path)), 1);
            // "y" is a direct child of the root only if the stray tags closed none of the open
            // elements and left none of them open too long.
            QCOMPARE(elements(at(document, QStringLiteral("r.y"))), 1);
        }
    }

    // Stray end tags that close nothing leave the elements they follow open: what a read returns
    // still nests no deeper than libxml2 allows, deeper elements give their text and attributes to
    // the deepest, and the document after them reads as usual.
    void strayEndTagPairs_data() {
        QTest::addColumn<int>("pairs");
        QTest::addColumn<int>("depth");
        // Built from the library's own limit, so the rows stay at the boundary if that limit
        // differs.
        const int deepest = int(xmlParserMaxDepth) + 1;
        // "rss", "channel" and "item" make the 3, and each pair adds one level. Thus deepest - 4
        // pairs stop one level short, deepest - 3 reach the limit exactly, and deepest - 2 are the
        // first to go over it.
        for (int pairs : {10, deepest - 4, deepest - 3, deepest - 2, 1000, 100000})
            QTest::addRow("%d pairs", pairs) << pairs << std::min(3 + pairs, deepest);
    }
    void strayEndTagPairs() {
        QFETCH(int, pairs);
        QFETCH(int, depth);
        QByteArray data = "<rss><channel><item><title>1</title>";
        // "z" is never open, so each "a" nests in the one before. The attribute names differ by
        // number because those of elements too deep to keep all end up on one element, where equal
        // names would overwrite each other and spoil the count.
        for (int i = 0; i < pairs; ++i)
            data += "<a n" + QByteArray::number(i) + "='v'>w</z>";
        // The first item's end tag has to close all the "a" elements at once; otherwise the second
        // item would be nested and not counted beside the first.
        data += "</item><item><title>2</title></item></channel></rss>";
        for (const QVariantMap& document :
             {XMLReader::dictionaryForXMLData(data), XMLReader::dictionaryForFeedData(data)}) {
            const Shape shape = shapeOf(document);
            QCOMPARE(shape.depth, depth);
            QCOMPARE(shape.ws, pairs);
            QCOMPARE(shape.attributes, pairs);
            const QVariantList items = at(document, QStringLiteral("rss.channel.item")).toList();
            QCOMPARE(items.size(), 2);
            QCOMPARE(at(items.last(), QStringLiteral("title.textNode")).toString(), QStringLiteral("2"));
        }
    }

    // Where stray end tags have the read go on after them, each prefix keeps the binding of the
    // innermost open element that declares it.
    void prefixesAfterStrayEndTags_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("absent");
        const QByteArray dc = "'http://purl.org/dc/elements/1.1/'";
        const QByteArray strays = "</p></p></p>";
        // The innermost binding of "x" is a namespace without a fixed prefix, so the name stays as
        // written. Falling back to the root's binding would turn it into "dc:creator", which is
        // why that path must be absent.
        QTest::newRow("item rebinds the root's prefix")
            << "<rss xmlns:x=" + dc + "><channel><item xmlns:x='urn:other'><title>T</title>" + strays +
                   "<x:creator>C</x:creator></item></channel></rss>"
            << "rss.channel.item.x:creator"
            << "rss.channel.item.dc:creator";
        QTest::newRow("item binds the prefix to dublin core")
            << "<rss xmlns:x='urn:other'><channel><item xmlns:x=" + dc + "><title>T</title>" + strays +
                   "<x:creator>C</x:creator></item></channel></rss>"
            << "rss.channel.item.dc:creator"
            << "rss.channel.item.x:creator";
        QTest::newRow("rebound further out than the item")
            << "<rss xmlns:x=" + dc + "><channel xmlns:x='urn:other'><item><title>T</title>" + strays +
                   "<x:creator>C</x:creator></item></channel></rss>"
            << "rss.channel.item.x:creator"
            << "rss.channel.item.dc:creator";
    }
    void prefixesAfterStrayEndTags() {
        QFETCH(QByteArray, data);
        QFETCH(QString, present);
        QFETCH(QString, absent);
        // Only the feed form is read, because the document form names elements as written and
        // would not show a wrong binding.
        const QVariantMap feed = XMLReader::dictionaryForFeedData(data);
        QCOMPARE(at(feed, present + QStringLiteral(".textNode")).toString(), QStringLiteral("C"));
        QVERIFY(!at(feed, absent).isValid());
    }

    // An item's description nested deep: elements deeper than xmlParserMaxDepth + 1 give their text
    // and attributes to the deepest kept, and the items after it are read.
    void deepNesting_data() {
        QTest::addColumn<int>("divs");
        // rss, channel, item and description hold the divs.
        const int kept = int(xmlParserMaxDepth) + 1 - 4;
        for (int divs : {kept, kept + 1, kept + 2, 10000})
            QTest::addRow("%d divs", divs) << divs;
    }
    void deepNesting() {
        QFETCH(int, divs);
        // Only the innermost "div" has text and an attribute, so finding both at the deepest kept
        // level shows that they were handed up to it and not dropped.
        const QByteArray data = "<rss><channel><item><title>1</title><description>" +
                                QByteArray("<div>").repeated(divs - 1) + "<div a='1'>deep</div>" +
                                QByteArray("</div>").repeated(divs - 1) +
                                "</description></item><item><title>2</title></item>"
                                "<item><title>3</title></item></channel></rss>";
        const int kept = std::min(divs, int(xmlParserMaxDepth) + 1 - 4);
        const QString deepest = QStringLiteral("description") + QStringLiteral(".div").repeated(kept);
        for (const QVariantMap& document :
             {XMLReader::dictionaryForXMLData(data), XMLReader::dictionaryForFeedData(data)}) {
            QCOMPARE(shapeOf(document).depth, 4 + kept);
            const QVariantList items = at(document, QStringLiteral("rss.channel.item")).toList();
            QCOMPARE(items.size(), 3);
            QCOMPARE(at(items.at(0), deepest + QStringLiteral(".textNode")).toString(),
                     QStringLiteral("deep"));
            QCOMPARE(at(items.at(0), deepest + QStringLiteral(".a")).toString(), QStringLiteral("1"));
            QCOMPARE(at(items.at(1), QStringLiteral("title.textNode")).toString(), QStringLiteral("2"));
            QCOMPARE(at(items.at(2), QStringLiteral("title.textNode")).toString(), QStringLiteral("3"));
        }
        // The feed form reads a description whole, its deepest text too.
        const QVariantList items =
            at(XMLReader::dictionaryForFeedData(data), QStringLiteral("rss.channel.item")).toList();
        // value(0) gives an invalid QVariant for an empty list, where at(0) would assert, so a
        // failed read ends in a normal test failure.
        QCOMPARE(at(items.value(0), QStringLiteral("description.textNode")).toString(),
                 QStringLiteral("deep"));
    }

    // A prefix binding holds inside the element that declares it and nowhere else, whatever stray
    // end tags come before, and after a read goes on past them.
    void prefixScope_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("creators"); // the name of each item's creator, in order
        const QByteArray dc = "'http://purl.org/dc/elements/1.1/'";
        // The first item keeps its own binding past the stray tags, and the two after it must see
        // the root's again. A binding restored after the stray tags but never ended would show up
        // in the second or third item.
        QTest::newRow("item's binding ends with it, read on past stray end tags")
            << "<rss xmlns:x=" + dc + "><channel><item xmlns:x='urn:other'><title>T</title></p></p></p>"
                   "<x:creator>C</x:creator></item><item><x:creator>D</x:creator></item>"
                   "<item><x:creator>E</x:creator></item></channel></rss>"
            << QStringList{"x:creator", "dc:creator", "dc:creator"};
        QTest::newRow("item's binding holds past stray end tags")
            << "<rss xmlns:x=" + dc + "><channel><item xmlns:x='urn:other'><title>T</title></p></p>"
                   "<x:creator>C</x:creator></item><item><x:creator>D</x:creator></item></channel></rss>"
            << QStringList{"x:creator", "dc:creator"};
        // Here the binding belongs to an element that stays open across items, so it must outlast
        // the end of the first item.
        QTest::newRow("channel's binding holds past stray end tags")
            << "<rss><channel xmlns:d=" + dc + "><item><title>T</title></p></p><d:creator>C</d:creator>"
                   "</item><item><d:creator>D</d:creator></item></channel><d:creator>E</d:creator></rss>"
            << QStringList{"dc:creator", "dc:creator"};
    }
    void prefixScope() {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, creators);
        const QVariantMap feed = XMLReader::dictionaryForFeedData(data);
        const QVariantList items = at(feed, QStringLiteral("rss.channel.item")).toList();
        QCOMPARE(items.size(), creators.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QVariantMap item = items.at(i).toMap();
            // Once "title" is removed, each item must have exactly one key left, so a creator
            // filed under both names fails too.
            QStringList names = item.keys();
            names.removeAll(QStringLiteral("title"));
            QCOMPARE(names, QStringList{creators.at(i)});
        }
        QVERIFY(!at(feed, QStringLiteral("rss.dc:creator")).isValid() ||
                at(feed, QStringLiteral("rss.dc:creator.textNode")).toString() == u"E");
    }

    // A document of more names than libxml2's table of names serves well is read whole, its
    // namespaces and nesting as they stand; stray end tags leave each item's first child open.
    void manyNames_data() {
        QTest::addColumn<bool>("stray");
        QTest::addColumn<bool>("instructions"); // each item's names in processing instructions too
        QTest::newRow("well-formed") << false << false;
        QTest::newRow("stray end tags") << true << false;
        QTest::newRow("processing instructions") << false << true;
    }
    void manyNames() {
        QFETCH(bool, stray);
        QFETCH(bool, instructions);
        constexpr int Items = 40000;
        QByteArray data = "<rss xmlns:d='http://purl.org/dc/elements/1.1/'><channel><title>F</title>";
        for (int i = 0; i < Items; ++i) {
            const QByteArray k = QByteArray::number(i);
            // Each item brings names not used before. With stray tags, item 7 is <t7 a7='7'></z7>
            // followed by the creator, which lands inside "t7" until the item's end tag closes
            // both. Without them, "t7" holds "w" and ends first, and the creator is its sibling.
            data += "<item><t" + k + " a" + k + "='" + k + "'>" + (stray ? "</z" : "w</t") + k + ">" +
                    (instructions ? "<?p" + k + " q" + k + "?><?r" + k + "?>" : QByteArray()) + "<d:creator>" +
                    k + "</d:creator></item>";
        }
        data += "<last/></channel></rss>";
        const QVariantMap feed = XMLReader::dictionaryForFeedData(data);
        const QVariantList items = at(feed, QStringLiteral("rss.channel.item")).toList();
        QCOMPARE(items.size(), Items);
        for (int i = 0; i < Items; ++i) {
            const QString k = QString::number(i);
            QCOMPARE(at(items.at(i), u't' + k + u'.' + u'a' + k).toString(), k);
            QCOMPARE(at(items.at(i), u't' + k + QStringLiteral(".textNode")).toString(),
                     stray ? QString() : QStringLiteral("w"));
            // The path goes through the open "t" element only for the stray rows.
            const QString creator = (stray ? u't' + k + u'.' : QString()) + QStringLiteral("dc:creator.textNode");
            QCOMPARE(at(items.at(i), creator).toString(), k);
        }
        // "last" follows all the items, so it is a child of the channel only if every item before
        // it was closed.
        QVERIFY(at(feed, QStringLiteral("rss.channel.last")).isValid());
        QCOMPARE(at(XMLReader::dictionaryForXMLData(data), QStringLiteral("rss.channel.item")).toList().size(),
                 Items);
    }

    // libxml2 builds a document to hold entity declarations, and frees it itself only when it gets
    // past them; each read frees it.
    void entityDeclarationsLeaveNoDocument_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("root"); // empty: the read gives nothing
        // The word after the quoted value breaks the second declaration, once the first has
        // already made libxml2 build its document. The read yields nothing, yet that document must
        // still be freed.
        QTest::newRow("opml, a declaration left open")
            << QByteArray("<?xml version='1.0'?><!DOCTYPE opml [<!ENTITY site 'x.example'>"
                          "<!ENTITY other 'y' junk>]><opml version='1.0'><body/></opml>")
            << "";
        QTest::newRow("feed cut inside its declarations")
            << QByteArray("<!DOCTYPE rss [<!ENTITY a '1'><!ENTITY b '2'") << "";
        QTest::newRow("declarations read whole")
            << QByteArray("<!DOCTYPE rss [<!ENTITY a '1'><!ENTITY b '2'>]><rss><channel><title>t</title>"
                          "</channel></rss>")
            << "rss";
    }
    void entityDeclarationsLeaveNoDocument() {
        QFETCH(QByteArray, data);
        QFETCH(QString, root);
        liveDocuments = 0;
        // libxml2 takes a plain function pointer with no user data, hence a lambda without
        // captures and a global counter. The callback runs for nodes of other kinds as well, so
        // only documents add 1. Each call returns the callback that was set before, kept to be put
        // back.
        const xmlRegisterNodeFunc made =
            xmlRegisterNodeDefault([](xmlNodePtr node) { liveDocuments += node->type == XML_DOCUMENT_NODE; });
        const xmlDeregisterNodeFunc freed = xmlDeregisterNodeDefault(
            [](xmlNodePtr node) { liveDocuments -= node->type == XML_DOCUMENT_NODE; });
        const QVariantMap document = XMLReader::dictionaryForXMLData(data);
        const QVariantMap feed = XMLReader::dictionaryForFeedData(data);
        // The earlier callbacks go back before the comparisons, since a failing QCOMPARE leaves
        // the function at once and the counters would stay installed for later tests.
        xmlRegisterNodeDefault(made);
        xmlDeregisterNodeDefault(freed);
        const QStringList keys = root.isEmpty() ? QStringList() : QStringList{root};
        QCOMPARE(document.keys(), keys);
        QCOMPARE(feed.keys(), keys);
        // Covers both reads together: each document made while counting must have been freed by
        // now.
        QCOMPARE(liveDocuments, 0);
    }

    // A cut document: a feed's unfinished item or entry is left out, other open elements are closed.
    void cutDocuments_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("records");
        QTest::newRow("inside an item's link")
            << QByteArray("<rss><channel><item><link>http://x/1</link></item><item><link>http://x/second-po")
            << "rss.channel.item" << 1;
        // The third entry has only its start tag, but that is enough for the document form to
        // count it: 3 there, against 2 in the feed form.
        QTest::newRow("right after an entry starts")
            << QByteArray("<feed><entry><id>1</id></entry><entry><id>2</id></entry><entry>") << "feed.entry"
            << 2;
        // The open entry is two levels above the cut, so leaving it out has to take its open
        // children with it.
        QTest::newRow("inside an unclosed child of an entry")
            << QByteArray("<feed><entry><id>1</id></entry><entry><content><p>half") << "feed.entry" << 1;
    }
    void cutDocuments() {
        QFETCH(QByteArray, data);
        QFETCH(QString, record);
        QFETCH(int, records);
        QCOMPARE(elements(at(XMLReader::dictionaryForFeedData(data), record)), records);
        // The document form closes what is open as it stands.
        QCOMPARE(elements(at(XMLReader::dictionaryForXMLData(data), record)), records + 1);
    }
};

// Runs the slots with a core application only, so no display is needed. The moc output has to be
// included after the class because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(TestXMLReader)
#include "tst_xmlreader.moc"
