// What the integrity checks evaluate: the filter's own pseudorange and
// range-rate packers through the measurement model at the sequential
// filter's state.

#include <bit>
#include <cstdint>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeZrhCalc.h"

// Packs the satellite's pseudorange, runs it through the model at the sequential filter's state
// and returns the evaluation's status. A missing link, output pointer, measurement, satellite
// record or a failed packing gives kQaPackFailed. out is written only when the returned status is
// kDone, so callers must test the status before reading it.
uint32_t LxPeKF::QaEvalPr(uint16_t svId, bool, bool firstEpoch, LxPeKfPrEval* out) {
    LxPeZrhCalc* zrh = links_.zrh;
    const LxPeSeqSkf* skf = links_.seqSkf;
    if (zrh == nullptr || skf == nullptr || out == nullptr) {
        return kQaPackFailed;
    }
    const LxPeKfMeas* m = CurrMeas(svId);
    LxPeKfSvTrack* r = SvRecord(svId);
    LxPeZrhMeas entry;
    if (m == nullptr || r == nullptr || !PackPrEntry(&entry, LxPeKfFprInput{m, r}, false)) {
        return kQaPackFailed;
    }
    // Without its whole milliseconds (or on the first epoch) the range is
    // resolved against the prediction.
    const uint8_t resolve = firstEpoch || entry.intMs == -1 ? 1 : 0;
    // The memo is used only inside a scope opened by ScopeQaMemo and only for ids 1 to kSvIds; id
    // 1 maps to slot 0. Outside that range the evaluation still runs, just without being kept.
    QaPrMemo* memo = qaMemoOpen_ != 0 && svId >= 1 && svId <= kSvIds ? &qaMemo_[svId - 1] : nullptr;
    if (memo != nullptr && QaMemoMatches(*memo, entry, resolve)) {
        if (memo->status == LxPeZrhCalc::kDone) {
            *out = memo->eval;
        }
        // A kept failure is replayed as well, so the same failing inputs are not evaluated twice;
        // out then stays untouched.
        return memo->status;
    }
    // The evaluation gets entry through a non-const pointer, so the memo key is copied first. A
    // later call compares its freshly packed entry, which would not match one altered by the
    // model.
    const LxPeZrhMeas packed = entry;
    LxPeZrhOutput& model = qaModel_;
    const uint32_t status = QaEvalAtSkfState(&entry, resolve, &model);
    LxPeKfPrEval eval;
    if (status == LxPeZrhCalc::kDone) {
        eval.measured = model.z.values[0];
        eval.predicted = model.predicted.values[0];
        eval.noise = model.R.values[0];
        eval.states = LxPeSeqSkf::kStates;
        for (int i = 0; i < LxPeSeqSkf::kStates; ++i) {
            eval.h[i] = model.H.Get(0, i);
        }
    }
    // Kept before the status test below, so that failures reach the memo too, with a default eval
    // that is not handed out.
    if (memo != nullptr) {
        KeepQaEval(memo, packed, resolve, status, eval);
    }
    if (status != LxPeZrhCalc::kDone) {
        return status;
    }
    out->measured = eval.measured;
    out->predicted = eval.predicted;
    out->noise = eval.noise;
    out->states = eval.states;
    for (int i = 0; i < LxPeSeqSkf::kStates; ++i) {
        out->h[i] = eval.h[i];
    }
    return status;
}

