/*
 * Supplies the tropospheric and ionospheric delay of a line of sight, reusing earlier ionospheric
 * results where time, place and direction are close enough. GetAtmosDelays looks in the cache
 * first, then asks the SBAS grid, then the broadcast model, and stores what it found. The bits of
 * m_validity tell which slots count: a lookup with a new time or place narrows them, and a store
 * fills a cleared one. FollowSbasGrid frees slots when the grid changes and has to run before the
 * lookups that should see the new grid.
 */
#include "engine/navigation/CachedAtmosDelays.h"

#include <cmath>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZoneCache = 151;
constexpr uint8_t kZoneSbas = 111;
constexpr uint8_t kZoneModel = 71;
// One bit per slot, 0xFFFFFF for 24 slots. The shift needs kSlots to stay below 32.
constexpr uint32_t kAllSlots = (1u << CachedAtmosDelays::kSlots) - 1u;

void Log(uint8_t zone, const char* format, auto... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

int16_t CachedAtmosDelays::RoundAngle(double deg) {
    // The cast cuts toward zero, so 44.6 becomes 45 and -10.7 becomes -10. Store and Lookup both
    // go through here, so they compare like with like.
    return static_cast<int16_t>(deg + 0.5);
}

uint32_t CachedAtmosDelays::Match(uint32_t lms, const LxPeLla& position) const {
    uint32_t mask = 0;
    // Only the slots of the last match are candidates: visit just those.
    for (uint32_t left = m_validity & kAllSlots; left != 0; left &= left - 1) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(left));
        const Slot& s = slots_[i];
        // Unsigned differences in both directions, the smaller being the distance in time. With
        // lms 1000 and a slot at 4000, a wraps to a huge number and b is 3000. This also holds
        // when the millisecond counter wraps, and a slot slightly ahead in time still matches.
        const uint32_t a = lms - s.lms;
        const uint32_t b = s.lms - lms;
        const uint32_t age = a < b ? a : b;
        if (age > kMaxAgeMs) {
            continue;
        }
        if (std::fabs(position.latDeg - s.latDeg) < 0.1 &&
            std::fabs(position.lonDeg - s.lonDeg) < 0.1 &&
            std::fabs(position.heightM - s.heightM) < 1000.0) {
            mask |= 1u << i;
        }
    }
    return mask;
}

LxPeAtmosDelays CachedAtmosDelays::Lookup(uint32_t lms, const LxPeLla& position, double azimuthDeg,
                                          double elevationDeg) {
    if (!matched_ || lms != matchedLms_ || position.latDeg != matchedAt_.latDeg ||
        position.lonDeg != matchedAt_.lonDeg || position.heightM != matchedAt_.heightM) {
        // The result replaces m_validity, so a slot that fails here is free for good: returning to
        // its time or place does not bring it back.
        m_validity = Match(lms, position);
        matched_ = true;
        matchedLms_ = lms;
        matchedAt_ = position;
    }
    const int az = RoundAngle(azimuthDeg);
    const int el = RoundAngle(elevationDeg);
    for (uint32_t left = m_validity; left != 0; left &= left - 1) {
        const Slot& s = slots_[__builtin_ctz(left)];
        // A slot at azimuth 120 and elevation 45 serves azimuths 115 to 125 and elevations 42 to
        // 48. If several fit, the lowest slot number wins.
        if (std::abs(s.azimuthDeg - az) <= 5 && std::abs(s.elevationDeg - el) <= 3) {
            return s.delays;
        }
    }
    return LxPeAtmosDelays();
}

void CachedAtmosDelays::Store(uint32_t lms, const LxPeLla& position, double azimuthDeg,
                              double elevationDeg, const LxPeAtmosDelays& delays) {
    // The slots are about to change, so the next Lookup has to match again even for the same time
    // and place.
    matched_ = false;
    uint32_t mask = Match(lms, position);
    if (mask == kAllSlots) {
        Log(kZoneCache, "Cache full!\n");
        // With every slot still matching, one is given up in turn. The turn starts at slot 1 and
        // goes from 23 back to 0.
        mask &= ~(1u << nextEviction_);
        nextEviction_ = nextEviction_ == kSlots - 1 ? 0 : nextEviction_ + 1;
    }
    m_validity = mask;
    Log(kZoneCache, "m_validity before = %08X\n", m_validity);
    for (uint32_t i = 0; i < kSlots; ++i) {
        if ((m_validity & (1u << i)) != 0) {
            continue;
        }
        Slot& s = slots_[i];
        s.lms = lms;
        s.latDeg = position.latDeg;
        s.lonDeg = position.lonDeg;
        s.heightM = position.heightM;
        s.azimuthDeg = RoundAngle(azimuthDeg);
        s.elevationDeg = RoundAngle(elevationDeg);
        s.delays = delays;
        Log(kZoneCache, "storing in slot %u\n", i);
        m_validity |= 1u << i;
        break;
    }
    Log(kZoneCache, "m_validity after = %08X\n", m_validity);
}

