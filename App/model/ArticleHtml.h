#pragma once

#include "BookmarkImage.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

// The article HTML steps that need no store: what `Bookmark::setHtml` cleans before storing and what
// `Bookmark::htmlContent` prepares for display. Whatever comes from outside (an image or video
// address, a video id) is escaped for where it goes: attribute values, regex patterns, replacements.
namespace articlehtml {

// " <video ...>" and " <iframe ...>" players, "%%url%%" and "%%poster%%" filled in.
extern const QString VideoTemplate;
extern const QString FrameTemplate;
extern const QString YouTubePattern;
extern const QString VimeoPattern;
extern const QString VideoIdPattern;
extern const QString CommentHashPattern;
// The player page of a Vimeo id is this root, "/video/<id>" and a fixed query.
extern const QString VimeoPlayerRoot;

// &, <, >, " and ' as character references: safe inside a quoted attribute value.
QString escapedAttributeValue(const QString& text);
// The text as a pattern matching exactly itself.
QString escapedForRegexPattern(const QString& text);
// The text as a replacement template inserting exactly itself.
QString escapedForRegexReplacement(const QString& text);

// The stored placeholder comment of one Pocket video entry ({"type", "vid", "src"}); empty for a type
// outside the table.
QString pocketVideoPlaceholder(const QVariantMap& video);
// Every "<!--VIDEO_<key>-->" marker of `videos` replaced by its placeholder.
QString replacePocketVideoMarkers(const QString& html, const QVariantMap& videos);
// Every "<!--IMG_<key>-->" marker of `images` ({key: {"src": address}}) replaced by an <img> of that
// address, escaped as an attribute value. A marker whose address is not http or https stays.
QString replacePocketImageMarkers(const QString& html, const QVariantMap& images);
// The markup of the body's first element whose "id" is exactly "story"; the HTML unchanged without one.
QString instapaperStory(const QString& html);

// Tags of cached images rewritten to "<img src="<file URL>" />"; the others stay.
QString replaceImagesWithCachedRepresentation(const QString& html, const QList<BookmarkImage>& images);

QString videoPlayer(const QString& url, const QString& poster);
QString framePlayer(const QString& url);
QString vimeoPlayerUrl(const QString& videoId);

// The whole matches and ids of the YouTube placeholders, in document order.
struct Placeholder {
    QString match;
    QString id;
};
QList<Placeholder> youTubePlaceholders(const QString& html);
// Each placeholder whose lookup answered ({videoUrl, poster}) becomes a video player; the others stay.
using VideoLookup = std::function<std::optional<QVariantMap>(const QString& videoId)>;
QString replaceYouTubePlaceholders(const QString& html, const VideoLookup& lookup);
QString replaceVimeoPlaceholders(const QString& html);
QString replaceVideoIdPlaceholders(const QString& html);
// Feed services' "<#comment hash=...>" nodes removed.
QString removeCommentHashNodes(const QString& html);

} // namespace articlehtml
