/*
 * Works out the row heights and cell contents of an article list, and keeps the preview texts
 * those cells show. A request for a row's cell goes to listedPreview, which takes a body already
 * loaded in the context or else the cached text, and a row not read yet makes loadCellTextsNear
 * fetch a window of rows at once. Previews are held as UTF-8 in the shared blocks of m_previews,
 * and each ListedArticle records only block, offset and size. Replacing a preview leaves dead
 * bytes behind, which are counted until a compaction rebuilds the blocks.
 */
#include "BookmarksPanelViewController.h"

#include "BookmarksPanelViewControllerPrivate.h"
#include "Content.h"
#include "Feed.h"
#include "FeedStory.h"
#include "FontLineHeight.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "UserDefaults.h"

#include <QLocale>
#include <algorithm>

void BookmarksPanelViewController::setupFontSize() {
    const qint64 size =
        UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("BookmarkListFontSize"));
    m_titleFont = fontlineheight::bookmarkListTitleFont(size);
    m_metaFont = fontlineheight::bookmarkListMetaFont(size);
    // The cached heights belong to the old fonts, so they are dropped here and measured again on
    // the next call to fontHeights.
    m_fontHeights.reset();
}

// Measures on first use and then reuses the pair: title height first, meta height second. The
// reference points into m_fontHeights, so don't hold it across setupFontSize.
const std::pair<int, int>& BookmarksPanelViewController::fontHeights() const {
    if (!m_fontHeights)
        m_fontHeights.emplace(fontlineheight::lineHeightForFont(m_titleFont),
                              fontlineheight::lineHeightForFont(m_metaFont));
    return *m_fontHeights;
}

// Fonts and height are updated before the signal, because a view may ask for row sizes while
// handling it. An empty list has no last row to name, so nothing is emitted.
void BookmarksPanelViewController::changeRowHeight() {
    setupFontSize();
    m_rowHeight =
        int(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("BookmarkListHeight")));
    if (!m_tableContents.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_tableContents.size()) - 1, 0), {Qt::SizeHintRole});
}

int BookmarksPanelViewController::heightOfRow(int row) const {
    // Halving in integers makes a group row's height even: title heights of 16 and 17 both give 2
    // * (8 + 1) + 6 = 24.
    if (isGroupRow(row))
        return 2 * (titleFontHeight() / 2 + 1) + 6;
    const int listHeight =
        int(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("BookmarkListHeight")));
    return bookmarkcell::articleRowHeight(listHeight, titleFontHeight(), metaFontHeight());
}

// Takes the preview straight from the bookmark, bypassing the list's cache and its length limit.
BookmarkCellValue BookmarksPanelViewController::cellValueForBookmark(Bookmark* bookmark,
                                                                     const QDateTime& now) {
    return cellValue(bookmark, bookmark->preview_text(), now);
}

void BookmarksPanelViewController::loadCellTextsNear(int row) {
    // A screenful and more each way: scrolling reads once every so many rows, not once a row.
    constexpr int Before = 40, After = 120;
    QList<Bookmark*> unread;
    const int last = std::min(int(m_tableContents.size()) - 1, row + After);
    // The window is clamped to the table: row 10 of 100 covers rows 0 to 99, while row 100 of 1000
    // covers 60 to 220. Rows without a bookmark, or whose text was already read, are left out.
    for (int r = std::max(0, row - Before); r <= last; ++r) {
        Bookmark* b = m_tableContents.at(r).bookmark;
        if (const auto it = m_listed.find(b); b && it != m_listed.end() && !it->second.previewRead)
            unread.append(b);
    }
    loadCellTexts(unread);
}

void BookmarksPanelViewController::loadCellTexts(const QList<Bookmark*>& bookmarks) {
    // A full-text feed's preview is the whole article; a cell shows a few lines of it.
    constexpr qsizetype PreviewLength = 2000;
    QVariantList wanted;
    QHash<ManagedObjectID, Bookmark*> byID;
    for (Bookmark* b : bookmarks)
        if (const auto it = m_listed.find(b); b->managedObjectContext() && it != m_listed.end()) {
            // Read once, with a text or without one (no body, or a failed read).
            it->second.previewRead = true;
            wanted.append(kvc::wrap(b));
            byID.insert(b->objectID(), b);
        }
    if (wanted.isEmpty())
        return;
    // byID is filled together with wanted, so it has an entry here. One context serves the whole
    // batch, so the bookmarks passed in must share it.
    ManagedObjectContext* context = byID.cbegin().value()->managedObjectContext();
    // The feeds' titles: each feed not loaded yet, all in one read.
    QSet<const ManagedObject*> seen;
    QVariantList feeds;
    for (Bookmark* b : std::as_const(byID)) {
        auto* story = dynamic_cast<FeedStory*>(b);
        Feed* feed = story ? story->feed() : nullptr;
        // Stories of the same feed add it once, and a feed that is already loaded needs no read.
        if (feed && feed->isFault() && !seen.contains(feed)) {
            seen.insert(feed);
            feeds.append(kvc::wrap(feed));
        }
    }
    fetchRows(context, feeds, Feed::EntityName);
    FetchRequest request(Content::EntityName);
    // Dictionary rows carry just the two properties asked for, and name their bookmark by object
    // ID, which is why byID is needed to get back to the pointer.
    request.setResultType(FetchRequest::ResultType::Dictionary);
    request.setPredicate(Predicate::parse(QStringLiteral("bookmark IN %@"), {QVariant(wanted)}));
    request.setPropertiesToFetch({QStringLiteral("bookmark"), QStringLiteral("preview_text")});
    Error error;
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &error);
    if (error)
        qWarning("article list: %s", qPrintable(error.debugDescription()));
    for (const QVariantMap& row : rows) {
        Bookmark* b = byID.value(row.value(QStringLiteral("bookmark")).value<ManagedObjectID>());
        if (auto it = m_listed.find(b); b && it != m_listed.end())
            setListedPreview(
                it->second,
                QStringView(row.value(QStringLiteral("preview_text")).toString()).left(PreviewLength));
    }
}

