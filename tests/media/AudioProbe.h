#pragma once

// Audio for media tests: a tone fed through the frame-push path, and a recorder of what a
// remote track plays or a capture hears, with a single-frequency analysis.
#include "devices/MicrophoneCapture.h"
#include "room/AudioTracks.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace parlora::test {

// Feeds a sine through the frame-push path at the pace of the wall clock.
class TonePusher {
public:
    TonePusher(media::LocalAudioTrack* track, double hz, double amplitude) : track_(track), hz_(hz), amp_(amplitude) {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { pump(); });
        timer_.start(5);
    }
    void pump() {
        const qint64 due = clock_.elapsed() * 48 + 4800; // keep 100 ms ahead
        qint16 frame[media::kFrameSamples];
        while (sent_ < due && track_) {
            for (int i = 0; i < media::kFrameSamples; ++i)
                frame[i] = qint16(amp_ * 32767.0 * std::sin(2.0 * M_PI * hz_ * double(sent_ + i) / 48000.0));
            track_->pushFrame(frame);
            sent_ += media::kFrameSamples;
        }
    }

private:
    QPointer<media::LocalAudioTrack> track_;
    double hz_, amp_;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 sent_ = 0;
};

// Collects samples (as floats in -1..1) from a remote track's tap or a microphone capture.
class AudioRecorder {
public:
    void attach(media::RemoteAudioTrack* track) {
        track->setTapHandler([this](const float* s, int n) { add(s, n); });
    }
    void attach(media::MicrophoneCapture& capture) {
        capture.setFrameHandler([this](const qint16* s, int n) {
            std::lock_guard lock(mutex_);
            for (int i = 0; i < n; ++i)
                samples_.push_back(float(s[i]) / 32768.0f);
        });
    }
    void add(const float* s, int n) {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), s, s + n);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        samples_.clear();
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    // Power at `hz` relative to the total (Goertzel over the last `n` samples), and RMS dBFS.
    std::pair<double, double> analyse(double hz, size_t n) {
        std::lock_guard lock(mutex_);
        if (samples_.size() < n)
            return {0, -100};
        const float* s = samples_.data() + samples_.size() - n;
        const double w = 2.0 * M_PI * hz / 48000.0, c = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0, energy = 0;
        for (size_t i = 0; i < n; ++i) {
            const double s0 = s[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += double(s[i]) * s[i];
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        const double rms = std::sqrt(energy / double(n));
        const double share = energy > 0 ? (2.0 * power / double(n)) / energy : 0;
        return {share, rms > 1e-6 ? 20.0 * std::log10(rms) : -120.0};
    }

private:
    std::mutex mutex_;
    std::vector<float> samples_;
};

} // namespace parlora::test
