#include "testsupport/obsreplay/ObsReplayLsq.h"

#include <cmath>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeLsq.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPosEng.h"

namespace testsupport {

namespace {
// As the first fix solves from a prior near the answer.
constexpr uint8_t kLsqIterations = 3;
}  // namespace

struct ObsReplayLsq::Parts {
    explicit Parts(LxPosEng* posEng)
        : kf(posEng->Kf()),
          nav(posEng->MsmtMgr()),
          satPos(&posEng->Hub()),
          zrh(&nav, &satPos, &posEng->Hub()),
          lsq(&nav, &posEng->Hub(), &zrh, &storedAlt) {}

    void ResolveMs(uint16_t sv, uint32_t lms) {
        const LxMeSigMeas* cur = nav.GetCurrMeas(sv);
        LxPeNavSvRange rec;
        if (cur == nullptr || !nav.GetSvRange(sv, &rec) || rec.intMs != -1) {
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
        const double bias = biasBaseM;
        const int32_t shift = 0;
        LxPeZrhInput in;
        in.state = state;
        in.position = prior;
        in.biasBase = &bias;
        in.timeMs = &shift;
        in.callingFunction = CALLING_FROMKF;
        in.cacheRefLms = lms;
        LxPeZrhOutput out;
        if (zrh.computeZRHSingle(in, out, &m, 1) != LxPeZrhCalc::kDone) {
            return;
        }
        if (std::fabs(biasBaseM) < 1.0) {
            biasBaseM = out.z.values[0] - out.predicted.values[0];
        }
    }

    LxPeKF* kf;
    LxPeMsmtMgr& nav;
    // Its own satellite-position store, kept from epoch to epoch as a least
    // squares run alone keeps it.
    LxPeSatPosMgr satPos;
    LxPeZrhCalc zrh;
    LxPeZrhMeas storedAlt;
    LxPeLsq lsq;
    LxSet96 svs;
    double prior[3] = {};
    double biasBaseM = 0.0;
};

ObsReplayLsq::ObsReplayLsq(LxPosEng* posEng, const double start[3])
    : parts_(std::make_unique<Parts>(posEng)) {
    for (int i = 0; i < 3; ++i) {
        parts_->prior[i] = start[i];
    }
    position_ = LxPeLla{start[0], start[1], start[2]};
}

ObsReplayLsq::~ObsReplayLsq() = default;

bool ObsReplayLsq::Solve() {
    Parts& p = *parts_;
    p.nav.GetEpochSvs(p.svs);
    const uint32_t lms = p.nav.GetMsmtLms();
    LxSetIter it(p.svs);
    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        p.ResolveMs(sv, lms);
    }
    LxPeLsqRequest request;
    request.svs = &p.svs;
    request.priorPosition = p.prior;
    request.biasBase = p.biasBaseM;
    request.passThrough = lms;
    request.cacheRefLms = lms;
    // The whole milliseconds of each range are the filter's, counted against
    // its time offset: the satellites are evaluated at that offset too, or
    // they sit off by as many milliseconds as the receiver clock has drifted.
    request.timeShiftMs = p.kf != nullptr ? p.kf->Dts() : 0;
    request.iterations = kLsqIterations;
    request.altAllowed = 1;
    LxPeLsqResult result;
    if (p.lsq.LsPos(request, &result) == 0 || result.valid == 0) {
        return false;
    }
    p.prior[0] = result.latDeg;
    p.prior[1] = result.lonDeg;
    p.prior[2] = result.heightM;
    p.biasBaseM = result.clockBiasM;
    position_ = LxPeLla{result.latDeg, result.lonDeg, result.heightM};
    return true;
}

}  // namespace testsupport
