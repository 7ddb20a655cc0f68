/*
 * Builds the toolbar and the command strip from one table of items, and keeps their controls in
 * step with the host's state. A layout is a list of identifiers: it is read from the defaults or
 * chosen in the dialog, then placed by layOut(), which gets each control from makeControl().
 * Controls are made on first need, one per item and bar, and reused in later layouts. Clicks go to
 * the host as action names; changes come back as key paths or notifications and are applied to
 * whichever controls exist by then.
 */
#include "ToolbarController.h"

#include "AppImages.h"
#include "DeferredIconEngine.h"
#include "ImageFilters.h"
#include "Dispatch.h"
#include "MenuTags.h"
#include "QVAnimatedButton.h"
#include "SegmentedControl.h"
#include "ToolbarCustomizeDialog.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QMenu>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace {

// Decides what makeControl() builds: Sync and Navigation get a widget of their own inside a
// QWidgetAction, the other two a plain QAction, which is checkable for OnOff.
enum class Kind { Momentary, OnOff, Sync, Navigation };

// One row per item, found by using the item's number as the index, so the rows must stand in the
// order of ToolbarController::Item. A row out of place would give a button another item's name,
// image and action.
struct ItemRow {
    const char* suffix;
    const char* label; // label and tooltip
    const char* paletteLabel;
    const char* stripLabel;
    const char* image;
    const char* action;
    int menuTag;        // 0: no tag
    const char* target; // null: no menu form
    Kind kind;
};

// Sharing items carry 10000 plus their sharing type.
const ItemRow Rows[ToolbarController::ItemCount] = {
    {"SyncButton", "Synchronize", "Synchronize", "Synchronize", "refresh", "startSync", 101, "application",
     Kind::Sync},
    {"ReadFilterButton", "Toggle read items", "Read filter", "Unread filter", "readFilter",
     "toggleUnreadFilter", 304, "sourceList", Kind::OnOff},
    {"TagListButton", "Toggle tag list", "Tags", "Tags", "tag", "toggleTokenDisplay", 509, "sourceList",
     Kind::OnOff},
    {"MarkAllReadButton", "Mark all as read...", "Mark all as read", "Mark all as read...", "markRead",
     "markAllAsRead", 401, "articleList", Kind::Momentary},
    {"SearchButton", "Filter bookmarks", "Search", "Search", "search", "toggleSearchField", 0, "articleList",
     Kind::Momentary},
    {"FocusButton", "Hide sidebar", "Hide sidebar", "Hide sidebar", "sidebar", "toggleFocusMode", 301,
     "window", Kind::Momentary},
    {"ArchiveButton", "Toggle archived", "Archive", "Archive", "archive", "toggleArchived", 504,
     "articleList", Kind::OnOff},
    {"FavoriteButton", "Toggle favorited", "Favorite", "Favorite", "favorite", "toggleFavorited", 503,
     "articleList", Kind::OnOff},
    {"WebParserButton", "Read with Mercury Parser", "Mercury Parser", "Mercury Parser", "webParser",
     "toggleContentWithMercury", 507, "articlePane", Kind::OnOff},
    {"SharingButton", "Share...", "Share", "Share...", "share", "openShareService", 0, nullptr,
     Kind::Momentary},
    {"CloseButton", "Close browser", "Close browser", "Close browser", "stop", "closeExternalBrowser", 305,
     "articlePane", Kind::Momentary},
    {"NavigationButtons", nullptr, "Browser navigation", "Browser navigation", nullptr, nullptr, 0, nullptr,
     Kind::Navigation},
    {"InstapaperButton", "Share with Instapaper", "Instapaper", "Instapaper", "instapaperToolbar",
     "shareBookmark", 10000, "articlePane", Kind::Momentary},
    {"PocketButton", "Share with Pocket", "Pocket", "Pocket", "pocketToolbar", "shareBookmark", 10001,
     "articlePane", Kind::Momentary},
    {"PinboardButton", "Share with Pinboard", "Pinboard", "Pinboard", "pinboardToolbar", "shareBookmark",
     10003, "articlePane", Kind::Momentary},
    {"TwitterButton", "Share with Twitter", "Twitter", "Twitter", "twitterToolbar", "shareBookmark", 10005,
     "articlePane", Kind::Momentary},
    {"FacebookButton", "Share with Facebook", "Facebook", "Facebook", "facebookToolbar", "shareBookmark",
     10006, "articlePane", Kind::Momentary},
    {"BufferButton", "Share with Buffer", "Buffer", "Buffer", "bufferToolbar", "shareBookmark", 10007,
     "articlePane", Kind::Momentary},
    {"MessagesButton", "Share with Messages", "Messages", "Messages", "messagesToolbar", "shareBookmark",
     10008, "articlePane", Kind::Momentary},
    {"MailButton", "Share with Mail", "Mail", "Mail", "mailToolbar", "shareBookmark", 10009, "articlePane",
     Kind::Momentary},
    {"SafariReadingListButton", "Share with Safari Reading List", "Reading List", "SafariReadingList",
     "safariReadingListToolbar", "shareBookmark", 10010, "articlePane", Kind::Momentary},
    {"EvernoteButton", "Share with Evernote", "Evernote", "Evernote", "evernoteToolbar", "shareBookmark",
     10011, "articlePane", Kind::Momentary},
    {"CopyLinkButton", "Copy Link", "Copy Link", "CopyLink", "copyLinkToolbar", "shareBookmark", 10012,
     "articlePane", Kind::Momentary},
    {"OpenInBrowserButton", "Open in Browser", "Browser", "OpenInBrowser", "browserToolbar", "shareBookmark",
     10013, "articlePane", Kind::Momentary},
    {"OpenInChromeButton", "Open in Chrome", "Chrome", "OpenInChrome", "chromeToolbar", "shareBookmark",
     10014, "articlePane", Kind::Momentary},
};

