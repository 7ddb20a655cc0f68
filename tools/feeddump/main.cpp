// feeddump: runs feed files or URLs through the feed mapper and prints one JSON object per line,
// the feed first, then each entry. With --discover, prints the feeds an HTML page announces.
#include "QVFeedLinkParser.h"
#include "QVFeedMapper.h"
#include "QVFeedParserClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <cstdio>

namespace {

bool isWebAddress(const QString& argument) {
    const QUrl url(argument);
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

void printLine(const QJsonObject& object, FILE* stream = stdout) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Compact JSON escapes line breaks inside strings, so one object always fills exactly one
    // line. The flush after each line lets a reader on a pipe see it at once and keeps stdout and
    // stderr in step.
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// An invalid date becomes JSON null instead of an empty string. Others are converted to UTC, with
// milliseconds only when they are not zero: 12:00:00+02:00 ends in "10:00:00Z", and with 250 ms
// more in "10:00:00.250Z".
QJsonValue isoDate(const QDateTime& date) {
    if (!date.isValid())
        return QJsonValue();
    const QDateTime utc = date.toUTC();
    return utc.toString(utc.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
}

void printError(const QString& source, const Error& error) {
    printLine(QJsonObject{{"kind", "error"},
                          {"source", source},
                          {"domain", error.domain()},
                          {"code", error.code()},
                          {"description", error.localizedDescription()},
                          {"suggestion", error.localizedRecoverySuggestion()}},
              stderr);
}

void printFeed(const QString& source, const RSSFeed& feed) {
    // The "entries" number tells a reader how many entry lines follow before the next source
    // begins. A feed type other than 1 is printed as "rss".
    printLine(QJsonObject{{"kind", "feed"},
                          {"source", source},
                          {"type", feed.type() == 1 ? "atom" : "rss"},
                          {"title", feed.title()},
                          {"url", feed.url()},
                          {"description", feed.descriptionText()},
                          {"author", feed.author()},
                          {"uid", feed.uid()},
                          {"language", feed.language()},
                          {"date", isoDate(feed.date())},
                          {"ttl", feed.validTime()},
                          {"icon", feed.iconUrl()},
                          {"entries", int(feed.articles().size())}});
    for (const RSSEntry& entry : feed.articles()) {
        // An entry yields at most one enclosure here, yet the output is an array, which stays
        // empty for entries without media.
        QJsonArray enclosures;
        if (const auto& media = entry.attachedMedia())
            enclosures.append(
                QJsonObject{{"url", media->url()}, {"length", media->length()}, {"type", media->type()}});
        printLine(QJsonObject{{"kind", "entry"},
                              {"title", entry.title()},
                              {"url", entry.url()},
                              {"uid", entry.uid()},
                              {"date", isoDate(entry.date())},
                              {"summaryLength", int(entry.summary().size())},
                              {"contentLength", int(entry.content().size())},
                              {"author", entry.author()},
                              {"enclosures", enclosures}});
    }
}

// Prints the error itself when the file cannot be opened, so callers just return false and must
// not report it again.
bool readFile(const QString& path, QByteArray* data) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        printError(path, Error::make(Error::CocoaErrorDomain, 260, file.errorString()));
        return false;
    }
    *data = file.readAll();
    return true;
}

// `base`: what relative links of a file resolve against (a URL's own final address serves for it).
bool dumpFeed(const QString& source, const QUrl& base) {
    Error error;
    std::optional<RSSFeed> feed;
    if (isWebAddress(source)) {
        QVFeedParserClient client{QUrl(source)};
        // The base is not used for a fetched feed; it matters only in the branch for files.
        feed = client.synchronouslyFetchFeed(&error);
    } else {
        QByteArray data;
        if (!readFile(source, &data))
            return false;
        // Without a base only an xml:base resolves links; the file stands in for the missing feed link.
        const QUrl file = QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath());
        feed = QVFeedMapper::feedFromData(data, base.isEmpty() ? file : base, base, &error);
    }
    if (!feed) {
        printError(source, error);
        return false;
    }
    printFeed(source, *feed);
    return true;
}

bool discover(const QString& source) {
    Error error;
    QList<QVFeedLinkItem> items;
    if (isWebAddress(source)) {
        // The answer arrives through a callback, so a local loop waits for it. The callback writes
        // to local variables by reference, which holds because exec() blocks until it has run.
        // quit() has no effect on a loop that is not yet running, so the callback must not come
        // before exec().
        QEventLoop loop;
        QVFeedLinkParser::create(QUrl(source))
            ->getFeedLinks([&](const QList<QVFeedLinkItem>& found, const Error& e) {
                items = found;
                error = e;
                loop.quit();
            });
        loop.exec();
    } else {
        QByteArray data;
        if (!readFile(source, &data))
            return false;
        // A file names no charset: read it as UTF-8.
        items = QVFeedLinkParser::parseFeedLinksFromHtmlData(
            data, QStringLiteral("utf-8"), QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath()));
        // The parser returns only a list here, so an empty one is turned into an error. A page
        // file without feeds thus counts as a failure and affects the exit code.
        if (items.isEmpty())
            error = QVFeedLinkParser::constructError(QVFeedLinkParser::NoFeedLinks);
    }
    if (error) {
        printError(source, error);
        return false;
    }
    // A null title is printed as JSON null, while a title that is present but empty is printed as
    // "".
    for (const QVFeedLinkItem& item : items)
        printLine(QJsonObject{{"kind", "link"},
                              {"source", source},
                              {"title", item.title().isNull() ? QJsonValue() : QJsonValue(item.title())},
                              {"url", item.URL().toString()}});
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("feeddump"));
    QLoggingCategory::setFilterRules(QStringLiteral("skimlark.dates.info=false"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints feed files or URLs as JSON lines: the feed, then its entries. With --discover, prints the "
        "feeds an HTML file or URL announces."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("discover"), QStringLiteral("Find the feeds of HTML pages instead.")});
    parser.addOption({QStringLiteral("base"),
                      QStringLiteral("Resolve relative links of feed files against this absolute URL."),
                      QStringLiteral("URL")});
    parser.addPositionalArgument(QStringLiteral("sources"), QStringLiteral("Feed (or page) files and URLs."),
                                 QStringLiteral("FILE|URL..."));
    // process() ends the program itself on --help or an unknown option, so the code below sees
    // only options it knows.
    parser.process(app);
    const QStringList sources = parser.positionalArguments();
    // showHelp() does not return; it exits with 2, the same code as for a bad --base.
    if (sources.isEmpty())
        parser.showHelp(2);
    const bool discovering = parser.isSet(QStringLiteral("discover"));
    QUrl base;
    if (parser.isSet(QStringLiteral("base"))) {
        // An address without a scheme, such as "example.org/feed", parses as a relative URL and is
        // refused, since relative links could not be resolved against it.
        base = QUrl(parser.value(QStringLiteral("base")), QUrl::StrictMode);
        if (!base.isValid() || base.isRelative()) {
            std::fprintf(stderr, "feeddump: --base needs an absolute URL, not \"%s\"\n",
                         qPrintable(parser.value(QStringLiteral("base"))));
            return 2;
        }
    }
    bool allGood = true;
    // The call stands before the && so that it runs even after an earlier failure. With three
    // sources of which the second fails, the third is still printed and the exit code is 1.
    for (const QString& source : sources)
        allGood = (discovering ? discover(source) : dumpFeed(source, base)) && allGood;
    return allGood ? 0 : 1;
}
