#pragma once

#include "NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <array>
#include <limits>
#include <optional>

class QAction;
#include <QToolBar>
class QWidget;
class QVAnimatedButton;
class SegmentedControl;
class UserDefaults;

// What the toolbar reads from and asks of the main window: the panes' state (read when a rule runs)
// and the command chain its buttons send their actions down.
class ToolbarHost {
public:
    virtual ~ToolbarHost() = default;
    // Sends the action down the command chain as a menu item would.
    virtual void sendAction(const QString& action, QAction* sender) = 0;
    // Whether the source list reported in a token-display notification shows its tags.
    virtual bool isDisplayTokens(const void* sourceList) const = 0;
    virtual bool displayUnreadItemsOnly() const = 0;
    virtual bool canMarkAllAsRead() const = 0;
    virtual bool hasShownBookmark() const = 0;
    virtual bool isShownBookmarkArchived() const = 0;
    virtual bool isShownBookmarkFavorited() const = 0;
    virtual bool canArchive() const = 0;
    virtual bool canFavorite() const = 0;
    virtual bool isBrowserHidden() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
};

// The main window's toolbar and its command strip along the bottom edge: builds their items, owns one
// control per item and placement kind (made on first request, kept for the controller's life), keeps
// the controls in step with the panes, turns the sync buttons while anything syncs, and answers the
// browser's navigation control. Main thread only; a pane change reported on another thread is
// applied on the main thread while the reporter waits.
class ToolbarController : public QObject {
    Q_OBJECT
public:
    enum Item {
        SyncButton, ReadFilterButton, TagListButton, MarkAllReadButton, SearchButton, FocusButton,
        ArchiveButton, FavoriteButton, WebParserButton, SharingButton, CloseButton, NavigationButtons,
        InstapaperButton, PocketButton, PinboardButton, TwitterButton, FacebookButton, BufferButton,
        MessagesButton, MailButton, SafariReadingListButton, EvernoteButton, CopyLinkButton,
        OpenInBrowserButton, OpenInChromeButton,
        ItemCount
    };
    static constexpr qint64 NotFound = std::numeric_limits<qint64>::max();

    static inline const QString ToolbarIdentifier = QStringLiteral("com.corvalen.Skimlark.toolbar");
    static inline const QString CommandStripIdentifier = QStringLiteral("com.corvalen.Skimlark.touchBar");
    static inline const QString ItemIdentifierPrefix = QStringLiteral("com.corvalen.Skimlark.QVToolbarItem");
    static inline const QString SpaceIdentifier = QStringLiteral("com.corvalen.Skimlark.space");
    static inline const QString FlexibleSpaceIdentifier = QStringLiteral("com.corvalen.Skimlark.flexibleSpace");
    static inline const QString SmallSpaceIdentifier = QStringLiteral("com.corvalen.Skimlark.smallSpace");
    static inline const QString LargeSpaceIdentifier = QStringLiteral("com.corvalen.Skimlark.largeSpace");
    static inline const QString TokenDisplayDidChangeNotification =
        QStringLiteral("QVTokenDisplayDidChangedNotification");
    static inline const QString WebParserDidFinishLoadingNotification =
        QStringLiteral("QVWebParserDidFinishLoadingNotification");

    // The menu item that stands for a toolbar item in the overflow menu.
    struct MenuForm {
        std::optional<int> tag;
        QString action;
        QString target; // "application", "window", "sourceList", "articleList", "articlePane"
    };
    struct ToolbarItem {
        QString identifier;
        QString label;
        QString paletteLabel;
        QString toolTip;
        QAction* control = nullptr;
        std::optional<MenuForm> menuForm;
    };
    struct StripItem {
        QString identifier;
        QString customizationLabel;
        QAction* control = nullptr; // null: a bare item
    };

    ToolbarController(ToolbarHost& host, UserDefaults& defaults, QObject* parent = nullptr);
    ToolbarController() = delete;
    ~ToolbarController() override;

