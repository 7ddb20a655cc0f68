#pragma once

#include "BookmarkCellPainter.h"
#include "BookmarkSection.h"
#include "Predicate.h"
#include "TitleCollation.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <map>
#include <memory>
#include <vector>

class Bookmark;
class ManagedObject;
class ManagedObjectContext;

Q_DECLARE_METATYPE(BookmarkCellValue)

// The article list: the articles of the selected source after the unread-only and search filters,
// cut into sections, sorted and flattened into rows (section headers, then their articles). A change
// of source or of order rebuilds the rows (a model reset); every other change of the item set is an
// incremental update reported as exact row removals and insertions. An article whose title, date or
// section changed since it was placed is removed and inserted again, so each article has one row.
// Header rows are neither enabled nor selectable. Main thread only.
class BookmarksPanelViewController : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        RepresentedObjectRole =
            Qt::UserRole + 1,  // Bookmark* (articles) or BookmarkSection* (headers) as quintptr
        IsGroupRowRole,        // the row is a section header
        BookmarkCellValueRole, // BookmarkCellValue of an article row (favicon left empty)
    };

    explicit BookmarksPanelViewController(ManagedObjectContext* context, QObject* parent = nullptr);
    ~BookmarksPanelViewController() override;

    ManagedObjectContext* managedObjectContext() const { return m_managedObjectContext; }
    void setManagedObjectContext(ManagedObjectContext* context) { m_managedObjectContext = context; }

    // A Folder, SmartFolder, FeedFolder, Feed or Token, or none. Selecting another source rebuilds the
    // list and clears the selection; selecting the shown one again is an incremental update.
    ManagedObject* selectedFolder() const { return m_selectedFolder; }
    void setSelectedFolder(ManagedObject* folder);

    // The articles the view has selected; the smart stream and the unread filter keep them listed.
    QList<Bookmark*> selectedObjects() const { return m_selectedObjects; }
    void setSelectedObjects(const QList<Bookmark*>& objects) { m_selectedObjects = objects; }

    // The item set of the selected source after the unread-only filter ("DisplayUnreadItemsOnly")
    // and, while searching, the search predicate.
    QSet<Bookmark*> bookmarksOfSelectedFolder();

    // Search: the field's text, the field searched (0 all, 1 title, 2 preview text, 3 address,
    // 4 tags) and whether the search bar is shown.
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text) { m_searchText = text; }
    int searchIndex() const { return m_searchIndex; }
    void setSearchIndex(int index) { m_searchIndex = index; }
    bool isFilteredBySearch() const { return m_isFilteredBySearch; }
    void setIsFilteredBySearch(bool filtered) { m_isFilteredBySearch = filtered; }
    // The predicate for the trimmed text and field, or none for an empty text; building one turns
    // the search filter on. Case- and accent-insensitive substring matching.
    PredicatePtr searchPredicate();
    bool isBookmarksFiltered() const;
    // Applies the search text: an incremental update, then searchKeywordDidChange with the trimmed text.
    void doSearch();
    void switchSearchField(int tag);

    // Grouping (0 none, 1 source, 2 date) and order (0 newest first, 1 oldest first, 2 title) of the
    // selected source's account, or of the selected smart folder for the smart-folders account.
    int groupByIndex() const;
    int sortIndex() const;
    // A smart folder's stored groupIndex and sortIndex as the list's indexes.
    static int groupByIndexForSmartFolderGroupIndex(qint64 groupIndex);
    static int sortIndexForSmartFolderSortIndex(qint64 sortIndex);
    // "sectionIdentifier" (1), "sectionDate" (2), else empty.
    static QString keyForGrouping(int groupByIndex);

    // Rebuilds every section and row (a model reset).
    void prepareTableSections();
    // The incremental update: exact removals, then insertions at the sorted places, then a redraw.
    void refreshSections();
    // Every row's data changed (relative dates, read marks).
    void updateTableCells();
    BookmarkSection* sectionForBookmark(Bookmark* bookmark) const;
    QList<BookmarkSection*> tableSections() const;

    // Row objects: a header's section or an article (the other is null).
    struct Row {
        BookmarkSection* section = nullptr;
        Bookmark* bookmark = nullptr;
        bool operator==(const Row& other) const {
            return section == other.section && bookmark == other.bookmark;
        }
    };
    const QList<Row>& tableContents() const { return m_tableContents; }
    bool isGroupRow(int row) const;
    Bookmark* bookmarkAtRow(int row) const;
    int rowOfBookmark(Bookmark* bookmark) const;

    // Fonts and heights: "BookmarkListFontSize", "BookmarkListHeight".
    void setupFontSize();
    void changeRowHeight();
    int rowHeight() const { return m_rowHeight; }
    int titleFontHeight() const { return m_titleFontHeight; }
    int metaFontHeight() const { return m_metaFontHeight; }
    QFont titleFont() const { return m_titleFont; }
    QFont metaFont() const { return m_metaFont; }
    int heightOfRow(int row) const;

    static BookmarkCellValue cellValueForBookmark(Bookmark* bookmark, const QDateTime& now);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void searchKeywordDidChange(const QString& keyword);

