#include "FeedCorpus.h"

#include <QRandomGenerator>
#include <QString>

namespace {

const char* const Words[] = {"market",
                             "weather",
                             "release",
                             "update",
                             "science",
                             "report",
                             "city",
                             "music",
                             "review",
                             "open",
                             "source",
                             "river",
                             "garden",
                             "election",
                             "team",
                             "season",
                             "caf\xC3\xA9",
                             "na\xC3\xAFve",
                             "\xE6\x97\xA5\xE6\x9C\xAC",
                             "stra\xC3\x9F"
                             "e"};

QByteArray words(QRandomGenerator& rng, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += Words[rng.bounded(int(std::size(Words)))];
    }
    return out;
}

QByteArray htmlBody(QRandomGenerator& rng, int paragraphs) {
    QByteArray out;
    for (int p = 0; p < paragraphs; ++p) {
        out += "<p>" + words(rng, 30) + " <a href=\"https://example.com/a?x=1&amp;y=2\">link</a> &amp; <em>" +
               words(rng, 5) + "</em>";
        if (rng.bounded(3) == 0)
            out += " <img src=\"/images/" + QByteArray::number(rng.bounded(1000)) + ".png\" alt=\"\">";
        out += " &#8220;quoted&#8221; " + words(rng, 20) + "</p>\n";
    }
    return out;
}

QByteArray escaped(const QByteArray& html) {
    QByteArray out = html;
    out.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return out;
}

QByteArray rfc822(QRandomGenerator& rng) {
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* zones[] = {"GMT", "+0200", "-0500", "EDT", "PST", "UT"};
    const QString text = QStringLiteral("%1, %2 %3 20%4 %5:%6:%7 %8")
                             .arg(QLatin1String(days[rng.bounded(7)]))
                             .arg(rng.bounded(1, 29), 2, 10, QLatin1Char('0'))
                             .arg(QLatin1String(months[rng.bounded(12)]))
                             .arg(rng.bounded(10, 27))
                             .arg(rng.bounded(24), 2, 10, QLatin1Char('0'))
                             .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
                             .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
                             .arg(QLatin1String(zones[rng.bounded(int(std::size(zones)))]));
    return text.toLatin1();
}

QByteArray rfc3339(QRandomGenerator& rng) {
    static const char* zones[] = {"Z", "+02:00", "-05:00", ".250Z", ".123456+01:00"};
    return QStringLiteral("20%1-%2-%3T%4:%5:%6%7")
        .arg(rng.bounded(10, 27))
        .arg(rng.bounded(1, 13), 2, 10, QLatin1Char('0'))
        .arg(rng.bounded(1, 29), 2, 10, QLatin1Char('0'))
        .arg(rng.bounded(24), 2, 10, QLatin1Char('0'))
        .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
        .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(zones[rng.bounded(int(std::size(zones)))]))
        .toLatin1();
}

QByteArray rss(QRandomGenerator& rng, int items) {
    QByteArray out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n<title>" +
        words(rng, 4) + " &amp; more</title>\n<link>https://news.example.com/</link>\n<description>" +
        words(rng, 12) + "</description>\n<language>en-us</language>\n<ttl>60</ttl>\n<lastBuildDate>" +
        rfc822(rng) + "</lastBuildDate>\n";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "<item>\n<title>" + words(rng, 8) + "</title>\n<link>https://news.example.com/" + n +
               "</link>\n<guid isPermaLink=\"false\">item-" + n + "</guid>\n<description>" +
               escaped(words(rng, 40)) + "</description>\n<content:encoded><![CDATA[" + htmlBody(rng, 6) +
               "]]></content:encoded>\n";
        out += rng.bounded(2) ? "<pubDate>" + rfc822(rng) + "</pubDate>\n"
                              : "<dc:date>" + rfc3339(rng) + "</dc:date>\n";
        out += rng.bounded(2) ? "<author>a@example.com (" + words(rng, 2) + ")</author>\n"
                              : "<dc:creator>" + words(rng, 2) + "</dc:creator>\n";
        if (rng.bounded(3) == 0)
            out += "<enclosure url=\"https://media.example.com/" + n + ".mp3?a=1&amp;b=2\" length=\"" +
                   QByteArray::number(rng.bounded(100000, 90000000)) + "\" type=\"audio/mpeg\"/>\n";
        out += "<comments>https://news.example.com/" + n + "#comments</comments>\n</item>\n";
    }
    return out + "</channel>\n</rss>\n";
}

QByteArray atom(QRandomGenerator& rng, int entries) {
    QByteArray out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
        "<title type=\"text\">" +
        words(rng, 4) +
        "</title>\n<link rel=\"alternate\" href=\"https://blog.example.org/\"/>\n<link rel=\"self\" "
        "href=\"https://blog.example.org/feed.atom\"/>\n<id>urn:example:feed</id>\n<updated>" +
        rfc3339(rng) + "</updated>\n<author><name>" + words(rng, 2) + "</name></author>\n";
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "<entry>\n<title type=\"html\">" + words(rng, 8) +
               " &amp;amp; co</title>\n<link rel=\"alternate\" "
               "type=\"text/html\" href=\"https://blog.example.org/" +
               n + "\"/>\n<id>tag:blog.example.org,2026:" + n + "</id>\n<updated>" + rfc3339(rng) +
               "</updated>\n<published>" + rfc3339(rng) + "</published>\n<author><name>" + words(rng, 2) +
               "</name></author>\n<summary>" + words(rng, 30) + "</summary>\n";
        out += rng.bounded(2) ? "<content type=\"html\">" + escaped(htmlBody(rng, 6)) + "</content>\n"
                              : "<content type=\"html\"><![CDATA[" + htmlBody(rng, 6) + "]]></content>\n";
        out += "</entry>\n";
    }
    return out + "</feed>\n";
}

QByteArray rdf(QRandomGenerator& rng, int items) {
    QByteArray out =
        "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
        "xmlns=\"http://purl.org/rss/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<channel rdf:about=\"https://rdf.example.net/\">\n<title>" +
        words(rng, 4) + "</title>\n<link>https://rdf.example.net/</link>\n<description>" + words(rng, 10) +
        "</description>\n<dc:date>" + rfc3339(rng) + "</dc:date>\n</channel>\n";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "<item rdf:about=\"https://rdf.example.net/" + n + "\">\n<title>" + words(rng, 8) +
               "</title>\n<link>https://rdf.example.net/" + n + "</link>\n<description>" +
               escaped(htmlBody(rng, 4)) + "</description>\n<dc:creator>" + words(rng, 2) +
               "</dc:creator>\n<dc:date>" + rfc3339(rng) + "</dc:date>\n</item>\n";
    }
    return out + "</rdf:RDF>\n";
}

} // namespace

QList<QByteArray> makeFeedCorpus(qsizetype totalBytes, unsigned seed) {
    QRandomGenerator rng(seed);
    QList<QByteArray> feeds;
    qsizetype total = 0;
    for (int i = 0; total < totalBytes; ++i) {
        const int items = rng.bounded(10, 60);
        QByteArray feed = i % 3 == 0 ? rss(rng, items) : i % 3 == 1 ? atom(rng, items) : rdf(rng, items);
        total += feed.size();
        feeds.append(std::move(feed));
    }
    return feeds;
}
