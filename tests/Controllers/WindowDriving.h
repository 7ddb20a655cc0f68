#pragma once

#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "MainWindowController.h"
#include "MenuTags.h"
#include "QVMenuHelper.h"
#include "RuleEditor.h"
#include "SmartFolderEditorViewController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

// The window's menus, context menu and editor sheets driven as the user drives them.

// An item of a menu-bar menu by the title it shows once the menu is opened as the user opens it
// (its items are validated, and may be retitled, then).
inline QAction* openMenuItem(const QString& menu, const QString& title) {
    QMenu* shown = QVMenuHelper::menuForTitle(menu);
    if (!shown)
        return nullptr;
    Q_EMIT shown->aboutToShow();
    return QVMenuHelper::menuItemWithTitle(title, menu);
}

// Opens the menu and picks the item; false when it is missing or disabled.
inline bool chooseMenuItem(const QString& menu, const QString& title) {
    QAction* item = openMenuItem(menu, title);
    if (!item || !item->isEnabled())
        return false;
    item->trigger();
    return true;
}

// What a right click on the row showed, and whether the item of the tag was there, enabled, and
// clicked with the mouse.
struct ContextMenuPick {
    QStringList shownItems;
    QString pickedTitle;
    bool picked = false;
};

inline ContextMenuPick pickFromContextMenu(QAbstractItemView* view, const QModelIndex& row, int tag) {
    view->scrollTo(row);
    const QPoint position = view->visualRect(row).center();
    ContextMenuPick result;
    QTimer::singleShot(100, view, [&result, tag] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup)
            return;
        QAction* wanted = nullptr;
        for (QAction* item : popup->actions()) {
            if (item->isVisible() && !item->isSeparator())
                result.shownItems.append(item->text());
            if (menutags::tag(item) == tag)
                wanted = item;
        }
        if (wanted && wanted->isVisible() && wanted->isEnabled()) {
            result.pickedTitle = wanted->text();
            QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(wanted).center());
            result.picked = true;
        }
        if (popup->isVisible())
            popup->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, position, view->viewport()->mapToGlobal(position));
    QApplication::sendEvent(view->viewport(), &event);
    return result;
}

// Types the title into the smart-folder sheet and makes its first condition "Date added is in the
// last <days> days" with the sheet's pop-ups and number field; false when a widget is missing or
// shows another choice.
inline bool fillDateAddedRule(SmartFolderEditorViewController* editor, const QString& title, int days) {
    QTest::keyClicks(editor->titleTextField(), title);
    RuleEditor* rules = editor->predicateEditor();
    if (rules->rowWidgets().size() != 2)
        return false;
    auto* field = rules->rowWidgets().at(1)->findChild<QComboBox*>(QStringLiteral("fieldPopUp"));
    if (!field || field->findText(QStringLiteral("Date added")) < 0)
        return false;
    field->setCurrentIndex(field->findText(QStringLiteral("Date added")));
    Q_EMIT field->activated(field->currentIndex());
    QWidget* row = rules->rowWidgets().at(1);
    auto* number = row->findChild<QDoubleSpinBox*>(QStringLiteral("numberField"));
    auto* unit = row->findChild<QComboBox*>(QStringLiteral("unitPopUp"));
    auto* op = row->findChild<QComboBox*>(QStringLiteral("operatorPopUp"));
    if (!number || !unit || !op)
        return false;
    number->selectAll();
    QTest::keyClicks(number, QString::number(days));
    return unit->currentText() == QStringLiteral("days") && op->currentText() == QStringLiteral("is in the last");
}

// The titles of the articles the window's article list shows, sorted; group rows left out.
inline QStringList listedTitles(MainWindowController* window) {
    BookmarksPanelViewController* list = window->bookmarksPanel()->bookmarksPanelViewController();
    QStringList titles;
    for (int r = 0; r < list->rowCount(); ++r)
        if (!list->isGroupRow(r))
            titles << list->bookmarkAtRow(r)->title();
    titles.sort();
    return titles;
}
