#pragma once

#include "CommandTarget.h"

#include <QObject>
#include <QPointer>
#include <functional>

class Bookmark;
class QMenuBar;
class SharingServices;
struct SharingItem;

// The Sharing menu's link of the command chain: its items (tag 10000 plus the target's number)
// share the shown article through their target, and are hidden where the target is off or this
// desktop has no such service.
class SharingMenu : public QObject, public CommandTarget {
    Q_OBJECT
public:
    static inline const QString ShareAction = QStringLiteral("shareBookmark");

    SharingMenu(SharingServices& registry, std::function<Bookmark*()> shownBookmark, QWidget* window,
                QObject* parent = nullptr);

    // Gives the items their tool tips, icons and shortcuts, hides the ones not offered, and writes
    // the registry's settings (never the keyring).
    void setupMenu(QMenuBar* menuBar);
    // Who shares instead of the menu (the article pane, whose browsed page may be what is shared);
    // false leaves the share to the menu.
    void setShareHandler(std::function<bool(quint64 type)> handler) { m_shareHandler = std::move(handler); }
    // The share request for an article and a target.
    static SharingItem itemForBookmark(Bookmark* bookmark, quint64 type);

    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

private:
    SharingServices& m_registry;
    std::function<Bookmark*()> m_shownBookmark;
    QPointer<QWidget> m_window;
    std::function<bool(quint64 type)> m_shareHandler;
};
