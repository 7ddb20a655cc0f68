/*
 * Builds the request for a share from up to three sources, with a fixed order among them: a link
 * wins over everything, then the shown item counts while the browser is hidden, then the browser's
 * page. Both link and page are compared with the item, whose own data replaces theirs when the
 * addresses match as strings.
 */
#include "ShareRequest.h"

namespace {

QString cutDescription(const QString& preview) {
    // A preview of exactly 2500 characters stays whole; one of 2501 loses its last.
    return preview.size() > ShareRequest::MaximumDescriptionLength
               ? preview.left(ShareRequest::MaximumDescriptionLength)
               : preview;
}

} // namespace

QString ShareRequest::collapsed(const QString& text) {
    return text.simplified();
}

std::optional<ShareRequest> ShareRequest::from(const std::optional<Link>& link, const std::optional<Item>& item,
                                               bool browserVisible, const Page& page) {
    ShareRequest request;
    if (link) {
        request.url = link->url;
        request.title = collapsed(link->label);
        // A label of nothing but white space collapses to empty as well, so an image link falls
        // back to its title.
        if (request.title.isEmpty())
            request.title = collapsed(link->title);
        // A link to the item itself shares the item, its whole preview too.
        if (item && link->url == item->url) {
            request.title = item->title;
            request.description = item->previewText;
            request.tags = item->tags;
            request.content = item->html;
        }
    } else if (!browserVisible && item) {
        request.url = item->url;
        request.title = item->title;
        request.description = cutDescription(item->previewText);
        request.tags = item->tags;
        request.content = item->extractedContent.isEmpty() ? item->html : item->extractedContent;
    } else if (browserVisible) {
        request.url = page.url;
        request.title = page.title;
        request.content = page.html;
        if (item && page.url == item->url) {
            request.title = item->title;
            request.description = cutDescription(item->previewText);
            request.tags = item->tags;
            request.content = item->html;
        }
    } else {
        return std::nullopt;
    }
    // Checked once for all three sources.
    if (request.url.isEmpty())
        return std::nullopt;
    return request;
}
