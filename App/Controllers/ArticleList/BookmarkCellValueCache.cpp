/*
 * Keeps what article and section rows show, ready for painting, under the address of each row's
 * section or bookmark. prepareRows reads the rows it lacks from the model and has to run before
 * entryForRow, which only looks up and returns null for a row not prepared. Model signals and
 * theme changes drop entries, while an arriving favicon is put into the entries of its site.
 */
#include "BookmarkCellValueCache.h"

#include "Bookmark.h"
#include "BookmarkSection.h"
#include "BookmarksPanelViewController.h"
#include "Clock.h"
#include "Feed.h"
#include "FeedStory.h"
#include "QVColorThemeManager.h"
#include "QVFaviconImageView.h"
#include "QVFaviconProvider.h"

BookmarkCellValueCache::BookmarkCellValueCache(BookmarksPanelViewController* model,
                                               QVFaviconProvider* favicons, QObject* parent)
    : QObject(parent), m_model(model), m_favicons(favicons) {
    // Rows leave or change only through these; a changed row is read again when next shown.
    connect(model, &QAbstractItemModel::modelReset, this, &BookmarkCellValueCache::clear);
    // The entries must go while the rows are still in the model, because forgetRows finds their
    // keys through them. An entry left behind could be taken for that of a new object at the same
    // address.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { forgetRows(first, last); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                forgetRows(topLeft.row(), bottomRight.row());
            });
    if (favicons)
        connect(favicons, &QVFaviconProvider::faviconDidArrive, this,
                &BookmarkCellValueCache::faviconDidArrive);
    // Favicon frames carry the theme's border colour: the rows are made again when next painted.
    connect(&QVColorThemeManager::sharedManager(), &QVColorThemeManager::colorThemeDidChange, this,
            &BookmarkCellValueCache::clear);
}

void BookmarkCellValueCache::prepareRows(int first, int last) {
    if (!m_model)
        return;
    first = std::max(first, 0);
    // An empty model gives last = -1 and the loop does not run. The cache is emptied only before
    // the loop, so the rows of one call all have entries afterwards, even when the range alone
    // exceeds MaximumEntries.
    last = std::min(last, m_model->rowCount() - 1);
    // Scrolling through a long list would otherwise keep a cell for every row it passed.
    if (m_entries.size() + std::max(0, last - first + 1) > MaximumEntries)
        m_entries.clear();
    // One time for the whole call, so that its rows are dated against the same instant.
    const QDateTime now = Clock::now();
    for (int row = first; row <= last; ++row) {
        const BookmarksPanelViewController::Row& r = m_model->tableContents().at(row);
        const quintptr key = r.section ? quintptr(r.section) : quintptr(r.bookmark);
        if (m_entries.contains(key))
            continue;
        Entry entry;
        if (r.section) {
            entry.isSection = true;
            entry.sectionTitle = r.section->title();
        } else {
            Bookmark* bookmark = r.bookmark;
            entry.value = m_model->cellValueAtRow(row, now);
            auto* story = dynamic_cast<FeedStory*>(bookmark);
            Feed* feed = story ? story->feed() : nullptr;
            // A story takes its icon from its feed's address, any other bookmark from its own. The
            // base URL kept from it is what faviconDidArrive matches later.
            const QUrl iconURL = story ? (feed ? feed->URL() : QUrl()) : bookmark->URL();
            entry.siteURL = QVFaviconImageView::baseURL(iconURL);
            const QImage icon =
                m_favicons && !entry.siteURL.isEmpty() ? m_favicons->faviconForURL(iconURL) : QImage();
            entry.value.favicon = icon.isNull() ? QVFaviconProvider::placeholderFavicon(
                                                      story ? story->faviconName() : bookmark->faviconName())
                                                : icon;
        }
        m_entries.insert(key, entry);
    }
}

// The pointer leads into m_entries, so it is good only until the cache next changes.
const BookmarkCellValueCache::Entry* BookmarkCellValueCache::entryForRow(int row) const {
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return nullptr;
    const BookmarksPanelViewController::Row& r = m_model->tableContents().at(row);
    const auto it = m_entries.constFind(r.section ? quintptr(r.section) : quintptr(r.bookmark));
    return it == m_entries.constEnd() ? nullptr : &*it;
}

void BookmarkCellValueCache::clear() {
    m_entries.clear();
}

void BookmarkCellValueCache::forgetRows(int first, int last) {
    if (!m_model)
        return;
    // For a range covering the whole model, clearing saves a lookup per row and also drops entries
    // whose rows are no longer in it.
    if (first <= 0 && last >= m_model->rowCount() - 1) {
        m_entries.clear();
        return;
    }
    for (int row = std::max(first, 0); row <= last && row < m_model->rowCount(); ++row) {
        const BookmarksPanelViewController::Row& r = m_model->tableContents().at(row);
        m_entries.remove(r.section ? quintptr(r.section) : quintptr(r.bookmark));
    }
}

void BookmarkCellValueCache::faviconDidArrive(const QUrl& siteURL) {
    if (!m_favicons)
        return;
    // Entries are patched in place, so their articles are not read again. One signal covers all
    // the changed entries, and none is sent when no entry has this site or the provider returns a
    // null image.
    bool changed = false;
    for (Entry& entry : m_entries) {
        if (entry.isSection || entry.siteURL != siteURL)
            continue;
        const QImage icon = m_favicons->faviconForURL(siteURL);
        if (!icon.isNull()) {
            entry.value.favicon = icon;
            changed = true;
        }
    }
    if (changed)
        emit rowsNeedDisplay();
}
