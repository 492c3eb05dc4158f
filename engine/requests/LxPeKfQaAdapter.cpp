/*
 * Runs one pseudorange, or up to 24 range rates, through the measurement model and hands back
 * measured and predicted values for a residual check to compare. Both calls fill a model input
 * with a state, a position, a clock bias and a time offset, then take row 0 of the model's output.
 * The filter is set after construction; until then one call reports a packing failure and the
 * other returns no entries.
 */
#include "engine/requests/LxPeKfQaAdapter.h"

#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeZrhCalc.h"

uint32_t LxPeKfQaFilterAdapter::EvalPr(uint16_t svId, bool, bool firstEpoch, LxPeKfPrEval* out) {
    if (kf_ == nullptr || zrh_ == nullptr || skf_ == nullptr || out == nullptr) {
        return kPackFailed;
    }
    const LxPeKfMeas* m = kf_->CurrMeas(svId);
    LxPeKfSvTrack* r = kf_->SvRecord(svId);
    LxPeZrhMeas entry;
    if (m == nullptr || r == nullptr || !kf_->PackPrEntry(&entry, LxPeKfFprInput{m, r}, false)) {
        return kPackFailed;
    }
    // The model input takes pointers to these two locals, so they have to stay in scope until the
    // model has run.
    const double bias = skf_->AccumulatedBiasM();
    const int32_t dts = skf_->AccumulatedTimeOffsetMs();
    LxPeZrhInput in;
    in.state = skf_->State().values;
    in.position = skf_->GetLla();
    in.biasBase = &bias;
    in.timeMs = &dts;
    in.callingFunction = CALLING_FROMKF;
    in.cacheRefLms = kf_->LmsNow();
    LxPeZrhOutput model;
    // Without its whole milliseconds (or on the first epoch) the range is
    // resolved against the prediction.
    const uint8_t resolve = firstEpoch || entry.intMs == -1 ? 1 : 0;
    const uint32_t status = zrh_->computeZRHSingle(in, model, &entry, resolve);
    // Another status goes back before anything is written, so out keeps its old contents.
    if (status != LxPeZrhCalc::kDone) {
        return status;
    }
    out->measured = model.z.values[0];
    out->predicted = model.predicted.values[0];
    out->noise = model.R.values[0];
    out->states = LxPeSeqSkf::kStates;
    for (int i = 0; i < LxPeSeqSkf::kStates; ++i) {
        out->h[i] = model.H.Get(0, i);
    }
    return status;
}

int LxPeKfQaFilterAdapter::EvalRangeRates(const double* lla, double oscMps, double, int32_t dtsMs,
                                          LxPeKfRrEval* out, int max) {
    if (kf_ == nullptr || zrh_ == nullptr || lla == nullptr || out == nullptr || max <= 0) {
        return 0;
    }
    constexpr int kMost = 24;
    LxPeZrhMeas rr[kMost];
    // A larger max is cut to the size of rr: a caller asking for 40 gets at most 24.
    const int n = kf_->PackSkfMeas_RR(rr, max < kMost ? max : kMost, true, false, nullptr, nullptr,
                                      0, nullptr, false);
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
    in.cacheRefLms = kf_->LmsNow();
    for (int i = 0; i < n; ++i) {
        LxPeZrhOutput model;
        // One failed evaluation gives up the whole set: with five packed and the third failing,
        // the result is -1 although out[0] and out[1] are already filled.
        if (zrh_->computeZRHSingle(in, model, &rr[i], 0) != LxPeZrhCalc::kDone) {
            return -1;
        }
        out[i].measured = model.z.values[0];
        out[i].predicted = model.predicted.values[0];
        out[i].svId = rr[i].svId;
        out[i].kind = rr[i].kind;
    }
    return n;
}
