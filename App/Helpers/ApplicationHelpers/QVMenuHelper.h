#pragma once

#include <QString>

class QAction;
class QMenu;
class QMenuBar;

// Finds main-menu items by title or tag and puts the stored shortcuts on them. Titles are compared
// without mnemonic markers ("&File" is "File"). Main thread only.
class QVMenuHelper {
public:
    // The menu bar the look-ups search; the main window sets it when it builds its menus.
    static void setMainMenu(QMenuBar* menuBar);
    static QMenuBar* mainMenu();
    // The title without its mnemonic markers.
    static QString plainTitle(const QString& text);

    // The submenu of the first main-menu item with that title, or null.
    static QMenu* menuForTitle(const QString& title);
    static QAction* menuItemWithTitle(const QString& title, const QString& inMenu);
    static QAction* menuItemWithTag(int tag, const QString& inMenu);
    // A missing item is a fault of the menu's definition: it is logged, nothing changes.
    static void setTag(int tag, const QString& forMenuItemWithTitle, const QString& inMenu);
    // The item's shortcut becomes the entry of that name in the "Shortcuts" setting (none when
    // the setting holds no usable entry).
    static void setKeyEquivalentWithName(const QString& name, int forMenuItemWithTag, const QString& inMenu);
};
