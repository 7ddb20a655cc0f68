#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What a share sends: turned from the shown item, the browsed page or a link under the mouse.
struct ShareRequest {
    QString url;
    QString title;
    QString description;
    QStringList tags;
    QString content;

    // Longer previews are cut to this many characters.
    static constexpr int MaximumDescriptionLength = 2500;

    struct Item {
        QString url, title, previewText, html;
        QStringList tags;
        QString extractedContent; // the readable text's "content"; empty without one
    };
    struct Link {
        QString url, label, title; // the label is the link's text
    };
    struct Page {
        QString url, title, html; // the in-app browser's page
    };

    // A link's request; the page's when the browser shows; else the shown item's. Nothing without
    // one, or for an empty address. A link or a page at the item's own address takes the item's
    // title, description, tags and markup.
    static std::optional<ShareRequest> from(const std::optional<Link>& link, const std::optional<Item>& item,
                                            bool browserVisible, const Page& page);
    // Runs of white space and line breaks become one space; the ends are trimmed.
    static QString collapsed(const QString& text);
};