private:
    // What an article was placed by; a change of it moves the article.
    struct PlacedKey {
        QString title;
        QDateTime date;
        QVariant group;
    };
    // Where a section was placed among the others.
    struct SectionKey {
        qint64 accountPos = 0, folderPos = 0, feedPos = 0;
        QString title;
        bool operator==(const SectionKey& o) const {
            return accountPos == o.accountPos && folderPos == o.folderPos && feedPos == o.feedPos &&
                   title == o.title;
        }
    };

    int orderIndex(const QString& key, int (*smartFolderMapping)(qint64), int fallback) const;
    QVariant groupValue(Bookmark* bookmark) const;
    // An article's date section for this update: starts a new reading of the clock.
    void startSectionDates();
    QDateTime sectionDate(const QDateTime& added) const;
    SectionKey sectionKey(const BookmarkSection* section) const;
    BookmarkSection* addSection(const QVariant& representedObject);
    BookmarkSection* sectionForValue(const QVariant& value) const;
    void placeInSection(Bookmark* bookmark, const QVariant& value);
    using SectionValueKey = QPair<qint64, QString>;
    static SectionValueKey sectionValueKey(const QVariant& value);
    QList<Row> prepareFlatContents() const;
    void prepareFlatTableContents();
    bool lessBookmark(Bookmark* a, Bookmark* b) const;
    bool lessSection(const BookmarkSection* a, const BookmarkSection* b) const;
    void removeBookmarks(const QSet<Bookmark*>& bookmarks);
    void insertBookmarks(const QSet<Bookmark*>& bookmarks);
    PlacedKey placedKey(Bookmark* bookmark) const;
    void recordKeys();
    // Reads what the cells show beyond the articles' own values in one go: the preview texts (so no
    // cell faults in an article's body, its HTML with it) and the feeds' titles.
    void loadCellTexts(const QSet<Bookmark*>& bookmarks);
    // The row's cell, made on first use from loaded values and kept until the rows are updated.
    BookmarkCellValue cachedCellValue(Bookmark* bookmark) const;
    static BookmarkCellValue cellValue(Bookmark* bookmark, const QString& preview, const QDateTime& now);

    ManagedObjectContext* m_managedObjectContext = nullptr;
    ManagedObject* m_selectedFolder = nullptr;
    QList<Bookmark*> m_selectedObjects;
    std::vector<std::unique_ptr<BookmarkSection>> m_sections;
    QList<Row> m_tableContents;
    QHash<Bookmark*, PlacedKey> m_placedKeys;
    QHash<const BookmarkSection*, SectionKey> m_sectionKeys;
    int m_shownGroupByIndex = 0;
    int m_shownSortIndex = 0;
    QString m_searchText;
    int m_searchIndex = 0;
    bool m_isFilteredBySearch = false;
    int m_rowHeight = 0;
    QFont m_titleFont, m_metaFont;
    int m_titleFontHeight = 0;
    int m_metaFontHeight = 0;
    TitleCollation m_collation;
    QHash<SectionValueKey, BookmarkSection*> m_sectionsByValue;
    // Date sections worked out in this update, by the date they were worked out for.
    QDateTime m_sectionDatesNow;
    mutable std::map<qint64, QDateTime> m_sectionDates;
    QHash<qint64, QString> m_previewTexts; // by the article's row id
    mutable QHash<const Bookmark*, BookmarkCellValue> m_cellValues;
};
