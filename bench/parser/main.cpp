// Feed mapping speed: bytes to feed records, against a bare libxml2 SAX pass over the same bytes.
#include "FeedCorpus.h"
#include "QVFeedMapper.h"
#include "XMLReader.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <cstdio>
#include <functional>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

namespace {

// The least a SAX reader does: see every element and every run of text.
struct Counts {
    long elements = 0;
    long textBytes = 0;
};

void bareSaxPass(const QByteArray& data, Counts& counts) {
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof(sax));
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                            int, int, const xmlChar**) { ++static_cast<Counts*>(ctx)->elements; };
    sax.characters = [](void* ctx, const xmlChar*, int len) { static_cast<Counts*>(ctx)->textBytes += len; };
    sax.cdataBlock = sax.characters;
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data.constData(), int(data.size()));
    memcpy(ctxt->sax, &sax, sizeof(sax));
    ctxt->userData = &counts;
    xmlCtxtUseOptions(ctxt, XML_PARSE_RECOVER | XML_PARSE_NONET);
    xmlParseDocument(ctxt);
    xmlFreeParserCtxt(ctxt);
}

// A feed whose first item holds `pairs` start tags each followed by a stray end tag.
QByteArray strayEndTagFeed(int pairs) {
    QByteArray feed = "<rss><channel><item><title>1</title>";
    for (int i = 0; i < pairs; ++i)
        feed += "<a>w</z>";
    return feed + "</item><item><title>2</title></item></channel></rss>";
}

// A feed of about `bytes` whose item holds elements of distinct names, "<a0/><a1/>..."; with
// `stray`, each start tag followed by a stray end tag of another distinct name, "<a0></z0>...". The
// last of them carries its own name in a "last" attribute; `lastName` is that name.
QByteArray distinctNamesFeed(qsizetype bytes, bool stray, QString* lastName) {
    QByteArray feed = "<rss><channel><item><title>1</title>";
    feed.reserve(bytes + 100);
    QByteArray k;
    for (int i = 0; feed.size() < bytes; ++i) {
        k = QByteArray::number(i);
        feed += stray ? "<a" + k + "></z" + k + ">" : "<a" + k + "/>";
    }
    const QByteArray last = "a" + QByteArray::number(k.toInt() + 1);
    *lastName = QString::fromLatin1(last);
    feed += "<" + last + " last='" + last + "'" + (stray ? "></z>" : "/>");
    return feed + "</item><item><title>2</title></item></channel></rss>";
}

// Whether an element of the read holds the attribute "last" with this value: the read got to the
// element that carries it. Stray end tags leave the elements open, so the last one is flattened and
// its attribute goes to the deepest element kept.
bool lastNameRead(const QVariantMap& read, const QString& name) {
    QList<QVariant> pending{read};
    while (!pending.isEmpty()) {
        const QVariant node = pending.takeLast();
        if (node.typeId() == QMetaType::QVariantList) {
            pending.append(node.toList());
            continue;
        }
        const QVariantMap map = node.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key() == u"last" && it->toString() == name)
                return true;
            if (it->typeId() == QMetaType::QVariantMap || it->typeId() == QMetaType::QVariantList)
                pending.append(*it);
        }
    }
    return false;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "parser benchmark: %s\n", what);
    std::exit(2);
}

// The best of `runs` reads of the feed, in seconds per megabyte; each read must pass `complete`.
double secondsPerMegabyte(const QByteArray& feed, int runs, const std::function<bool(const QVariantMap&)>& complete,
                          const char* what) {
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QVariantMap read = XMLReader::dictionaryForFeedData(feed);
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        if (!complete(read))
            fail(what);
    }
    return best / (double(feed.size()) / (1024.0 * 1024.0));
}

} // namespace

