// Connection quality as the SFU judges it from the RTP sequence numbers of a publisher's tracks.
#include "media/LinkQuality.h"

#include <gtest/gtest.h>
#include <vector>

using parlora::service::judgeQuality;
using parlora::service::ReceptionCounter;

namespace {

// Feeds the sequence numbers into a new counter and returns the single window taken at the end.
ReceptionCounter::Window windowOf(const std::vector<quint16>& seqs) {
    ReceptionCounter c;
    for (quint16 s : seqs)
        c.onPacket(s);
    return c.take();
}

// Counts up from `from`, wrapping at 16 bits. When skipEvery is N, every Nth number is left out;
// for example, N = 4 drops offsets 3, 7 and 11.
std::vector<quint16> run(quint16 from, int count, int skipEvery = 0) {
    std::vector<quint16> out;
    for (int i = 0; i < count; ++i)
        if (skipEvery == 0 || i % skipEvery != skipEvery - 1)
            out.push_back(quint16(from + i));
    return out;
}

} // namespace

TEST(LinkQuality, CountsExpectedAndReceivedPackets) {
    struct Case {
        const char* name;
        std::vector<quint16> seqs;
        quint64 expected, received;
    } cases[] = {
        {"in order", run(100, 50), 50, 50},
        {"a gap of three", {1, 2, 6, 7}, 7, 4},
        {"across the 16-bit wrap", run(65530, 12), 12, 12},
        {"gap across the wrap", {65534, 65535, 2, 3}, 6, 4},
        {"reordered", {10, 12, 11, 13}, 4, 4},
        {"late packet from before the first", {10, 11, 9}, 2, 3},
        {"duplicates", {5, 5, 6}, 2, 3},
        {"sender restarts its numbering", {100, 101, 40000, 40001}, 4, 4},
        {"nothing arrived", {}, 0, 0},
    };
    // These cases expect the expected count to run from the first number to the highest one,
    // across the wrap. Numbers below the first and duplicates raise only the received count. A
    // large jump counts as a restart, not as loss.
    for (const Case& c : cases) {
        const auto w = windowOf(c.seqs);
        EXPECT_EQ(w.expected, c.expected) << c.name;
        EXPECT_EQ(w.received, c.received) << c.name;
    }
}

TEST(LinkQuality, WindowsFollowOneAnother) {
    ReceptionCounter c;
    for (quint16 s : run(0, 10))
        c.onPacket(s);
    auto w = c.take();
    EXPECT_EQ(w.expected, 10u);
    // Packets 10..14 lost, 15..19 arrive: the next window expects ten and got five.
    for (quint16 s : run(15, 5))
        c.onPacket(s);
    w = c.take();
    // Expected covers 10 through 19, the numbers after the last one seen in the previous window,
    // so the five lost packets count as expected.
    EXPECT_EQ(w.expected, 10u);
    EXPECT_EQ(w.received, 5u);
    // A silent window expects nothing.
    w = c.take();
    EXPECT_EQ(w.expected, 0u);
    EXPECT_EQ(w.received, 0u);
}

// Reading the cases, up to 2% loss grades excellent, up to 5% good, and more than that poor. An
// empty window is lost only when packets were expected.
TEST(LinkQuality, JudgesLossIntoTheFourGrades) {
    struct Case {
        quint64 expected, received;
        bool expecting;
        livekit::ConnectionQuality quality;
    } cases[] = {
        {100, 100, true, livekit::EXCELLENT},
        {100, 98, true, livekit::EXCELLENT},
        {100, 97, true, livekit::GOOD},
        {100, 95, true, livekit::GOOD},
        {100, 94, true, livekit::POOR},
        {100, 10, true, livekit::POOR},
        {0, 0, true, livekit::LOST},
        {0, 0, false, livekit::EXCELLENT},
        {2, 3, true, livekit::EXCELLENT}, // duplicates never make loss negative
    };
    for (const Case& c : cases) {
        const auto v = judgeQuality({c.expected, c.received}, c.expecting);
        EXPECT_EQ(v.quality, c.quality) << c.expected << "/" << c.received;
        // Only a lost grade may score below 1.
        EXPECT_GE(v.score, c.quality == livekit::LOST ? 0.0f : 1.0f);
        EXPECT_LE(v.score, 5.0f);
    }
    // The score is finer than the grade: 1% and 3% loss both fall within adjacent grades, yet 1%
    // must score higher.
    EXPECT_GT(judgeQuality({100, 99}, true).score, judgeQuality({100, 97}, true).score);
}
