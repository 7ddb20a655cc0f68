/*
 * Checks a tab bar against items the fixture owns. Each test gets five fresh items and a 300 by 54
 * bar whose selection handler records its calls in a list. Tests hand the bar some of those items,
 * then change the selection from code or through an item's button, and compare button frames, item
 * states and recorded calls. The bar holds plain pointers to the items, so it has to go before
 * them.
 */
#include "TabBar.h"

#include <QTest>
#include <memory>
#include <vector>

// The tab bar: its layout arithmetic, its list and selection, and buttons that act on press.
class TestTabBar : public QObject {
    Q_OBJECT

    struct Call {
        // The handler's first argument. One press gives a call with 0 and then one with 1, as the
        // press test shows.
        int type;
        TabBarItem* item;
        int index;
        // Lets QCOMPARE compare whole lists of calls, so order, item and index are checked
        // together.
        bool operator==(const Call&) const = default;
    };

    // Declared before the bar, so that even without cleanup() the bar is destroyed first and never
    // holds pointers to dead items.
    std::vector<std::unique_ptr<TabBarItem>> m_items;
    std::unique_ptr<TabBar> m_bar;
    QList<Call> m_calls;

    // Borrowed pointers in the order given. Indexes must lie in 0 to 4, the range init() fills.
    QList<TabBarItem*> items(std::initializer_list<int> indexes) const {
        QList<TabBarItem*> list;
        for (int i : indexes)
            list.append(m_items[size_t(i)].get());
        return list;
    }
    // The on/off state of each listed item, in the bar's order rather than that of m_items.
    QList<bool> states() const {
        QList<bool> on;
        for (TabBarItem* item : m_bar->tabBarItems())
            on.append(item->state());
        return on;
    }

private Q_SLOTS:
    // Runs before every test function and every data row, so no selection or recorded call carries
    // over.
    void init() {
        m_items.clear();
        for (int tag = 0; tag < 5; ++tag) {
            // Tags run from 10 to 14 while tooltips run from "Tab 0" to "Tab 4", so a tag cannot
            // be mistaken for an index.
            m_items.push_back(std::make_unique<TabBarItem>(QIcon(), 10 + tag));
            m_items.back()->setToolTip(QStringLiteral("Tab %1").arg(tag));
        }
        m_bar = std::make_unique<TabBar>();
        m_bar->resize(300, 54);
        m_calls.clear();
        m_bar->handleTabBarItemSelection(
            [this](int type, TabBarItem* item, int index) { m_calls.append({type, item, index}); });
    }
    void cleanup() {
        // The bar goes first because it still points at the items.
        m_bar.reset();
        m_items.clear();
    }

    void layoutTable_data() {
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("triangle");
        QTest::addColumn<QRect>("first");
        // Buttons are 48 wide without the triangle: five take 240, and (300 - 240) / 2 leaves 30
        // on the left. The top is inset by 10, so the height is 54 - 10 = 44.
        QTest::newRow("300 points, five items") << QRect(0, 0, 300, 54) << 5 << false << QRect(30, 10, 48, 44);
        // With the triangle the buttons narrow to 38: five take 190, and (300 - 190) / 2 gives 55.
        QTest::newRow("with the triangle") << QRect(0, 0, 300, 54) << 5 << true << QRect(55, 20, 38, 36);
        // (301 - 240) / 2 is 30.5, which has to become 30.
        QTest::newRow("odd space rounds down") << QRect(0, 0, 301, 54) << 5 << false << QRect(30, 10, 48, 44);
        // The frame follows the top of the bounds: 6 + 10 = 16, with 60 - 10 = 50 left for the
        // height. Two buttons take 96, so x is (300 - 96) / 2 = 102.
        QTest::newRow("bounds moved down") << QRect(0, 6, 300, 60) << 2 << false << QRect(102, 16, 48, 50);
        // Three buttons need 144 of the 100 there are, so x is (100 - 144) / 2 = -22. The row
        // stays centred and sticks out equally on both sides.
        QTest::newRow("wider than the bar") << QRect(0, 0, 100, 54) << 3 << false << QRect(-22, 10, 48, 44);
    }