// Clears the kind in every slot but leaves the slots valid, so their other delays can still be
// returned. DropKind frees the whole slot instead.
void CachedAtmosDelays::InvalidateKind(uint32_t bit) {
    for (Slot& s : slots_) {
        s.delays.kinds.Remove(bit);
    }
}

void CachedAtmosDelays::DropKind(uint32_t bit) {
    for (uint32_t i = 0; i < kSlots; ++i) {
        if ((m_validity & (1u << i)) != 0 && slots_[i].delays.Has(bit)) {
            m_validity &= ~(1u << i);
        }
    }
    matched_ = false;
}

void FollowSbasGrid(CachedAtmosDelays& cache, const LxPeWaasMgr* sbas, uint32_t* seenVersion) {
    if (sbas == nullptr || sbas->GridVersion() == *seenVersion) {
        return;
    }
    // The first look only learns the count: what is cached was taken with
    // the grid as it stands.
    const bool first = *seenVersion == kSbasGridUnseen;
    *seenVersion = sbas->GridVersion();
    if (!first) {
        cache.DropKind(LxPeAtmosDelays::kBroadcast);
    }
}

void GetAtmosDelays(CachedAtmosDelays& cache, const LxPeAtmosSources& sources, uint32_t lms,
                    const LxPeLla& position, double azimuthDeg, double elevationDeg,
                    LxPeAtmosDelays* out, const LxPeIonoModel* iono) {
    *out = cache.Lookup(lms, position, azimuthDeg, elevationDeg);
    out->tropo = lxpe_ElevationWeight(elevationDeg, static_cast<float>(position.heightM));
    out->kinds.Add(LxPeAtmosDelays::kTropo);
    // A cached ionospheric delay of either kind is enough. The troposphere was set above and does
    // not depend on a hit.
    if (out->Has(LxPeAtmosDelays::kBroadcast) || out->Has(LxPeAtmosDelays::kSbas)) {
        return;
    }
    // The SBAS grid is asked once a filter pass (its manager's gate, which
    // the filter opens after each update). A satellite that finds the gate
    // closed takes the broadcast model for this pass only: nothing is
    // stored, so that the next pass asks the grid for it, and the range is
    // never left without its ionosphere.
    const bool gateOpen = sources.sbas == nullptr || sources.sbas->IsIonoGateSet();
    // The grid is asked in single precision, as the slots keep the angles.
    double gridDelay = 0.0;
    // The order of the tests matters: the grid is not asked while the gate is closed, and the gate
    // is cleared just after a delay was obtained, so a line of sight the grid cannot serve leaves
    // it open for the next.
    if (gateOpen && sources.sbas != nullptr && sources.sbas->IsOriginSet() &&
        sources.sbas->GetIonoDelay(static_cast<float>(azimuthDeg), static_cast<float>(elevationDeg),
                                   &gridDelay)) {
        out->sbas = static_cast<float>(gridDelay);
        out->kinds.Add(LxPeAtmosDelays::kSbas);
        sources.sbas->ClearIonoGate();
        Log(kZoneSbas, "WAASDATA Got iono parameters[az %3f el %3f]: Dly:%2.2f\n", azimuthDeg,
            elevationDeg, out->sbas);
    } else {
        if (sources.time == nullptr || iono == nullptr) {
            // Without GPS time or model parameters the caller gets the troposphere alone, and
            // nothing is stored, so the next call tries again.
            return;
        }
        LxPeGpsTimeMs gps;
        if (sources.time->LmsToGps(lms, &gps) == LxPeTimeManager::kNoTime) {
            return;
        }
        float parameters[8];
        for (int i = 0; i < 4; ++i) {
            // The model takes one array, the four alpha values in places 0 to 3 and the four beta
            // values in 4 to 7.
            parameters[i] = static_cast<float>(iono->alpha[i]);
            parameters[4 + i] = static_cast<float>(iono->beta[i]);
        }
        out->broadcast =
            lxpe_IonoDelay(gps.msOfWeek, position, parameters, azimuthDeg, elevationDeg);
        out->kinds.Add(LxPeAtmosDelays::kBroadcast);
        Log(kZoneModel, "MODEL Got iono parameters[az %3f el %3f]: DlyM:%2.2f\n", azimuthDeg,
            elevationDeg, out->broadcast);
        if (!gateOpen) {
            return;
        }
    }
    cache.Store(lms, position, azimuthDeg, elevationDeg, *out);
}