QString id(ToolbarController::Item item) {
    return ToolbarController::identifierForItem(item);
}

// The last test takes in every item from InstapaperButton to the end of the table, so an item that
// does not depend on the shown bookmark must be placed before that one.
bool followsShownBookmark(int item) {
    return item == ToolbarController::WebParserButton || item == ToolbarController::SharingButton ||
           item >= ToolbarController::InstapaperButton;
}

// Desktop icon-theme names for the images the platform draws, with our own as fallback.
struct ImageAlias {
    // The image name as the item table has it, and the name to look up in its stead.
    const char* name;
    const char* other;
};
const ImageAlias ThemedImages[] = {
    {"refresh", "view-refresh"}, {"share", "document-send"}, {"stop", "process-stop"}};
// Our glyphs that the source list draws too.
const ImageAlias SharedGlyphs[] = {{"readFilter", "unread"},
                                   {"favorite", "starred"},
                                   {"instapaperToolbar", "instapaper"},
                                   {"pocketToolbar", "pocket"},
                                   {"pinboardToolbar", "pinboard"}};

// A template image: its shape drawn in the buttons' text colour of the palette in force when it is
// drawn, so a theme's palette recolours it at once (a dark theme's light ink on its dark bars).
class TemplateIconEngine : public QIconEngine {
public:
    explicit TemplateIconEngine(QIcon shape) : m_shape(std::move(shape)) {}

    // The shape is fetched in Normal mode even for a disabled icon, because the palette's Disabled
    // group already gives the faded colour; asking for the disabled shape could fade it twice.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        const QPixmap shape = m_shape.pixmap(size, scale, QIcon::Normal, state);
        if (shape.isNull())
            return shape;
        const QPalette::ColorGroup group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        QPixmap tinted = QPixmap::fromImage(imagefilters::imageTintedWithColor(
            shape.toImage(), QApplication::palette().color(group, QPalette::ButtonText)));
        // Sets the ratio again on the pixmap, so its size in points holds whatever the tinting did
        // with it: 36 pixels at ratio 2 must still draw as 18 points.
        tinted.setDevicePixelRatio(shape.devicePixelRatio());
        return tinted;
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // Draws at the density of the device being painted on, so the icon stays sharp there; with
        // no device it falls back to 1.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return m_shape.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return m_shape.availableSizes(mode, state);
    }
    bool isNull() override { return m_shape.isNull(); }
    QString key() const override { return QStringLiteral("TemplateIconEngine"); }
    // QIcon clones its engine when a shared icon is about to be changed. The copy takes the
    // untinted shape, so it goes on following the palette.
    QIconEngine* clone() const override { return new TemplateIconEngine(m_shape); }

private:
    QIcon m_shape;
};

// The shape of a toolbar image: the desktop's icon where it has one of that name, else ours.
QIcon loadIcon(const QString& name) {
    // The two alias tables are both searched by the original name but serve different lookups.
    // "readFilter" is in the first, so our own image is "unreadTemplate"; "refresh" is in the
    // second, so the theme is asked for "view-refresh" and "refreshTemplate" is the fallback.
    QString glyph = name;
    for (const ImageAlias& shared : SharedGlyphs)
        if (name == QLatin1String(shared.name))
            glyph = QString::fromLatin1(shared.other);
    const QIcon own = AppImages::icon(glyph + QStringLiteral("Template"));
    for (const ImageAlias& themed : ThemedImages)
        if (name == QLatin1String(themed.name))
            return QIcon::fromTheme(QString::fromLatin1(themed.other), own);
    return own;
}

