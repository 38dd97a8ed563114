#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

namespace parlora {

// Outcome of a host command: a JSON result, the host's error sentence, or "unknown command".
struct HostCommandResult {
    enum class Status { Ok, Error, Unknown };
    Status status = Status::Ok;
    QJsonValue value;
    QString error;

    bool ok() const { return status == Status::Ok; }
    static HostCommandResult success(QJsonValue v = {}) { return {Status::Ok, std::move(v), {}}; }
    static HostCommandResult failure(QString e) { return {Status::Error, {}, std::move(e)}; }
    static HostCommandResult unknown(const QString& name) {
        return {Status::Unknown, {}, QStringLiteral("unknown command: ") + name};
    }
};

// The only way the client reaches the desktop host. A null bridge means "outside the
// desktop host": every caller then takes its fallback.
class HostBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Runs one of the host's named commands with JSON-shaped arguments.
    virtual QCoro::Task<HostCommandResult> invoke(QString command, QJsonObject args) = 0;

    // Window control of the main window (fire-and-forget).
    virtual void minimizeWindow() = 0;
    virtual void toggleMaximizeWindow() = 0;
    virtual void closeWindow() = 0;
    virtual void startWindowDrag() = 0;
    virtual bool isWindowMaximized() const = 0;

Q_SIGNALS:
    // Host events such as "parlora://tray-action", with their JSON payload.
    void hostEvent(const QString& name, const QJsonValue& payload);
    void windowResized();
};

} // namespace parlora
