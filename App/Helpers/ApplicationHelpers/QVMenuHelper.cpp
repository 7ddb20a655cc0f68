#include "QVMenuHelper.h"

#include "MenuTags.h"
#include "ShortcutKeyCodes.h"
#include "UserDefaults.h"

#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QtDebug>

namespace {

QPointer<QMenuBar>& mainMenuBar() {
    static QPointer<QMenuBar> menuBar;
    return menuBar;
}

} // namespace

QString QVMenuHelper::plainTitle(const QString& text) {
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain.append(text.at(i));
    }
    return plain;
}

void QVMenuHelper::setMainMenu(QMenuBar* menuBar) {
    mainMenuBar() = menuBar;
}

QMenuBar* QVMenuHelper::mainMenu() {
    return mainMenuBar();
}

QMenu* QVMenuHelper::menuForTitle(const QString& title) {
    QMenuBar* menuBar = mainMenu();
    if (!menuBar)
        return nullptr;
    for (QAction* action : menuBar->actions())
        if (action->menu() && plainTitle(action->text()) == title)
            return action->menu();
    return nullptr;
}

QAction* QVMenuHelper::menuItemWithTitle(const QString& title, const QString& inMenu) {
    if (QMenu* menu = menuForTitle(inMenu))
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && plainTitle(action->text()) == title)
                return action;
    return nullptr;
}

QAction* QVMenuHelper::menuItemWithTag(int tag, const QString& inMenu) {
    if (QMenu* menu = menuForTitle(inMenu))
        for (QAction* action : menu->actions())
            if (menutags::tag(action) == tag)
                return action;
    return nullptr;
}

void QVMenuHelper::setTag(int tag, const QString& forMenuItemWithTitle, const QString& inMenu) {
    QAction* action = menuItemWithTitle(forMenuItemWithTitle, inMenu);
    if (!action) {
        qCritical().noquote()
            << QStringLiteral("Cannot find menu item for title '%1'").arg(forMenuItemWithTitle);
        return;
    }
    menutags::setTag(action, tag);
}

void QVMenuHelper::setKeyEquivalentWithName(const QString& name, int forMenuItemWithTag,
                                            const QString& inMenu) {
    QAction* action = menuItemWithTag(forMenuItemWithTag, inMenu);
    if (!action) {
        qCritical().noquote() << QStringLiteral("Cannot find menu item for tag '%1'").arg(forMenuItemWithTag);
        return;
    }
    const QVariant shortcut =
        UserDefaults::standardUserDefaults().dictionaryForKey(QStringLiteral("Shortcuts")).value(name);
    action->setShortcut(shortcutkeys::keySequenceForShortcut(shortcut));
}