    // Checks the pure function first, then a real bar given the same bounds, count and triangle
    // setting. Buttons touch, so frame i is the first one moved right by i widths.
    void layoutTable() {
        QFETCH(QRect, bounds);
        QFETCH(int, count);
        QFETCH(bool, triangle);
        QFETCH(QRect, first);
        const QList<QRect> frames = tabbarlayout::buttonFrames(bounds, count, triangle);
        QCOMPARE(frames.size(), count);
        for (int i = 0; i < count; ++i)
            QCOMPARE(frames[i], first.translated(i * first.width(), 0));
        // The bar itself places its buttons by the same frames.
        m_bar->setShowSelectionTriangle(triangle);
        m_bar->setGeometry(bounds);
        QList<TabBarItem*> list;
        for (int i = 0; i < count; ++i)
            list.append(m_items[size_t(i)].get());
        m_bar->setTabBarItems(list);
        QCOMPARE(m_bar->tabBarItemWidth(), first.width());
        // Widget frames are in the bar's own coordinates.
        const QRect local = first.translated(0, -bounds.y());
        for (int i = 0; i < count; ++i)
            QCOMPARE(list[i]->tabBarItemButton()->geometry(), local.translated(i * first.width(), 0));
    }

    void triangleSitsUnderTheSelectedButton() {
        // floor((300 - 190) / 2) + floor((38 - 14) / 2) + 2 * 38
        QCOMPARE(tabbarlayout::triangleX(300, 5, 2), 55 + 12 + 76);
        // For the first button the last term is zero: 55 + 12 = 67.
        QCOMPARE(tabbarlayout::triangleX(300, 5, 0), 67);
    }

    // An equal list, though a new QList object, must count as no change: no layout, no reset of
    // the selection and no call to the handler.
    void sameListAgainChangesNothing() {
        m_bar->setTabBarItems(items({0, 1, 2}));
        m_bar->setSelectedIndex(1);
        // A frame moved by hand stays where it is: no new layout ran.
        QToolButton* moved = m_items[0]->tabBarItemButton();
        moved->move(3, 3);
        m_bar->setTabBarItems(items({0, 1, 2}));
        QCOMPARE(moved->pos(), QPoint(3, 3));
        QCOMPARE(m_bar->selectedIndex(), 1);
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(states(), (QList<bool>{false, true, false}));
        QVERIFY(m_calls.isEmpty());
    }

    // Each row replaces the list {0, 1, 2} while item 2 is selected. If item 2 is in the new list
    // it stays selected at its new position, otherwise the first item takes over, and an empty
    // list selects nothing.
    void newListKeepsOrReplacesTheSelection_data() {
        QTest::addColumn<QList<int>>("next");
        QTest::addColumn<int>("selectedItem"); // -1: none
        QTest::addColumn<QList<bool>>("on");
        QTest::newRow("still holds it") << QList<int>{3, 2, 4} << 2 << QList<bool>{false, true, false};
        QTest::newRow("without it") << QList<int>{3, 4} << 3 << QList<bool>{true, false};
        QTest::newRow("empty") << QList<int>{} << -1 << QList<bool>{};
    }

    void newListKeepsOrReplacesTheSelection() {
        QFETCH(QList<int>, next);
        QFETCH(int, selectedItem);
        QFETCH(QList<bool>, on);
        m_bar->setTabBarItems(items({0, 1, 2}));
        m_bar->setSelectedIndex(2);
        QList<TabBarItem*> list;
        for (int i : next)
            list.append(m_items[size_t(i)].get());
        m_bar->setTabBarItems(list);
        QCOMPARE(m_bar->selectedTabBarItem(), selectedItem < 0 ? nullptr : m_items[size_t(selectedItem)].get());
        QCOMPARE(states(), on);
        // Buttons of items no longer listed are off the bar.
        QVERIFY(m_items[1]->tabBarItemButton()->isHidden());
        QVERIFY(m_calls.isEmpty());
    }