namespace {

// Bit for bit: a kept evaluation is taken again only for identical inputs.
bool Same(double a, double b) {
    // Unlike ==, this treats 0.0 and -0.0 as different and a NaN as equal to the same NaN bits, so
    // a NaN input does not defeat the memo.
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Holds the entry half of the memo key. A field of the entry that affects the evaluation must be
// compared here, or a stale result would be returned.
bool SameEntry(const LxPeZrhMeas& a, const LxPeZrhMeas& b) {
    return Same(a.value, b.value) && Same(a.sigma, b.sigma) && a.kind == b.kind && a.lms == b.lms &&
           a.intMs == b.intMs && a.knownMs == b.knownMs && a.used == b.used && a.used2 == b.used2 &&
           Same(a.ss, b.ss) && a.svId == b.svId;
}

}  // namespace

// Opening and closing both drop what was kept, so no evaluation passes from one scope to the next.
void LxPeKF::ScopeQaMemo(bool open) {
    qaMemoOpen_ = open ? 1 : 0;
    ForgetQaEvals();
}

// Raising the generation makes every kept entry stale at once, without walking the array. Entries
// match only while they carry the current number.
void LxPeKF::ForgetQaEvals() {
    ++qaMemoGeneration_;
    if (qaMemoGeneration_ == 0) {
        // After a wrap no entry may still carry the new generation.
        for (QaPrMemo& memo : qaMemo_) {
            memo.generation = 0;
        }
        // Generation 0 is skipped so that the entries just cleared to 0 cannot match.
        qaMemoGeneration_ = 1;
    }
}

// Compares all that QaEvalAtSkfState feeds to the model: entry, resolve flag, epoch, state,
// position, accumulated bias and time offset. One differing bit in a state value forces a new
// evaluation. An input added there must be added here and in KeepQaEval.
bool LxPeKF::QaMemoMatches(const QaPrMemo& memo, const LxPeZrhMeas& entry, uint8_t resolve) const {
    const LxPeSeqSkf* skf = links_.seqSkf;
    if (memo.generation != qaMemoGeneration_ || memo.resolve != resolve || memo.lms != lmsNow_ ||
        skf == nullptr || !SameEntry(memo.entry, entry)) {
        return false;
    }
    const double* x = skf->State().values;
    for (int i = 0; i < LxPeVector12::kCapacity; ++i) {
        if (!Same(memo.state[i], x[i])) {
            return false;
        }
    }
    const double* lla = skf->GetLla();
    for (int i = 0; i < 3; ++i) {
        if (!Same(memo.lla[i], lla[i])) {
            return false;
        }
    }
    return Same(memo.biasM, skf->AccumulatedBiasM()) &&
           memo.dtsMs == skf->AccumulatedTimeOffsetMs();
}

// Dereferences the sequential filter unchecked; QaEvalPr has tested it before. The state is read
// after the evaluation, so the key is right only as long as evaluating leaves that filter
// unchanged.
void LxPeKF::KeepQaEval(QaPrMemo* memo, const LxPeZrhMeas& entry, uint8_t resolve, uint32_t status,
                        const LxPeKfPrEval& eval) {
    const LxPeSeqSkf* skf = links_.seqSkf;
    memo->generation = qaMemoGeneration_;
    memo->entry = entry;
    memo->resolve = resolve;
    const double* x = skf->State().values;
    for (int i = 0; i < LxPeVector12::kCapacity; ++i) {
        memo->state[i] = x[i];
    }
    const double* lla = skf->GetLla();
    for (int i = 0; i < 3; ++i) {
        memo->lla[i] = lla[i];
    }
    memo->biasM = skf->AccumulatedBiasM();
    memo->dtsMs = skf->AccumulatedTimeOffsetMs();
    memo->lms = lmsNow_;
    memo->status = status;
    memo->eval = eval;
}

// Precondition: both the model and the sequential filter links are set, which the callers check.
// The input block holds pointers to the locals bias and dts, so it must not be kept beyond this
// call.
uint32_t LxPeKF::QaEvalAtSkfState(LxPeZrhMeas* entry, uint8_t resolve, LxPeZrhOutput* model) {
    const LxPeSeqSkf* skf = links_.seqSkf;
    const double bias = skf->AccumulatedBiasM();
    const int32_t dts = skf->AccumulatedTimeOffsetMs();
    LxPeZrhInput in;
    in.state = skf->State().values;
    in.position = skf->GetLla();
    in.biasBase = &bias;
    in.timeMs = &dts;
    in.callingFunction = CALLING_FROMKF;
    in.cacheRefLms = lmsNow_;
    return links_.zrh->computeZRHSingle(in, *model, entry, resolve);
}

// Component 0 gives the latitude residual and 1 the longitude residual, as measured minus
// predicted; another value returns false. residual is left alone on failure.
bool LxPeKF::QaEvalExtLoc(int component, double* residual) {
    LxPeZrhCalc* zrh = links_.zrh;
    const LxPeSeqSkf* skf = links_.seqSkf;
    if (zrh == nullptr || skf == nullptr || residual == nullptr) {
        return false;
    }
    // Dead reckoning's external location carries a latitude and a longitude;
    // no altitude is packed from it.
    LxPeZrhMeas entry;
    const bool packed = component == 0   ? PackLatEntry(&entry)
                        : component == 1 ? PackLonEntry(&entry)
                                         : false;
    if (!packed) {
        return false;
    }
    LxPeZrhOutput model;
    if (QaEvalAtSkfState(&entry, 0, &model) != LxPeZrhCalc::kDone) {
        return false;
    }
    *residual = model.z.values[0] - model.predicted.values[0];
    return true;
}

// Evaluates at the caller's position and oscillator offset, not at the sequential filter's state.
// Returns the number of entries written, 0 when an argument or the model is missing or nothing was
// packed, and -1 when an evaluation fails.
int LxPeKF::QaEvalRangeRates(const double* lla, double oscMps, double, int32_t dtsMs,
                             LxPeKfRrEval* out, int max) {
    LxPeZrhCalc* zrh = links_.zrh;
    if (zrh == nullptr || lla == nullptr || out == nullptr || max <= 0) {
        return 0;
    }
    // Bounds the local array: a caller with max 40 still has the packer asked for 24 at most.
    constexpr int kMost = 24;
    LxPeZrhMeas rr[kMost];
    const int n = PackSkfMeas_RR(rr, max < kMost ? max : kMost, true, false, nullptr, nullptr, 0,
                                 nullptr, false);
    // The velocity solution over the range rates is not joined here: the
    // prediction takes the receiver as still, with the oscillator offset as
    // the clock drift.
    double x[LxPeVector12::kCapacity] = {};
    x[5] = oscMps;
    const double bias = 0.0;
    LxPeZrhInput in;
    in.state = x;
    in.position = lla;
    in.biasBase = &bias;
    in.timeMs = &dtsMs;
    in.callingFunction = CALLING_FROMKF;
    in.cacheRefLms = lmsNow_;
    for (int i = 0; i < n; ++i) {
        LxPeZrhOutput model;
        if (zrh->computeZRHSingle(in, model, &rr[i], 0) != LxPeZrhCalc::kDone) {
            // One failure rejects the whole set, though the entries before it are already in out.
            return -1;
        }
        out[i].measured = model.z.values[0];
        out[i].predicted = model.predicted.values[0];
        out[i].svId = rr[i].svId;
        out[i].kind = rr[i].kind;
    }
    return n;
}
