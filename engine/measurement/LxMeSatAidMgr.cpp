/*
 * Stores a satellite-aiding set with its reference time and answers queries for other times by
 * extrapolating from that reference. SetSatAidSet has to come first, as the lookups, the system
 * time and the aided set all rest on what it stored. The stored set is not changed by queries;
 * GetSatAid works on a copy in a member.
 */
#include "engine/measurement/LxMeSatAidMgr.h"

#include <cmath>

#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZone = 95;

template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

// The set only offers a negated test that gives 0 for a member, hence the comparison with zero.
bool Has(const LxSet32& flags, uint32_t member) {
    return flags.IsNotMember(member) == 0;
}

}  // namespace

void LxMeSatAidMgr::SetSatAidSet(const LxMeSatAidSet& set) {
    aided_.Clear();
    for (const LxMeSatAid& entry : set.entries) {
        if (entry.svId != 0 && entry.svId < 96 && Has(entry.statusFlags, kTimeOffsetValid) &&
            Has(entry.statusFlags, kDopplerValid)) {
            aided_.Add(entry.svId);
        }
    }
    set_.Assign(set);
}

const LxMeSatAid* LxMeSatAidMgr::FindAid(uint16_t svId) const {
    // Zero marks an unused entry, so searching for it would otherwise match an empty slot.
    if (svId == 0) {
        return nullptr;
    }
    for (const LxMeSatAid& entry : set_.entries) {
        if (entry.svId == svId) {
            return &entry;
        }
    }
    return nullptr;
}

const LxMeSatAid* LxMeSatAidMgr::GetSatAid(uint16_t svId, double targetTimeMs) {
    Log("LxMeSatAidMgr::GetSatAid SvId%02d dTargetTimeLms %.3f ", svId, targetTimeMs);
    const LxMeSatAid* entry = FindAid(svId);
    if (entry == nullptr) {
        Log("UNAVAILABLE\n");
        return nullptr;
    }
    // Starting from a fresh copy keeps repeated calls from adding up their propagation.
    result_.Copy(*entry);
    const double dtMs = targetTimeMs - static_cast<double>(set_.refLms);
    const double dtS = dtMs / 1000.0;
    const uint32_t ageBefore = result_.ageMs;
    // Signed 64-bit arithmetic lets a target before the reference lower the age: 500 ms with a
    // step of -200.4 ms gives 300.
    result_.ageMs = static_cast<uint32_t>(static_cast<int64_t>(result_.ageMs) +
                                          static_cast<int64_t>(std::llround(dtMs)));
    // Grows with the distance in either direction, hence the absolute value.
    result_.rxTimeOffsetUncS += result_.dopplerUnc * std::fabs(dtMs) / 1000.0;
    if (Has(result_.statusFlags, kDopplerRateValid)) {
        result_.doppler += result_.dopplerRate * dtS;
        result_.rxTimeOffsetS += dtS * result_.doppler + 0.5 * result_.dopplerRate * dtS * dtS;
    } else {
        result_.rxTimeOffsetS += dtS * result_.doppler;
    }
    Log("PropTimeLms %.3f Age [%ld %ld] DopplerPpb %.3f DopplerUncPpb %.3g RcvdSysTimeMs %.6f "
        "RcvdSysTimeUncMs %.6f\n",
        dtMs, static_cast<long>(ageBefore), static_cast<long>(result_.ageMs), result_.doppler * 1e9,
        result_.dopplerUnc * 1e9, result_.rxTimeOffsetS * 1000.0,
        result_.rxTimeOffsetUncS * 1000.0);
    return &result_;
}

double LxMeSatAidMgr::GetAidSysTm(double timeMs, double* uncertaintyS, bool glonass) {
    const double period = glonass ? 86400.0 : 604800.0;
    double t = (glonass ? set_.dayTimeS : set_.weekTimeS) +
               (timeMs - static_cast<double>(set_.refLms)) / 1000.0;
    t = std::fmod(t, period);
    // The remainder keeps the sign of its input, so a time before the period start is lifted back:
    // -0.8 s becomes 604799.2 s in the GPS week.
    if (t < 0.0) {
        t += period;
    }
    if (uncertaintyS != nullptr) {
        *uncertaintyS = glonass ? set_.dayTimeUncS : set_.weekTimeUncS;
        Log("<GetAidSysTm> TimeStampLms %.6f PeGlbSysTmSec %.9f UncUsec %.6f\n", timeMs, t,
            *uncertaintyS * 1e6);
    }
    return t;
}

void LxMeSatAidMgr::GetAidedSvsOfSources(LxSet96* out, uint32_t sourceMask) const {
    out->Clear();
    for (const LxMeSatAid& entry : set_.entries) {
        // The limit of 32 comes before the shift, which would be undefined for larger sources;
        // source 3 tests mask bit 8.
        if (entry.svId != 0 && entry.svId < 96 && aided_.IsNotMember(entry.svId) == 0 &&
            entry.source < 32 && (sourceMask & (1u << entry.source)) != 0) {
            out->Add(entry.svId);
        }
    }
}
