// Memory of idle realtime connections on parlora-service: the service's resident set before
// and after 200 signed-in hub connections that only keep alive, per connection.
#include "hub/HubConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace parlora;

namespace {

// Pumps the Qt event loop in 20 ms slices until done holds or ms milliseconds pass, then returns
// done's final value. Given a predicate that never holds, it acts as a pause that still delivers
// events.
bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Returns VmRSS in KiB as the kernel reports it in /proc/<pid>/status. It gives -1 when the file
// cannot be opened, for example if the process has exited, or when no VmRSS line is present.
qint64 residentKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const auto m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+)")).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Sends a blocking JSON POST and returns the response body as an object. A body that is not a JSON
// object yields an empty object, so a missing field later reads as empty.
QJsonObject post(QNetworkAccessManager& nam, const QString& url, const QJsonObject& body) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The unique_ptr owns the reply and deletes it when the function returns, so the
    // 200-connection run does not keep finished replies alive.
    std::unique_ptr<QNetworkReply> reply(nam.post(request, QJsonDocument(body).toJson()));
    waitFor([&] { return reply->isFinished(); });
    return QJsonDocument::fromJson(reply->readAll()).object();
}

void BM_IdleHubConnectionMemory(benchmark::State& state) {
    constexpr int kConnections = 200;
    for (auto _ : state) {
        QTemporaryDir dir;
        QProcess service;
        // Port 0 lets the service pick a free port. The chosen port is read back from its standard
        // output below.
        service.start(QStringLiteral(PARLORA_SERVICE_BINARY),
                      {"--port", "0", "--data", dir.path(), "--password-cost", "minimum", "--jwt-secret", "bench"});
        QString port;
        QByteArray out;
        waitFor([&] {
            out += service.readAllStandardOutput();
            // Output is accumulated across polls because the line naming the port can arrive in
            // pieces. The first ":digits" match in all output so far is taken as the port.
            const auto m = QRegularExpression(QStringLiteral(":(\\d+)")).match(QString::fromUtf8(out));
            if (m.hasMatch())
                port = m.captured(1);
            return !port.isEmpty();
        });
        const QString origin = QStringLiteral("http://127.0.0.1:") + port;
        QNetworkAccessManager nam;
        const auto catalog = [&] {
            QNetworkRequest r{QUrl(origin + "/api/legal/catalog")};
            std::unique_ptr<QNetworkReply> reply(nam.get(r));
            waitFor([&] { return reply->isFinished(); });
            return QJsonDocument::fromJson(reply->readAll()).object();
        }();
        // Registration carries an acceptance for each catalog document flagged
        // requiredForRegistration, made of that document's slug and version pair.
        QJsonArray accepted;
        for (const auto& d : catalog.value("documents").toArray())
            if (d.toObject().value("requiredForRegistration").toBool())
                accepted.append(QJsonObject{{"slug", d.toObject().value("slug")}, {"version", d.toObject().value("version")}});
        const QString token = post(nam, origin + "/api/auth/register",
                                   {{"username", "bench"}, {"email", "bench@example.test"}, {"password", "bench password"},
                                    {"acceptedLegalDocuments", accepted}})
                                  .value("accessToken")
                                  .toString();
        // A 300 ms idle pause lets the service settle after registration before the baseline
        // resident size is read.
        waitFor([] { return false; }, 300);
        const qint64 before = residentKiB(service.processId());

        std::vector<std::unique_ptr<HubConnection>> connections;
        int up = 0;
        for (int i = 0; i < kConnections; ++i) {
            HubOptions options;
            options.url = QUrl(origin + "/hubs/chat");
            options.network = &nam;
            // Every connection reuses the one token from registration, so all 200 connections are
            // the same signed-in user.
            options.accessTokenProvider = [token]() -> QCoro::Task<QString> { co_return token; };
            connections.push_back(std::make_unique<HubConnection>(options));
            // The coroutine runs right away until its first suspension inside start(). The rest
            // runs from the event loop pumped by waitFor below, so all starts are in flight
            // together, and each successful result adds one to up.
            [](HubConnection* c, int* count) -> QCoro::Task<> {
                const HubResult r = co_await c->start();
                *count += r.ok();
            }(connections.back().get(), &up);
        }
        waitFor([&] { return up == kConnections; }, 30000);
        // After every connection is up, 500 ms more pass so the handshakes finish before the
        // second sample.
        waitFor([] { return false; }, 500);
        const qint64 after = residentKiB(service.processId());
        state.counters["connections"] = up;
        state.counters["service_rss_kib_before"] = double(before);
        // The growth is spread over the connections that came up. For example, 6,400 KiB of growth
        // over 200 connections gives 32 KiB each. std::max(1, up) keeps the division defined when
        // none came up.
        state.counters["kib_per_idle_connection"] = double(after - before) / std::max(1, up);
        // The client connections are closed before the service is terminated.
        connections.clear();
        service.terminate();
        service.waitForFinished(5000);
        if (up != kConnections)
            state.SkipWithError("not every connection came up");
    }
}
// A single iteration is enough: each iteration starts its own service and registers a user, so
// repeating it would change nothing in the figures.
BENCHMARK(BM_IdleHubConnectionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
