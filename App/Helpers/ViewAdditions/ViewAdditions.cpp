#include "ViewAdditions.h"

#include "SnapshotLayer.h"

#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

namespace viewadditions {

namespace {

QPixmap snapshot(QWidget* view) {
    if (view->rect().isEmpty())
        return {};
    return view->grab(view->rect());
}

QPropertyAnimation* pulseAnimation(QWidget* view, const char* name) {
    return view->findChild<QPropertyAnimation*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

// Runs from the start value to the end value and back within one loop, for ever.
QPropertyAnimation* makePulse(QWidget* view, const char* name, const QByteArray& property,
                              const QVariant& from, const QVariant& to) {
    auto* animation = new QPropertyAnimation(view, property, view);
    animation->setObjectName(QLatin1String(name));
    animation->setDuration(2 * PulseHalfPeriodMs);
    animation->setKeyValueAt(0.0, from);
    animation->setKeyValueAt(0.5, to);
    animation->setKeyValueAt(1.0, from);
    animation->setLoopCount(-1);
    return animation;
}

} // namespace

QEasingCurve easeInEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QLabel* imageViewOfView(QWidget* view) {
    auto* imageView = new QLabel;
    imageView->setGeometry(view->rect());
    imageView->setScaledContents(true);
    imageView->setPixmap(snapshot(view));
    return imageView;
}

SnapshotLayer* layerFromContents(QWidget* view) {
    auto* layer = new SnapshotLayer(snapshot(view));
    layer->setGeometry(view->rect());
    return layer;
}

void crossfadeView(QWidget* view, const std::function<void()>& change) {
    // The snapshot is taken while the view still paints as usual.
    crossfadeView(view, view ? snapshot(view) : QPixmap(), change);
}

void crossfadeView(QWidget* view, const QPixmap& picture, const std::function<void()>& change) {
    if (!view) {
        change();
        return;
    }
    auto* layer = new SnapshotLayer(picture);
    layer->setGeometry(view->rect());
    QWidget* window = view->window();
    const bool updatesWereEnabled = window->updatesEnabled();
    window->setUpdatesEnabled(false);
    layer->setObjectName(QLatin1String(CrossfadeSnapshotName));
    layer->setParent(view);
    layer->move(0, 0);
    layer->show();
    layer->raise();
    change();
    window->setUpdatesEnabled(updatesWereEnabled);

    // The layer is the timer's context: should the view go first, its child layer goes with it and
    // the fade never starts.
    QTimer::singleShot(CrossfadeDelayMs, layer, [layer] {
        auto* fade = new QPropertyAnimation(layer, "opacity", layer);
        fade->setDuration(CrossfadeDurationMs);
        fade->setEasingCurve(easeInEaseOut());
        fade->setEndValue(0.0);
        QObject::connect(fade, &QPropertyAnimation::finished, layer, [layer] {
            QWidget* faded = layer->parentWidget();
            // A window's position is its place on the screen, not a frame inside a parent.
            if (!faded->isWindow())
                faded->move(0, 0);
            layer->hide();
            layer->deleteLater();
        });
        fade->start();
    });
}

void addPulseAnimation(QWidget* view) {
    if (!view)
        return;
    // Back to the resting frame first, so the new pulse is measured from it, not from mid-swing.
    removePulseAnimation(view);
    const QRect frame = view->geometry();
    const QSize small(qRound(frame.width() * PulseScale), qRound(frame.height() * PulseScale));
    const float x = float(frame.x() + (frame.width() / 3.0) * 0.5);
    const float y = float(frame.y() + (frame.height() / 3.0) * 0.5);
    const QPoint shifted(qRound(x), qRound(y));
    makePulse(view, PulseAnimationName, "size", frame.size(), small)->start();
    makePulse(view, PulsePositionName, "pos", frame.topLeft(), shifted)->start();
}

void removePulseAnimation(QWidget* view) {
    if (!view)
        return;
    for (const char* name : {PulseAnimationName, PulsePositionName}) {
        if (QPropertyAnimation* animation = pulseAnimation(view, name)) {
            animation->stop();
            view->setProperty(animation->propertyName(), animation->keyValueAt(0.0));
            delete animation;
        }
    }
}

} // namespace viewadditions
