// The filtered least-squares track beside the Kalman fix: once per valid
// fix it follows the fix and compares the epoch's pseudoranges at both
// (the "FILTLSQNAV" log lines).

#include <cmath>

#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeLsq.h"
#include "engine/navigation/LxPePosSolution.h"

void LxPeKF::RunFiltLsqTrack(const LxPePosSolution& fix) {
    if (links_.lsPos == nullptr || fix.fixValid == 0) {
        return;
    }
    LxPeFiltLsqFix& f = filtLsq_;
    f.latDeg = fix.latitudeDeg;
    f.lonDeg = fix.longitudeDeg;
    f.heightM = static_cast<float>(fix.altitudeM);
    f.horizontalSigmaM = static_cast<float>(fix.estimatedAccuracyM);
    f.verticalSigmaM = static_cast<float>(fix.altitudeAccuracyM);
    f.headingRad = static_cast<float>(fix.headingRad);
    f.velocityValid = fix.speedValid;
    f.speedMps = static_cast<float>(fix.speedMps);
    f.speedSigmaMps =
        static_cast<float>(std::sqrt(fix.speedVariance > 0.0 ? fix.speedVariance : 0.0));
    f.verticalVelValid = 0;
    // The Kalman fix's post-fit residuals, for the comparison.
    f.residuals = LxPeVector12();
    for (int i = 0; i < skf_.cNbSKFSats && f.residuals.count < LxPeVector12::kCapacity; ++i) {
        f.residuals.values[f.residuals.count++] = m_aPostResid[i].dZ;
    }
    const double base[3] = {skf_.latDeg, skf_.lonDeg, skf_.altM};
    LxPeFiltLsqRequest request;
    request.svs = &usedPr_;
    request.altAllowed = counts_.cAl > 0 ? 1 : 0;
    request.lms = lmsNow_;
    request.basePosition = base;
    request.biasBase = skf_.clockBiasM;
    request.timeShiftMs = skf_.dts;
    request.cacheRefLms = m_lmsMsmt;
    links_.lsPos->FiltLsqNav(request, &f);
}