    static QString identifierForItem(int item);
    static qint64 toolbarItemIdentifierFromString(const QString& identifier);
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();
    static QStringList touchBarDefaultItemIdentifiers();
    static QStringList touchBarAllowedItemIdentifiers();
    // The name the customisation dialog shows for an identifier.
    static QString paletteLabel(const QString& identifier, bool commandStrip);

    QToolBar* toolbar() const { return m_toolbar; }
    QToolBar* commandStrip() const { return m_strip; }

    // Null for an identifier outside the tables; makes the control on first request.
    std::optional<ToolbarItem> itemForItemIdentifier(const QString& identifier);
    // A bare item (no control) for an identifier outside the tables.
    StripItem makeStripItemForIdentifier(const QString& identifier);

    // The controls; null until their item is first requested.
    QAction* toolbarControl(int item) const;
    QAction* touchBarControl(int item) const;
    QVAnimatedButton* syncToolbarButton() const;
    QVAnimatedButton* syncTouchBarButton() const;
    SegmentedControl* navigationToolbarSegmentedControl() const;
    SegmentedControl* navigationTouchBarSegmentedControl() const;

    // The identifiers laid out now, and laying them out (unknown ones are left out).
    QStringList toolbarItemIdentifiers() const { return m_toolbarLayout; }
    QStringList commandStripItemIdentifiers() const { return m_stripLayout; }
    void setToolbarItemIdentifiers(const QStringList& identifiers);
    void setCommandStripItemIdentifiers(const QStringList& identifiers);
    // The dialogs of View > Customize Toolbar... / Customize Command Strip...; kept when accepted.
    void runToolbarCustomizationPalette(QWidget* parent);
    void runCommandStripCustomizationPalette(QWidget* parent);
    bool isCommandStripVisible() const;
    void setCommandStripVisible(bool visible);

    // Sync
    void setSyncEnabled(bool enabled);
    void startSyncAnimation();
    void stopSyncAnimation();

    // Applies the rule of a pane key ("bookmark", "canGoBack", "DisplayUnreadItemsOnly" ...).
    void observeValueForKeyPath(const QString& keyPath);
    void tokenDisplayDidChanged(const Notification& notification);
    void webParserDidFinishLoading(const Notification& notification);
    void navigationSegmentedControlClicked(SegmentedControl* control);

Q_SIGNALS:
    // A layout was changed by the user (the settings hold it).
    void toolbarLayoutChanged();

private:
    struct Control {
        QAction* action = nullptr;
        QVAnimatedButton* sync = nullptr;
        SegmentedControl* navigation = nullptr;
    };
    using Controls = std::array<Control, ItemCount>;

    void setupToolbar();
    void setupTouchBar();
    void registerObservers();
    Control& makeControl(int item, bool strip);
    void applyCreationState(int item, Control& control);
    void applyRule(const QString& keyPath);
    // The shown article's archived or favorited flag (false with none), for the Archive or Favorite
    // button, and setting both placements' buttons to it.
    bool shownFlag(int item) const;
    void showShownFlag(int item);
    // For each placement, toolbar first, the control of the item when made.
    template <class F> void forEachControl(int item, F&& apply);
    void layOut(QToolBar* bar, bool strip, const QStringList& identifiers);
    QStringList savedLayout(const QString& key, const QStringList& allowed, const QStringList& defaults) const;
    void runCustomization(bool strip, QWidget* parent);

    ToolbarHost& m_host;
    UserDefaults& m_defaults;
    QPointer<QToolBar> m_toolbar;
    QPointer<QToolBar> m_strip;
    Controls m_toolbarControls{};
    Controls m_stripControls{};
    QStringList m_toolbarLayout;
    QStringList m_stripLayout;
    QList<QAction*> m_toolbarSpacers;
    QList<QAction*> m_stripSpacers;
    bool m_stripLaidOut = false;
    bool m_syncEnabled = false;
    bool m_syncing = false;
    // The Archive and Favorite buttons whose flag or enabled state the article pane has reported.
    QSet<int> m_reportedByPane;
    QList<NotificationCenter::Token> m_observers;
};
