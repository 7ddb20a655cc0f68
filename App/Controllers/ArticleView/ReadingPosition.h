#pragma once

#include <QtGlobal>
#include <optional>

// How far an article was read, as a fraction of its scroll range. All lengths are in the page's CSS
// pixels, so the zoom factor never shifts a position.
namespace ReadingPosition {

// Changes this small, or made this soon after a restore, are not worth storing.
constexpr double MinimumChange = 0.01;
constexpr int SettleMs = 500;

// The position of `offset` in a document of that height shown in a view of that height: 0 at the
// top, capped at 1; 0 for a page that fits in the view.
double positionOf(double offset, double documentHeight, double viewHeight);
// Where a stored position scrolls to; nothing for a position at the top or a page that fits.
std::optional<double> offsetFor(double progress, double documentHeight, double viewHeight);
// Whether `position` replaces the stored `progress`, `msSinceRestore` after the last restore
// (negative: no restore yet).
bool shouldSave(double position, double progress, qint64 msSinceRestore);

} // namespace ReadingPosition
