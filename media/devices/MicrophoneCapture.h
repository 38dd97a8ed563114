#pragma once

#include <gst/gst.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace parlora::media {

// Captures one input device as 480-sample frames (S16, 48 kHz, mono) for our own processing
// and publishing. Frames are handed over on the capture thread.
class MicrophoneCapture : public QObject {
    Q_OBJECT
public:
    using FrameHandler = std::function<void(const qint16* samples, int count)>;

    explicit MicrophoneCapture(QObject* parent = nullptr);
    ~MicrophoneCapture() override;

    // Opens the device ("" = system default, else an AudioDevice id) and resolves once the
    // first frame arrived: an empty string, or why the capture could not start (the capture
    // is then stopped).
    QCoro::Task<QString> start(QString deviceId, int timeoutMs = 3000);
    void stop();
    bool isRunning() const { return pipeline_ != nullptr; }
    QString deviceId() const { return deviceId_; }

    // Any thread; called on the capture thread with each frame.
    void setFrameHandler(FrameHandler handler);
    // RMS level of the last frame in dBFS (about -100 when silent).
    float levelDb() const;

Q_SIGNALS:
    // A running capture stopped by itself (device removed, sound server gone).
    void failed(const QString& reason);

    void startFinished(const QString& error); // internal: ends start()

public:
    struct Shared; // what the capture thread shares with this object
    void finishStart(const QString& error); // internal: ends start() once

private:
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    void onError(const QString& reason);

    GstElement* pipeline_ = nullptr;
    QString deviceId_;
    bool starting_ = false;
    std::shared_ptr<Shared> shared_;
};

} // namespace parlora::media