// Read when first drawn: reading an image loads every image-format plugin.
QIcon deferredIcon(const QString& name) {
    // Two engines are nested: the inner one puts off loadIcon(), the outer one tints what it
    // yields. Each QIcon owns the engine it is given, and the name is captured by value because it
    // is used long after this returns.
    return QIcon(new TemplateIconEngine(QIcon(new DeferredIconEngine([name] { return loadIcon(name); }))));
}

// Left untinted, since QVAnimatedButton tints the image itself. Asking for ratio 2 here gives up
// to 36 x 36 pixels for 18 points, which spares the button its own upscaling.
QImage syncImage() {
    return loadIcon(QStringLiteral("refresh")).pixmap(QSize(18, 18), 2.0).toImage();
}

// The widget has no parent yet; QToolBar::addWidget() takes it over and returns the action that
// stands for it. Widths are 8 for the small space, 16 for the ordinary one and 32 for the large
// one, while the flexible one takes up the room left over.
QWidget* makeSpacer(const QString& identifier) {
    auto* spacer = new QWidget;
    spacer->setObjectName(identifier);
    if (identifier == ToolbarController::FlexibleSpaceIdentifier) {
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        int width = 16;
        if (identifier == ToolbarController::SmallSpaceIdentifier)
            width = 8;
        else if (identifier == ToolbarController::LargeSpaceIdentifier)
            width = 32;
        spacer->setFixedWidth(width);
    }
    return spacer;
}

// A new kind of space has to be added here as well as in makeSpacer() and paletteLabel(). If it
// were missing here, layOut() would look it up as an item, find none and drop it.
bool isSpace(const QString& identifier) {
    return identifier == ToolbarController::SpaceIdentifier ||
           identifier == ToolbarController::FlexibleSpaceIdentifier ||
           identifier == ToolbarController::SmallSpaceIdentifier ||
           identifier == ToolbarController::LargeSpaceIdentifier;
}

} // namespace

// Setting up the toolbar already creates controls, and these ask the host for their starting
// state, so the host must be able to answer before this controller is constructed.
ToolbarController::ToolbarController(ToolbarHost& host, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_host(host), m_defaults(defaults) {
    setupToolbar();
    setupTouchBar();
    registerObservers();
}

ToolbarController::~ToolbarController() {
    // The observers go first because their callbacks capture this object and reach into the
    // controls deleted below.
    for (NotificationCenter::Token token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    // The bars may outlive us in their window; their controls go with us.
    delete m_toolbar;
    delete m_strip;
    // The actions were made without a parent, so no bar or window frees them. Deleting a
    // QWidgetAction also deletes its default widget.
    for (Controls* controls : {&m_toolbarControls, &m_stripControls})
        for (Control& control : *controls)
            delete control.action;
}

// Identifiers

QString ToolbarController::identifierForItem(int item) {
    // Rejects numbers outside the table, since the row is read without a further check.
    if (item < 0 || item >= ItemCount)
        return QString();
    return ItemIdentifierPrefix + QString::fromLatin1(Rows[item].suffix);
}

// Compares against the identifier of each item in turn, so both directions share one way of
// building the text. Spaces are not in the table and give NotFound, like unknown text; callers
// that accept spaces test for them first.
qint64 ToolbarController::toolbarItemIdentifierFromString(const QString& identifier) {
    for (int item = 0; item < ItemCount; ++item)
        if (identifier == identifierForItem(item))
            return item;
    return NotFound;
}

// The order is the order on the bar. The flexible space in the middle pushes what follows it to
// the far end.
QStringList ToolbarController::toolbarDefaultItemIdentifiers() {
    return {id(SyncButton),        id(FocusButton),  id(ReadFilterButton),    id(TagListButton),
            id(MarkAllReadButton), id(SearchButton), FlexibleSpaceIdentifier, id(ArchiveButton),
            id(FavoriteButton),    id(CloseButton),  id(NavigationButtons),   id(WebParserButton),
            id(SharingButton)};
}

namespace {
QStringList commonAllowedIdentifiers() {
    QStringList list = {id(ToolbarController::SyncButton),        id(ToolbarController::FocusButton),
                        id(ToolbarController::ReadFilterButton),  id(ToolbarController::TagListButton),
                        id(ToolbarController::MarkAllReadButton), id(ToolbarController::SearchButton),
                        id(ToolbarController::ArchiveButton),     id(ToolbarController::FavoriteButton)};
    return list;
}
} // namespace

QStringList ToolbarController::toolbarAllowedItemIdentifiers() {
    QStringList list = commonAllowedIdentifiers();
    list << id(CloseButton) << id(NavigationButtons) << id(WebParserButton) << id(SharingButton);
    // Counts through the sharing items, so these must stay consecutive in the enum, with
    // InstapaperButton first and OpenInChromeButton last.
    for (int item = InstapaperButton; item <= OpenInChromeButton; ++item)
        list << identifierForItem(item);
    list << SpaceIdentifier << FlexibleSpaceIdentifier;
    return list;
}

QStringList ToolbarController::touchBarDefaultItemIdentifiers() {
    return {id(SyncButton),      id(SearchButton),      id(ArchiveButton), id(FavoriteButton),
            id(WebParserButton), id(NavigationButtons), id(CloseButton)};
}

QStringList ToolbarController::touchBarAllowedItemIdentifiers() {
    // The two removals below count from the end, so they fit only while the toolbar's list closes
    // with its two spaces. An item appended after those would be lost from the strip.
    QStringList list = toolbarAllowedItemIdentifiers();
    list.removeLast(); // the space and the flexible space
    list.removeLast();
    list << FlexibleSpaceIdentifier << LargeSpaceIdentifier << SmallSpaceIdentifier;
    return list;
}

// Spaces are named first because they have no row in the table. An identifier that is neither a
// space nor an item is returned as it stands.
QString ToolbarController::paletteLabel(const QString& identifier, bool commandStrip) {
    if (identifier == SpaceIdentifier)
        return QStringLiteral("Space");
    if (identifier == FlexibleSpaceIdentifier)
        return QStringLiteral("Flexible Space");
    if (identifier == SmallSpaceIdentifier)
        return QStringLiteral("Small Space");
    if (identifier == LargeSpaceIdentifier)
        return QStringLiteral("Large Space");
    const qint64 item = toolbarItemIdentifierFromString(identifier);
    if (item == NotFound)
        return identifier;
    return QString::fromLatin1(commandStrip ? Rows[item].stripLabel : Rows[item].paletteLabel);
}

// Bars

void ToolbarController::setupToolbar() {
    m_toolbar = new QToolBar(QStringLiteral("Toolbar"));
    m_toolbar->setObjectName(ToolbarIdentifier);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(18, 18));
    m_toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_toolbar, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu;
        menu.setObjectName(QStringLiteral("toolbarContextMenu"));
        QAction* customize = menu.addAction(QStringLiteral("Customize Toolbar..."));
        // exec() waits for the menu to close and returns null when it is dismissed, so the dialog
        // opens only when the entry itself was chosen.
        if (menu.exec(m_toolbar->mapToGlobal(at)) == customize)
            runToolbarCustomizationPalette(m_toolbar->window());
    });
    setToolbarItemIdentifiers(
        savedLayout(ToolbarIdentifier, toolbarAllowedItemIdentifiers(), toolbarDefaultItemIdentifiers()));
}

