/*
 * Adapts the playout delay once per tick: any tick with new late packets raises it by one step,
 * and a run of calm ticks lowers it by a smaller step, always within the floor and the ceiling.
 */
#include "room/PlayoutDelay.h"

#include <algorithm>

namespace parlora::media {

PlayoutDelay::PlayoutDelay(Limits limits) : limits_(limits), current_(limits.floorMs) {}

void PlayoutDelay::setFloorMs(int ms) {
    // The floor is kept between 0 and the ceiling; a higher floor lifts the current delay at once.
    limits_.floorMs = std::clamp(ms, 0, limits_.ceilingMs);
    current_ = std::max(current_, limits_.floorMs);
}

int PlayoutDelay::update(quint64 lateTotal) {
    // A smaller running count means the counters started again (a new stream).
    const quint64 late = lateTotal >= lastLate_ ? lateTotal - lastLate_ : lateTotal;
    lastLate_ = lateTotal;
    if (late > 0) {
        calm_ = 0;
        current_ = std::min(limits_.ceilingMs, current_ + limits_.raiseStepMs);
    } else if (current_ > limits_.floorMs && ++calm_ >= limits_.calmTicksBeforeLowering) {
        calm_ = 0;
        current_ = std::max(limits_.floorMs, current_ - limits_.lowerStepMs);
    }
    return current_;
}

} // namespace parlora::media
