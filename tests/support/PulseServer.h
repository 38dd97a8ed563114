#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace parlora::test {

// A private PulseAudio server for one test: its own runtime and home folders, two null sinks
// ("nullsink" labelled "Parlora Test Speaker" and "nullsink2"), whose monitors are capture
// sources. While it runs, PULSE_SERVER points this process (and its children) at it. Runs as
// root as well as a user.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();

    // Starts the server and waits until it answers; on failure `error()` says why (with the
    // server's own output).
    bool start();
    void stop();
    QString error() const { return error_; }
    QString serverString() const { return QStringLiteral("unix:") + socketPath(); }
    // Runs pactl against this server; returns its exit code (output in `out`).
    int pactl(const QStringList& args, QByteArray* out = nullptr) const;

private:
    QString socketPath() const { return dir_.path() + QStringLiteral("/run/pulse/native"); }

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    QString error_;
    QByteArray previousServer_;
    bool hadPreviousServer_ = false;
    bool envSet_ = false;
};

} // namespace parlora::test
