// The position engine over the station file: CPU and heap allocations of a
// full engine epoch (measurements in, filter, screening, fix status, report
// and its sentences out), against the engine's own least-squares solution of
// the same epoch alone: over the measurements and ephemerides the engine
// took in, with a satellite-position store of its own.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchAllocations.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/navigation/LxPeLsq.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPosEng.h"
#include "testsupport/obsreplay/ObsReplay.h"
#include "testsupport/obsreplay/StationData.h"

namespace {

// The first epochs carry the start-up and the first fix: the figures are of
// the epochs after.
constexpr size_t kWarmUp = 5;
// As the first fix solves from a prior near the answer.
constexpr uint8_t kLsqIterations = 3;

const testsupport::StationData& Files() {
    static const testsupport::StationData station = testsupport::ReadStation(BENCH_STATION_DIR);
    return station;
}

testsupport::ObsReplayOptions Options(const testsupport::StationData& f) {
    testsupport::ObsReplayOptions options = testsupport::CoarseStart(f, f.truth.heightM);
    options.keepOutput = false;
    return options;
}

// The position engine the replay creates, caught as its parts are built.
LxPosEng* g_posEng = nullptr;
void CatchPosEng(LxPosEng* posEng, uint8_t, LxPosEngParts*) {
    g_posEng = posEng;
}

// One replay of the file from its start, fed up to the warm-up.
class Replay {
  public:
    bool Start(benchmark::State& state) {
        const testsupport::StationData& f = Files();
        if (!f.ok()) {
            state.SkipWithError("station files not readable");
            return false;
        }
        End();
        g_posEng = nullptr;
        LxPosEng::SetPartsFactory(&CatchPosEng);
        std::string error;
        session_ = std::make_unique<testsupport::ObsReplaySession>();
        if (!session_->Begin(f.obs, f.nav, Options(f), &result_, &error) || g_posEng == nullptr) {
            state.SkipWithError(error.empty() ? "no position engine" : error.c_str());
            return false;
        }
        // Turning the file's observations into the chip's records is the
        // replay's work, not the engine's: made once, and each epoch hands
        // over a copy, as the chip link hands over what it received.
        if (sets_.empty()) {
            sets_.resize(f.obs.epochs.size());
            for (size_t i = 0; i < sets_.size(); ++i) {
                if (!session_->EpochSet(i, &sets_[i])) {
                    state.SkipWithError("epoch outside the file's week");
                    return false;
                }
            }
        }
        next_ = 0;
        while (next_ < kWarmUp) {
            Feed();
        }
        return true;
    }
    bool AtEnd() const { return next_ >= Files().obs.epochs.size(); }
    bool Feed() {
        const size_t index = next_++;
        set_ = sets_[index];
        return session_->FeedRecords(&set_, nullptr, 0, static_cast<uint32_t>(index));
    }
    // What the request's sentence callback has been handed since the start.
    uint64_t SentenceBytes() const { return result_.callbackBytes; }
    void End() {
        if (session_ != nullptr) {
            session_->End();
            session_.reset();
        }
        LxPosEng::SetPartsFactory(nullptr);
    }
    ~Replay() { End(); }

  private:
    std::unique_ptr<testsupport::ObsReplaySession> session_;
    testsupport::ObsReplayResult result_;
    std::vector<LxMeMsmtSet> sets_;
    LxMeMsmtSet set_;
    size_t next_ = 0;
};

void FullEpoch(benchmark::State& state) {
    Replay replay;
    if (!replay.Start(state)) {
        return;
    }
    uint64_t allocations = 0;
    uint64_t epochs = 0;
    uint64_t sentenceBytes = 0;
    for (auto _ : state) {
        if (replay.AtEnd()) {
            state.PauseTiming();
            replay.Start(state);
            state.ResumeTiming();
        }
        const uint64_t before = velmora::bench::AllocationCount();
        const uint64_t bytesBefore = replay.SentenceBytes();
        replay.Feed();
        allocations += velmora::bench::AllocationCount() - before;
        sentenceBytes += replay.SentenceBytes() - bytesBefore;
        ++epochs;
    }
    state.counters["allocs_per_epoch"] =
        epochs != 0 ? static_cast<double>(allocations) / epochs : 0;
    // The sentences are part of the epoch: the request's callback takes them
    // as the daemon's does.
    state.counters["nmea_bytes_per_epoch"] =
        epochs != 0 ? static_cast<double>(sentenceBytes) / epochs : 0;
}

// The least squares the first fix runs, over the epoch the engine has just
// taken in: its measurements and ephemerides. As the first fix does, an SV
// whose whole milliseconds of range are not known yet gets them from its
// predicted range first (the engine keeps them from then on), and the clock
// bias of the first such SV is the base of the solution.
class EpochLsq {
  public:
    explicit EpochLsq(LxPosEng* posEng)
        : posEng_(posEng),
          nav_(posEng->MsmtMgr()),
          satPos_(&posEng->Hub()),
          zrh_(&nav_, &satPos_, &posEng->Hub()),
          lsq_(&nav_, &posEng->Hub(), &zrh_, &storedAlt_) {
        const testsupport::ObsReplayOptions options = Options(Files());
        for (int i = 0; i < 3; ++i) {
            prior_[i] = options.refLla[i];
        }
    }
    // True when the solution was valid; it becomes the next epoch's prior.
    bool Solve() {
        nav_.GetEpochSvs(svs_);
        const uint32_t lms = nav_.GetMsmtLms();
        LxSetIter it(svs_);
        for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
            ResolveMs(sv, lms);
        }
        LxPeLsqRequest request;
        request.svs = &svs_;
        request.priorPosition = prior_;
        request.biasBase = biasBaseM_;
        request.passThrough = lms;
        request.cacheRefLms = lms;
        request.iterations = kLsqIterations;
        request.altAllowed = 1;
        LxPeLsqResult result;
        if (lsq_.LsPos(request, &result) == 0 || result.valid == 0) {
            return false;
        }
        prior_[0] = result.latDeg;
        prior_[1] = result.lonDeg;
        prior_[2] = result.heightM;
        biasBaseM_ = result.clockBiasM;
        return true;
    }
    // Distance of the last solution from the station's own position (m).
    double ErrorM() const {
        const testsupport::StationData& f = Files();
        LxPeLla truth;
        lxpe_EcefToLla(LxPeEcef{f.obs.approxXyz[0], f.obs.approxXyz[1], f.obs.approxXyz[2]},
                       &truth);
        return lxpe_LlaDistance3d(LxPeLla{prior_[0], prior_[1], prior_[2]}, truth);
    }
    uint64_t resolved = 0;

