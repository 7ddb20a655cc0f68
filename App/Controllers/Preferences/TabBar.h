#pragma once

#include <QColor>
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QToolButton>
#include <QWidget>
#include <functional>

class TabBar;

// The layout of the bar, as plain arithmetic on its bounds.
namespace tabbarlayout {

constexpr int TriangleItemWidth = 38;
constexpr int ItemWidth = 48;
constexpr int TriangleWidth = 14;

int itemWidth(bool showSelectionTriangle);
// Each button's frame, in order: a centred row of equal widths.
QList<QRect> buttonFrames(const QRect& bounds, int count, bool showSelectionTriangle);
// The left edge of the triangle under the selected button.
int triangleX(int boundsWidth, int count, int selectedIndex);

} // namespace tabbarlayout

// A button of the bar: acts when pressed, draws its bezel only while on, and a click never turns it
// off (the bar decides which one is on).
class TabBarButton : public QToolButton {
    Q_OBJECT
public:
    explicit TabBarButton(QWidget* parent = nullptr);

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent* event) override;
};

// One entry of the bar: its button, which it makes and owns until the bar it is shown in goes.
class TabBarItem {
public:
    TabBarItem(const QIcon& icon, int tag);
    ~TabBarItem();
    TabBarItem(const TabBarItem&) = delete;
    TabBarItem& operator=(const TabBarItem&) = delete;

    TabBarButton* tabBarItemButton() const { return m_button; }
    QIcon icon() const;
    void setIcon(const QIcon& icon);
    int tag() const;
    void setTag(int tag);
    QString toolTip() const;
    void setToolTip(const QString& toolTip);
    QKeySequence keyEquivalent() const;
    void setKeyEquivalent(const QKeySequence& key);
    bool state() const;
    void setState(bool on);
    QString description() const;

private:
    QPointer<TabBarButton> m_button;
};

// A centred row of equal-width icon buttons, one of them selected, drawn over a grey gradient with a
// bottom border line, or above a small triangle that points at the selected button.
class TabBar : public QWidget {
    Q_OBJECT
public:
    // Type 0 before the selection changes, 1 after.
    using SelectionHandler = std::function<void(int type, TabBarItem* item, int index)>;

    explicit TabBar(QWidget* parent = nullptr);
    ~TabBar() override;

    const QList<TabBarItem*>& tabBarItems() const { return m_items; }
    void setTabBarItems(const QList<TabBarItem*>& items);
    void removeAllTabBarItems();
    TabBarItem* selectedTabBarItem() const { return m_selected; }
    void setSelectedTabBarItem(TabBarItem* item);
    // -1 when nothing is selected.
    int selectedIndex() const;
    // Selects without calling the handler.
    void setSelectedIndex(int index);
    void handleTabBarItemSelection(SelectionHandler handler) { m_handler = std::move(handler); }
    // The buttons' action.
    void selectTabBarItem(QAbstractButton* sender);
    void layoutSubviews();
    // A hidden item keeps its place in the list but takes none in the row.
    void setItemHidden(TabBarItem* item, bool hidden);

    bool showSelectionTriangle() const { return m_showSelectionTriangle; }
    void setShowSelectionTriangle(bool show);
    int tabBarItemWidth() const { return tabbarlayout::itemWidth(m_showSelectionTriangle); }
    QColor gradientColorStart;
    QColor gradientColorEnd;
    QColor borderColor;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<TabBarItem*> shownItems() const;

    QList<TabBarItem*> m_items;
    QSet<TabBarItem*> m_hiddenItems;
    TabBarItem* m_selected = nullptr;
    SelectionHandler m_handler;
    bool m_showSelectionTriangle = false;
};
