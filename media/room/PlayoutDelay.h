#pragma once

#include <QtGlobal>

namespace parlora::media {

// How long received audio waits in the jitter buffer before it plays. It starts low (a quiet
// link plays almost at once) and grows when packets arrive too late to be played, which on a
// jittery link would otherwise be heard as gaps; after a long calm it slowly comes back down.
class PlayoutDelay {
public:
    struct Limits {
        int floorMs = 20;
        int ceilingMs = 200;
        int raiseStepMs = 20;
        int lowerStepMs = 10;
        int calmTicksBeforeLowering = 30; // ticks without late packets
    };
    explicit PlayoutDelay(Limits limits);

    int currentMs() const { return current_; }
    // A new lowest delay (up to the ceiling); the delay rises to it at once, or comes down to it
    // in the usual steps.
    void setFloorMs(int ms);
    // One tick (a second) of reception: the running count of packets that came too late.
    // Returns the delay to use from now on.
    int update(quint64 lateTotal);

private:
    Limits limits_;
    int current_;
    quint64 lastLate_ = 0;
    int calm_ = 0;
};

} // namespace parlora::media
