/*
 * Paints an icon and wrapped text in theme colours, and animates child widgets over them. Setters
 * store a value and ask for a repaint; the text box is measured when the text or width changes, so
 * painting only has to place it. Push and pop share a stack of children and an animating flag,
 * which makes the placeholder paint behind a child that is still moving or fading. Theme changes
 * arrive as notifications on the main queue and replace the stored colours.
 */
#include "CNBaseView.h"

#include "Dispatch.h"
#include "QVColorThemeManager.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

namespace {

constexpr int AnimationDuration = 300; // ms

QColor themeColor(const char* key, const QColor& fallback) {
    const QColor c = QVColorThemeManager::sharedManager().colorForKey(QString::fromLatin1(key),
                                                                      QStringLiteral("ArticleView"));
    // A colour the theme lacks comes back invalid, and the caller's fallback is used instead.
    return c.isValid() ? c : fallback;
}

// Fades the child from one opacity to another as part of the group.
void addFade(QParallelAnimationGroup* group, QWidget* child, double from, double to, int duration) {
    auto* opacity = new QGraphicsOpacityEffect(child);
    // The fade below has no start value, so it begins from whatever opacity the effect has when it
    // starts. The child owns the effect, and the group owns the fade.
    opacity->setOpacity(from);
    child->setGraphicsEffect(opacity);
    auto* fade = new QPropertyAnimation(opacity, "opacity", group);
    fade->setDuration(duration);
    fade->setEndValue(to);
    group->addAnimation(fade);
}

} // namespace

CNBaseView::CNBaseView(QWidget* parent) : QWidget(parent) {
    configure();
}

CNBaseView::CNBaseView(const QPixmap& icon, const QString& text, QWidget* parent) : QWidget(parent) {
    // Comes first because measure() needs the font. The text is measured for the width the widget
    // has so far; resizeEvent corrects it later.
    configure();
    m_icon = icon;
    m_text = text;
    measure();
}

CNBaseView::~CNBaseView() {
    NotificationCenter::defaultCenter().removeObserver(m_themeObserver);
}

void CNBaseView::configure() {
    setObjectName(QStringLiteral("articleBackgroundView"));
    m_font = QFont(QStringLiteral("Helvetica Neue"));
    m_font.setPointSizeF(18);
    m_font.setWeight(QFont::Medium);
    m_font.setLetterSpacing(QFont::AbsoluteSpacing, 0.95);
    themeChanged();
    // The callback goes through the main queue, so it holds a QPointer, which turns null with the
    // view, rather than relying on a bare pointer.
    QPointer<CNBaseView> self(this);
    m_themeObserver = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("QVThemeDidChangeNotification"), nullptr, &DispatchQueue::main(),
        [self](const Notification&) {
            if (self)
                self->themeChanged();
        });
}

void CNBaseView::themeChanged() {
    m_textColor = themeColor("text-color", palette().color(QPalette::PlaceholderText));
    // Transparent means no shadow: paintEvent skips the shadow pass at alpha 0.
    m_shadowColor = themeColor("text-shadow-color", QColor(Qt::transparent));
    m_backgroundColor = themeColor("background-color", palette().color(QPalette::Base));
    update();
}

void CNBaseView::setIcon(const QPixmap& icon) {
    m_icon = icon;
    update();
}

void CNBaseView::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    measure();
    update();
}

void CNBaseView::setIconVerticalOffset(double offset) {
    m_iconVerticalOffset = offset;
    update();
}

void CNBaseView::setIconTextMargin(double margin) {
    m_iconTextMargin = margin;
    update();
}

void CNBaseView::setPreventDrawingWithSubviews(bool prevent) {
    m_preventDrawingWithSubviews = prevent;
    update();
}

void CNBaseView::measure() {
    // Counts calls to this method, even for empty text. Measuring after a resize is done in
    // resizeEvent and is not counted.
    ++m_measureCount;
    if (m_text.isEmpty()) {
        m_calculatedTextBoxRect = QRectF();
        return;
    }
    const QFontMetricsF metrics(m_font);
    // The height of 0 does not limit the result: the text wraps at the width and the box grows
    // down as far as it needs. A width of at least 1 keeps the wrap defined for a view with no
    // width yet.
    m_calculatedTextBoxRect =
        metrics.boundingRect(QRectF(0, 0, qMax(1, width()), 0), Qt::AlignHCenter | Qt::TextWordWrap, m_text);
}

void CNBaseView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_text.isEmpty()) {
        // The box wraps to the width, so it is measured again for the new one.
        const QFontMetricsF metrics(m_font);
        m_calculatedTextBoxRect = metrics.boundingRect(QRectF(0, 0, qMax(1, width()), 0),
                                                       Qt::AlignHCenter | Qt::TextWordWrap, m_text);
    }
}

bool CNBaseView::hasVisibleChild() const {
    // Children that are windows of their own, such as dialogs, do not cover this view and so do
    // not count.
    for (const QObject* child : children())
        if (auto* w = qobject_cast<const QWidget*>(child); w && w->isVisible() && !w->isWindow())
            return true;
    return false;
}

