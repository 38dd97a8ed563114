#pragma once

#include <gst/gst.h>

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace parlora::media {

inline constexpr int kFrameSamples = 480; // 10 ms at 48 kHz, mono
inline constexpr int kSampleRate = 48000;

// A published audio track fed by our code with 480-sample frames (S16, 48 kHz, mono). What
// feeds it can change at any time without renegotiation; while muted it sends silence.
class LocalAudioTrack : public QObject {
    Q_OBJECT
public:
    LocalAudioTrack(GstElement* appsrc, QObject* parent = nullptr);
    ~LocalAudioTrack() override;

    // Any thread. Frames while detached (unpublished) are dropped.
    void pushFrame(const qint16* samples, int count = kFrameSamples);
    void setMuted(bool muted) { muted_ = muted; }
    bool muted() const { return muted_; }
    void detach();

private:
    std::mutex mutex_;
    GstElement* appsrc_;
    std::atomic<bool> muted_{false};
};

// What the playback chain of one remote track shares with its streaming thread.
struct AudioTap {
    std::atomic<float> levelDb{-100.0f};
    std::atomic<qint64> aheadNs{0};
    std::mutex mutex;
    std::function<void(const float*, int)> handler;
};

// Playback of one remote audio track: decode, volume (0.0–2.0), output device and a tap that
// sees what is played (for the level and for tests).
class RemoteAudioTrack : public QObject {
    Q_OBJECT
public:
    RemoteAudioTrack(GstElement* volume, GstElement* sink, std::shared_ptr<AudioTap> tap, QObject* parent = nullptr);

    QString sid() const { return sid_; }
    void setSid(const QString& sid) { sid_ = sid; }

    void setVolume(double volume);
    double volume() const;
    // "" = the system default, else an AudioDevice id. Returns false (and keeps playing where it
    // was) when the running sink cannot move to it.
    bool setOutputDevice(const QString& deviceId);
    // RMS level of what was played in the last 10 ms, in dBFS (about -100 when silent).
    float levelDb() const { return tap_->levelDb.load(); }
    // Called on the streaming thread with each block of played samples (F32, 48 kHz, mono).
    void setTapHandler(std::function<void(const float*, int)> handler);
    // Inside the tap handler: how long until the output device plays the block handed over (ms).
    double playoutAheadMs() const { return double(tap_->aheadNs.load()) / 1e6; }

    // The sink element for an output device id (see setOutputDevice).
    static GstElement* makeSink(const QString& deviceId);

private:
    GstElement* volume_;
    GstElement* sink_;
    std::shared_ptr<AudioTap> tap_;
    QString sid_;
};

} // namespace parlora::media
