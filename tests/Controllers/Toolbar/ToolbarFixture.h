/*
 * Lets a test drive a ToolbarController without a real window. A test sets the host's fields,
 * tells the controller which key path changed, and then reads the controls or the two recorded
 * lists. Setting a field announces nothing by itself, so a control that already exists is expected
 * to follow only after the controller has been told.
 */
#pragma once

#include "ToolbarController.h"
#include "UserDefaults.h"

#include <QAction>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The window's state as plain fields; actions and history moves are recorded.
class FakeToolbarHost : public ToolbarHost {
public:
    // A marker address that is compared but not dereferenced here: isDisplayTokens is true for
    // this pointer alone, so passing another address poses as a second source list.
    const void* sourceList = reinterpret_cast<const void*>(0x1);
    bool displayTokens = false;
    bool unreadOnly = false;
    bool markAll = true;
    bool shown = false;
    bool archived = false;
    bool favorited = false;
    bool archivable = false;
    bool favoritable = false;
    bool browserHidden = true;
    bool back = false;
    bool forward = false;
    QStringList sent;
    QStringList moves;

    void sendAction(const QString& action, QAction*) override { sent << action; }
    bool isDisplayTokens(const void* list) const override { return list && list == sourceList && displayTokens; }
    bool displayUnreadItemsOnly() const override { return unreadOnly; }
    bool canMarkAllAsRead() const override { return markAll; }
    bool hasShownBookmark() const override { return shown; }
    // Without a shown article these four answer false, whatever the article's own fields hold.
    bool isShownBookmarkArchived() const override { return shown && archived; }
    bool isShownBookmarkFavorited() const override { return shown && favorited; }
    bool canArchive() const override { return shown && archivable; }
    bool canFavorite() const override { return shown && favoritable; }
    bool isBrowserHidden() const override { return browserHidden; }
    bool canGoBack() const override { return back; }
    bool canGoForward() const override { return forward; }
    void goBack() override { moves << QStringLiteral("back"); }
    void goForward() override { moves << QStringLiteral("forward"); }
};

// A controller over a fake window and settings in a temporary folder; `restart` makes a new
// controller on the same settings file.
struct ToolbarFixture {
    // Members are destroyed in reverse order, so the controller goes before the settings and host
    // it was given, and the folder goes last.
    QTemporaryDir folder;
    FakeToolbarHost host;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ToolbarController> controller;

    ToolbarFixture() { restart(); }

    void restart() {
        // The controller is dropped before the settings it was given, and those before a second
        // object opens the same file.
        controller.reset();
        defaults.reset();
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("settings.ini")));
        controller = std::make_unique<ToolbarController>(host, *defaults);
    }

    static QString id(int item) { return ToolbarController::identifierForItem(item); }
};
