#pragma once

#include "media/LinkQuality.h"

#include <gst/gst.h>

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace parlora::service {

// One subscriber m-line: an appsrc feeding the subscriber's connection. It keeps its own SSRC
// and payload type, and continuous sequence numbers and timestamps when the track it carries
// changes (a reused transceiver), as the subscriber sees one stream per m-line.
class Downtrack {
public:
    // `frameTicks`: one frame in RTP clock ticks, the gap left where one source follows another.
    Downtrack(GstElement* appsrc, quint32 ssrc, quint8 payloadType, quint32 frameTicks);
    ~Downtrack();
    Downtrack(const Downtrack&) = delete;
    Downtrack& operator=(const Downtrack&) = delete;

    quint32 ssrc() const { return ssrc_; }
    // The track that feeds it now (or none): where the subscriber's requests for a key frame go.
    void setSource(std::weak_ptr<class Uptrack> source);
    void requestKeyFrame(); // any thread
    // Called when a new source starts feeding it: the next packet re-bases seq and timestamp.
    void resync();
    // Streaming thread: rewrite and push one RTP packet (the buffer is not taken).
    void push(GstBuffer* rtp);

private:
    GstElement* appsrc_;
    quint32 ssrc_;
    quint8 payloadType_;
    quint32 frameTicks_;
    std::mutex mutex_;
    std::weak_ptr<Uptrack> source_;
    bool started_ = false;
    bool resync_ = true;
    quint16 lastSeq_ = 0;
    quint32 lastTs_ = 0;
    qint32 seqOffset_ = 0;
    quint32 tsOffset_ = 0;
};

// One published track's RTP as it leaves the publisher's connection, with the subscribers it
// goes to and the audio level the SFU measured for speaker detection.
class Uptrack {
public:
    Uptrack() = default;
    // A video track: `publisherPad` is the publisher connection's pad it leaves by, where key
    // frames are asked for (the connection turns that into a picture loss indication).
    explicit Uptrack(GstPad* publisherPad);
    ~Uptrack();
    Uptrack(const Uptrack&) = delete;
    Uptrack& operator=(const Uptrack&) = delete;
    bool isVideo() const { return pad_ != nullptr; }
    // Any thread; at most one request per 300 ms reaches the publisher.
    void requestKeyFrame();

    void add(const std::shared_ptr<Downtrack>& down);
    void remove(const std::shared_ptr<Downtrack>& down);
    void clear();
    void forward(GstBuffer* rtp); // streaming thread
    // The id the publisher gave the audio-level header extension (0: it sends none, so the
    // track never counts as speaking, as on a LiveKit server).
    void setAudioLevelExtension(int id) { audioLevelId_ = id; }
    // Packets expected and received since the previous call.
    ReceptionCounter::Window takeReception();

    std::atomic<float> level{0.0f};          // 0..1, smoothed over the last packets
    std::atomic<qint64> lastPacketMs{0};     // monotonic ms of the last packet
    std::atomic<quint64> packets{0};

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Downtrack>> downs_;
    ReceptionCounter reception_;
    GstPad* pad_ = nullptr;
    std::atomic<int> audioLevelId_{0};
    std::atomic<qint64> lastKeyFrameRequestMs_{-1000000};
};

qint64 monotonicMs();

} // namespace parlora::service
