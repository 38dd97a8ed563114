#pragma once

#include <gst/gst.h>

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>

namespace parlora::media {

enum class AudioDirection { Input, Output };

inline constexpr char kNoAudioDevice[] = "none";

// One capture or playback device. The id names the GStreamer element and its device:
// "pulse:NAME" (PulseAudio, and PipeWire through its PulseAudio service) or "alsa:NAME";
// "" is the system default and kNoAudioDevice none at all (silence in, nothing out, at the
// pace of the clock: for machines without sound).
struct AudioDevice {
    QString id;
    QString label;
    bool isDefault = false;
    bool operator==(const AudioDevice&) const = default;
};

// The devices GStreamer's device monitor sees now (empty when no sound system answers).
QList<AudioDevice> listAudioDevices(AudioDirection direction);

// The element for a device id: a source for Input, a sink for Output. Unknown kinds of id and
// "" give the automatic element. Null (logged) when the element is missing.
GstElement* makeAudioElement(AudioDirection direction, const QString& deviceId);

// Watches the sound system and says when devices come or go (coalesced to one signal per
// burst of changes).
class AudioDeviceMonitor : public QObject {
    Q_OBJECT
public:
    explicit AudioDeviceMonitor(QObject* parent = nullptr);
    ~AudioDeviceMonitor() override;

    bool isRunning() const { return running_; }
    QList<AudioDevice> devices(AudioDirection direction) const;

Q_SIGNALS:
    void devicesChanged();

private:
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);

    GstDeviceMonitor* monitor_ = nullptr;
    bool running_ = false;
    std::atomic<bool> notifyQueued_{false};
};

} // namespace parlora::media
