#pragma once

#include "livekit_signal.pb.h"

#include <QtGlobal>

namespace parlora::service {

// Packets a publisher sent against those that reached the SFU, read from RTP sequence numbers
// (extended across the 16-bit wrap). Late, reordered and duplicated packets count as received;
// a jump too far to be loss starts the numbering again.
class ReceptionCounter {
public:
    struct Window {
        quint64 expected = 0;
        quint64 received = 0;
    };
    void onPacket(quint16 seq);
    // What happened since the previous call.
    Window take();

private:
    bool started_ = false;
    quint64 highest_ = 0;      // extended sequence number of the newest packet
    quint64 windowStart_ = 0;  // extended sequence number before the window's first packet
    quint64 received_ = 0;
    quint64 carried_ = 0;      // expected before the sender restarted its numbering
};

struct QualityVerdict {
    livekit::ConnectionQuality quality = livekit::EXCELLENT;
    float score = 5.0f; // 1..5, as a mean opinion score
};

// The quality of a participant's link over one window of its unmuted tracks. `expectingMedia`:
// some unmuted track had been flowing, so a window without packets means the link is lost.
// Up to 2 % loss is excellent, up to 5 % good, more is poor.
QualityVerdict judgeQuality(const ReceptionCounter::Window& window, bool expectingMedia);

} // namespace parlora::service
