// GLONASS inter-channel bias estimation: one scalar filter per frequency
// channel, fed by the post-fit residuals of the GLONASS pseudoranges.

#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"

namespace {

// Learns one range bias per GLONASS channel from the filter's post-fit residuals. The records in
// m_aPostResid must already describe the current solution; each one with a GLONASS id drives a
// scalar Kalman update of dhw and phw, which is then handed to the bias store.
constexpr uint8_t kZone = 111;
constexpr int kMinGpsResiduals = 5;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

void LxPeKF::EstimateGlnsIcBias() {
    if (m_bIntQaFailed != 0 || links_.time == nullptr || skf_.cNbSKFSats <= 0) {
        return;
    }
    if (!links_.time->IsGpsValid() && !links_.time->IsGlnsValid()) {
        return;
    }
    // Ids 1 to 51 are counted: at least five other residuals must support the solution before
    // GLONASS residuals are read as channel bias.
    int gps = 0;
    for (int i = 0; i < skf_.cNbSKFSats; ++i) {
        const int sv = m_aPostResid[i].svId;
        gps += sv >= 1 && sv <= 51 ? 1 : 0;
    }
    if (gps < kMinGpsResiduals) {
        return;
    }
    uint32_t t = 0;
    if (!GpsSeconds(lastSolutionLms_, &t)) {
        return;
    }
    LxPeKfGlnsBiasState& g = glns_;
    const double q = g.growthRate;
    const double common = KfP(1, 1) + KfP(3, 3) + KfP(7, 7) + KfP(5, 5);
    for (int i = 0; i < skf_.cNbSKFSats; ++i) {
        const LxPeKfPostResid& e = m_aPostResid[i];
        if (!IsGlonass(e.svId)) {
            continue;
        }
        const int ch = e.svId - 52;
        // A channel without positive variance is left out of the estimation.
        if (!(g.phw[ch] > 0.0)) {
            continue;
        }
        const double p = g.phw[ch] + q;
        // The uncertainty of the solution itself counts as measurement noise, so a poor fix moves
        // the biases less.
        const double r = common + e.r;
        // Scalar Kalman gain. With p = 4 and r = 12, k is 0.25: a residual of 2 m moves the bias
        // by 0.5 m and the variance falls to 3.
        const double k = p / (r + p);
        g.dhw[ch] += k * e.dZ;
        g.phw[ch] = p * (1.0 - k);
        // The floor keeps the gain from fading to nothing, so the bias can still follow slow
        // changes.
        if (g.phw[ch] < q) {
            g.phw[ch] = q;
        }
        ++g.state[ch];
        // The store keeps the biases for the next start.
        if (links_.icBias != nullptr && ch < static_cast<int>(GlnsIcBiasMgr::kEntries)) {
            links_.icBias->Update(static_cast<uint32_t>(ch), t, g.dhw[ch], g.phw[ch]);
        }
        Log(kZone,
            "<SKFNAV> Glns icBias:  SvId:%2d  idx:%2d  Dhw:%+.2f  Phw:%.4e  Khw:%.4e dz:%+.2f  "
            "R:%.2f\n",
            static_cast<int>(e.svId), ch, g.dhw[ch], g.phw[ch], k, e.dZ, r);
    }
}
