#pragma once

#include <QList>
#include <QString>

class QAction;

// Every main-menu command carries a numeric tag that menu validation, shortcuts and toolbar items
// use to find it; the same tag on two items marks one command in two menus. Sharing items are
// 10000 plus the sharing type.
namespace menutags {

constexpr int SharingTagBase = 10000;

struct MenuTag {
    QString menu;
    QString item;
    int tag;
};

// A stored shortcut (an entry of the "Shortcuts" setting) and the item it goes on.
struct ShortcutTag {
    QString name;
    int tag;
    QString menu;
};

// (menu title, item title, tag), in the order the tags are set.
const QList<MenuTag>& menuTags();
// The application's nineteen shortcuts, in the order they are put on the menu.
const QList<ShortcutTag>& applicationShortcuts();

// The tag kept on an action; 0 when it has none.
int tag(const QAction* action);
void setTag(QAction* action, int tag);

// Tags every item of menuTags() through QVMenuHelper (the main menu must be set there).
void setupMenuTags();
// Puts every shortcut of applicationShortcuts(), as stored in "Shortcuts", on its item.
void setupApplicationShortcuts();

} // namespace menutags
