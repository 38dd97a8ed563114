#pragma once

#include <gst/gst.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace parlora::media {

// One decoded picture: tightly packed RGBA rows.
struct VideoFrame {
    int width = 0;
    int height = 0;
    QByteArray rgba;
    bool isNull() const { return width <= 0 || height <= 0; }
};

// How a published video track is encoded.
struct VideoEncoding {
    int width = 1280;
    int height = 720;
    int fps = 15;
    int bitrateKbps = 1200;
    // A key frame at least this often even when nobody asks for one (receivers ask on loss).
    int keyFrameIntervalSeconds = 10;
};

// A published video track. Its source runs until the track is unpublished; while muted no
// pictures are sent.
class LocalVideoTrack : public QObject {
    Q_OBJECT
public:
    LocalVideoTrack(GstElement* source, GstElement* valve, QObject* parent = nullptr);
    ~LocalVideoTrack() override;

    void setMuted(bool muted);
    bool muted() const { return muted_; }
    // Stops the source for good (unpublished).
    void detach();

private:
    GstElement* source_;
    GstElement* valve_;
    bool muted_ = false;
};

// What the decoding chain of one remote video track shares with its streaming thread.
struct VideoSinkState {
    std::mutex mutex; // guards everything but the counters
    VideoFrame last;
    std::function<void(const VideoFrame&)> handler;
    std::function<void()> notify; // set by the track while it lives
    std::atomic<quint64> frames{0};
    std::atomic<bool> notifyQueued{false};
};

// The end of a decoding chain: an appsink taking RGBA pictures into `state`.
GstElement* makeVideoSink(const std::shared_ptr<VideoSinkState>& state);

// Pictures of one remote video track, decoded. The newest is kept; `frameReceived` is emitted
// on this object's thread (once per event-loop turn, however many pictures arrived).
class RemoteVideoTrack : public QObject {
    Q_OBJECT
public:
    explicit RemoteVideoTrack(std::shared_ptr<VideoSinkState> state, QObject* parent = nullptr);
    ~RemoteVideoTrack() override;

    QString sid() const { return sid_; }
    void setSid(const QString& sid) { sid_ = sid; }

    VideoFrame lastFrame() const;
    quint64 framesReceived() const { return state_->frames.load(); }
    // Called on the streaming thread with each decoded picture.
    void setFrameHandler(std::function<void(const VideoFrame&)> handler);

Q_SIGNALS:
    void frameReceived();

private:
    std::shared_ptr<VideoSinkState> state_;
    QString sid_;
};

} // namespace parlora::media
