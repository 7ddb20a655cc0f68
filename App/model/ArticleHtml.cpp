/*
 * Rewrites article HTML as text, turning the markers for images and videos into tags. Videos take
 * two steps: replacePocketVideoMarkers turns numbered markers into placeholders that name the kind
 * of video, and the YouTube, Vimeo and video-id functions turn those into players, so it has to
 * run before them. Addresses are escaped for the attribute they are put into. The input string is
 * left unchanged and the rewritten text is returned.
 */
#include "ArticleHtml.h"

#include "HTMLParser.h"
#include "Regex.h"
#include "StringHelpers.h"

#include <QUrl>

namespace articlehtml {

const QString VideoTemplate = QStringLiteral(
    " <video poster=\"%%poster%%\" controls>     <source src=\"%%url%%\" type=\"video/mp4\"> </video>");
const QString FrameTemplate =
    QStringLiteral(" <iframe src=\"%%url%%\" id=\"vimeo_video\" height=\"350\"> </iframe>");
// The lookahead ends the id at the first comment end, so two placeholders side by side match
// separately. Group 1 is the whole id; the inner group just repeats over its characters.
const QString YouTubePattern = QStringLiteral("<!--VIDEO_YOUTUBE_ID_(((?!-->).)*)-->");
const QString VimeoPattern = QStringLiteral("<!--VIDEO_VIMEO_ID_(((?!-->).)*)-->");
// Does not match the YouTube or Vimeo placeholders, because ID_ must follow VIDEO_ directly.
const QString VideoIdPattern = QStringLiteral("<!--VIDEO_ID_(((?!-->).)*)-->");
const QString CommentHashPattern = QStringLiteral("<#comment hash=\"[^\"]*\"[^>]*>");
const QString VimeoPlayerRoot = QStringLiteral("https://player.vimeo.com");

namespace {

const QString UrlSlot = QStringLiteral("%%url%%");
const QString PosterSlot = QStringLiteral("%%poster%%");

// Whole match and id of every match of a placeholder pattern; matches without the id are skipped.
QList<Placeholder> placeholders(const QString& html, const QString& pattern) {
    QList<Placeholder> found;
    if (html.isEmpty())
        return found;
    for (const QStringList& match : regex::arrayOfCaptureComponentsMatchedByRegex(html, pattern))
        if (match.size() >= 2)
            found.append({match.at(0), match.at(1)});
    return found;
}

// Placeholders are collected from the input, not from the text being built. Each replace covers
// all equal matches, so a repeated placeholder is filled the first time and its second turn finds
// nothing.
QString replacePlaceholders(const QString& html, const QString& pattern,
                            const std::function<QString(const QString& id)>& player) {
    QString out = html;
    for (const Placeholder& p : placeholders(html, pattern))
        out.replace(p.match, player(p.id));
    return out;
}

} // namespace

// Works in one pass, so the ampersands it adds are not escaped again: a&b becomes a&amp;b. Both
// kinds of quote are covered, so the result fits an attribute quoted either way.
QString escapedAttributeValue(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString escapedForRegexPattern(const QString& text) {
    QString out;
    // Twice the length covers the worst case, where each character gets a backslash.
    out.reserve(text.size() * 2);
    // Letters and digits are left alone because a backslash can give them a special meaning, as in
    // \d. For example, a.b?c becomes a\.b\?c.
    for (const QChar c : text) {
        // A backslash before any ASCII character other than a letter or digit makes it literal.
        if (c.unicode() < 0x80 && !c.isLetterOrNumber())
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// In a replacement text a dollar sign refers to a group and a backslash escapes, so $1 must become
// \$1 to be inserted as written.
QString escapedForRegexReplacement(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\' || c == u'$')
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString pocketVideoPlaceholder(const QVariantMap& video) {
    // Types 2 to 4 share the Vimeo form, and type 5 carries the address in src instead of an id. A
    // missing type reads as 0 and gives an empty string, which removes the marker from the text.
    switch (video.value(QStringLiteral("type")).toInt()) {
    case 1:
        return QStringLiteral("<!--VIDEO_YOUTUBE_ID_%1-->")
            .arg(video.value(QStringLiteral("vid")).toString());
    case 2:
    case 3:
    case 4:
        return QStringLiteral("<!--VIDEO_VIMEO_ID_%1-->").arg(video.value(QStringLiteral("vid")).toString());
    case 5:
        return QStringLiteral("<!--VIDEO_ID_%1-->").arg(video.value(QStringLiteral("src")).toString());
    default:
        return QString(QLatin1String(""));
    }
}

// With key 1, type 1 and vid abc, the marker VIDEO_1 becomes VIDEO_YOUTUBE_ID_abc. A marker whose
// key is not in the map stays as it is.
QString replacePocketVideoMarkers(const QString& html, const QVariantMap& videos) {
    QString out = html;
    for (auto it = videos.cbegin(); it != videos.cend(); ++it)
        out.replace(QStringLiteral("<!--VIDEO_%1-->").arg(it.key()),
                    pocketVideoPlaceholder(it.value().toMap()));
    return out;
}

QString replacePocketImageMarkers(const QString& html, const QVariantMap& images) {
    QString out = html;
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        const QString src = strings::safeStringValue(it.value().toMap().value(QStringLiteral("src")));
        // Strict mode makes a malformed address invalid instead of repairing it, so the test below
        // rejects it. The marker then stays in the text as an HTML comment, which a browser does
        // not display.
        const QUrl url(src, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Anything else (javascript:, data:, a relative path) is not an image we show.
        if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
            continue;
        out.replace(QStringLiteral("<!--IMG_%1-->").arg(it.key()),
                    QStringLiteral("<img src=\"%1\" />").arg(escapedAttributeValue(src)));
    }
    return out;
}

// Narrows the page to the element with id "story". If the text has no body or no such element, the
// whole input is returned, so the article is not lost.
QString instapaperStory(const QString& html) {
    if (html.isEmpty())
        return html;
    HTMLParser parser(html);
    const HTMLNode body = parser.body();
    if (body.isNull())
        return html;
    const HTMLNode story = body.findChildWithAttribute(QStringLiteral("id"), QStringLiteral("story"), false);
    return story.isNull() ? html : story.rawContents();
}

QString replaceImagesWithCachedRepresentation(const QString& html, const QList<BookmarkImage>& images) {
    QString out = html;
    for (const BookmarkImage& image : images) {
        if (!image.isCached())
            continue;
        // The address is escaped because characters such as the dot and question mark would act as
        // pattern syntax. Neither open-ended part can cross a closing bracket, which keeps a match
        // inside one tag.
        const QString pattern = QStringLiteral("<img[^>]*src=[\"']%1[\"'][^>]*/?>")
                                    .arg(escapedForRegexPattern(image.urlString()));
        const QString tag =
            QStringLiteral("<img src=\"%1\" />")
                .arg(escapedAttributeValue(image.cachedImagePath().toString(QUrl::FullyEncoded)));
        // The tag is escaped twice for different readers: the path for the attribute, then the
        // whole tag for the replacement syntax. The old tag is replaced entirely, so attributes
        // such as a width are dropped.
        regex::replaceOccurrencesOfRegex(out, pattern, escapedForRegexReplacement(tag));
    }
    return out;
}

// An empty poster leaves an empty poster attribute in the tag.
QString videoPlayer(const QString& url, const QString& poster) {
    QString player = VideoTemplate;
    player.replace(UrlSlot, escapedAttributeValue(url));
    player.replace(PosterSlot, escapedAttributeValue(poster));
    return player;
}

QString framePlayer(const QString& url) {
    QString player = FrameTemplate;
    player.replace(UrlSlot, escapedAttributeValue(url));
    return player;
}

// Percent-encoding keeps the id within one path segment: 12/3 becomes 12%2F3. The ampersands in
// the query are escaped later by framePlayer.
QString vimeoPlayerUrl(const QString& videoId) {
    return VimeoPlayerRoot + QStringLiteral("/video/") +
           QString::fromLatin1(QUrl::toPercentEncoding(videoId)) +
           QStringLiteral("?title=0&byline=0&portrait=0");
}

QList<Placeholder> youTubePlaceholders(const QString& html) {
    return placeholders(html, YouTubePattern);
}

QString replaceYouTubePlaceholders(const QString& html, const VideoLookup& lookup) {
    QString out = html;
    for (const Placeholder& p : youTubePlaceholders(html)) {
        const std::optional<QVariantMap> answer = lookup ? lookup(p.id) : std::nullopt;
        // Without a lookup or an answer the placeholder stays in the text, so a later call can
        // still fill it.
        if (!answer)
            continue;
        out.replace(p.match, videoPlayer(answer->value(QStringLiteral("videoUrl")).toString(),
                                         answer->value(QStringLiteral("poster")).toString()));
    }
    return out;
}

QString replaceVimeoPlaceholders(const QString& html) {
    return replacePlaceholders(html, VimeoPattern,
                               [](const QString& id) { return framePlayer(vimeoPlayerUrl(id)); });
}

// What the pattern captures here is the video's address itself, as written by
// pocketVideoPlaceholder for type 5, so it goes straight into the player with no poster.
QString replaceVideoIdPlaceholders(const QString& html) {
    return replacePlaceholders(html, VideoIdPattern,
                               [](const QString& url) { return videoPlayer(url, QString()); });
}

QString removeCommentHashNodes(const QString& html) {
    if (html.isEmpty())
        return html;
    QString out = html;
    // The whole node is cut out and nothing takes its place; the text around it closes up.
    regex::replaceOccurrencesOfRegex(out, CommentHashPattern, QString(QLatin1String("")));
    return out;
}

} // namespace articlehtml
