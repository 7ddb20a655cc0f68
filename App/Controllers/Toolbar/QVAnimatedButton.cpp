/*
 * Paints a tool button whose image is tinted for its state and turned while an animation runs.
 * State changes only mark the tinted layer stale and ask for a repaint; the next paint rebuilds it
 * through layerImage(), which also calls a pending image source. The angle comes from the clock at
 * paint time, so the frame timer merely requests repaints and a late frame never slows the turn.
 */
#include "QVAnimatedButton.h"

#include "ImageFilters.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <cmath>
#include <utility>

namespace {

const QColor DarkGrey(85, 85, 85);
const QColor LightGrey(170, 170, 170);

// The timer starts on the first call, so the values mean something only against each other. They
// are never negative, which leaves -1 free to mean "not turning" in m_animationStart.
qint64 steadyNow() {
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

} // namespace

QVAnimatedButton::QVAnimatedButton(QWidget* parent) : QToolButton(parent), m_clock(steadyNow) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(40, 27);
    m_frameTimer = new QTimer(this);
    m_frameTimer->setInterval(30);
    connect(m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QVAnimatedButton::~QVAnimatedButton() = default;

void QVAnimatedButton::setTouchbarItem(bool value) {
    m_touchbarItem = value;
    updateLayerImage();
}

void QVAnimatedButton::setImage(const QImage& image) {
    m_imageSource = nullptr;
    m_currentImage = image;
    updateLayerImage();
}

void QVAnimatedButton::setImageSource(std::function<QImage()> source) {
    m_imageSource = std::move(source);
    m_currentImage = QImage();
    updateLayerImage();
}

const QImage& QVAnimatedButton::currentImage() const {
    // The source is taken out of the member before it is called, so it runs once even when it
    // returns a null image.
    if (m_imageSource)
        m_currentImage = std::exchange(m_imageSource, nullptr)();
    return m_currentImage;
}

void QVAnimatedButton::setClock(Clock clock) {
    m_clock = clock ? std::move(clock) : Clock(steadyNow);
}

// The checks go by rank: disabled wins over the window's state, and the active window wins over
// the theme's colour for inactive ones.
QColor QVAnimatedButton::tintColor(bool enabled, bool isMainWindow, bool touchbarItem, bool darkAppearance,
                                   const QPalette& palette) {
    if (!enabled)
        return darkAppearance ? DarkGrey : LightGrey;
    if (isMainWindow)
        return darkAppearance ? palette.color(QPalette::Active, QPalette::Highlight) : DarkGrey;
    if (darkAppearance)
        return palette.color(QPalette::Disabled, QPalette::ButtonText);
    // The command strip is a light bar like the toolbar: white would vanish on it.
    (void)touchbarItem;
    return LightGrey;
}

bool QVAnimatedButton::isDarkAppearance() const {
    if (m_dark)
        return m_dark();
    return palette().color(QPalette::Window).lightness() < 128;
}

QColor QVAnimatedButton::currentTint() const {
    return tintColor(isEnabled(), window() && window()->isActiveWindow(), m_touchbarItem, isDarkAppearance(),
                     palette());
}

void QVAnimatedButton::updateLayerImage() {
    m_layerStale = true;
    update();
}

const QImage& QVAnimatedButton::layerImage() const {
    if (!m_layerStale)
        return m_layerImage;
    m_layerStale = false;
    // At twice the icon's size, so it stays sharp on dense screens.
    QImage tinted = imagefilters::imageTintedWithColor(currentImage(), currentTint());
    // An 18 x 18 image at ratio 1 becomes 36 x 36 pixels at ratio 2 and still covers 18 x 18
    // points; one already at 2 is left alone.
    if (!tinted.isNull() && tinted.devicePixelRatio() < 2.0) {
        const QSize size = tinted.size() / tinted.devicePixelRatio();
        tinted = tinted.scaled(size * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        tinted.setDevicePixelRatio(2.0);
    }
    m_layerImage = tinted;
    return m_layerImage;
}

void QVAnimatedButton::startSyncAnimation() {
    updateLayerImage();
    // Blocks clicks while turning; the resulting EnabledChange also brings the disabled tint.
    setEnabled(false);
    // A new activity while turning keeps the turn going where it is.
    if (m_animationStart < 0)
        m_animationStart = m_clock();
    m_frameTimer->start();
}

void QVAnimatedButton::stopSyncAnimation() {
    m_animationStart = -1;
    m_frameTimer->stop();
    setEnabled(true);
    updateLayerImage();
}

double QVAnimatedButton::rotationAngle() const {
    if (m_animationStart < 0)
        return 0.0;
    // Replacing the clock during a turn could put the start in the future; the angle then stays at
    // 0. Otherwise 450 ms gives 135 degrees.
    const qint64 elapsed = std::max<qint64>(0, m_clock() - m_animationStart);
    return 90.0 * double(elapsed) / double(QuarterTurnMs);
}

// The window's activation reaches its children as these two events; ActivationChange only reaches
// the window itself. A tint chosen while another window was in front stays until one of them.
bool QVAnimatedButton::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        updateLayerImage();
    return QToolButton::event(event);
}

void QVAnimatedButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
    case QEvent::PaletteChange:
        updateLayerImage();
        break;
    default:
        break;
    }
}

void QVAnimatedButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The style must draw just the frame, as the image is painted over it below.
    option.icon = QIcon();
    option.text.clear();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    const QImage& image = layerImage();
    if (image.isNull())
        return;
    const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // With the origin at the centre, rotate() turns the image about its own middle. Rounding to a
    // whole point keeps the unturned image from blurring: 40 x 27 gives (20, 14).
    painter.translate(QPointF(width() * 0.5, height() * 0.5).toPoint());
    painter.rotate(std::fmod(rotationAngle(), 360.0));
    painter.drawImage(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), image);
}
