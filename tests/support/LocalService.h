#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace parlora::test {

// Starts parlora-service on a free loopback port with a fresh database folder. Unless the extra
// arguments say otherwise it signs tokens with kJwtSecret (so tests can forge tokens) and hashes
// passwords with the minimum Argon2id limits (so registrations stay fast).
class LocalService {
public:
    static constexpr char kJwtSecret[] = "local-service-test-signing-key";

    LocalService();
    ~LocalService();

    bool start(const QStringList& extraArgs = {});
    // Sends SIGTERM and waits; returns the exit code (or -1 when it had to be killed).
    int stop();

    quint16 port() const { return port_; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QString api(const QString& path) const { return origin() + QStringLiteral("/api") + path; }
    QString dataDir() const { return dir_.path(); }
    QProcess& process() { return *process_; }
    QByteArray log() const { return log_; }

    // Request log lines "METHOD /path STATUS" seen so far whose start is `methodAndPath`
    // followed by a space, e.g. requestCount("POST /api/auth/refresh"). Hub invocations log
    // "HUB Method argument ok|error", so requestCount("HUB JoinServer") counts those.
    int requestCount(const QString& methodAndPath);
    // The complete log lines seen so far that start with `prefix`, in order, e.g.
    // logLines("HUB ") for every hub invocation.
    QStringList logLines(const QString& prefix);

    struct AdminResult {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs "parlora-service admin <args> --data <this service's folder>" to completion.
    AdminResult runAdmin(const QStringList& args) const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QByteArray log_;
};

} // namespace parlora::test
