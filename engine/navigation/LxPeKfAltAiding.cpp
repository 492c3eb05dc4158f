// Altitude aiding around the update, the altitude assistance refreshed from
// good fixes, the altitude and frequency calibration decisions, and the
// dilution of precision of the used SVs.

#include <cmath>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDops.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZoneCal = 110;
constexpr uint8_t kZone = 111;
constexpr uint32_t kNavSkfRunning = 1u << 3;
// One metre per second of clock drift is about 3.336 parts per billion: 1e9 divided by the speed
// of light.
constexpr double kDriftToPpb = 3.33564095198152;
constexpr uint32_t kDopReuseMs = 300000;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

// Adds an altitude measurement at the fix position while the tunnel hold lasts, under the
// conditions tested first. The sigma is raised to at least 10 so that the altitude guides the
// update without dominating it.
void LxPeKF::TunnelExitAltAiding() {
    if (m_cTunnelHold <= 0 || tunnelExitAidBlocked_ != 0 || ignoreRomAlm_ != 0 || fixCount_ <= 30 ||
        dyn_.mode != 2 || m_bMpath != 0 || flyingConfirmed_ != 0) {
        return;
    }
    MakeAltAsstMeas(skf_.latDeg, skf_.lonDeg);
    if (altMeas_.sigmaM < 10.0) {
        altMeas_.sigmaM = 10.0;
    }
    Log(kZone, "<SKFNAV>Tunnel Exit Alt Aiding:%.0f %.0f\n", altMeas_.altM, altMeas_.sigmaM);
}

// Adds an altitude measurement when g, the count tested against the limits, is small enough that
// the height needs support; f is only logged.
void LxPeKF::GoodPrAltAiding(int g, int f) {
    if (SensorsInUse() && DrHoldsExtAltitude()) {
        return;
    }
    // A coarse time raises the fixed count limits by one, so the usual limit of 4 becomes 5.
    const int c = timeUncUs_ > 12000 ? 1 : 0;
    const bool running = (navFlags_ & kNavSkfRunning) != 0;
    if (running && altAidEnabled_ != 0) {
        bool ok = false;
        const bool slowMultipath = skf_.rt.speed < 15.0 && m_bMpath != 0;
        if (ignoreRomAlm_ != 0) {
            ok = g <= c + 3;
        } else if (!slowMultipath) {
            if (bTightConvergeFlag != 0 || !(skf_.fHdop > 7.5f)) {
                ok = g <= c + 4;
            } else {
                // With a poor HDOP and no tight convergence, aiding is allowed up to the number of
                // SVs in the last DOP computation, which UpdateDopCache records.
                ok = g <= dopSvs_.Count();
            }
        } else if (g <= c + 6) {
            ok = true;
        } else if (std::fabs(skf_.rtAltM - secondAltM_) > 50.0) {
            // Too many ranges for the count rule, but a height more than 50 away from the second
            // altitude still earns aiding if terrain data exists here.
            double terrain[2] = {};
            ok = GetTerrainAltMeas(terrain);
        }
        if (g >= 1 && ok) {
            MakeAltAsstMeas(skf_.latDeg, skf_.lonDeg);
            // The assistance altitude is made first as a fallback; terrain data, where available,
            // then replaces both its altitude and its sigma.
            double terrain[2] = {};
            if (ignoreRomAlm_ == 0 && flightMode_ == 0 && fixCount_ != 0 &&
                GetTerrainAltMeas(terrain)) {
                altMeas_.altM = terrain[0];
                altMeas_.sigmaM = terrain[1];
            }
            Log(kZone, "<SKFNAV>numPrGood:%d\n", f);
        }
        return;
    }
    // Before the filter runs, or with aiding off, only an exact count of 3 (4 with coarse time)
    // gets help, from the configured assistance position and with a loose sigma of 400.
    if (g == c + 3) {
        MakeAltAsstMeas(config_.altAsst.latDeg, config_.altAsst.lonDeg);
        altMeas_.sigmaM = 400.0;
    }
}

void LxPeKF::CheckAltForCalibration(uint8_t* out) {
    *out = 0;
    if (KfP(7, 7) < 100.0 && skf_.fHdop < 1.0f && m_bMpath == 0 && skf_.estPosErrM <= 8.0 &&
        skf_.dPostSigma <= 10.0 && counts_.nPrFF >= 8 && rtFixValid_ != 0) {
        *out = 1;
        Log(kZoneCal, "<SKFNAV> GPS Altitude good for external calibration. Time %lu Alt = %1.0f\n",
            static_cast<unsigned long>(lastSolutionLms_), skf_.rtAltM);
    }
}

// With fewer than three used ranges it returns before the clear below, so the previous
// calFPosGood_ stands.
void LxPeKF::CheckCalF() {
    if (usedPr_.Count() < 3) {
        return;
    }
    calFPosGood_ = 0;
    if ((navFlags_ & kNavSkfRunning) == 0) {
        return;
    }
    const float hVar = static_cast<float>(skf_.horizontalVarM2[0] + skf_.horizontalVarM2[1]);
    if (static_cast<float>(KfP(8, 8)) < 0.01f && hVar < 10000.0f) {
        calFPosGood_ = 1;
    }
    double driftLimit = 0.0;
    double speedLimit = 0.0;
    switch (config_.navMode) {
        case 1:
            // The limit is a variance in metres per second squared: its root, 0.2998, is 1 ppb of
            // drift. Mode 3 allows 10 ppb, and other modes keep both limits at 0, so no speed can
            // pass.
            driftLimit = 0.08987549692392349;
            speedLimit = 1.0;
            break;
        case 3:
            driftLimit = 8.987549781799316;
            speedLimit = 1000.0;
            break;
        default:
            break;
    }
    if (KfP(6, 6) < driftLimit && skf_.rt.speed < speedLimit && skf_.rt.bSpeedValid != 0 &&
        rtFixValid_ != 0) {
        UpdateCalF();
    }
}