int main() {
    QLoggingCategory::setFilterRules(QStringLiteral("skimlark.dates.info=false"));
    const QList<QByteArray> corpus = makeFeedCorpus(24 * 1024 * 1024);
    qsizetype bytes = 0;
    for (const QByteArray& feed : corpus)
        bytes += feed.size();
    const double megabytes = double(bytes) / (1024.0 * 1024.0);
    std::printf("corpus: %lld feeds, %.1f MB\n", (long long)corpus.size(), megabytes);

    // One warm-up of each, then the better of three runs.
    const QUrl url(QStringLiteral("https://example.com/feed"));
    double ours = 1e9, baseline = 1e9;
    long entries = 0;
    Counts counts;
    for (int run = 0; run < 4; ++run) {
        QElapsedTimer timer;
        timer.start();
        long seen = 0;
        for (const QByteArray& feed : corpus) {
            const auto mapped = QVFeedMapper::feedFromData(feed, url);
            seen += mapped ? mapped->articles().size() : 0;
        }
        const double oursRun = timer.nsecsElapsed() / 1e9;
        timer.restart();
        Counts c;
        for (const QByteArray& feed : corpus)
            bareSaxPass(feed, c);
        const double baselineRun = timer.nsecsElapsed() / 1e9;
        if (run > 0) {
            ours = std::min(ours, oursRun);
            baseline = std::min(baseline, baselineRun);
        }
        entries = seen;
        counts = c;
    }
    std::printf("entries mapped: %ld; elements seen by the bare pass: %ld\n", entries, counts.elements);

    // The image rewrite on unterminated tags, against content of the same size with ordinary tags:
    // in linear time the two stay close.
    const QString unterminated = QStringLiteral("<img src=\"/a\" ").repeated(1300);
    QString ordinary;
    while (ordinary.size() < unterminated.size())
        ordinary += QStringLiteral("<p>Some text <img src=\"/images/1.png\" alt=\"\"> and more.</p>\n");
    double rewriteOurs = 1e9, rewriteBaseline = 1e9;
    qsizetype rewritten = 0;
    for (int run = 0; run < 4; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 50; ++i)
            rewritten += QVFeedMapper::fixRelativeLinksInImageTags(unterminated, url.toString()).size();
        rewriteOurs = std::min(rewriteOurs, timer.nsecsElapsed() / 1e9);
        timer.restart();
        for (int i = 0; i < 50; ++i)
            rewritten += QVFeedMapper::fixRelativeLinksInImageTags(ordinary, url.toString()).size();
        rewriteBaseline = std::min(rewriteBaseline, timer.nsecsElapsed() / 1e9);
    }
    std::printf("image rewrite: %lld characters out\n", (long long)rewritten);

    // Stray end tags in growing numbers: read in linear time, the largest feed costs per megabyte
    // what the smallest does.
    const QList<int> pairCounts{10000, 40000, 160000, 640000};
    QList<double> perMegabyte;
    for (int pairs : pairCounts) {
        const QByteArray feed = strayEndTagFeed(pairs);
        perMegabyte << secondsPerMegabyte(
            feed, pairs > 100000 ? 3 : 10, [](const QVariantMap& read) { return !read.isEmpty(); },
            "a feed of stray end tags read nothing");
        std::printf("stray end tags: %d pairs, %.1f KB, %.4f s/MB\n", pairs, feed.size() / 1024.0,
                    perMegabyte.last());
    }

    // Distinct names, well-formed and in stray end tags: in linear time 12 MB cost per megabyte
    // what 1.2 MB do.
    double namesPerMegabyte[2][2];
    for (const bool stray : {false, true})
        for (const int tenths : {12, 120}) {
            QString lastName;
            const QByteArray feed = distinctNamesFeed(qsizetype(tenths) * 1024 * 1024 / 10, stray, &lastName);
            const double seconds = secondsPerMegabyte(
                feed, tenths > 12 ? 2 : 5,
                [&](const QVariantMap& read) { return lastNameRead(read, lastName); },
                "a feed of distinct names was not read to its last element");
            namesPerMegabyte[stray][tenths > 12] = seconds;
            std::printf("distinct names%s: %.1f MB, %.4f s/MB\n", stray ? " in stray end tags" : "",
                        feed.size() / (1024.0 * 1024.0), seconds);
        }

    std::printf("distinct_names_12MB_vs_1.2MB_seconds_per_MB: ours=%.4f baseline=%.4f ratio=%.2f\n",
                namesPerMegabyte[0][1], namesPerMegabyte[0][0], namesPerMegabyte[0][1] / namesPerMegabyte[0][0]);
    std::printf("distinct_stray_end_tag_names_12MB_vs_1.2MB_seconds_per_MB: ours=%.4f baseline=%.4f "
                "ratio=%.2f\n",
                namesPerMegabyte[1][1], namesPerMegabyte[1][0], namesPerMegabyte[1][1] / namesPerMegabyte[1][0]);
    std::printf("stray_end_tags_largest_vs_smallest_seconds_per_MB: ours=%.4f baseline=%.4f ratio=%.2f\n",
                perMegabyte.last(), perMegabyte.first(), perMegabyte.last() / perMegabyte.first());
    std::printf("image_rewrite_seconds: ours=%.4f baseline=%.4f ratio=%.2f\n", rewriteOurs, rewriteBaseline,
                rewriteOurs / rewriteBaseline);
    std::printf("feed_mapper_MB_per_s: ours=%.1f baseline=%.1f ratio=%.3f\n", megabytes / ours,
                megabytes / baseline, (megabytes / ours) / (megabytes / baseline));
    std::printf("feed_mapper_seconds: ours=%.3f baseline=%.3f ratio=%.2f\n", ours, baseline, ours / baseline);
    return 0;
}