QString BookmarksPanelViewController::listedPreview(Bookmark* bookmark, int row) const {
    // A body this context has loaded (or changed) is the truth; otherwise the text read for the row.
    const ManagedObjectID contentID = bookmark->toOneObjectID(QStringLiteral("content"));
    const ManagedObject* content =
        !contentID.isNull() ? bookmark->managedObjectContext()->objectRegisteredForID(contentID) : nullptr;
    // A fault has no text in memory yet, so it falls through to the cached preview instead of
    // loading a whole body for one cell.
    if (content && !content->isFault())
        return static_cast<const Content*>(content)->preview_text();
    auto it = m_listed.find(bookmark);
    if (it == m_listed.end())
        return QString();
    if (!it->second.previewRead) {
        // A row shown for the first time reads its text and its neighbours' into the list's cache.
        const_cast<BookmarksPanelViewController*>(this)->loadCellTextsNear(row);
        it = m_listed.find(bookmark);
    }
    return QString::fromUtf8(listedPreviewBytes(it->second));
}

// Blocks of a fixed size, filled in turn: a growing single block would be copied as it grew, and the
// copies it left behind would stay in the process's memory. No preview spans two blocks.
constexpr qsizetype PreviewBlockSize = 256 * 1024;

// Overwrites the entry's position without counting the old bytes as unused, so callers go through
// forgetListedPreview first or, as compaction does, start from fresh blocks.
void BookmarksPanelViewController::appendListedPreview(ListedArticle& listed, QByteArrayView utf8) {
    // With 262,000 bytes in the last block, 200 more would pass 262,144, so a new block is
    // started. A text larger than a block gets one reserved to its own size.
    if (m_previews.empty() || m_previews.back().size() + utf8.size() > PreviewBlockSize) {
        m_previews.emplace_back();
        m_previews.back().reserve(std::max(PreviewBlockSize, utf8.size()));
    }
    QByteArray& block = m_previews.back();
    listed.previewBlock = int(m_previews.size() - 1);
    listed.previewAt = int(block.size());
    listed.previewSize = int(utf8.size());
    block.append(utf8);
}

QByteArrayView BookmarksPanelViewController::listedPreviewBytes(const ListedArticle& listed) const {
    // Size zero means no preview; the block index and offset may then be stale and must not be
    // used.
    if (listed.previewSize == 0)
        return {};
    return QByteArrayView(m_previews.at(size_t(listed.previewBlock)).constData() + listed.previewAt,
                          listed.previewSize);
}

void BookmarksPanelViewController::setListedPreview(ListedArticle& listed, QStringView text) {
    forgetListedPreview(listed);
    appendListedPreview(listed, text.toUtf8());
}

void BookmarksPanelViewController::forgetListedPreview(ListedArticle& listed) {
    // The bytes stay in their block and are only counted. Setting the size to zero keeps a second
    // call from counting them again.
    m_previewsUnused += listed.previewSize;
    listed.previewSize = 0;
    if (m_previewsUnused < PreviewBlockSize)
        return;
    qsizetype kept = 0;
    for (const QByteArray& block : m_previews)
        kept += block.size();
    // The block sizes include dead bytes, so compaction waits until at least half is unused: 300
    // KB of 600 KB goes ahead, 260 KB of 600 KB does not.
    if (m_previewsUnused * 2 < kept)
        return;
    // Copied into new blocks in the order they were kept.
    std::vector<ListedArticle*> held;
    held.reserve(size_t(m_listed.size()));
    for (auto& [bookmark, other] : m_listed)
        if (other.previewSize > 0)
            held.push_back(&other);
    std::sort(held.begin(), held.end(), [](const ListedArticle* a, const ListedArticle* b) {
        return std::pair(a->previewBlock, a->previewAt) < std::pair(b->previewBlock, b->previewAt);
    });
    std::vector<QByteArray> old;
    // Empties m_previews so that appending starts new blocks, while old keeps the source bytes
    // alive during the copy.
    old.swap(m_previews);
    for (ListedArticle* other : held) {
        const QByteArray& from = old.at(size_t(other->previewBlock));
        appendListedPreview(*other, QByteArrayView(from.constData() + other->previewAt, other->previewSize));
    }
    m_previewsUnused = 0;
}

BookmarkCellValue BookmarksPanelViewController::cellValueAtRow(int row, const QDateTime& now) const {
    Bookmark* bookmark = bookmarkAtRow(row);
    // The row must be the bookmark's own, since listedPreview loads the window around it.
    return bookmark ? cellValue(bookmark, listedPreview(bookmark, row), now) : BookmarkCellValue();
}

BookmarkCellValue BookmarksPanelViewController::cellValue(Bookmark* bookmark, const QString& preview,
                                                          const QDateTime& now) {
    BookmarkCellValue value;
    auto* story = dynamic_cast<FeedStory*>(bookmark);
    // A bookmark that is not a FeedStory, or a story without a feed, passes an empty feed title,
    // with the URL's domain alongside.
    Feed* feed = story ? story->feed() : nullptr;
    value.title = bookmarkcell::titleText(bookmark->title());
    value.site = bookmarkcell::siteText(story != nullptr, feed ? feed->title() : QString(),
                                        feed && feed->is_renamed(), bookmark->urlDomain());
    value.date = bookmarkcell::dateText(bookmark->date_added(), now, QLocale());
    value.preview = preview;
    value.starred = bookmark->is_favorited();
    value.read = bookmark->is_archived();
    return value;
}
