/*
 * Gathers one block of data for positioning on the chip and hands it to the measurement engine: a
 * corrected LMS with its validity limit, the reference position, satellite polynomials for GPS,
 * and the breadcrumb interval and fences when such requests are in the bag. The reference has to
 * be filled first, because the polynomials and the fence offsets are both computed from it.
 * Without a measurement engine or a known LMS nothing is sent.
 */
#include <cmath>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/requests/LxPeOnChipData.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/LxReqSm.h"

// The data the chip positions with while the position engine leaves it to
// the chip (geofence and breadcrumb requests).

namespace {

constexpr uint8_t kZoneOnChip = 79;
constexpr double kPi = 3.14159265358979323846;

// The satellite positions of the position engine, as the polynomials ask.
class PosEngSats : public LxPeSatServices {
  public:
    explicit PosEngSats(LxPosEng* posEng) : posEng_(posEng) {}
    bool GetSatPos(uint8_t svId, uint32_t lms, double transitS, LxPeSatState* out) override {
        // The transit time goes on by address of this by-value parameter, so a change made to it
        // there does not reach the polynomial code.
        return posEng_->SatPosMgr().GetSatPos(svId, lms, &transitS, nullptr, out);
    }

  private:
    LxPosEng* posEng_;
};

// A fence's centre from the reference position in north, east and up.
void LocalOffset(const double referenceLla[3], const double referenceEcef[3],
                 const double centreLla[3], double out[3]) {
    LxPeEcef c = {0.0, 0.0, 0.0};
    // The centre is placed at the reference height because its own third value is the fence
    // radius, not an altitude.
    lxpe_LlaToEcef(&c, LxPeLla{centreLla[0], centreLla[1], referenceLla[2]});
    const double d[3] = {c.x - referenceEcef[0], c.y - referenceEcef[1], c.z - referenceEcef[2]};
    const double lat = referenceLla[0] * kPi / 180.0;
    const double lon = referenceLla[1] * kPi / 180.0;
    const double sinLat = lxdebug_sin(lat);
    const double cosLat = lxdebug_cos(lat);
    const double sinLon = lxdebug_sin(lon);
    const double cosLon = lxdebug_cos(lon);
    // Rotates the ECEF difference into the local frame at the reference. At latitude 0 and
    // longitude 0 this reduces to north = d[2], east = d[1] and up = d[0].
    out[0] = -sinLat * cosLon * d[0] - sinLat * sinLon * d[1] + cosLat * d[2];
    out[1] = -sinLon * d[0] + cosLon * d[1];
    out[2] = cosLat * cosLon * d[0] + cosLat * sinLon * d[1] + sinLat * d[2];
}

}  // namespace

void LxReqSm::SendOnChipGeofenceData() {
    if (measEng_ == nullptr) {
        return;
    }
    uint32_t lms = 0;
    if (!posEng_->GetCurrentLms(&lms)) {
        return;
    }
    // Static storage keeps the pointer passed on at the end valid after the return; the next call
    // rewrites the same block.
    static LxPeOnChipData data;
    // Clears the counts, fences and interval of the previous call, which are only partly rewritten
    // below.
    data = LxPeOnChipData{};
    double dtMs = 0.0;
    double uncUs = 0.0;
    posEng_->TimeManager()->GetTimeTagError(&dtMs, &uncUs);
    // The time-tag error is applied only below one second: LMS 100000 with -2.6 ms becomes 99997,
    // while an error of 1500 ms leaves it at 100000.
    data.lms = std::fabs(dtMs) < 1000.0 ? static_cast<uint32_t>(lms + std::lround(dtMs)) : lms;
    data.validUntilLms = data.lms + LxPeOnChipData::kValidityMs;
    LxPeAsstPosLla reference;
    if (posEng_->Hub().GetPosMgr().GetPosIfValid(&reference) != 0) {
        data.referenceLla[0] = reference.latDeg;
        data.referenceLla[1] = reference.lonDeg;
        data.referenceLla[2] = reference.altM;
        LxPeEcef e = {0.0, 0.0, 0.0};
        lxpe_LlaToEcef(&e, LxPeLla{reference.latDeg, reference.lonDeg, reference.altM});
        data.referenceEcef[0] = e.x;
        data.referenceEcef[1] = e.y;
        data.referenceEcef[2] = e.z;
    }
    PosEngSats sats(posEng_);
    for (uint8_t sv = 1; sv <= 32 && data.svCount < LxPeOnChipData::kMaxSvs; ++sv) {
        LxGpsEphRaw raw;
        uint32_t source = 0;
        if (posEng_->Hub().GetGpsEphMgr().GetEph(sv, &raw, &source) == 0) {
            continue;
        }
        LxPeOnChipData::Sv& entry = data.svs[data.svCount];
        if (!ComputeSvPolynomialNoClock(&sats, data.lms, data.referenceLla[0],
                                        data.referenceLla[1], data.referenceLla[2], sv,
                                        &entry.polynomial)) {
            // The count has not moved yet, so the next satellite reuses this slot and the list
            // stays without gaps.
            continue;
        }
        entry.svId = sv;
        ++data.svCount;
        lxpe_Log(kZoneOnChip, "------------GPS sv %d eph: %d Sat Poly------------\n", sv, 1);
        for (int k = 0; k < 4; ++k) {
            // Three coefficients per power of time, in the order x, y, z.
            const double* c = &entry.polynomial.coefficients[3 * k];
            lxpe_Log(kZoneOnChip, "coeff%d: %e\t %e\t %e\n", k, c[0], c[1], c[2]);
        }
    }
    if (bag_.HasKind(LX_REQ_BREADCRUMB)) {
        data.breadcrumbIntervalMs = LxPeOnChipData::kBreadcrumbIntervalMs;
    }
    if (bag_.HasKind(LX_REQ_GEOFENCE)) {
        double centres[LxPeOnChipData::kMaxFences][3] = {};
        uint16_t ids[LxPeOnChipData::kMaxFences] = {};
        uint8_t states[LxPeOnChipData::kMaxFences] = {};
        data.fenceCount = bag_.GetGeofences(LxPeOnChipData::kMaxFences, centres, ids, states);
        for (uint32_t i = 0; i < data.fenceCount; ++i) {
            LxPeOnChipData::Fence& fence = data.fences[i];
            LocalOffset(data.referenceLla, data.referenceEcef, centres[i], fence.offsetM);
            fence.radiusM = centres[i][2];
            fence.handlerId = ids[i];
            fence.state = states[i];
        }
    }
    measEng_->SetOnChipPositioningData(&data);
}