void ToolbarController::setupTouchBar() {
    m_strip = new QToolBar(QStringLiteral("Command Strip"));
    m_strip->setObjectName(CommandStripIdentifier);
    m_strip->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_strip->setMovable(false);
    m_strip->setFloatable(false);
    m_strip->setIconSize(QSize(16, 16));
    m_strip->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_strip, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu;
        QAction* customize = menu.addAction(QStringLiteral("Customize Command Strip..."));
        if (menu.exec(m_strip->mapToGlobal(at)) == customize)
            runCommandStripCustomizationPalette(m_strip->window());
    });
    // An explicit hide() outlasts the showing of the parent window, so the strip does not appear
    // along with it.
    m_strip->hide();
    // Its controls are made when it is first shown.
    m_stripLayout = savedLayout(CommandStripIdentifier, touchBarAllowedItemIdentifiers(),
                                touchBarDefaultItemIdentifiers());
}

// Reads a stored layout and drops identifiers that are not allowed on that bar, keeping the order
// of the rest. Only a missing entry brings the defaults: a stored empty list stays empty, so a bar
// the user has cleared does not fill up again at the next start.
QStringList ToolbarController::savedLayout(const QString& key, const QStringList& allowed,
                                           const QStringList& defaults) const {
    const QVariant saved = m_defaults.objectForKey(key);
    if (!saved.isValid())
        return defaults;
    QStringList list;
    for (const QVariant& entry : saved.toList())
        if (allowed.contains(entry.toString()))
            list << entry.toString();
    return list;
}

void ToolbarController::setToolbarItemIdentifiers(const QStringList& identifiers) {
    layOut(m_toolbar, false, identifiers);
}

void ToolbarController::setCommandStripItemIdentifiers(const QStringList& identifiers) {
    layOut(m_strip, true, identifiers);
}

