// Cost of the hot localisation paths: dictionary lookup with placeholders, and relative time
// with its cached formatter.
#include "i18n/Formatters.h"
#include "i18n/Translate.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace parlora;

// Times an English lookup of a key that takes no parameters.
static void BM_TranslatePlain(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(translateIn(Locale::En, QStringLiteral("connection.disconnectedBody")));
}
BENCHMARK(BM_TranslatePlain);

static void BM_TranslateWithParams(benchmark::State& state) {
    // The parameter map is built once outside the loop. Each pass fills the count placeholder with
    // 12 in the Turkish text.
    const QVariantMap params{{QStringLiteral("count"), 12}};
    for (auto _ : state)
        benchmark::DoNotOptimize(translateIn(Locale::Tr, QStringLiteral("common.membersCount"), params));
}
BENCHMARK(BM_TranslateWithParams);

static void BM_TranslateMissingKey(benchmark::State& state) {
    // Times the lookup path for a key that the dictionaries do not hold.
    for (auto _ : state)
        benchmark::DoNotOptimize(translateIn(Locale::En, QStringLiteral("no.such.key")));
}
BENCHMARK(BM_TranslateMissingKey);

static void BM_FormatRelativeTime(benchmark::State& state) {
    // now is fixed once and passed to formatRelativeTime, so every pass formats the same
    // three-hour difference instead of reading the clock.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString value = now.addSecs(-3 * 3600).toString(Qt::ISODateWithMs);
    for (auto _ : state)
        benchmark::DoNotOptimize(formatRelativeTime(value, Locale::Tr, now));
}
BENCHMARK(BM_FormatRelativeTime);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
