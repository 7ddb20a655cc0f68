/*
 * Draws a row of icon tabs and keeps one of them selected. Each item owns its button, while the
 * bar borrows the buttons as child widgets, places them and lets them go again. A press runs
 * through selectTabBarItem, which calls the handler before and after the selection moves;
 * selecting from code goes straight to setSelectedTabBarItem and skips the handler. The layout
 * arithmetic stands apart in tabbarlayout, so buttons and selection triangle are placed from the
 * same numbers. Hidden items keep their place in the item list but get no room in the row.
 */
#include "TabBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>
#include <cmath>

namespace tabbarlayout {

int itemWidth(bool showSelectionTriangle) {
    return showSelectionTriangle ? TriangleItemWidth : ItemWidth;
}

namespace {
int firstX(int boundsWidth, int count, int width) {
    return int(std::floor((boundsWidth - double(width) * count) / 2.0));
}
} // namespace

QList<QRect> buttonFrames(const QRect& bounds, int count, bool showSelectionTriangle) {
    const int width = itemWidth(showSelectionTriangle);
    // The triangle is drawn between heights 10 and 17, so with it the buttons start lower to leave
    // it clear.
    const int top = showSelectionTriangle ? 20 : 10;
    const int shorter = showSelectionTriangle ? 18 : 10;
    QList<QRect> frames;
    int x = firstX(bounds.width(), count, width);
    for (int i = 0; i < count; ++i, x += width)
        frames.append(QRect(x, bounds.y() + top, width, bounds.height() - shorter));
    return frames;
}

// Starts from the same firstX as buttonFrames, then centres the triangle within one tab and steps
// whole tabs to the selected one. The count and index must both refer to the shown tabs, or the
// triangle points at the wrong button.
int triangleX(int boundsWidth, int count, int selectedIndex) {
    return firstX(boundsWidth, count, TriangleItemWidth) + (TriangleItemWidth - TriangleWidth) / 2 +
           selectedIndex * TriangleItemWidth;
}

} // namespace tabbarlayout

// Buttons

TabBarButton::TabBarButton(QWidget* parent) : QToolButton(parent) {
    setCheckable(true);
    // Clicking a tab leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
    setIconSize(QSize(32, 32));
}

// Paints the whole button without the style, so hover and pressed looks do not appear and the
// tooltip text is not drawn. The checked background comes first and the icon on top of it.
void TabBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = rect();
    const bool active = window() && window()->isActiveWindow();
    if (isChecked()) {
        painter.save();
        // A soft white band across the middle, fading out at top and bottom.
        const int white = active ? 166 : 179;
        // In an inactive window the band is fainter: 0.3 gives an alpha of 76 out of 255.
        const double middleAlpha = active ? 1.0 : 0.3;
        QLinearGradient band(frame.topLeft(), frame.bottomLeft());
        band.setColorAt(0.0, QColor(white, white, white, 0));
        band.setColorAt(0.5, QColor(white, white, white, int(255 * middleAlpha)));
        band.setColorAt(1.0, QColor(white, white, white, 0));
        painter.fillRect(frame, band);
        // The shadows of two large discs just outside the left and right edges.
        const QColor shadow = active ? QColor(85, 85, 85, 150) : QColor(170, 170, 170, 120);
        // Each side gets a strip 3 pixels wide that fades inwards. On the right the inner edge is
        // the smaller x, hence the std::min for the rectangle's left side.
        for (const bool left : {true, false}) {
            const double edge = left ? frame.left() : frame.right();
            const double inner = left ? edge + 3 : edge - 3;
            QLinearGradient side(QPointF(edge, 0), QPointF(inner, 0));
            side.setColorAt(0.0, shadow);
            side.setColorAt(1.0, QColor(shadow.red(), shadow.green(), shadow.blue(), 0));
            painter.fillRect(QRectF(std::min(edge, inner), frame.top(), 3, frame.height()), side);
        }
        painter.restore();
    }
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QSize size = iconSize();
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    icon().paint(&painter, target, Qt::AlignCenter, mode, isChecked() ? QIcon::On : QIcon::Off);
}

// Items

TabBarItem::TabBarItem(const QIcon& icon, int tag) : m_button(new TabBarButton) {
    // The button has no parent and no size until a bar adopts it and lays it out.
    m_button->setGeometry(0, 0, 0, 0);
    m_button->setIcon(icon);
    m_button->setEnabled(true);
    m_button->setProperty("tag", tag);
}

