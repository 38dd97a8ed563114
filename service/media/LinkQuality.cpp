/*
 * Counts received RTP packets per reporting window and turns each window into a connection quality
 * verdict. onPacket extends 16-bit sequence numbers into a 64-bit running number, following
 * wraparound and treating large jumps as a restart; take returns expected and received counts
 * since the previous take and starts a new window; judgeQuality maps the loss share to a score and
 * a class.
 */
#include "media/LinkQuality.h"

#include <algorithm>

namespace parlora::service {

namespace {
// As RTP receivers judge a sequence jump (RFC 3550, A.1): beyond these the sender restarted
// its numbering rather than lost or reordered packets.
constexpr int kMaxDropout = 3000;
constexpr int kMaxMisorder = 100;
} // namespace

void ReceptionCounter::onPacket(quint16 seq) {
    ++received_;
    const auto restart = [&] {
        // Placing windowStart_ one below highest_ makes the first packet after a start or restart
        // count as one expected packet.
        highest_ = 0x10000u + seq; // room below for packets that arrive late
        windowStart_ = highest_ - 1;
    };
    if (!started_) {
        started_ = true;
        restart();
        return;
    }
    // Signed 16-bit distance from the low bits of highest_, so wraparound works: a highest ending
    // in 65535 and seq 2 give delta 3.
    const int delta = qint16(quint16(seq - quint16(highest_ & 0xffffu)));
    if (delta > 0 && delta <= kMaxDropout) {
        highest_ += quint64(delta);
    } else if (delta > kMaxDropout || delta < -kMaxMisorder) {
        carried_ += highest_ - windowStart_;
        restart();
    }
}

ReceptionCounter::Window ReceptionCounter::take() {
    Window w;
    if (started_) {
        w.expected = carried_ + (highest_ - windowStart_);
        w.received = received_;
        windowStart_ = highest_;
    }
    carried_ = 0;
    received_ = 0;
    return w;
}

QualityVerdict judgeQuality(const ReceptionCounter::Window& window, bool expectingMedia) {
    // An empty window is LOST with score 0 only when media was expected; otherwise it yields the
    // default verdict.
    if (window.expected == 0)
        return expectingMedia ? QualityVerdict{livekit::LOST, 0.0f} : QualityVerdict{};
    const quint64 lost = window.expected > window.received ? window.expected - window.received : 0;
    // Example: expected 100, received 96: lost 4, score 5 - 2 = 3.0, and 4% loss is over 2% but at
    // most 5%, so GOOD.
    const float score = float(std::clamp(5.0 - 50.0 * double(lost) / double(window.expected), 1.0, 5.0));
    if (lost * 100 <= window.expected * 2)
        return {livekit::EXCELLENT, score};
    if (lost * 100 <= window.expected * 5)
        return {livekit::GOOD, score};
    return {livekit::POOR, score};
}

} // namespace parlora::service
