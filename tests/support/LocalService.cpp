/*
 * Runs the service binary as a child process for tests and reads its output. start launches it
 * with defaults that the caller's extra arguments can override and parses the chosen port from
 * standard output. Standard error accumulates in log_ as it arrives, stop ends the process and
 * collects what is left, and logLines and requestCount filter that log. runAdmin runs a separate
 * admin process against the same data folder.
 */
#include "LocalService.h"

#include "EventLoop.h"

#include <QRegularExpression>

namespace parlora::test {

LocalService::LocalService() : process_(std::make_unique<QProcess>()) {}

// A child that is still running is stopped here, so it never outlives the test object.
LocalService::~LocalService() {
    if (process_->state() != QProcess::NotRunning)
        stop();
}

bool LocalService::start(const QStringList& extraArgs) {
    QObject::connect(process_.get(), &QProcess::readyReadStandardError, process_.get(),
                     [this] { log_ += process_->readAllStandardError(); });
    // Later occurrences of an option win, so extraArgs can override these.
    const QStringList defaults{QStringLiteral("--port"),          QStringLiteral("0"),
                               QStringLiteral("--data"),          dir_.path(),
                               QStringLiteral("--password-cost"), QStringLiteral("minimum"),
                               QStringLiteral("--jwt-secret"),    QString::fromLatin1(kJwtSecret)};
    process_->start(QStringLiteral(PARLORA_SERVICE_BINARY), defaults + extraArgs);
    if (!process_->waitForStarted(10000))
        return false;
    // With port 0 the service picks a free port, and this line on standard output is the only way
    // to learn which one.
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray out;
    const bool ok = waitUntil(
        [&] {
            out += process_->readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch())
                port_ = quint16(m.captured(1).toUInt());
            // Waiting ends as soon as a port is found or the process has exited, so a crash at
            // start-up fails at once instead of after 15 seconds.
            return port_ != 0 || process_->state() == QProcess::NotRunning;
        },
        15000);
    return ok && port_ != 0;
}

int LocalService::stop() {
    if (process_->state() == QProcess::NotRunning)
        return process_->exitCode();
    process_->terminate();
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(5000);
        // A process that ignored termination for 10 seconds reports -1 even after it has been
        // killed.
        return -1;
    }
    log_ += process_->readAllStandardError();
    // A crash also reports -1, so 0 means the service exited normally with code 0.
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

int LocalService::requestCount(const QString& methodAndPath) {
    // The trailing space keeps "POST /api/auth/refresh" from also counting a line that starts
    // "POST /api/auth/refresh2".
    return int(logLines(methodAndPath + QLatin1Char(' ')).size());
}

QStringList LocalService::logLines(const QString& prefix) {
    // Pending events run and stderr is drained first, so lines written just before the call are
    // included.
    QCoreApplication::processEvents();
    log_ += process_->readAllStandardError();
    const QByteArray start = prefix.toUtf8();
    QStringList out;
    QList<QByteArray> lines = log_.split('\n');
    lines.removeLast(); // not ended yet (or empty)
    for (const QByteArray& line : std::as_const(lines))
        if (line.startsWith(start))
            out.append(QString::fromUtf8(line));
    return out;
}

LocalService::AdminResult LocalService::runAdmin(const QStringList& args) const {
    QProcess admin;
    admin.start(QStringLiteral(PARLORA_SERVICE_BINARY),
                QStringList{QStringLiteral("admin")} + args + QStringList{QStringLiteral("--data"), dir_.path()});
    if (!admin.waitForFinished(30000)) {
        admin.kill();
        admin.waitForFinished();
        // A timeout gives the default AdminResult: exit code -1 and no output.
        return {};
    }
    return {admin.exitStatus() == QProcess::NormalExit ? admin.exitCode() : -1, admin.readAllStandardOutput(),
            admin.readAllStandardError()};
}

} // namespace parlora::test
