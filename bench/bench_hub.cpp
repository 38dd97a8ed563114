// Cost of reading hub events: a burst of 10,000 TypingStarted frames through the record
// buffer, the JSON parse and the lookup of the handler by target (the path every event takes
// in HubConnection before its handler runs).
#include "hub/HubProtocol.h"

#include <QCoreApplication>
#include <QHash>
#include <benchmark/benchmark.h>
#include <functional>

using namespace parlora;

namespace {

QStringList typingFrames(int count) {
    QStringList frames;
    for (int i = 0; i < count; ++i)
        frames.append(QStringLiteral(R"({"type":1,"target":"TypingStarted","arguments":[{"channelId":"c%1",)"
                                     R"("userId":"u%2","username":"user%2","displayName":"User %2"}]})")
                          .arg(i % 7)
                          .arg(i % 50) +
                      QChar(0x1e));
    return frames;
}

void BM_TypingBurst(benchmark::State& state) {
    const QStringList frames = typingFrames(10000);
    QHash<QString, std::function<void(const QJsonArray&)>> handlers;
    qint64 seen = 0;
    handlers.insert(QStringLiteral("typingstarted"), [&](const QJsonArray& args) { seen += args.size(); });
    for (auto _ : state) {
        hubproto::RecordBuffer buffer;
        for (const QString& frame : frames) {
            buffer.append(frame.toUtf8());
            while (const auto record = buffer.next()) {
                const auto message = hubproto::parse(*record);
                if (const auto it = handlers.constFind(message->target.toLower()); it != handlers.cend())
                    (*it)(message->arguments);
            }
        }
    }
    if (seen != qint64(state.iterations()) * frames.size())
        state.SkipWithError("not every event reached its handler");
    state.SetItemsProcessed(state.iterations() * frames.size());
}
BENCHMARK(BM_TypingBurst)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
