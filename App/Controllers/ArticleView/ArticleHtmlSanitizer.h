#pragma once

#include <QString>

// Cleans article HTML before it reaches the page: no script, object, embed, applet, base, form, link
// or meta elements, no event-handler attributes, no javascript: addresses, and iframes only of video
// players. File addresses of the image cache become the page scheme's image addresses; any other file
// address is dropped. Works on a parsed tree, never on the text, and writes only markup that a browser
// reads back as that tree: no style text with "<", nothing inside elements read as text, none of the
// characters the parser would drop.
class ArticleHtmlSanitizer {
public:
    // `imagesDirectory`: the folder whose files may be shown (the image cache); empty: none.
    explicit ArticleHtmlSanitizer(const QString& imagesDirectory = QString());

    // The cleaned body markup; empty for empty input.
    QString sanitizedHtml(const QString& html) const;

    // The address an attribute may keep: empty when it must go.
    QString sanitizedUrl(const QString& value) const;

    static bool isVideoPlayerUrl(const QString& value);

private:
    QString m_imagesDirectory;
};