    // Three items make 0 to 2 the valid indexes. Anything outside leaves the selection at 0, where
    // a newly set list starts.
    void setSelectedIndexOnlyWithinTheList_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("selected");
        QTest::newRow("the item count") << 3 << 0;
        QTest::newRow("beyond it") << 7 << 0;
        QTest::newRow("negative") << -1 << 0;
        QTest::newRow("the current one") << 0 << 0;
        QTest::newRow("another") << 2 << 2;
    }

    void setSelectedIndexOnlyWithinTheList() {
        QFETCH(int, index);
        QFETCH(int, selected);
        m_bar->setTabBarItems(items({0, 1, 2}));
        QCOMPARE(m_bar->selectedIndex(), 0);
        m_bar->setSelectedIndex(index);
        QCOMPARE(m_bar->selectedIndex(), selected);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(m_bar->tabBarItems()[i]->state(), i == selected);
        // Selecting from code never calls the handler.
        QVERIFY(m_calls.isEmpty());
    }

    void pressSelectsAndTellsTheHandler() {
        m_bar->setTabBarItems(items({0, 1, 2, 3}));
        m_bar->show();
        // The mouse events below go to the button's place on screen, so the window has to be up
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(m_bar.get()));
        TabBarItem* third = m_items[2].get();
        QToolButton* button = third->tabBarItemButton();
        // The press alone acts, before any release.
        QTest::mousePress(button, Qt::LeftButton);
        QCOMPARE(m_calls, (QList<Call>{{0, third, 2}, {1, third, 2}}));
        QCOMPARE(m_bar->selectedIndex(), 2);
        QTest::mouseRelease(button, Qt::LeftButton);
        QVERIFY(third->state());
        QCOMPARE(states(), (QList<bool>{false, false, true, false}));

        // Clicking the selected one again: the handler hears it twice more, and it stays on.
        m_calls.clear();
        // Pressing the selected button must not switch it off, as a plain checkable button would.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(m_calls, (QList<Call>{{0, third, 2}, {1, third, 2}}));
        QVERIFY(third->state());
        QCOMPARE(m_bar->selectedIndex(), 2);
    }

    // The call with type 0 comes before the selection moves and the one with type 1 after it. Item
    // 0 starts selected, so pressing item 1 shows the handler index 0 and then 1.
    void handlerSeesTheOldSelectionFirst() {
        m_bar->setTabBarItems(items({0, 1}));
        QList<int> seen;
        m_bar->handleTabBarItemSelection([&](int, TabBarItem*, int) { seen.append(m_bar->selectedIndex()); });
        // click() runs press and release in code, so the bar need not be shown.
        m_items[1]->tabBarItemButton()->click();
        QCOMPARE(seen, (QList<int>{0, 1}));
    }

    void hiddenItemTakesNoPlace() {
        m_bar->setTabBarItems(items({0, 1, 2, 3, 4}));
        m_bar->setItemHidden(m_items[4].get(), true);
        // Four buttons centred: floor((300 - 192) / 2).
        QCOMPARE(m_items[0]->tabBarItemButton()->x(), 54);
        QVERIFY(m_items[4]->tabBarItemButton()->isHidden());
        m_bar->setItemHidden(m_items[4].get(), false);
        // Showing the item again brings back the five-button layout, which starts at 30.
        QCOMPARE(m_items[0]->tabBarItemButton()->x(), 30);
        QVERIFY(!m_items[4]->tabBarItemButton()->isHidden());
    }

    void itemsForwardToTheirButtons() {
        TabBarItem& item = *m_items[0];
        item.setKeyEquivalent(QKeySequence(Qt::CTRL | Qt::Key_1));
        QCOMPARE(item.tabBarItemButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_1));
        QCOMPARE(item.tag(), 10);
        QCOMPARE(item.tabBarItemButton()->toolTip(), QStringLiteral("Tab 0"));
        // The title in the description is the tooltip text set in init().
        QCOMPARE(item.description(), QStringLiteral("[TabBarItem] tag=10 - title=Tab 0"));
        QCOMPARE(item.tabBarItemButton()->focusPolicy(), Qt::NoFocus);
    }

    // The items own their buttons: the bar going first leaves them whole.
    void buttonsOutliveTheBar() {
        m_bar->setTabBarItems(items({0, 1}));
        // A QPointer turns null when its object is deleted, which tells a living button from a
        // dead one below.
        QPointer<QToolButton> button = m_items[1]->tabBarItemButton();
        m_bar.reset();
        QVERIFY(button);
        // A widget deletes its children when it dies, so the bar has to release the buttons before
        // that. A null parent shows that it did.
        QCOMPARE(button->parentWidget(), nullptr);
        m_items.clear();
        QVERIFY(!button);
    }
};

QTEST_MAIN(TestTabBar)
#include "tst_tabbar.moc"
