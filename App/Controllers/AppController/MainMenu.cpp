/*
 * Builds the menu bar from a static table and ties each item to the command chain through an
 * action name stored on the item. Opening a menu, pressing a key and triggering an item all lead
 * to the same validation, which asks the chain whether the action is answered and enabled at that
 * moment. A filter on the whole application refreshes the items before shortcuts are matched and
 * keeps plain keys for text input. The chain is not owned here, so it must stay alive for as long
 * as it is set.
 */
#include "MainMenu.h"

#include "ArticlePaneKeys.h"
#include "CommandTarget.h"
#include "MenuTags.h"
#include "QVMenuHelper.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// CommandTarget::actionName() spells out the same property name, so both must change together, or
// one reader would find empty names on the items.
const char* const ActionProperty = "skimlarkAction";

struct ItemRow {
    const char* title; // null: a separator
    const char* action;
    QKeySequence::StandardKey standardKey = QKeySequence::UnknownKey;
    // NoRole as the default keeps Qt from judging an item by its title, which on macOS can move it
    // to the application menu; the few items meant to move name their role.
    QAction::MenuRole role = QAction::NoRole;
    // A shortcut where the desktop's standard one is missing, in portable text.
    const char* keys = nullptr;
};

struct MenuRows {
    const char* title;
    QList<ItemRow> items;
};

// Titles and order of the menus; the items named by the tag table keep its titles exactly.
const QList<MenuRows>& menuRows() {
    // Neither a title nor an action is unique in this table: "Delete" stands in two menus with
    // different actions, and all the Sharing rows carry shareBookmark. A command shared by several
    // items therefore needs the sender to tell them apart.
    static const QList<MenuRows> rows = {
        {"File",
         {{"Sync", "startSync"},
          {"Add Feed Subscription...", "addSubscription"},
          {"Add Smart Folder...", "addSmartFolder"},
          {nullptr, nullptr},
          {"Import OPML...", "importOPML"},
          {"Export OPML...", "exportOPML"},
          {nullptr, nullptr},
          {"Print...", "print", QKeySequence::Print},
          {nullptr, nullptr},
          {"Quit Skimlark", "terminate", QKeySequence::Quit, QAction::QuitRole, "Ctrl+Q"}}},
        {"Edit",
         {{"Remove local content", "removeLocalContent"},
          {"Delete", "deleteBookmark"},
          {nullptr, nullptr},
          {"Preferences...", "openPreferences", QKeySequence::UnknownKey, QAction::PreferencesRole,
           "Ctrl+,"}}},
        {"View",
         {{"Enter Focus Mode", "toggleFocusMode"},
          {nullptr, nullptr},
          {"Show Folder List", "toggleTokenDisplay"},
          {"Show Tag List", "toggleTokenDisplay"},
          {nullptr, nullptr},
          {"Hide Read Items", "toggleUnreadFilter"},
          {"Search Articles", "toggleSearchField", QKeySequence::UnknownKey, QAction::NoRole, "Ctrl+Shift+F"},
          {"Close Browser", "closeExternalBrowser"},
          {nullptr, nullptr},
          {"Customize Toolbar...", "runToolbarCustomizationPalette"},
          {"Show Command Strip", "toggleCommandStrip"},
          {"Customize Command Strip...", "runCommandStripCustomizationPalette"}}},
        {"Folder",
         {{"Mark All as Read...", "markAllAsRead"},
          {"Clear Read Items", "clearReadItems"},
          {nullptr, nullptr},
          {"Add Feed Subscription...", "addSubscription"},
          {"Add Smart Folder...", "addSmartFolder"},
          {"Edit Folder...", "editFolder"},
          {nullptr, nullptr},
          {"Previous Folder", "previousFolder"},
          {"Next Folder", "nextFolder"},
          {nullptr, nullptr},
          {"Sort Alphabetically", "sortAlphabetically"},
          {"Delete", "deleteFolder"}}},
        {"Item",
         {{"Previous Item", "previousItem"},
          {"Next Item", "nextItem"},
          {nullptr, nullptr},
          {"Mark as Favorite", "toggleFavorited"},
          {"Mark as Read", "toggleArchived"},
          {nullptr, nullptr},
          {"View Original", "viewOriginal"},
          {"Open in Default Browser", "openInBrowser"},
          {"View with Mercury Parser", "toggleContentWithMercury"},
          {"Redownload Article", "redownloadArticle"},
          {nullptr, nullptr},
          {"Display Tags", "displayTags"}}},
        {"Sharing",
         {{"Send to Instapaper", "shareBookmark"},
          {"Send to Pocket", "shareBookmark"},
          {"Send to Pinboard...", "shareBookmark"},
          {nullptr, nullptr},
          {"Post on Twitter...", "shareBookmark"},
          {"Post on Facebook...", "shareBookmark"},
          {"Post on Buffer...", "shareBookmark"},
          {nullptr, nullptr},
          {"Send by Messages...", "shareBookmark"},
          {"E-mail Link...", "shareBookmark"},
          {nullptr, nullptr},
          {"Save to Safari Reading List", "shareBookmark"},
          {"Save to Evernote", "shareBookmark"},
          {nullptr, nullptr},
          {"Copy Link", "shareBookmark"},
          {"Open in Browser", "shareBookmark"},
          {"Open in Chrome", "shareBookmark"}}},
        {"Help",
         {{"Skimlark Help", "showHelp", QKeySequence::HelpContents},
          {"About Skimlark", "showAboutWindow", QKeySequence::UnknownKey, QAction::AboutRole}}},
    };
    return rows;
}