  private:
    void ResolveMs(uint16_t sv, uint32_t lms) {
        const LxMeSigMeas* cur = nav_.GetCurrMeas(sv);
        LxPeNavSvRange rec;
        if (cur == nullptr || !nav_.GetSvRange(sv, &rec) || rec.intMs != -1) {
            return;
        }
        LxPeZrhMeas m;
        m.Clear();
        m.kind = ZRH_MEAS_PR;
        m.value = rec.subMsRangeM;
        m.sigma = cur->prSigmaS * LxPeZrhCalc::kLightMps;
        m.lms = lms;
        m.intMs = rec.intMs;
        m.knownMs = rec.knownMs;
        m.used = m.used2 = 1;
        m.ss = cur->signalStrengthDbm;
        m.svId = static_cast<int16_t>(sv);
        double state[8] = {};
        const double bias = biasBaseM_;
        const int32_t shift = 0;
        LxPeZrhInput in;
        in.state = state;
        in.position = prior_;
        in.biasBase = &bias;
        in.timeMs = &shift;
        in.callingFunction = CALLING_FROMKF;
        in.cacheRefLms = lms;
        LxPeZrhOutput out;
        if (zrh_.computeZRHSingle(in, out, &m, 1) != LxPeZrhCalc::kDone) {
            return;
        }
        ++resolved;
        if (std::fabs(biasBaseM_) < 1.0) {
            biasBaseM_ = out.z.values[0] - out.predicted.values[0];
        }
    }

    LxPosEng* posEng_;
    LxPeMsmtMgr& nav_;
    // Its own satellite-position store (orbit fits and their nodes), kept
    // from epoch to epoch as a least squares run alone keeps it: the
    // engine's store holds what the engine's epoch just made.
    LxPeSatPosMgr satPos_;
    LxPeZrhCalc zrh_;
    LxPeZrhMeas storedAlt_;
    LxPeLsq lsq_;
    LxSet96 svs_;
    double prior_[3] = {};
    double biasBaseM_ = 0.0;
};

void LsqEpoch(benchmark::State& state) {
    Replay replay;
    if (!replay.Start(state)) {
        return;
    }
    auto lsq = std::make_unique<EpochLsq>(g_posEng);
    uint64_t allocations = 0;
    uint64_t epochs = 0;
    uint64_t valid = 0;
    uint64_t resolved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (replay.AtEnd()) {
            resolved += lsq->resolved;
            lsq.reset();
            replay.Start(state);
            lsq = std::make_unique<EpochLsq>(g_posEng);
        }
        replay.Feed();
        state.ResumeTiming();
        const uint64_t before = velmora::bench::AllocationCount();
        valid += lsq->Solve() ? 1 : 0;
        allocations += velmora::bench::AllocationCount() - before;
        ++epochs;
    }
    state.counters["allocs_per_epoch"] =
        epochs != 0 ? static_cast<double>(allocations) / epochs : 0;
    state.counters["valid_share"] = epochs != 0 ? static_cast<double>(valid) / epochs : 0;
    state.counters["last_error_m"] = lsq->ErrorM();
    state.counters["ms_resolved_per_epoch"] =
        epochs != 0 ? static_cast<double>(resolved + lsq->resolved) / epochs : 0;
}

BENCHMARK(FullEpoch)->Unit(benchmark::kMicrosecond);
BENCHMARK(LsqEpoch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