void CNBaseView::paintEvent(QPaintEvent*) {
    // Cleared first, so that the early return below leaves it false.
    m_didDrawLastPaint = false;
    // During an animation the child covers only part of the view or is partly see-through, so the
    // placeholder is painted then even with a visible child.
    if (m_preventDrawingWithSubviews && !m_isAnimating && hasVisibleChild())
        return;
    m_didDrawLastPaint = true;
    QPainter painter(this);
    painter.fillRect(rect(), m_backgroundColor);
    // Qt's y runs downwards: the icon sits a little above the centre, the text under it.
    double textTop = (height() - m_calculatedTextBoxRect.height()) / 2.0;
    if (!m_icon.isNull()) {
        // The size in logical pixels: an icon 120 pixels high at a ratio of 2 counts as 60.
        const QSizeF size = m_icon.deviceIndependentSize();
        const double x = (width() - size.width()) / 2.0;
        // In a view 400 high, an icon of 60 with an offset of 10 starts at 170 - 10 = 160, and
        // with a margin of 10 its text starts at 230.
        const double y = (height() - size.height()) / 2.0 - m_iconVerticalOffset;
        painter.drawPixmap(QPointF(x, y), m_icon);
        textTop = y + size.height() + m_iconTextMargin;
    }
    if (m_text.isEmpty())
        return;
    // Only the measured width and height are used; the box is centred afresh for the current
    // width.
    const QRectF box((width() - m_calculatedTextBoxRect.width()) / 2.0, textTop,
                     m_calculatedTextBoxRect.width(), m_calculatedTextBoxRect.height());
    painter.setFont(m_font);
    if (m_shadowColor.alpha() > 0) {
        painter.setPen(m_shadowColor);
        // Drawn one pixel lower and before the text, so that the text lies on top of its shadow.
        painter.drawText(box.translated(0, 1), Qt::AlignHCenter | Qt::TextWordWrap, m_text);
    }
    painter.setPen(m_textColor);
    painter.drawText(box, Qt::AlignHCenter | Qt::TextWordWrap, m_text);
}

QRect CNBaseView::frameForView(QWidget* child, AnimationEffect effect) const {
    // A null child gets the view's own size. In a view of 300 by 200 with a child that fills it,
    // FromTop gives y -200, FromRight x 300, FromBottom y 200 and FromLeft x -300; None and Fade
    // stay at 0, 0.
    QRect frame(QPoint(0, 0), child ? child->size() : size());
    switch (effect) {
    case FromTop:
        frame.moveTop(-frame.height());
        break;
    case FromRight:
        frame.moveLeft(width());
        break;
    case FromBottom:
        frame.moveTop(height());
        break;
    case FromLeft:
        frame.moveLeft(-width());
        break;
    case None:
    case Fade:
        break;
    }
    return frame;
}

void CNBaseView::pushChildView(QWidget* child, AnimationEffect effect, std::function<void()> completion) {
    if (!child)
        return;
    // The view becomes the child's owner. Changing the parent also hides a widget, hence the
    // show() below.
    child->setParent(this);
    // Has to come before frameForView, which reads the child's size to place it just outside.
    child->resize(size());
    m_childViewStack.append(child);
    child->setGeometry(frameForView(child, effect));
    child->show();
    child->raise();
    m_isAnimating = true;
    auto* group = new QParallelAnimationGroup(this);
    // None takes the same path with no duration, so its completion also comes from the finished
    // handler.
    const int duration = effect == None ? 0 : AnimationDuration;
    if (effect == Fade) {
        addFade(group, child, 0.0, 1.0, duration);
    } else {
        auto* move = new QPropertyAnimation(child, "geometry", group);
        move->setDuration(duration);
        // There is no start value, so the slide begins at the geometry set above and ends filling
        // the view.
        move->setEndValue(rect());
        group->addAnimation(move);
    }
    QPointer<CNBaseView> self(this);
    QPointer<QWidget> pushed(child);
    connect(group, &QAbstractAnimation::finished, this, [self, pushed, completion] {
        if (!self)
            return;
        self->m_isAnimating = false;
        // Removes and deletes the fade's effect, so that the child is painted directly again. The
        // child may have been deleted during the animation, hence the check.
        if (pushed)
            pushed->setGraphicsEffect(nullptr);
        self->update();
        // Runs last, when the animating flag is already clear, so a completion that reads the
        // state sees the push as finished.
        if (completion)
            completion();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void CNBaseView::popChildView(AnimationEffect effect, std::function<void()> completion) {
    // Children deleted elsewhere leave null entries. Those on top are dropped, so the pop takes
    // the topmost child that still exists.
    while (!m_childViewStack.isEmpty() && !m_childViewStack.last())
        m_childViewStack.removeLast();
    if (m_childViewStack.isEmpty()) {
        // With nothing to pop the completion still runs, before this method returns.
        if (completion)
            completion();
        return;
    }
    // Leaves the stack before it is animated, so another pop meanwhile takes the next child.
    QPointer<QWidget> child = m_childViewStack.takeLast();
    m_isAnimating = true;
    auto* group = new QParallelAnimationGroup(this);
    const int duration = effect == None ? 0 : AnimationDuration;
    if (effect == Fade)
        addFade(group, child, 1.0, 0.0, duration);
    // Runs for a fade too, where the target is the child's own size at 0, 0, so a child already
    // there stays put.
    auto* move = new QPropertyAnimation(child, "geometry", group);
    move->setDuration(duration);
    move->setEndValue(frameForView(child, effect));
    group->addAnimation(move);
    QPointer<CNBaseView> self(this);
    connect(group, &QAbstractAnimation::finished, this, [self, child, completion] {
        if (!self)
            return;
        self->m_isAnimating = false;
        if (child) {
            // Popping destroys the child, so whoever pushed it must not use it afterwards.
            // deleteLater waits for the event loop, which lets code still running in the child
            // finish.
            child->hide();
            child->setParent(nullptr);
            child->deleteLater();
        }
        self->update();
        if (completion)
            completion();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}
