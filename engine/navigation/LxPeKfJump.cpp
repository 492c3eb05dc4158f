// Checks of single satellites and of the position as a whole: jumps, grossly
// wrong measurements, GLONASS suspects and their rehabilitation, bad
// long-term orbits and the multipath quiet time.

#include <cmath>
#include <cstring>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeKfQaMsmtView.h"

namespace {

// Checks the position for jumps and single satellites for gross errors, and keeps the health
// states and orbit marks in step with the findings. MeasurementQA flags large residuals and
// reports GLONASS ones through OnSuspectDetected; RTIRehabilitation goes the other way and frees
// satellites once the solution is quiet and their residual is small. Both predict ranges from the
// current solution with QaEvalPr. OnBadXeoSv and UpdateMpathQuiet stand on their own.
constexpr uint8_t kZone = 111;
constexpr uint8_t kZoneWarn = 107;
constexpr uint8_t kZoneXeo = 0x0E;
constexpr uint32_t kGlonass = 2;
constexpr double kBadMeasM = 1000.0;
constexpr double kRtiResidM = 15.0;
// The long-term-orbit manager's second bad set: high filter residuals.
constexpr uint32_t kXeoBadByResidual = 1;

// The health manager is the hub's neighbour; without a hub there is none.
LxPeSvHealthMgr* HealthMgrOf(const LxPeKfLinks& links) {
    return links.hub != nullptr ? links.hub->Links().health : nullptr;
}
constexpr uint32_t kMpathQuietMs = 180000;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

int LxPeKF::isPosJumpDetected(double* distanceM, uint8_t quiet) {
    // In a tunnel the fix coasts; only a pedestrian is slow enough to judge.
    if (m_cTunnelHold >= 1 && m_bTunnelHoldOff == 0 && m_eDyn != 0) {
        *distanceM = 0.0;
        return 0;
    }
    // The limit follows the possible motion: 30 m for a pedestrian, 50 m when a valid speed is
    // below 1 m/s, otherwise 100 m. A 40 m step is thus a jump on foot but not at driving speed.
    double limitM = 100.0;
    if (m_eDyn == 0) {
        limitM = 30.0;
    } else if (skf_.rtSpeedValid != 0 && skf_.rtSpeedMps < 1.0) {
        limitM = 50.0;
    }
    // Height counts here, unlike in the integrity check's distance. The last good position is only
    // read, so the caller decides when to move it on.
    const double d =
        lxpe_LlaDistance3d(LxPeLla{m_lastGoodLla[0], m_lastGoodLla[1], m_lastGoodLla[2]},
                           LxPeLla{skf_.latDeg, skf_.lonDeg, skf_.altM});
    *distanceM = d;
    if (!(d > limitM)) {
        return 0;
    }
    // quiet suppresses the log line; distance and result are the same either way.
    if (quiet == 0) {
        Log(kZoneWarn, "<SKFNAV> isPosJumpDetected large jump:%.1fm limit %.1fm\n", d, limitM);
    }
    return 1;
}

void LxPeKF::MeasurementQA() {
    // Ranges are judged against a solution: before the filter has one, every
    // channel looks kilometres off by the unknown clock, and resetting them
    // all would keep the receiver from ever fixing.
    if (links_.qaMsmt == nullptr || rtFixValid_ == 0 || fixCount_ == 0) {
        return;
    }
    LxSetIter it(m_setMeasSvs);
    for (uint32_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        LxPeKfQaSvRecord rec;
        // Satellites already rejected or excluded are left alone, so they are not reported a
        // second time.
        if (m_setFilterRejected.IsNotMember(sv) == 0 || m_setExcludedSvs.IsNotMember(sv) == 0 ||
            !links_.qaMsmt->GetSvMsmtRec(static_cast<uint16_t>(sv), &rec)) {
            continue;
        }
        LxPeKfPrEval e;
        const uint32_t status = QaEvalPr(static_cast<uint16_t>(sv), true, false, &e);
        if (status == kQaPackFailed) {
            Log(kZone, "<SKFNAV> MeasurementQA: err from PackSkfMeas_PR_SvId, SvId %d\n",
                static_cast<int>(sv));
            continue;
        }
        // A failed evaluation says nothing about the measurement, so the satellite is neither
        // flagged nor cleared.
        if (status != 0) {
            Log(kZone, "<SKFNAV> MeasurementQA: err from ComputeZRH(SvId:%d stat:%d)\n",
                static_cast<int>(sv), static_cast<int>(status));
            continue;
        }
        const double r = std::fabs(e.measured - e.predicted);
        if (r > kBadMeasM) {
            m_setBadMeasSvs.Add(sv);
            Log(kZone, "<SKFNAV> Bad meas(Svid: %d) detected. resetting channel.\n",
                static_cast<int>(sv));
        }
        // Called for small residuals and other systems too; the callee picks out GLONASS and
        // applies its own limits.
        OnSuspectDetected(static_cast<int>(sv), r);
    }
}

void LxPeKF::OnSuspectDetected(int svId, double absResidM) {
    if (!IsGlonass(svId)) {
        return;
    }
    // Above 1000 m a satellite is suspect at any time. The 400 m limit needs 61 fixes and tight
    // convergence, because an unsettled solution could itself be that far off: 600 m is tolerated
    // early and reported later.
    const bool suspect =
        absResidM > kBadMeasM || (fixCount_ >= 61 && bTightConvergeFlag != 0 && absResidM > 400.0);
    if (!suspect) {
        return;
    }
    uint32_t constellation = 0;
    uint8_t number = 0;
    LxPeSvHealthMgr* health = HealthMgrOf(links_);
    // A health manager exists only together with a hub, so this test also covers the use of
    // links_.hub in the next line.
    if (health != nullptr &&
        links_.hub->SvIdToGnss(static_cast<uint32_t>(svId), &constellation, &number)) {
        health->OnDetected(constellation, number);
    }
    Log(kZone, "<SKFNAV> OnSuspectDetected Svid: %d (resid:%ld)\n", svId,
        static_cast<long>(absResidM));
}

bool LxPeKF::IsRtiQuiet() const {
    const int used = m_setUsedSvs.Count();
    // Fewer than eight used satellites are not enough to vouch for another one.
    if (m_bRtiCheck == 0 || used < 8) {
        return false;
    }
    double sum = 0.0;
    for (int i = 0; i < skf_.cNbSKFSats && i < kSvIds; ++i) {
        sum += std::fabs(m_aPostResid[i].dZ);
    }
    // Mean absolute residual in metres: a sum of 96 over eight satellites gives 12 and is quiet. A
    // failed model enters as 999 m, adding about 125 m to that mean, and so blocks the
    // rehabilitation.
    return sum / used < kRtiResidM;
}

bool LxPeKF::IsRtiCandidate(int svId, int* healthIndex) const {
    *healthIndex = -1;
    uint32_t constellation = 0;
    uint8_t number = 0;
    // The hub is tested first because the later terms call through it. A candidate must be
    // GLONASS, with valid GLONASS time and a usable ephemeris, since otherwise its predicted range
    // would prove nothing.
    if (links_.hub == nullptr || links_.time == nullptr ||
        !links_.hub->SvIdToGnss(static_cast<uint32_t>(svId), &constellation, &number) ||
        constellation != kGlonass || !links_.time->IsGlnsValid() ||
        links_.hub->GetEphStatus(constellation, number, static_cast<uint8_t>(svId), lmsNow_) !=
            LX_EPH_STATUS_USABLE) {
        return false;
    }
    *healthIndex = LxPeSvHealthMgr::Index(constellation, number);
    return true;
}

// The whole solution has to be quiet first; only then does a small residual speak for the
// satellite rather than for a solution it has bent.
void LxPeKF::RTIRehabilitation() {
    LxPeSvHealthMgr* health = HealthMgrOf(links_);
    if (!IsRtiQuiet() || links_.qaMsmt == nullptr || health == nullptr) {
        return;
    }
    LxSet96 svs;
    links_.qaMsmt->GetSecondSvs(&svs);
    LxSetIter it(svs);
    for (uint32_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
        int index = -1;
        LxPeKfQaSvRecord rec;
        if (!IsRtiCandidate(static_cast<int>(sv), &index) ||
            !links_.qaMsmt->GetSvMsmtRec(static_cast<uint16_t>(sv), &rec) || index < 0) {
            continue;
        }
        const uint8_t state = health->GetStateAt(index);
        // Only these two states are lifted here; a satellite in another state keeps it.
        if (state != KF_SUSPECT && state != QUARANTINE) {
            continue;
        }
        LxPeKfPrEval e;
        const uint32_t status = QaEvalPr(static_cast<uint16_t>(sv), true, rec.time == -1, &e);
        if (status == kQaPackFailed) {
            Log(kZone, "<SKFNAV> RTIRehabilitation: err from PackSkfMeas_PR_SvId, SvId %d\n",
                static_cast<int>(sv));
            continue;
        }
        if (status != 0) {
            Log(kZone, "<SKFNAV> RTIRehabilitation: err from ComputeZRH(SvId:%d stat:%d)\n",
                static_cast<int>(sv), static_cast<int>(status));
            continue;
        }
        // Under 15 m counts as good, the same bound as for the mean in IsRtiQuiet. A residual of
        // 14 m frees the satellite, one of 15 m does not.
        if (std::fabs(e.measured - e.predicted) < kRtiResidM) {
            // The health manager may have moved the satellite on meanwhile;
            // only the state read above is overwritten.
            health->CompareAndSetState(index, state, SAT_USABLE);
            Log(kZone,
                "<SKFNAV> RTIRehabilitation: Svid:%d chg from SV_HLTH_QUARANTINE to "
                "SV_HLTH_SAT_USABLE.\n",
                static_cast<int>(sv));
        }
    }
}

void LxPeKF::OnBadXeoSv(int svId) {
    // Comes before the early return, so it happens even when there is no orbit manager to inform.
    ForgetQaEvals();
    uint32_t constellation = 0;
    uint8_t number = 0;
    LxPeXeoMgr* xeo = links_.hub != nullptr ? links_.hub->Links().xeo : nullptr;
    if (xeo == nullptr ||
        !links_.hub->SvIdToGnss(static_cast<uint32_t>(svId), &constellation, &number)) {
        return;
    }
    xeo->SetSvBad(constellation, number, kXeoBadByResidual);
    // The file's identifier is its digest; the first 4 bytes name it in the
    // log, zero-filled when no file was read.
    uint8_t digest[4] = {};
    xeo->GetFileDigest(digest, sizeof(digest));
    uint32_t word = 0;
    // Copying the bytes avoids a misaligned or wrongly typed read. The number printed depends on
    // the machine's byte order.
    std::memcpy(&word, digest, sizeof(word));
    const auto id = static_cast<unsigned long>(word);
    Log(kZoneWarn, "<SKFNAV> Xeo QA alert! Bad Xeo for sv (%d,%d). Xeo id=%lu\n",
        static_cast<int>(constellation), static_cast<int>(number), id);
    Log(kZoneXeo, "Bad Xeo for sv (%d,%d). Xeo id=%lu\n", static_cast<int>(constellation),
        static_cast<int>(number), id);
}

void LxPeKF::UpdateMpathQuiet() {
    // While this flag is set, both the stamp and the quiet state are frozen.
    if (m_bTsFromKf != 0) {
        return;
    }
    // Multipath ends the quiet state at once; it returns only after more than 180 s without any.
    // The unsigned difference survives a wrap of the counter.
    if (m_bMpath != 0) {
        m_lmsMpathSeen = m_lmsEpoch;
        m_bMpathQuiet = 0;
    } else if (m_lmsEpoch - m_lmsMpathSeen > kMpathQuietMs) {
        m_bMpathQuiet = 1;
    }
    // A stamp below 1000 ms, such as zero, counts as multipath not seen yet, so a fresh start need
    // not wait three minutes. It comes last and overrides the branches above.
    if (m_lmsMpathSeen < 1000) {
        m_bMpathQuiet = 1;
    }
}