// A text field takes plain keys as typing, so a shortcut without Ctrl, Alt or Meta must not fire there;
// nor in a dialog, nor while an editable element of a page has the focus.
bool isTextInput(const QWidget* widget) {
    // With no focus widget nobody is typing, so plain-key shortcuts may fire.
    if (!widget)
        return false;
    // The window is judged before the widget, so in a dialog even a button or a read-only field
    // holds plain keys back.
    if (const QWidget* window = widget->window();
        window->windowType() == Qt::Dialog || window->windowType() == Qt::Sheet)
        return true;
    if (ArticlePaneKeys::isEditingInPage(widget))
        return true;
    // A read-only field ends the search with false, since it takes no typing and the shortcuts can
    // work there. The next checks follow the same rule for their own kind of widget.
    if (auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    // Spin boxes count as text input even when they are read-only.
    return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

} // namespace

MainMenu::MainMenu(QMenuBar* menuBar, CommandTarget* chain, QObject* parent)
    : QObject(parent), m_menuBar(menuBar), m_chain(chain) {
    // build() ends by validating every item, so the chain passed in must already be able to answer
    // while this constructor runs. A null chain just leaves the items disabled.
    build();
    QVMenuHelper::setMainMenu(menuBar);
    // Shortcuts are matched after the focus widget saw the ShortcutOverride: the moment to
    // validate the items again and to keep plain keys for text fields.
    qApp->installEventFilter(this);
}

MainMenu::~MainMenu() {
    // The registration is cleared only while it still names this bar, so a bar registered later by
    // someone else keeps its place.
    if (QVMenuHelper::mainMenu() == m_menuBar)
        QVMenuHelper::setMainMenu(nullptr);
}

QString MainMenu::actionName(const QAction* item) {
    return item ? item->property(ActionProperty).toString() : QString();
}

void MainMenu::build() {
    for (const MenuRows& rows : menuRows()) {
        QMenu* menu = m_menuBar->addMenu(QString::fromLatin1(rows.title));
        // The object name is how other code finds a menu: MainWindowController looks for "Sharing"
        // with findChild().
        menu->setObjectName(QString::fromLatin1(rows.title));
        for (const ItemRow& row : rows.items) {
            if (!row.title) {
                menu->addSeparator();
                continue;
            }
            QAction* item = menu->addAction(QString::fromLatin1(row.title));
            item->setProperty(ActionProperty, QString::fromLatin1(row.action));
            item->setMenuRole(row.role);
            if (row.standardKey != QKeySequence::UnknownKey)
                item->setShortcut(QKeySequence(row.standardKey));
            // The test is on the shortcut the item ended up with, not on the table's standard key,
            // because a desktop may define no binding for it. Quit gets Ctrl+Q only in that case,
            // while Preferences has no standard key in the table and takes "Ctrl+," every time.
            if (item->shortcut().isEmpty() && row.keys)
                item->setShortcut(QKeySequence(QString::fromLatin1(row.keys), QKeySequence::PortableText));
            connect(item, &QAction::triggered, this, [this, item] { trigger(item); });
        }
        // The items are read when the menu opens, so any added after build() are validated too.
        // One without an action name is disabled by that.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (QAction* item : menu->actions())
                if (!item->isSeparator())
                    item->setEnabled(validate(item));
        });
    }
    // Items that no pane answers stay disabled until the first validation says otherwise.
    validateAll();
}

// validateMenuItem() is reached only for an action the chain answers; an item without a name, or a
// missing chain, counts as disabled.
bool MainMenu::validate(QAction* item) {
    const QString action = actionName(item);
    if (action.isEmpty() || !m_chain || !m_chain->respondsToAction(action))
        return false;
    return m_chain->validateMenuItem(item);
}

void MainMenu::validateAll() {
    if (!m_menuBar)
        return;
    // Only the items directly in each top-level menu are visited, not those of a submenu.
    for (QAction* top : m_menuBar->actions()) {
        if (!top->menu())
            continue;
        for (QAction* item : top->menu()->actions())
            if (!item->isSeparator())
                item->setEnabled(validate(item));
    }
}

void MainMenu::trigger(QAction* item) {
    // The state may have moved since the item was last validated.
    if (!validate(item)) {
        // The item is greyed out to match the answer just given, instead of staying enabled until
        // the next validation.
        item->setEnabled(false);
        return;
    }
    m_chain->performAction(actionName(item), item);
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application and so sees the events of every object; this test lets
    // nearly all of them pass untouched.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift is left out of the mask on purpose of meaning: Shift+N is still typing a capital
        // letter, so it counts as a plain key, while Ctrl+N does not.
        const auto modifiers = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (modifiers == Qt::NoModifier && isTextInput(QApplication::focusWidget())) {
            event->accept(); // the field types the key; no shortcut fires
            // Returning false lets the event travel on to the widget; true would swallow it.
            return false;
        }
        // Qt does not fire the shortcut of a disabled action, so the enabled states have to be
        // current before the matching that follows this event.
        validateAll();
    }
    return QObject::eventFilter(watched, event);
}
