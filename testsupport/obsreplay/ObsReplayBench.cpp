// One measurement epoch of the station file through the engine: CPU time and
// the heap allocations made while the engine handles it.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench/BenchAllocations.h"
#include "engine/frame/LxPeGeodesy.h"
#include "testsupport/obsreplay/ObsReplay.h"
#include "testsupport/obsreplay/StationData.h"

namespace {

// The files are read once, on the first call, and kept for later calls, so repeated runs of the
// benchmark function do not parse them again.
const testsupport::StationData& Files() {
    static const testsupport::StationData station = testsupport::ReadStation(OBSREPLAY_DATA_DIR);
    return station;
}

testsupport::ObsReplayOptions Options(const testsupport::StationData& f) {
    testsupport::ObsReplayOptions options = testsupport::CoarseStart(f, 0.0);
    options.keepOutput = false;
    return options;
}

void BM_EngineEpoch(benchmark::State& state) {
    const testsupport::StationData& f = Files();
    if (!f.ok()) {
        state.SkipWithError("station files not readable");
        return;
    }
    const testsupport::ObsReplayOptions options = Options(f);
    testsupport::ObsReplayResult result;
    std::string error;
    auto session = std::make_unique<testsupport::ObsReplaySession>();
    if (!session->Begin(f.obs, f.nav, options, &result, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The first epochs carry the start-up: the figures are of the epochs after.
    constexpr size_t kWarmUp = 5;
    // Zero is below kWarmUp, so the first iteration feeds epochs 0 to 4 with the timer paused and
    // measures epoch 5.
    size_t next = 0;
    uint64_t allocations = 0;
    uint64_t epochs = 0;
    for (auto _ : state) {
        if (next < kWarmUp || next >= f.obs.epochs.size()) {
            state.PauseTiming();
            if (next >= f.obs.epochs.size()) {
                // Only one session may run at a time, so the old one ends before the replay starts
                // over from epoch 0.
                session->End();
                session->Begin(f.obs, f.nav, options, &result, &error);
                next = 0;
            }
            while (next < kWarmUp) {
                session->Feed(next++);
            }
            state.ResumeTiming();
        }
        // Pausing the timer does not pause this counter. Reading it right around Feed keeps the
        // allocations of a restart and its warm-up out of the sum.
        const uint64_t before = velmora::bench::AllocationCount();
        session->Feed(next++);
        allocations += velmora::bench::AllocationCount() - before;
        ++epochs;
    }
    session->End();
    // The mean over the measured epochs: 30 allocations in 10 epochs give 3.0.
    state.counters["allocs_per_epoch"] =
        benchmark::Counter(epochs != 0 ? static_cast<double>(allocations) / epochs : 0.0);
}
BENCHMARK(BM_EngineEpoch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