void LxPeKF::UpdateCalF() {
    if (calFEnabled_ == 0) {
        calFUsable_ = 0;
        return;
    }
    const double t = static_cast<int32_t>(lastSolutionLms_ - calFLms_) * 0.001;
    // Too soon to judge: the reference and calFUsable_ both stay, and the interval keeps growing
    // until a later call.
    if (t < 10.0) {
        return;
    }
    const double f = skf_.clockDrift * kDriftToPpb;
    if (config_.navMode == 3) {
        // Mode 3 is accepted outright. Otherwise the drift may change by 0.33 ppb per second, so
        // 60 s allows 19.8 ppb, and the stored variance must be below 100, a sigma of 10 ppb.
        calFUsable_ = 1;
    } else if (t >= 60.0 && std::fabs(f - calFLastDrift_) < t * 0.33 && calFLastVar_ < 100.0f) {
        calFUsable_ = 1;
        Log(kZone, "<SKFNAV> calF=%3.1fppb\n", f);
    } else {
        calFUsable_ = 0;
    }
    calFLastDrift_ = static_cast<float>(f);
    calFLastVar_ = static_cast<float>(KfP(6, 6) * kDriftToPpb * kDriftToPpb);
    calFLms_ = lastSolutionLms_;
}

void LxPeKF::UpdateAltAsst() {
    const int n = usedPr_.Count();
    const float v = static_cast<float>(KfP(7, 7));
    const LxPeKfAltAsst& a = config_.altAsst;
    const LxPeLla rt{skf_.rtLatDeg, skf_.rtLonDeg, 0.0};
    const double d2 = lxpe_LlaDistance2dSq(rt, LxPeLla{a.latDeg, a.lonDeg, 0.0});
    // The stored altitude loses worth with distance at 0.03 per metre: a spread of 10 at 500 m
    // gives 100 + 225 = 325, a sigma of about 18.
    const double s2 = static_cast<double>(a.spread) * a.spread + 0.0009 * d2;
    const double latLon[2] = {skf_.rtLatDeg, skf_.rtLonDeg};
    // Nearby assistance that is still good is replaced only by a better altitude from at least
    // seven ranges; far or loose assistance gives way more easily.
    if (d2 <= 1e6 && s2 <= 10000.0) {
        if (n >= 7 && v < s2) {
            SetAltAsst(latLon, v, false);
        }
    } else if (n > 4 && v < 10000.0f) {
        SetAltAsst(latLon, v, false);
    }
    if (flyingConfirmed_ != 0) {
        return;
    }
    const LxPeKfAltAsst& nv = NvAltAsst();
    const double dn2 = lxpe_LlaDistance2dSq(rt, LxPeLla{nv.latDeg, nv.lonDeg, 0.0});
    const double nvS2 = static_cast<double>(nv.sigmaM) * nv.sigmaM + 0.0009 * dn2;
    // The saved copy is rewritten only once it is too far away or too loose, which spares storage
    // writes, and it needs a sigma below 50 rather than 100.
    if (!(dn2 <= 1e6 && nvS2 <= 10000.0) && n > 4 && v < 2500.0f) {
        SaveAltAsstToNv();
    }
}

void LxPeKF::UpdateDopCache() {
    if ((navFlags_ & kNavSkfRunning) == 0) {
        return;
    }
    LxPeDopHRow rows[kSvIds];
    uint8_t n = 0;
    for (int i = 0; i < skf_.cNbSKFSats && n < kSvIds; ++i) {
        const LxPeKfPostResid& r = m_aPostResid[i];
        // The sign test must come before the cast, which would turn a negative id into a huge
        // unsigned one.
        if (r.svId <= 0 || usedPr_.IsNotMember(static_cast<uint32_t>(r.svId)) != 0) {
            continue;
        }
        rows[n].svId = r.svId;
        // Row columns are numbered from 1 while h starts at 0, hence the shift by one.
        for (int c = 1; c <= 8; ++c) {
            rows[n].row[c] = r.h[c - 1];
        }
        ++n;
    }
    LxPeDopRequest request;
    request.svs = &usedPr_;
    request.rows = rows;
    request.rowCount = n;
    request.fiveState = timeUncUs_ >= 12000 ? 1 : 0;
    request.useHeightPrior = altMeas_.present;
    request.priorHeightUncM = altMeas_.present != 0 ? altMeas_.sigmaM : 2000.0;
    // The same set within the reuse time may keep the cached result, but
    // only where the geometry itself keeps it (a height row at the same
    // uncertainty). Held back here, a five-state HDOP taken while the time
    // was coarse outlived the coarse time by minutes, and with it the
    // accuracy estimate's 5 x HDOP floor.
    request.reuse =
        usedPr_.Equals(dopSvs_) && lmsNow_ - dopLms_ < kDopReuseMs && fixCount_ != 0 ? 1 : 0;
    LxPeDops result;
    ComputeNewDops(&result, &dopWorking_, request);
    // One HDOP: the solution's, which the measurement steps' copy follows.
    skf_.fHdop = result.hdop;
    hdop_ = result.hdop;
    vdop_ = result.vdop;
    pdop_ = std::sqrt(result.hdop * result.hdop + result.vdop * result.vdop);
    // Stored after the comparison above, so the next call can tell whether the set has changed.
    dopSvs_ = usedPr_;
    dopLms_ = lmsNow_;
}
