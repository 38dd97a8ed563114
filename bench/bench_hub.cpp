// Cost of reading hub events: a burst of 10,000 TypingStarted frames through the record
// buffer, the JSON parse and the lookup of the handler by target (the path every event takes
// in HubConnection before its handler runs).
#include "api/TokenService.h"
#include "hub/HubProtocol.h"
#include "realtime/EventDispatcher.h"
#include "realtime/RealtimeConnection.h"
#include "session/CredentialStore.h"
#include "session/StoredSession.h"
#include "storage/KeyValueStorage.h"
#include "workspace/ConnectionStore.h"

#include <QNetworkAccessManager>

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
    // The frames are built once, outside the timed loop, so each pass measures only buffering,
    // parsing and handler lookup.
    const QStringList frames = typingFrames(10000);
    QHash<QString, std::function<void(const QJsonArray&)>> handlers;
    qint64 seen = 0;
    // The key is lower case because each lookup lowers the message target. The handler adds up
    // argument counts so the check after the loop can prove that every frame reached it.
    handlers.insert(QStringLiteral("typingstarted"), [&](const QJsonArray& args) { seen += args.size(); });
    for (auto _ : state) {
        // Each pass starts from an empty buffer, so every pass does the same work on the same
        // 10,000 frames.
        hubproto::RecordBuffer buffer;
        for (const QString& frame : frames) {
            buffer.append(frame.toUtf8());
            // Every complete record is drained before the next frame is appended. Each frame here
            // ends in 0x1e, so each append completes exactly one record.
            while (const auto record = buffer.next()) {
                const auto message = hubproto::parse(*record);
                // Lowering the target lets "TypingStarted" match the "typingstarted" key. A target
                // with no entry in the table is skipped without a call.
                if (const auto it = handlers.constFind(message->target.toLower()); it != handlers.cend())
                    (*it)(message->arguments);
            }
        }
    }
    // Each frame carries one argument, so the sum must equal iterations times frames. For example,
    // 3 iterations give 3 × 10,000 = 30,000; any other total means a frame was dropped.
    if (seen != qint64(state.iterations()) * frames.size())
        state.SkipWithError("not every event reached its handler");
    state.SetItemsProcessed(state.iterations() * frames.size());
}
BENCHMARK(BM_TypingBurst)->Unit(benchmark::kMillisecond);

// The same burst all the way into the store: parse, the event table, the typing timers and
// the connection store's state replacement.
void BM_TypingBurstIntoStore(benchmark::State& state) {
    const QStringList frames = typingFrames(10000);
    // The storage, session and credential objects are only here to build the StoredSession that
    // TokenService needs, and the dispatcher takes that service.
    KeyValueStorage storage{QString()};
    SessionStorage session;
    MemoryCredentialStore credentials;
    StoredSession stored(&credentials, &storage, &session);
    QNetworkAccessManager nam;
    TokenService tokens(&stored, &nam, QStringLiteral("http://127.0.0.1:9/api"));
    ConnectionStore store;
    RealtimeConnection realtime(&tokens, &store, RealtimeConnection::Options{QUrl(QStringLiteral("http://127.0.0.1:9/hubs/chat"))});
    EventTargets targets;
    // This is the only target filled in, so every TypingStarted event the dispatcher routes ends
    // in RealtimeConnection::recordTyping, with the scope passed both as the key and inside the
    // entry.
    targets.recordTyping = [&](QString scope, QString user, QString username, QString name) {
        realtime.recordTyping(scope, TypingEntry{scope, user, username, name});
    };
    EventDispatcher dispatcher(&tokens, targets);
    for (auto _ : state) {
        hubproto::RecordBuffer buffer;
        for (const QString& frame : frames) {
            buffer.append(frame.toUtf8());
            while (const auto record = buffer.next()) {
                const auto message = hubproto::parse(*record);
                // Only the first argument is passed as an object; every frame built by
                // typingFrames has exactly one.
                dispatcher.dispatch(message->target, message->arguments.first().toObject());
            }
        }
    }
    // The frames name seven channels (i % 7 gives c0 to c6), so after any number of passes the
    // store is expected to hold seven typing entries. Any other count means events were lost
    // between the dispatcher and the store.
    if (store.state().typing.size() != 7)
        state.SkipWithError("typing entries did not reach the store");
    state.SetItemsProcessed(state.iterations() * frames.size());
}
BENCHMARK(BM_TypingBurstIntoStore)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The QCoreApplication is built before the benchmarks run, so Qt objects such as
    // QNetworkAccessManager and the event loop have an application.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
