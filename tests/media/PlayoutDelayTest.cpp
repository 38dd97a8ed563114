// The receive delay: up at once when packets come too late, down slowly after a calm.
#include "room/PlayoutDelay.h"

#include <gtest/gtest.h>
#include <vector>

using parlora::media::PlayoutDelay;

TEST(PlayoutDelay, RisesOnLatePacketsAndFallsAfterACalm) {
    PlayoutDelay::Limits limits;
    limits.floorMs = 20;
    limits.ceilingMs = 80;
    limits.raiseStepMs = 20;
    limits.lowerStepMs = 10;
    limits.calmTicksBeforeLowering = 3;
    struct Step {
        quint64 lateTotal;
        int expectedMs;
    };
    const std::vector<Step> steps = {
        {0, 20},                   // a quiet link stays at the floor
        {0, 20}, {0, 20}, {0, 20}, // calm at the floor changes nothing
        {2, 40},                   // two late packets: one step up
        {5, 60},                   // more: another step
        {9, 80},                   // and up to the ceiling...
        {12, 80},                  // ...which holds
        {12, 80}, {12, 80},        // two calm ticks: not yet
        {12, 70},                  // the third: one step down
        {12, 70}, {12, 70}, {12, 60},
        {13, 80},                  // late again: the calm count starts over
        {3, 80},                   // a smaller running total is a new stream: its three are late
        {3, 80}, {3, 80}, {3, 70},
    };
    PlayoutDelay delay(limits);
    EXPECT_EQ(delay.currentMs(), 20);
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(delay.update(steps[i].lateTotal), steps[i].expectedMs) << "tick " << i;
}

TEST(PlayoutDelay, FloorSetWhileRunning) {
    PlayoutDelay::Limits limits;
    limits.calmTicksBeforeLowering = 1;
    PlayoutDelay delay(limits);
    delay.setFloorMs(120);
    EXPECT_EQ(delay.currentMs(), 120); // raised at once
    EXPECT_EQ(delay.update(0), 120);    // and held: it is the floor now
    delay.setFloorMs(500);
    EXPECT_EQ(delay.currentMs(), limits.ceilingMs); // never above the ceiling
    delay.setFloorMs(20);
    EXPECT_EQ(delay.update(0), limits.ceilingMs - limits.lowerStepMs); // comes down in steps
}