// Rebuilds a bar from identifiers. Item controls survive the rebuild and are placed again, with
// their state; spaces are made afresh each time because they carry none.
void ToolbarController::layOut(QToolBar* bar, bool strip, const QStringList& identifiers) {
    if (!bar)
        return;
    QList<QAction*>& spacers = strip ? m_stripSpacers : m_toolbarSpacers;
    // clear() takes the actions off the bar without deleting them, which is what lets the item
    // controls be reused. The spacers must then be deleted by hand, and the exchange empties their
    // list before the new ones are added.
    bar->clear();
    qDeleteAll(std::exchange(spacers, {}));
    QStringList laidOut;
    for (const QString& identifier : identifiers) {
        if (isSpace(identifier)) {
            spacers << bar->addWidget(makeSpacer(identifier));
            laidOut << identifier;
            continue;
        }
        QAction* control = nullptr;
        if (strip) {
            control = makeStripItemForIdentifier(identifier).control;
        } else if (const auto item = itemForItemIdentifier(identifier)) {
            control = item->control;
        }
        if (!control || bar->actions().contains(control))
            continue; // unknown, or a second placement of a control in one bar
        bar->addAction(control);
        // Records what was really placed rather than what was asked for: Sync, an unknown name and
        // Sync again leave just one Sync. This list is what gets stored and what the dialog starts
        // from.
        laidOut << identifier;
    }
    (strip ? m_stripLayout : m_toolbarLayout) = laidOut;
    // Set even when nothing could be placed, so that showing an empty strip does not lay it out
    // once more.
    if (strip)
        m_stripLaidOut = true;
}

void ToolbarController::runToolbarCustomizationPalette(QWidget* parent) {
    runCustomization(false, parent);
}

void ToolbarController::runCommandStripCustomizationPalette(QWidget* parent) {
    runCustomization(true, parent);
}

