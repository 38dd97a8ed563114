#include "LocalService.h"

#include "EventLoop.h"

#include <QRegularExpression>

namespace parlora::test {

LocalService::LocalService() : process_(std::make_unique<QProcess>()) {}

LocalService::~LocalService() {
    if (process_->state() != QProcess::NotRunning)
        stop();
}

bool LocalService::start(const QStringList& extraArgs) {
    QObject::connect(process_.get(), &QProcess::readyReadStandardError, process_.get(),
                     [this] { log_ += process_->readAllStandardError(); });
    process_->start(QStringLiteral(PARLORA_SERVICE_BINARY),
                    QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), dir_.path()} +
                        extraArgs);
    if (!process_->waitForStarted(10000))
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray out;
    const bool ok = waitUntil(
        [&] {
            out += process_->readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch())
                port_ = quint16(m.captured(1).toUInt());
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
        return -1;
    }
    log_ += process_->readAllStandardError();
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

} // namespace parlora::test