TabBarItem::~TabBarItem() {
    // The item owns the button even while a bar is its parent widget. Deleting it also removes it
    // from that bar's children.
    delete m_button.data();
}

// This and the accessors below tolerate a button that is already gone: getters give an empty value
// and setters do nothing.
QIcon TabBarItem::icon() const {
    return m_button ? m_button->icon() : QIcon();
}
void TabBarItem::setIcon(const QIcon& icon) {
    if (m_button)
        m_button->setIcon(icon);
}
int TabBarItem::tag() const {
    return m_button ? m_button->property("tag").toInt() : 0;
}
void TabBarItem::setTag(int tag) {
    if (m_button)
        m_button->setProperty("tag", tag);
}
QString TabBarItem::toolTip() const {
    return m_button ? m_button->toolTip() : QString();
}
void TabBarItem::setToolTip(const QString& toolTip) {
    if (!m_button)
        return;
    m_button->setToolTip(toolTip);
    // The button shows an icon alone, so the tooltip also serves as its name for screen readers.
    m_button->setAccessibleName(toolTip);
}
QKeySequence TabBarItem::keyEquivalent() const {
    return m_button ? m_button->shortcut() : QKeySequence();
}
void TabBarItem::setKeyEquivalent(const QKeySequence& key) {
    if (m_button)
        m_button->setShortcut(key);
}
bool TabBarItem::state() const {
    return m_button && m_button->isChecked();
}
void TabBarItem::setState(bool on) {
    if (m_button)
        m_button->setChecked(on);
}
QString TabBarItem::description() const {
    return QStringLiteral("[TabBarItem] tag=%1 - title=%2").arg(tag()).arg(toolTip());
}

// The bar

TabBar::TabBar(QWidget* parent)
    : QWidget(parent),
      gradientColorStart(QColor::fromRgbF(0.851f, 0.851f, 0.851f, 1.0f)),
      gradientColorEnd(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f)),
      borderColor(QColor::fromRgbF(0.53f, 0.53f, 0.53f, 1.0f)) {}

TabBar::~TabBar() {
    // The items own their buttons; the bar only shows them.
    for (TabBarButton* button : findChildren<TabBarButton*>(Qt::FindDirectChildrenOnly))
        button->setParent(nullptr);
}

void TabBar::removeAllTabBarItems() {
    // A button taken out stays the bar's child, hidden, until its item shows elsewhere.
    for (TabBarItem* item : std::as_const(m_items)) {
        if (TabBarButton* button = item->tabBarItemButton()) {
            // Without this, an item put back into the bar would be connected twice and one press
            // would select it twice.
            button->disconnect(this);
            button->hide();
        }
    }
    m_items.clear();
    // The selected item is left as it is, so setTabBarItems can find it again in the new list.
    m_hiddenItems.clear();
}

void TabBar::setTabBarItems(const QList<TabBarItem*>& items) {
    if (items == m_items)
        return;
    removeAllTabBarItems();
    m_items = items;
    // The selection survives if its item is also in the new list. Otherwise this is -1 and the
    // first item is selected at the end, or none when the list is empty.
    const int selected = m_items.indexOf(m_selected);
    for (int i = 0; i < m_items.size(); ++i) {
        TabBarButton* button = m_items[i]->tabBarItemButton();
        if (!button)
            continue;
        button->setGeometry(0, 0, tabBarItemWidth(), height());
        button->setChecked(i == selected);
        if (button->parentWidget() != this)
            button->setParent(this);
        // Connected to pressed, so the tab changes as the mouse button goes down and not on
        // release.
        connect(button, &QAbstractButton::pressed, this, [this, button] { selectTabBarItem(button); });
        // Needed because Qt hides a widget when its parent changes, and removeAllTabBarItems hid
        // the earlier ones.
        button->show();
    }
    layoutSubviews();
    if (selected < 0)
        setSelectedTabBarItem(m_items.isEmpty() ? nullptr : m_items.first());
}

void TabBar::setSelectedTabBarItem(TabBarItem* item) {
    // An item the bar does not hold is ignored and the selection stays. Null is accepted for an
    // empty list only, so a bar with items cannot be cleared this way.
    if (!m_items.contains(item)) {
        // Nothing left to select once the list is empty.
        if (!item && m_items.isEmpty())
            m_selected = nullptr;
        return;
    }
    m_selected = item;
    const int index = selectedIndex();
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setState(i == index);
    // The buttons repaint by themselves; this is for the triangle, which the bar draws.
    update();
}

