#include "MenuTags.h"

#include "QVMenuHelper.h"

#include <QAction>

namespace menutags {

namespace {
const char* const TagProperty = "skimlarkMenuTag";
}

const QList<MenuTag>& menuTags() {
    static const QList<MenuTag> tags = [] {
        const char* const file = "File";
        const char* const edit = "Edit";
        const char* const view = "View";
        const char* const folder = "Folder";
        const char* const item = "Item";
        const char* const sharing = "Sharing";
        const struct {
            const char* menu;
            const char* item;
            int tag;
        } rows[] = {
            {file, "Sync", 101},
            {file, "Add Feed Subscription...", 102},
            {file, "Add Smart Folder...", 103},
            {file, "Import OPML...", 104},
            {file, "Export OPML...", 105},
            {edit, "Remove local content", 201},
            {edit, "Delete", 202},
            {view, "Enter Focus Mode", 301},
            {view, "Show Folder List", 302},
            {view, "Show Tag List", 303},
            {view, "Hide Read Items", 304},
            {view, "Close Browser", 305},
            {folder, "Mark All as Read...", 401},
            {folder, "Clear Read Items", 402},
            {folder, "Add Feed Subscription...", 102},
            {folder, "Add Smart Folder...", 103},
            {folder, "Edit Folder...", 403},
            {folder, "Previous Folder", 404},
            {folder, "Next Folder", 405},
            {folder, "Sort Alphabetically", 406},
            {folder, "Delete", 407},
            {item, "Previous Item", 501},
            {item, "Next Item", 502},
            {item, "Mark as Favorite", 503},
            {item, "Mark as Read", 504},
            {item, "View Original", 505},
            {item, "Open in Default Browser", 506},
            {item, "View with Mercury Parser", 507},
            {item, "Redownload Article", 508},
            {item, "Display Tags", 509},
            {sharing, "Send to Instapaper", SharingTagBase + 0},
            {sharing, "Send to Pocket", SharingTagBase + 1},
            {sharing, "Send to Pinboard...", SharingTagBase + 3},
            {sharing, "Post on Twitter...", SharingTagBase + 5},
            {sharing, "Post on Facebook...", SharingTagBase + 6},
            {sharing, "Post on Buffer...", SharingTagBase + 7},
            {sharing, "Send by Messages...", SharingTagBase + 8},
            {sharing, "E-mail Link...", SharingTagBase + 9},
            {sharing, "Save to Safari Reading List", SharingTagBase + 10},
            {sharing, "Save to Evernote", SharingTagBase + 11},
            {sharing, "Copy Link", SharingTagBase + 12},
            {sharing, "Open in Browser", SharingTagBase + 13},
            {sharing, "Open in Chrome", SharingTagBase + 14},
        };
        QList<MenuTag> list;
        for (const auto& row : rows)
            list.append(MenuTag{QString::fromLatin1(row.menu), QString::fromLatin1(row.item), row.tag});
        return list;
    }();
    return tags;
}

const QList<ShortcutTag>& applicationShortcuts() {
    static const QList<ShortcutTag> shortcuts = [] {
        const struct {
            const char* name;
            int tag;
            const char* menu;
        } rows[] = {
            {"sync", 101, "File"},
            {"redownloadArticle", 508, "Item"},
            {"addFeed", 102, "File"},
            {"focusMode", 301, "View"},
            {"showFolderList", 302, "View"},
            {"showTagList", 303, "View"},
            {"hideReadItems", 304, "View"},
            {"markAllAsRead", 401, "Folder"},
            {"clearReadItems", 402, "Folder"},
            {"previousFolder", 404, "Folder"},
            {"nextFolder", 405, "Folder"},
            {"previousItem", 501, "Item"},
            {"nextItem", 502, "Item"},
            {"favorite", 503, "Item"},
            {"archive", 504, "Item"},
            {"viewOriginal", 505, "Item"},
            {"openInBrowser", 506, "Item"},
            {"readability", 507, "Item"},
            {"displayTags", 509, "Item"},
        };
        QList<ShortcutTag> list;
        for (const auto& row : rows)
            list.append(ShortcutTag{QString::fromLatin1(row.name), row.tag, QString::fromLatin1(row.menu)});
        return list;
    }();
    return shortcuts;
}

int tag(const QAction* action) {
    return action ? action->property(TagProperty).toInt() : 0;
}

void setTag(QAction* action, int tag) {
    if (action)
        action->setProperty(TagProperty, tag);
}

void setupMenuTags() {
    for (const MenuTag& row : menuTags())
        QVMenuHelper::setTag(row.tag, row.item, row.menu);
}

void setupApplicationShortcuts() {
    for (const ShortcutTag& row : applicationShortcuts())
        QVMenuHelper::setKeyEquivalentWithName(row.name, row.tag, row.menu);
}

} // namespace menutags
