/*
 * Starts a private sound server for tests and points this process at it. start runs the server
 * from a temporary folder with its own runtime and home directories and waits until its native
 * socket accepts connections. It then exports PULSE_SERVER and uses pactl to confirm that both
 * null sinks exist. stop ends the server and puts PULSE_SERVER back as it was before start. On any
 * failure start records a reason in error_ and returns false.
 */
#include "PulseServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace parlora::test {

PulseServer::PulseServer() = default;

PulseServer::~PulseServer() { stop(); }

bool PulseServer::start() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        error_ = QStringLiteral("pulseaudio is not installed (scripts/packages.txt lists it; run scripts/setup)");
        return false;
    }
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder for the sound server");
        return false;
    }
    QDir(dir_.path()).mkpath(QStringLiteral("run"));
    QDir(dir_.path()).mkpath(QStringLiteral("home"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Redirecting XDG_RUNTIME_DIR and HOME keeps the server's socket and files inside the
    // temporary folder, away from any user session.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("HOME"), dir_.path() + QStringLiteral("/home"));
    // An inherited PULSE_SERVER is removed from the child's environment so the new server is not
    // told about another one.
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // nothing to register with
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    // Merged channels let the failure message below show everything the server printed in one
    // stream.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // The server ends with the test program, even when that one crashes.
    process_->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // No configuration files (-n), no daemon, no pid file (none is wanted, and as root the
    // default place is shared), no idle exit; only the native socket (anonymous clients: it is
    // private to this folder) and two null sinks.
    process_->start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("--use-pid-file=false"), QStringLiteral("--log-target=stderr"),
                              QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1"),
                              QStringLiteral("-L"),
                              QStringLiteral("module-null-sink sink_name=nullsink "
                                             "sink_properties='device.description=\"Parlora Test Speaker\"'"),
                              QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=nullsink2")});
    if (!process_->waitForStarted(5000)) {
        error_ = QStringLiteral("pulseaudio did not start: ") + process_->errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    bool answering = false;
    // The socket file appearing is not enough: a local connection must also succeed. Between tries
    // the loop blocks for up to 50 ms on output, and it ends early if the server exits or after 10
    // seconds.
    while (!answering && !deadline.hasExpired() && process_->state() == QProcess::Running) {
        if (QFileInfo::exists(socketPath())) {
            QLocalSocket probe;
            probe.connectToServer(socketPath());
            answering = probe.waitForConnected(200);
        }
        if (!answering)
            process_->waitForReadyRead(50);
    }
    if (answering) {
        // Both the old value and whether it existed are saved, so stop can either restore it or
        // unset it.
        hadPreviousServer_ = qEnvironmentVariableIsSet("PULSE_SERVER");
        previousServer_ = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", serverString().toUtf8());
        envSet_ = true;
        QByteArray sinks;
        // pactl lists sinks in tab-separated columns. Matching the names with tabs on both sides
        // keeps "nullsink" from matching inside "nullsink2".
        answering = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}, &sinks) == 0 &&
                    sinks.contains("\tnullsink\t") && sinks.contains("\tnullsink2\t");
    }
    if (!answering) {
        // The output is read after the kill so the message holds everything the server printed.
        // stop then restores PULSE_SERVER if it had already been exported.
        process_->kill();
        process_->waitForFinished(3000);
        error_ = QStringLiteral("the private PulseAudio server did not come up; its output:\n") +
                 QString::fromLocal8Bit(process_->readAll());
        stop();
        return false;
    }
    return true;
}

void PulseServer::stop() {
    if (!process_)
        return;
    // The server is asked to terminate first and is killed only if it has not exited within 3
    // seconds.
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
    // The environment is touched only when start exported PULSE_SERVER. The flag is cleared so a
    // second stop changes nothing.
    if (!envSet_)
        return;
    envSet_ = false;
    if (hadPreviousServer_)
        qputenv("PULSE_SERVER", previousServer_);
    else
        qunsetenv("PULSE_SERVER");
}

// Sets PULSE_SERVER only in the child's environment, so pactl reaches this server even before the
// process-wide variable is exported. Returns the exit code, or -1 after a 5-second timeout or a
// crash.
int PulseServer::pactl(const QStringList& args, QByteArray* out) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), serverString());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace parlora::test
