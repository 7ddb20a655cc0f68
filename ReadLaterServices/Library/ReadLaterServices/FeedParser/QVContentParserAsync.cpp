/*
 * Runs parses one at a time on a private serial queue; each job builds its parser, fetches the
 * content there and passes the parser on through finish.
 */
#include "QVContentParserAsync.h"

#include "AFURLConnectionOperation.h"
#include "Dispatch.h"

namespace {

DispatchQueue& parserQueue() {
    static DispatchQueue queue(QStringLiteral("com.corvalen.ContentParser"), DispatchQueue::Kind::Serial);
    return queue;
}

void finish(std::shared_ptr<QVContentParser> parser, const QVContentParserAsync::Completion& onComplete) {
    parser->fetchContent();
    // Waits for the block to return, so the next parse starts after it.
    DispatchQueue::main().sync([&] { onComplete(parser); });
}

} // namespace

void QVContentParserAsync::contentOfHTML(const QString& html, Completion onComplete) {
    parserQueue().async([html, onComplete] { finish(std::make_shared<QVContentParser>(html), onComplete); });
}

void QVContentParserAsync::contentOfData(const QByteArray& data, Completion onComplete) {
    parserQueue().async([data, onComplete] { finish(std::make_shared<QVContentParser>(data), onComplete); });
}

void QVContentParserAsync::contentOfURL(const QUrl& url, Completion onComplete) {
    parserQueue().async([url, onComplete] {
        auto operation = std::make_shared<AFURLConnectionOperation>(URLRequest(url));
        // The download holds the serial queue too, so later parses wait for it.
        operation->start();
        operation->waitUntilFinished();
        // A failed download becomes empty data, so the block still runs, with empty content.
        auto parser =
            std::make_shared<QVContentParser>(operation->error() ? QByteArray() : operation->responseData());
        parser->setDomain(url.host());
        finish(parser, onComplete);
    });
}