// Runs the dialog for either bar and waits for it. Cancelling leaves the bar and the stored layout
// untouched.
void ToolbarController::runCustomization(bool strip, QWidget* parent) {
    ToolbarCustomizeDialog dialog(
        strip ? QStringLiteral("Customize Command Strip") : QStringLiteral("Customize Toolbar"),
        strip ? touchBarAllowedItemIdentifiers() : toolbarAllowedItemIdentifiers(),
        strip ? touchBarDefaultItemIdentifiers() : toolbarDefaultItemIdentifiers(),
        strip ? m_stripLayout : m_toolbarLayout,
        [strip](const QString& identifier) { return paletteLabel(identifier, strip); }, parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.itemIdentifiers();
    if (strip)
        setCommandStripItemIdentifiers(chosen);
    else
        setToolbarItemIdentifiers(chosen);
    // Stores the layout as layOut() left it, not the dialog's list, so this has to come after the
    // bar was rebuilt.
    m_defaults.setObject(QVariant(strip ? m_stripLayout : m_toolbarLayout),
                         strip ? CommandStripIdentifier : ToolbarIdentifier);
    m_defaults.synchronize();
    Q_EMIT toolbarLayoutChanged();
}

// Asks isHidden() rather than isVisible(), so a strip that is switched on counts as visible even
// while its window is not on screen.
bool ToolbarController::isCommandStripVisible() const {
    return m_strip && !m_strip->isHidden();
}

void ToolbarController::setCommandStripVisible(bool visible) {
    if (!m_strip)
        return;
    // Lays the strip out on its first showing. If it was customized while still hidden, its
    // controls exist already and this step is skipped.
    if (visible && !m_stripLaidOut)
        setCommandStripItemIdentifiers(m_stripLayout);
    m_strip->setVisible(visible);
}

// Items and controls

std::optional<ToolbarController::ToolbarItem>
ToolbarController::itemForItemIdentifier(const QString& identifier) {
    // More than a lookup: the toolbar's control is created here if the item has none yet.
    const qint64 number = toolbarItemIdentifierFromString(identifier);
    if (number == NotFound)
        return std::nullopt;
    const int item = int(number);
    const ItemRow& row = Rows[item];
    ToolbarItem result;
    result.identifier = identifier;
    result.control = makeControl(item, false).action;
    // The navigation row has no label of its own, so its label and tooltip stay unset.
    if (item != NavigationButtons) {
        result.toolTip = QString::fromLatin1(row.label);
        result.label = result.toolTip;
    }
    result.paletteLabel = QString::fromLatin1(row.paletteLabel);
    // Items without a target, such as the sharing button, get no menu form at all. A form may
    // still lack a tag: the search item has a target and an action but tag 0.
    if (row.target) {
        MenuForm form;
        if (row.menuTag)
            form.tag = row.menuTag;
        form.action = QString::fromLatin1(row.action);
        form.target = QString::fromLatin1(row.target);
        result.menuForm = form;
    }
    return result;
}

// The strip's counterpart of itemForItemIdentifier(). An unknown identifier comes back with no
// control, and layOut() passes over it.
ToolbarController::StripItem ToolbarController::makeStripItemForIdentifier(const QString& identifier) {
    StripItem result;
    result.identifier = identifier;
    const qint64 number = toolbarItemIdentifierFromString(identifier);
    if (number == NotFound)
        return result;
    result.control = makeControl(int(number), true).action;
    result.customizationLabel = QString::fromLatin1(Rows[number].stripLabel);
    return result;
}

// Returns the item's control for one bar, building it on the first call. The two bars keep
// separate controls because their widgets, sizes and object names differ. The reference points
// into the controller's own array, so changes made through it last.
ToolbarController::Control& ToolbarController::makeControl(int item, bool strip) {
    Control& control = (strip ? m_stripControls : m_toolbarControls)[item];
    if (control.action)
        return control; // reused as it stands
    const ItemRow& row = Rows[item];
    const QString action = row.action ? QString::fromLatin1(row.action) : QString();
    // Navigation has no label, so its palette name serves here.
    const QString label = QString::fromLatin1(row.label ? row.label : row.paletteLabel);
    QSize buttonSize(40, 27);
    if (strip)
        buttonSize = item == SyncButton ? QSize(75, 30) : QSize(40, item == FavoriteButton ? 27 : 24);
    if (row.kind == Kind::Sync) {
        auto* widgetAction = new QWidgetAction(nullptr);
        auto* button = new QVAnimatedButton;
        button->setObjectName(strip ? QStringLiteral("syncTouchBarButton")
                                    : QStringLiteral("syncToolbarButton"));
        // Replaces the 40 x 27 that QVAnimatedButton sets in its constructor; the difference shows
        // on the strip, where the button is 75 x 30.
        button->setFixedSize(buttonSize);
        button->setToolTip(label);
        button->setTouchbarItem(strip);
        button->setImageSource(syncImage);
        // The click comes from the inner widget, but the host is handed the action, as it is for
        // the plain controls, so it meets one type of sender.
        QAction* sender = widgetAction;
        connect(button, &QToolButton::clicked, this,
                [this, sender] { m_host.sendAction(QStringLiteral("startSync"), sender); });
        // The action takes ownership of the button; control.sync is only a shortcut to it and is
        // valid as long as the action lives.
        widgetAction->setDefaultWidget(button);
        control.sync = button;
        control.action = widgetAction;
    } else if (row.kind == Kind::Navigation) {
        auto* widgetAction = new QWidgetAction(nullptr);
        auto* segments = new SegmentedControl(2, strip ? 78 : 35);
        segments->setObjectName(strip ? QStringLiteral("navigationTouchBarSegmentedControl")
                                      : QStringLiteral("navigationToolbarSegmentedControl"));
        segments->setIconForSegment(0, deferredIcon(QStringLiteral("goBack")));
        segments->setIconForSegment(1, deferredIcon(QStringLiteral("goForward")));
        if (!strip) {
            segments->setToolTipForSegment(0, QStringLiteral("Go back"));
            segments->setToolTipForSegment(1, QStringLiteral("Go forward"));
        }
        // One handler serves both bars; it learns the segment from the control passed with the
        // signal.
        connect(segments, &SegmentedControl::clicked, this,
                &ToolbarController::navigationSegmentedControlClicked);
        widgetAction->setDefaultWidget(segments);
        control.navigation = segments;
        control.action = widgetAction;
    } else {
        auto* button = new QAction(label);
        button->setToolTip(label);
        button->setIcon(deferredIcon(QString::fromLatin1(row.image)));
        button->setCheckable(row.kind == Kind::OnOff);
        button->setProperty("skimlarkAction", action);
        if (row.menuTag)
            menutags::setTag(button, row.menuTag);
        // The name, item and action are captured by value because the row references and locals
        // are gone by the time of a click.
        connect(button, &QAction::triggered, this, [this, button, action, item] {
            m_host.sendAction(action, button);
            // A click turns the button over at once; it shows the article's flag again, which the
            // toggle has changed by now or will announce when it does (off with no article).
            if (item == ArchiveButton || item == FavoriteButton)
                showShownFlag(item);
        });
        control.action = button;
    }
    // The prefix tells the two controls of one item apart, for example "toolbar.SearchButton" and
    // "strip.SearchButton".
    control.action->setObjectName((strip ? QStringLiteral("strip.") : QStringLiteral("toolbar.")) +
                                  QString::fromLatin1(row.suffix));
    // Ownership stays with the controller: placing an action on a bar does not make the bar its
    // owner, and the destructor deletes it.
    control.action->setParent(nullptr);
    applyCreationState(item, control);
    return control;
}

// Both kinds of control start alike: as the toolbar's would in the window's present state.
void ToolbarController::applyCreationState(int item, Control& control) {
    switch (item) {
    case SyncButton:
        // The strip's button may be made in the middle of a sync, when the strip is first shown.
        // It then joins in and turns from its own starting moment.
        control.sync->setEnabled(m_syncEnabled && !m_syncing);
        if (m_syncing)
            control.sync->startSyncAnimation();
        break;
    case ReadFilterButton:
        control.action->setChecked(m_host.displayUnreadItemsOnly());
        break;
    case CloseButton:
        control.action->setEnabled(!m_host.isBrowserHidden());
        break;
    case NavigationButtons: {
        // The history is asked about only when the browser shows; while it is hidden both segments
        // start disabled.
        const bool shown = !m_host.isBrowserHidden();
        control.navigation->setEnabledForSegment(0, shown && m_host.canGoBack());
        control.navigation->setEnabledForSegment(1, shown && m_host.canGoForward());
        break;
    }
    case ArchiveButton:
    case FavoriteButton:
        // Enabled and off until the article pane has said anything; then as it says.
        if (m_reportedByPane.contains(item)) {
            control.action->setEnabled(item == ArchiveButton ? m_host.canArchive() : m_host.canFavorite());
            control.action->setChecked(shownFlag(item));
        }
        break;
    default:
        // Covers the parser, sharing and sharing-service buttons. Items that match no case here,
        // such as search or focus, keep the enabled state of a new action.
        if (followsShownBookmark(item))
            control.action->setEnabled(m_host.hasShownBookmark());
        break;
    }
}

// Null for a number outside the table, and also for an item whose control has not been made, as
// with the strip's items before it is first laid out.
QAction* ToolbarController::toolbarControl(int item) const {
    return item >= 0 && item < ItemCount ? m_toolbarControls[item].action : nullptr;
}

QAction* ToolbarController::touchBarControl(int item) const {
    return item >= 0 && item < ItemCount ? m_stripControls[item].action : nullptr;
}

// Null until the item has been placed once.
QVAnimatedButton* ToolbarController::syncToolbarButton() const {
    return m_toolbarControls[SyncButton].sync;
}

QVAnimatedButton* ToolbarController::syncTouchBarButton() const {
    return m_stripControls[SyncButton].sync;
}

SegmentedControl* ToolbarController::navigationToolbarSegmentedControl() const {
    return m_toolbarControls[NavigationButtons].navigation;
}

SegmentedControl* ToolbarController::navigationTouchBarSegmentedControl() const {
    return m_stripControls[NavigationButtons].navigation;
}

// Sync

void ToolbarController::setSyncEnabled(bool enabled) {
    // Remembered apart from the buttons, so that a change arriving during a sync is not lost: a
    // turning button is skipped below and picks the value up in stopSyncAnimation().
    m_syncEnabled = enabled;
    forEachControl(SyncButton, [this, enabled](Control& control) {
        if (!control.sync->isAnimating()) // a turning button stays disabled until it stops
            control.sync->setEnabled(enabled);
    });
}

void ToolbarController::startSyncAnimation() {
    // Kept as a flag so that a button created while the sync runs starts turning too.
    m_syncing = true;
    forEachControl(SyncButton, [](Control& control) { control.sync->startSyncAnimation(); });
}

void ToolbarController::stopSyncAnimation() {
    m_syncing = false;
    forEachControl(SyncButton, [this](Control& control) {
        // The button enables itself when it stops, so the remembered setting must be applied after
        // this call, not before.
        control.sync->stopSyncAnimation();
        control.sync->setEnabled(m_syncEnabled); // unreachable meanwhile: no sync to start
    });
}

// Observations

template <class F> void ToolbarController::forEachControl(int item, F&& apply) {
    // Skips items that have no control on a bar, so the callbacks use the action without a check.
    // They may use the sync or navigation pointer only when called for that item, as the others
    // leave it unset.
    for (Controls* controls : {&m_toolbarControls, &m_stripControls})
        if ((*controls)[item].action)
            apply((*controls)[item]);
}

void ToolbarController::registerObservers() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The handlers change widgets, so they are delivered on the main queue. The tokens are kept
    // for the destructor.
    m_observers << center.addObserver(TokenDisplayDidChangeNotification, QVariant(), &DispatchQueue::main(),
                                      [this](const Notification& note) { tokenDisplayDidChanged(note); });
    m_observers << center.addObserver(WebParserDidFinishLoadingNotification, QVariant(),
                                      &DispatchQueue::main(),
                                      [this](const Notification& note) { webParserDidFinishLoading(note); });
}

