#pragma once

#include "Bookmark.h"
#include "BookmarkCellPainter.h"
#include "BookmarkSection.h"
#include "BookmarksPanelViewControllerDelegate.h"
#include "CommandTarget.h"
#include "Dispatch.h"
#include "FetchRequest.h"
#include "ManagedObjectID.h"
#include "Predicate.h"
#include "TitleCollation.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class MainWindowControllerDelegate;
class ManagedObject;
class ManagedObjectContext;
struct ContextNotification;
class QAction;
class QMenu;
class QMimeData;
class QWidget;

Q_DECLARE_METATYPE(BookmarkCellValue)

// The article list: the articles of the selected source after the unread-only and search filters,
// cut into sections, sorted and flattened into rows (section headers, then their articles). A change
// of source or of order rebuilds the rows (a model reset); every other change of the item set is an
// incremental update reported as exact row removals and insertions. An article whose title, date or
// section changed since it was placed is removed and inserted again, so each article has one row.
// Header rows are neither enabled nor selectable. Main thread only.
class BookmarksPanelViewController : public QAbstractItemModel,
                                     public CommandTarget,
                                     public BookmarksPanelViewControllerDelegate {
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
    void setSelectedObjects(const QList<Bookmark*>& objects);

    // The item set of the selected source after the unread-only filter ("DisplayUnreadItemsOnly")
    // and, while searching, the search predicate; without the articles `leaving`.
    QSet<Bookmark*> bookmarksOfSelectedFolder(const QSet<ManagedObjectID>& leaving = {});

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
    void prepareTableSections() override;
    // The incremental update: exact removals, then insertions at the sorted places, then a redraw.
    // With `leaveNoted`, the noted articles not listed yet are left to the next passes.
    void refreshSections(bool leaveNoted = false);
    // Notes the articles a change of the context names (held objects and a batch's ids); false
    // when it names none.
    bool noteChangedBookmarks(const ContextNotification& notification);
    // The incremental update of the noted articles alone (and of those the clock moved to another
    // date section): a batch costs what it brings, not what is listed. A change of grouping, order
    // or a section's place, a search, or more noted than listed in a short list take the whole
    // update instead. A long run of noted rows goes in over several passes, so the window answers
    // between them: true while some wait for the next pass.
    bool refreshChangedSections();
    // Noted articles that no pass has placed yet, or a load still under way.
    bool hasPendingChanges() const {
        return m_load || m_readAgain || !m_changedBookmarks.isEmpty() || !m_changedIDs.isEmpty();
    }
    // A source of many articles is read on a worker, its keys sorted there in the list's order, and
    // listed by refreshChangedSections a slice of rows a pass (the first screen first, when the store
    // can give it in the list's order); a newer rebuild (another source, order or search) supersedes
    // it. Changes noted meanwhile are placed once it has ended.
    bool isLoading() const { return m_load != nullptr; }
    // The size from which a source loads in passes, the rows placed a pass, and how many noted
    // changes (and an eighth of the listed rows or more) have such a source read again instead of
    // placed one by one; tests make them small.
    static void setLoadInPasses(qsizetype fromArticles, qsizetype rowsPerPass, qsizetype againFromChanges = 5000);
    // How many reads of the rows ahead of the passes run at once (0: none, each pass reads its
    // own; -1: as many as the processors allow); tests choose.
    static void setReadsAhead(int reads);
    // Built in one go on the window's thread, 10,000 rows held it for 90 to 140 ms.
    static constexpr qsizetype DefaultLoadFromArticles = 2000;
    // The worker hands its sorted ids over in runs of this many.
    static constexpr qsizetype DeliveredRun = 20000;
    // While the program quits, no pass places rows: what waits stays noted, and the passes take up
    // where they stopped should the quit be cancelled.
    void setQuitting(bool quitting);
    // The program ends once the list has gone: its rows are left for the system to take back with
    // the rest of the memory, not freed one by one.
    void leaveRowsToProgramEnd() { m_leaveRows = true; }
    // A load's state, shared with its worker (ArticleListLoad.h).
    struct Load;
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
    // The rows of the section headers, found without going through every row.
    QList<int> groupRows() const;
    Bookmark* bookmarkAtRow(int row) const;
    int rowOfBookmark(Bookmark* bookmark) const;

    // Fonts and heights: "BookmarkListFontSize", "BookmarkListHeight".
    void setupFontSize();
    void changeRowHeight();
    int rowHeight() const { return m_rowHeight; }
    int titleFontHeight() const { return fontHeights().first; }
    int metaFontHeight() const { return fontHeights().second; }
    QFont titleFont() const { return m_titleFont; }
    QFont metaFont() const { return m_metaFont; }
    int heightOfRow(int row) const;

    static BookmarkCellValue cellValueForBookmark(Bookmark* bookmark, const QDateTime& now);
    // The cell of an article row from loaded values and the preview read with the rows (never the
    // store); an empty value for a header row.
    BookmarkCellValue cellValueAtRow(int row, const QDateTime& now) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void searchKeywordDidChange(const QString& keyword);
    // A load's worker has rows ready for the next pass.
    void loadedRowsArrived();

    // ---- Article actions (BookmarksPanelViewControllerActions.cpp) ---------------------------------
    // Selection, read/star/share marks, mark all as read, delete, fetching and dropping the stored
    // text, clearing read items, the observable flags, menu validation, the context menu and drags.
public:
    Q_PROPERTY(bool canMarkAllAsRead READ canMarkAllAsRead NOTIFY canMarkAllAsReadChanged)
    Q_PROPERTY(bool canDeleteBookmark READ canDeleteBookmark NOTIFY canDeleteBookmarkChanged)
    Q_PROPERTY(bool canArchive READ canArchive NOTIFY canArchiveChanged)
    Q_PROPERTY(bool canFavorite READ canFavorite NOTIFY canFavoriteChanged)

    static inline const QString BookmarkIndexPasteBoardType = QStringLiteral("QVBookmarkIndexPasteBoardType");
    // The serial queue of the bulk read marks.
    static inline const QString NetworkOperationQueueLabel =
        QStringLiteral("com.corvalen.Skimlark.network-operation");

    // The window's progress indicator (a counted start/stop pair); not owned.
    void setMainWindowControllerDelegate(MainWindowControllerDelegate* delegate);
    MainWindowControllerDelegate* mainWindowControllerDelegate() const {
        return m_mainWindowControllerDelegate;
    }
    DispatchQueue& networkOperationQueue() const { return *m_networkOperationQueue; }

    // The ids of the selected articles as last published; safe from any thread, never waits on the
    // main thread (sync workers ask for it while the main thread may be waiting on them).
    QList<ManagedObjectID> selectedObjectIDsSnapshot() const;
    // The view's selection changed to these articles: they become the selection and the article
    // pane follows (bookmarkSelectionDidChange).
    void tableViewSelectionDidChange(const QList<Bookmark*>& objects);
    // Shows the single selected article in the article pane (marking a feed story read when
    // "AutoMarkOnSelection" is on) or the count of selected items; flags a multiple selection.
    void bookmarkSelectionDidChange();
    // The article the pane was last told to show.
    Bookmark* shownBookmark() const { return m_shownBookmark; }

    // BookmarksPanelViewControllerDelegate
    void selectFolder(ManagedObject* folder, bool animated, const QString& animationSubtype) override;
    void selectFirstIfNoSelection() override;
    void clearSelectionFlagFromBookmarksNotSelected() override;
    void tableViewDidDoubleClicked(QObject* sender) override;
    void markItemsIsArchived(const QList<Bookmark*>& items, bool isArchived,
                             std::function<void()> onComplete) override;
    void markItemsIsFavorited(const QList<Bookmark*>& items, bool isFavorited) override;
    void markItemsIsShared(const QList<Bookmark*>& items, bool isShared) override;
    bool hasBookmarkItem() override;
    void sourceDeletionStarted(ManagedObject* source) override;
    void sourceDeletionEnded() override;

    // Commands.
    void toggleArchived();
    void toggleFavorited();
    void markAllAsRead();
    void deleteBookmark();
    void redownloadArticle();
    void removeCachedVersion();
    void clearReadItems();
    void networkStatusDidChanged();

    // Flags.
    bool canMarkAllAsRead() const;
    bool canDeleteBookmark() const;
    bool canArchive() const;
    bool canFavorite() const;
    bool canClearReadItems() const;
    bool isAnySelectedBookmarkToArchive() const;
    bool isAnySelectedBookmarkToFavorite() const;

    // CommandTarget: the menu items' action names ("toggleArchived", "removeLocalContent", ...).
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;
    // Adds a command the list answers (validated as enabled).
    void registerCommand(const QString& action, std::function<void(QAction* sender)> command);
    // The list's context menu: the article commands, validated each time it opens.
    QMenu* makeContextualMenu(QWidget* parent);

    // Drags: the object-id URIs of the dragged articles under "QVBookmarkIndexPasteBoardType".
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    static QStringList bookmarkURIsFromMimeData(const QMimeData* data);

signals:
    void canMarkAllAsReadChanged(bool value);
    void canDeleteBookmarkChanged(bool value);
    void canArchiveChanged(bool value);
    void canFavoriteChanged(bool value);
    // To the article pane: show this article (null: none), show this text where no article is shown,
    // the shown article's stored text changed, open the shown article in the browser.
    void bookmarkToShowChanged(Bookmark* bookmark);
    void backgroundTextChanged(const QString& text);
    void articleDidReload(Bookmark* bookmark);
    void openInBrowserRequested();
    // To the source list: read marks landed, so the rows' counts (and the rows the unread filter
    // lists) follow, and the shown source is shown again. No source came or went.
    void countsReloadRequested();
    // To the view: select exactly these articles.
    void selectionChangeRequested(const QList<Bookmark*>& objects);
    // To the view: the rows are about to be replaced by another source's, which may slide in over
    // them (folderTransitionRequested follows the change).
    void rowsAboutToBeReplaced();
    // To the view: animate the change of source ("reveal", "moveIn" or "push"; the given subtype).
    void folderTransitionRequested(const QString& type, const QString& subtype);

private:
    struct Flags {
        bool canMarkAllAsRead = false, canDeleteBookmark = false, canArchive = false, canFavorite = false;
    };
    void setupActions();
    Flags currentFlags() const;
    void announceFlags();
    // The selection that is still listed.
    QList<Bookmark*> selectedItems() const;
    QList<Bookmark*> listedItems() const;
    // What Mark All as Read marks: the selected source's items after the unread-only and search filters.
    QList<Bookmark*> itemsToMarkAllAsRead();
    // Read marks of `items` and, when given, of every stored item the request selects.
    void markIsArchived(const QList<Bookmark*>& items, const std::optional<FetchRequest>& stored, bool isArchived,
                        std::function<void()> onComplete);
    // Selects again those of the articles selected before a change that are still listed, or on
    // their way with a load.
    void restoreSelection(const QList<Bookmark*>& saved);
    void setShownBookmark(Bookmark* bookmark);
    // Star ("is_favorited") or share ("is_shared") marks, pushed item by item.
    void markItemsFlag(const QList<Bookmark*>& items, bool flag, const QString& key);
    void startProgress();
    void stopProgress();
    void confirmThen(const QString& message, const QString& informativeText, const QString& firstButton,
                     const QString& secondButton, const QString& settingKey,
                     std::function<void()> onConfirmed);

    std::unique_ptr<DispatchQueue> m_networkOperationQueue;
    MainWindowControllerDelegate* m_mainWindowControllerDelegate = nullptr;
    Bookmark* m_shownBookmark = nullptr;
    // The selection bookmarkSelectionDidChange last handled.
    QList<Bookmark*> m_announcedSelection;
    mutable QMutex m_snapshotMutex;
    QList<ManagedObjectID> m_selectedObjectIDs;
    QHash<QString, std::function<void(QAction*)>> m_commands;
    Flags m_announcedFlags;
    // ---- end of article actions --------------------------------------------------------------------

private:
    // What the list keeps of each listed article: what it was placed by (a change of it moves the
    // article) and where in m_previews (blocks, filled in turn) the preview text its cell shows is, as UTF-8
    // (half the size of the text for most languages, and decoded only for the few rows on screen).
    // Previews are read when their rows are first shown, not when the rows are placed.
    struct ListedArticle {
        QString title;
        QDateTime date;
        BookmarkSection* section = nullptr;
        // The order's keys, read once: rows are compared many times a batch.
        qint64 dateMs = 0;
        qint64 rowId = 0;
        int previewBlock = 0;
        int previewAt = 0;
        int previewSize = 0;
        bool previewRead = false;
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
    // An article's place within its section, read once per flattening.
    struct SortKey {
        bool hasDate = false;
        qint64 date = 0;
        const QString* title = nullptr;
        qint64 rowId = 0;
        Bookmark* bookmark = nullptr;
    };
    SortKey sortKey(Bookmark* bookmark) const;
    static SortKey sortKey(const ListedArticle& listed, Bookmark* bookmark);
    bool lessBookmark(const SortKey& a, const SortKey& b) const;
    bool lessSection(const BookmarkSection* a, const BookmarkSection* b) const;
    // What the selected source lists besides its own articles: the unread-only filter (read ones
    // stay while selected) and a smart stream's selection.
    struct SourceRules {
        bool isStream = false;
        bool unreadOnly = false;
        bool keeps(Bookmark* b) const;
    };
    SourceRules sourceRules() const;
    BookmarkSection* sectionOfRow(const Row& row) const;
    // The order of m_tableContents: sections in order, each header before its articles.
    bool lessRow(const Row& a, const Row& b) const;
    bool lessRow(const Row& a, const ListedArticle* la, const Row& b, const ListedArticle* lb) const;
    const ListedArticle* listedOf(const Row& row) const;
    // Where a row goes among the shown rows (the first place not before it), by binary search.
    qsizetype placeOfRow(const Row& row) const;
    // A row's index by binary search (a scan when the rows are out of order), or -1.
    qsizetype indexOfRow(const Row& row) const;
    // Those of `ids` that are the selected source's own articles (a smart folder's those in view),
    // asked of the store for them alone when the source does not hold its articles.
    QSet<ManagedObjectID> ownAmong(const QSet<ManagedObjectID>& ids) const;
    // Listed articles of date sections whose bucket the clock has changed since they were placed.
    QSet<Bookmark*> movedByClock() const;
    void removeBookmarks(const QSet<Bookmark*>& bookmarks);
    // A load's slice, all placed after the shown rows (it comes sorted), goes in as one insertion.
    void insertBookmarks(const QSet<Bookmark*>& bookmarks, bool loaded = false);
    void recordKeys();
    // Reads what the cells of listed articles show beyond the articles' own values, in one read each:
    // the preview texts (so no cell faults in an article's body, its HTML with it) and the feeds' titles.
    void loadCellTexts(const QList<Bookmark*>& bookmarks);
    // Reads the bodies a search of the previews will look at, in a few reads.
    void loadSearchedBodies(const QSet<Bookmark*>& bookmarks) const;
    // Leaves in `items` those the search predicate matches.
    void keepSearchMatches(QSet<Bookmark*>& items, const PredicatePtr& predicate) const;
    // Reads the cell texts of the rows around `row` not read yet, in one go.
    void loadCellTextsNear(int row);
    // The preview text of a listed article: its body's when this context has it loaded, else the
    // text read for its row (read with its neighbours when first asked for).
    QString listedPreview(Bookmark* bookmark, int row) const;
    static BookmarkCellValue cellValue(Bookmark* bookmark, const QString& preview, const QDateTime& now);

    bool m_quitting = false;
    bool m_leaveRows = false;
    // The rows, sections and previews, taken out of the list at once to be freed elsewhere.
    struct Rows;
    Rows* takeRows();

    // The load under way (see isLoading), and those superseded whose workers have not ended yet.
    std::shared_ptr<Load> m_load;
    std::vector<std::shared_ptr<Load>> m_endingLoads;
    // The selected source while it is being deleted (compared, never read): its list stands still.
    ManagedObject* m_sourceGoing = nullptr;
    // Lets the context forget the objects of `ids` (a left source's articles) that nothing here
    // still lists, shows or keeps, a slice a turn of the window's queue; then returns the freed
    // memory to the system.
    void letGoOfArticles(const std::shared_ptr<QList<ManagedObjectID>>& ids);
    // Starts the load of the selected source when it is large and the store can read it; false when
    // the rows are to be built here at once.
    bool startLoad();
    void stopLoad();
    // The load's worker stops reading while the load stays (the list is read again later); whether
    // the load's reading was stopped so.
    void stopLoadReading();
    bool loadReadingStopped() const;
    // One pass of a load: the next slice of its rows made objects and placed.
    void placeLoadedRows();
    // Has a worker read the rows of the next slices of the load's queue, a few passes ahead.
    void readRowsAhead(const std::shared_ptr<Load>& load);
    // Whether the selected source is listed through a load (see startLoad).
    bool loadsInPasses() const;
    // The selected source's articles in the store, by the counts it keeps; -1 when the store does
    // not hold them as this context has them.
    qint64 storedCountForLoad() const;
    // Whether the list is rebuilt through a load: the source loads in passes, or the list is as long
    // as one that does (a store-wide mark may just have emptied the source).
    bool listsInPasses() const;
    // Whether this many noted changes have the list read again rather than placed one by one.
    bool readsAgainFor(qsizetype noted) const;
    // What the store selects of the selected source: its items after the unread-only and search
    // filters (never the articles a stream or the filter keeps in view); none where it cannot say.
    std::optional<FetchRequest> storedItemsRequest(bool* searching = nullptr);
    // What a load lists (source, unread filter, search): the last one started, to tell whether the
    // list must be read again.
    QString loadQuery() const;
    QString m_loadedQuery;
    // The whole rebuild of prepareTableSections, here and now.
    void placeAllBookmarks();

    ManagedObjectContext* m_managedObjectContext = nullptr;
    ManagedObject* m_selectedFolder = nullptr;
    QList<Bookmark*> m_selectedObjects;
    // Sources a store-wide read mark is under way for, once per mark.
    QList<ManagedObject*> m_marking;
    std::vector<std::unique_ptr<BookmarkSection>> m_sections;
    QList<Row> m_tableContents;
    // Nodes of their own: growing to 100,000 articles moves no article, where QHash's rehash would
    // copy them all at once (tens of ms on the window's thread in the middle of a refresh).
    std::unordered_map<Bookmark*, ListedArticle> m_listed;
    // What noteChangedBookmarks gathered for the next update.
    QSet<Bookmark*> m_changedBookmarks;
    // A listed article known unread, and whether none is: the flags are asked after every pass of a
    // load, and a walk of every row each time made an all-read list's load quadratic. Whatever lists
    // an article or notes it changed tells noteIfUnreadListed.
    mutable Bookmark* m_unreadListed = nullptr;
    mutable bool m_noneUnreadListed = false;
    bool hasUnreadListed() const;
    void noteIfUnreadListed(Bookmark* bookmark);
    void forgetUnreadListed() {
        m_unreadListed = nullptr;
        m_noneUnreadListed = false;
    }
    // How many of them the last load noted as it started (this context's unsaved articles and the
    // selection it keeps), until a pass takes them.
    qsizetype m_notedByLoad = 0;
    // The noted changes that weigh for a read again: those the load started with are not among them.
    qsizetype notedChanges() const;
    // A list, taken from its end a pass at a time: taking from a large set's front rescans the
    // buckets emptied before at every pass. An id noted twice is checked twice, to no effect.
    QList<ManagedObjectID> m_changedIDs;
    // A change noted for much of a large list: it is read again whole.
    bool m_readAgain = false;
    // The listed articles' previews end to end: one block, not one allocation per article. Texts
    // of articles gone from the list stay until they are half of it.
    std::vector<QByteArray> m_previews;
    qsizetype m_previewsUnused = 0;
    void setListedPreview(ListedArticle& listed, QStringView text);
    void appendListedPreview(ListedArticle& listed, QByteArrayView utf8);
    void forgetListedPreview(ListedArticle& listed);
    QByteArrayView listedPreviewBytes(const ListedArticle& listed) const;
    QHash<const BookmarkSection*, SectionKey> m_sectionKeys;
    int m_shownGroupByIndex = 0;
    int m_shownSortIndex = 0;
    QString m_searchText;
    int m_searchIndex = 0;
    bool m_isFilteredBySearch = false;
    int m_rowHeight = 0;
    QFont m_titleFont, m_metaFont;
    // The title and meta line heights, measured when first asked for: measuring loads the fonts,
    // which an empty list does not draw.
    const std::pair<int, int>& fontHeights() const;
    mutable std::optional<std::pair<int, int>> m_fontHeights;
    TitleCollation m_collation;
    QHash<SectionValueKey, BookmarkSection*> m_sectionsByValue;
    // Date sections worked out in this update, by the date they were worked out for.
    QDateTime m_sectionDatesNow;
    mutable std::map<qint64, QDateTime> m_sectionDates;
};