// Counts in the full list, hidden items included, unlike the index paintEvent uses for the
// triangle.
int TabBar::selectedIndex() const {
    return m_selected ? int(m_items.indexOf(m_selected)) : -1;
}

void TabBar::setSelectedIndex(int index) {
    if (index == selectedIndex() || index < 0 || index >= m_items.size())
        return;
    setSelectedTabBarItem(m_items[index]);
}

void TabBar::selectTabBarItem(QAbstractButton* sender) {
    for (int index = 0; index < m_items.size(); ++index) {
        TabBarItem* item = m_items[index];
        if (item->tabBarItemButton() != sender)
            continue;
        if (m_handler)
            m_handler(0, item, index);
        setSelectedTabBarItem(item);
        if (m_handler)
            m_handler(1, item, index);
        update();
        return;
    }
}

QList<TabBarItem*> TabBar::shownItems() const {
    QList<TabBarItem*> shown;
    for (TabBarItem* item : m_items)
        if (!m_hiddenItems.contains(item))
            shown.append(item);
    return shown;
}

void TabBar::setItemHidden(TabBarItem* item, bool hidden) {
    // A call that changes nothing returns here and saves a layout. Hiding the selected item does
    // not move the selection to another.
    if (!m_items.contains(item) || m_hiddenItems.contains(item) == hidden)
        return;
    if (hidden)
        m_hiddenItems.insert(item);
    else
        m_hiddenItems.remove(item);
    if (TabBarButton* button = item->tabBarItemButton())
        button->setHidden(hidden);
    layoutSubviews();
    update();
}

// Places the shown items as one centred group, so hiding one closes the gap. Frames and shown
// items match by position.
void TabBar::layoutSubviews() {
    const QList<TabBarItem*> shown = shownItems();
    const QList<QRect> frames = tabbarlayout::buttonFrames(rect(), int(shown.size()), m_showSelectionTriangle);
    for (int i = 0; i < shown.size(); ++i)
        if (TabBarButton* button = shown[i]->tabBarItemButton())
            button->setGeometry(frames[i]);
}

void TabBar::setShowSelectionTriangle(bool show) {
    m_showSelectionTriangle = show;
    layoutSubviews();
    update();
}

void TabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void TabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool active = isActiveWindow();
    if (m_showSelectionTriangle) {
        const QList<TabBarItem*> shown = shownItems();
        const int selected = int(shown.indexOf(m_selected));
        // With the selected item hidden, or none selected, there is nothing to point at.
        if (selected < 0)
            return;
        const double x0 = tabbarlayout::triangleX(width(), int(shown.size()), selected);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath triangle;
        triangle.moveTo(x0, 17);
        triangle.lineTo(x0 + 7, 11);
        triangle.lineTo(x0 + 14, 17);
        triangle.closeSubpath();
        const auto grey = [](double white) { return QColor::fromRgbF(float(white), float(white), float(white)); };
        painter.fillPath(triangle, grey(active ? 0.84 : 0.93));
        painter.setPen(QPen(grey(active ? 0.53 : 0.71), 0));
        // The outline runs one pixel above the filled shape, and the lighter line below follows
        // the fill's own slope as a highlight. A pen of width 0 stays one pixel wide at any scale.
        painter.drawLine(QPointF(x0 + 1, 16), QPointF(x0 + 7, 10));
        painter.drawLine(QPointF(x0 + 7, 10), QPointF(x0 + 13, 16));
        painter.setPen(QPen(grey(0.88), 0));
        painter.drawLine(QPointF(x0 + 2, 17), QPointF(x0 + 7, 11));
        painter.drawLine(QPointF(x0 + 7, 11), QPointF(x0 + 12, 17));
        // With the triangle the bar paints neither gradient nor border, so what lies behind it
        // shows through.
        return;
    }
    if (gradientColorStart.isValid() && gradientColorEnd.isValid()) {
        // Lighter at the top, darker at the bottom.
        QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
        gradient.setColorAt(0.0, gradientColorStart);
        gradient.setColorAt(1.0, gradientColorEnd);
        painter.fillRect(rect(), gradient);
    }
    if (borderColor.isValid()) {
        painter.setPen(QPen(borderColor, 0));
        // Half a pixel up from the bottom edge is the middle of the last pixel row, so the line
        // falls within the bar.
        painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }
}
