#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace parlora::test {

// Starts parlora-service on a free loopback port with a fresh database folder.
class LocalService {
public:
    LocalService();
    ~LocalService();

    bool start(const QStringList& extraArgs = {});
    // Sends SIGTERM and waits; returns the exit code (or -1 when it had to be killed).
    int stop();

    quint16 port() const { return port_; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QString dataDir() const { return dir_.path(); }
    QProcess& process() { return *process_; }
    QByteArray log() const { return log_; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QByteArray log_;
};

} // namespace parlora::test
