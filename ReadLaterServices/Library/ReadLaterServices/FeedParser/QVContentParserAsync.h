#pragma once

#include "QVContentParser.h"

#include <QUrl>
#include <functional>
#include <memory>

// Runs the content parser in the background and hands the parser to the block on the main queue.
class QVContentParserAsync {
public:
    using Completion = std::function<void(const std::shared_ptr<QVContentParser>& parser)>;

    static void contentOfHTML(const QString& html, Completion onComplete);
    static void contentOfData(const QByteArray& data, Completion onComplete);
    // Downloads the page first; the parser's domain is the URL's host.
    static void contentOfURL(const QUrl& url, Completion onComplete);
};