void ToolbarController::tokenDisplayDidChanged(const Notification& notification) {
    // The notification only says whose display changed; whether it is shown now is read from the
    // host.
    const bool shown = m_host.isDisplayTokens(notification.objectPointer<void>());
    forEachControl(TagListButton, [shown](Control& control) { control.action->setChecked(shown); });
}

void ToolbarController::webParserDidFinishLoading(const Notification& notification) {
    // No object: the extracted text shows; a null object or an error: the page's own content.
    const bool on = !notification.object().isValid();
    forEachControl(WebParserButton, [on](Control& control) { control.action->setChecked(on); });
}

// May be called from another thread. The rule then runs on the controller's thread while the
// caller waits, so the caller must not hold anything that thread needs. The direct call above all
// avoids a deadlock: a blocking call queued to one's own thread would never return.
void ToolbarController::observeValueForKeyPath(const QString& keyPath) {
    if (QThread::currentThread() == thread()) {
        applyRule(keyPath);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, keyPath] { applyRule(keyPath); }, Qt::BlockingQueuedConnection);
}

// The key path tells only what changed; the value is read from the host at this point, so several
// reports in a row settle on the latest state. Key paths not listed here are ignored.
void ToolbarController::applyRule(const QString& keyPath) {
    auto setEnabled = [this](int item, bool enabled) {
        forEachControl(item, [enabled](Control& control) { control.action->setEnabled(enabled); });
    };
    auto setChecked = [this](int item, bool on) {
        forEachControl(item, [on](Control& control) { control.action->setChecked(on); });
    };
    auto setSegment = [this](int segment, bool enabled) {
        forEachControl(NavigationButtons, [segment, enabled](Control& control) {
            control.navigation->setEnabledForSegment(segment, enabled);
        });
    };
    if (keyPath == QLatin1String("DisplayUnreadItemsOnly")) {
        setChecked(ReadFilterButton, m_host.displayUnreadItemsOnly());
    } else if (keyPath == QLatin1String("canMarkAllAsRead")) {
        setEnabled(MarkAllReadButton, m_host.canMarkAllAsRead());
    } else if (keyPath == QLatin1String("bookmark")) {
        // Enables or disables the whole group that depends on the shown bookmark. Archive and
        // favorite are not part of it, as they have key paths of their own below.
        const bool shown = m_host.hasShownBookmark();
        for (Controls* controls : {&m_toolbarControls, &m_stripControls})
            for (int item = 0; item < ItemCount; ++item)
                if (followsShownBookmark(item) && (*controls)[item].action)
                    (*controls)[item].action->setEnabled(shown);
    } else if (keyPath == QLatin1String("bookmark.is_archived")) {
        // From the first report on, a control made later starts from the host's state instead of
        // enabled and off. Both key paths of this item record it, since either may arrive first.
        m_reportedByPane.insert(ArchiveButton);
        showShownFlag(ArchiveButton);
    } else if (keyPath == QLatin1String("bookmark.is_favorited")) {
        m_reportedByPane.insert(FavoriteButton);
        showShownFlag(FavoriteButton);
    } else if (keyPath == QLatin1String("canArchive")) {
        m_reportedByPane.insert(ArchiveButton);
        setEnabled(ArchiveButton, m_host.canArchive());
    } else if (keyPath == QLatin1String("canFavorite")) {
        m_reportedByPane.insert(FavoriteButton);
        setEnabled(FavoriteButton, m_host.canFavorite());
    } else if (keyPath == QLatin1String("hidden")) {
        const bool hidden = m_host.isBrowserHidden();
        setEnabled(CloseButton, !hidden);
        if (hidden) {
            // The segments go off without a look at the history, which may still have entries
            // while the browser is hidden.
            setSegment(0, false);
            setSegment(1, false);
        } else {
            // The browser view is reused: its history may not announce a change, so read it now.
            setSegment(0, m_host.canGoBack());
            setSegment(1, m_host.canGoForward());
        }
    } else if (keyPath == QLatin1String("canGoBack")) {
        // A history change is passed over while the browser is hidden, or it would enable a
        // segment with nothing to act on. Nothing is missed, because the "hidden" rule reads both
        // values when the browser shows again.
        if (!m_host.isBrowserHidden())
            setSegment(0, m_host.canGoBack());
    } else if (keyPath == QLatin1String("canGoForward")) {
        if (!m_host.isBrowserHidden())
            setSegment(1, m_host.canGoForward());
    }
}

// Anything other than ArchiveButton is answered as the favorite flag, so callers pass one of these
// two items.
bool ToolbarController::shownFlag(int item) const {
    return item == ArchiveButton ? m_host.isShownBookmarkArchived() : m_host.isShownBookmarkFavorited();
}

void ToolbarController::showShownFlag(int item) {
    const bool on = shownFlag(item);
    // setChecked() does not emit triggered(), so showing the flag does not send the action to the
    // host again.
    forEachControl(item, [on](Control& control) { control.action->setChecked(on); });
}

void ToolbarController::navigationSegmentedControlClicked(SegmentedControl* control) {
    if (!control)
        return;
    // The selection lasts only while the click signal is being sent, so this slot must stay
    // directly connected. Queued, it would read -1 and fall through to the default.
    switch (control->selectedSegment()) {
    case 0:
        m_host.goBack();
        break;
    case 1:
        m_host.goForward();
        break;
    default:
        break;
    }
}
