#include "ReadingPosition.h"

#include <QtMath>
#include <algorithm>

namespace ReadingPosition {

double positionOf(double offset, double documentHeight, double viewHeight) {
    const double range = documentHeight - viewHeight;
    if (range <= 0.0 || offset <= 0.0)
        return 0.0;
    return std::min(offset / range, 1.0);
}

std::optional<double> offsetFor(double progress, double documentHeight, double viewHeight) {
    const double target = progress * (documentHeight - viewHeight);
    if (!(target > 0.0))
        return std::nullopt;
    return target;
}

bool shouldSave(double position, double progress, qint64 msSinceRestore) {
    // The margin keeps a change of exactly the minimum, in binary fractions, from counting.
    return qAbs(position - progress) > MinimumChange + 1e-9 && (msSinceRestore < 0 || msSinceRestore > SettleMs);
}

} // namespace ReadingPosition
