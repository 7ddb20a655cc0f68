#pragma once

#include <QEasingCurve>
#include <functional>

class QLabel;
class QPixmap;
class QWidget;
class SnapshotLayer;

// Snapshots of a view, a cross-fade that hides a change of a view behind its own snapshot, and an
// endless pulse that draws attention to a control. Main thread only.
namespace viewadditions {

inline constexpr int CrossfadeDelayMs = 100;
inline constexpr int CrossfadeDurationMs = 250;
inline constexpr int PulseHalfPeriodMs = 500;
inline constexpr float PulseScale = 0.7f;

inline const char* const CrossfadeSnapshotName = "crossfadeSnapshot";
inline const char* const PulseAnimationName = "pulseAnimation";
inline const char* const PulsePositionName = "pulsePosition";

// The ease-in-ease-out timing of the pane transitions: the cubic Bezier (0.42, 0) (0.58, 1).
QEasingCurve easeInEaseOut();

// A new label (the caller owns it) at the view's bounds showing the view's current drawing.
QLabel* imageViewOfView(QWidget* view);

// A new snapshot layer (the caller owns it) of the view's size with the view's current drawing,
// at (0, 0); the caller places it.
SnapshotLayer* layerFromContents(QWidget* view);

// Runs the change behind a snapshot of the view, which then fades out over 250 ms starting 100 ms
// later and is removed; the view then sits at (0, 0) in its parent. Without a view only the change
// runs.
void crossfadeView(QWidget* view, const std::function<void()>& change);
// The same over a picture of the old look made by the caller (a view whose grab leaves parts out).
void crossfadeView(QWidget* view, const QPixmap& picture, const std::function<void()>& change);

// Shrinks the control to 70 % and back every second, its position swinging by a sixth of its
// size, until removed. Adding again replaces the running pulse.
void addPulseAnimation(QWidget* view);
// Stops the pulse and puts the control back where and as large as it was.
void removePulseAnimation(QWidget* view);

} // namespace viewadditions
