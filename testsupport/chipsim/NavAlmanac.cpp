// The almanac pages of the broadcast: subframe 5 pages 1-24 and subframe 4
// pages 2-5 and 7-10 carry one satellite's almanac each, page 25 of either
// subframe the reference time, week and health of the constellation.
#include <cmath>
#include <cstdlib>

#include "testsupport/chipsim/NavMessage.h"

namespace testsupport {
namespace {

constexpr double kPi = 3.1415926535898;
constexpr double kMu = 3.986005e14;
constexpr double kWeekS = 604800.0;
constexpr uint32_t kToaUnitS = 4096;
// Highest toa count inside a week (147 × 4096 s < 604800 s).
constexpr uint32_t kMaxToaUnits = 147;
constexpr uint32_t kDataId = 1;
// The reference inclination the almanac's delta-i is counted from.
constexpr double kRefInclinationSc = 0.30;
// Satellite ids of the two health pages.
constexpr uint32_t kSubframe5HealthSvId = 51;
constexpr uint32_t kSubframe4HealthSvId = 63;
// Anti-spoofing on, signal configuration 001, for a satellite in the file;
// 0000 for a slot without a satellite.
constexpr uint32_t kConfigPresent = 0x9;
// Six-bit health of a slot without a satellite: all signals out.
constexpr uint32_t kHealthAbsent = 0x3F;

double Abs(uint32_t week, double sow) {
    return week * kWeekS + sow;
}

double Wrap(double rad) {
    double r = std::remainder(rad, 2.0 * kPi);
    if (r <= -kPi) {
        r += 2.0 * kPi;
    }
    return r;
}

uint32_t Field(double value, int exponent, uint32_t width) {
    const auto v = static_cast<int64_t>(std::llround(std::ldexp(value, -exponent)));
    return static_cast<uint32_t>(v) & ((1u << width) - 1u);
}

// The ephemeris of a PRN whose toe is nearest to an absolute time; null
// when the file has none.
const RinexEph* Nearest(const RinexNavFile& nav, uint32_t prn, double at) {
    const RinexEph* best = nullptr;
    double bestD = 0.0;
    for (const RinexEph& eph : nav.ephs) {
        if (eph.prn != prn) {
            continue;
        }
        const double d = std::fabs(Abs(eph.week, eph.toe) - at);
        if (best == nullptr || d < bestD) {
            best = &eph;
            bestD = d;
        }
    }
    return best;
}

uint32_t Health6(const RinexEph* eph) {
    return eph == nullptr ? kHealthAbsent : static_cast<uint32_t>(eph->health) & 0x3Fu;
}

}  // namespace

bool NavMessage::AlmanacEpoch(const RinexNavFile& nav, uint32_t* week, uint32_t* toaS) {
    if (nav.ephs.empty()) {
        return false;
    }
    // One almanac for the whole file, as one upload would give: its
    // reference time is the multiple of 4096 s of a week nearest the middle
    // of the span the file's ephemerides cover.
    double lo = Abs(nav.ephs.front().week, nav.ephs.front().toe);
    double hi = lo;
    for (const RinexEph& eph : nav.ephs) {
        lo = std::fmin(lo, Abs(eph.week, eph.toe));
        hi = std::fmax(hi, Abs(eph.week, eph.toe));
    }
    const double mid = 0.5 * (lo + hi);
    auto w = static_cast<uint32_t>(std::floor(mid / kWeekS));
    auto units = static_cast<uint32_t>(std::lround((mid - w * kWeekS) / kToaUnitS));
    if (units > kMaxToaUnits) {
        units = kMaxToaUnits;
    }
    *week = w;
    *toaS = units * kToaUnitS;
    return true;
}

uint32_t NavMessage::AlmanacPageSvId(uint32_t subframeId, uint32_t pageId) {
    if (subframeId == 5) {
        return pageId >= 1 && pageId <= 24 ? pageId : pageId == 25 ? kSubframe5HealthSvId : 0;
    }
    if (subframeId == 4) {
        if (pageId >= 2 && pageId <= 5) {
            return pageId + 23;
        }
        if (pageId >= 7 && pageId <= 10) {
            return pageId + 22;
        }
        return pageId == 25 ? kSubframe4HealthSvId : 0;
    }
    return 0;
}

bool NavMessage::AlmanacOf(const RinexNavFile& nav, uint32_t prn, BroadcastAlmanac* out) {
    uint32_t week = 0;
    uint32_t toa = 0;
    if (!AlmanacEpoch(nav, &week, &toa)) {
        return false;
    }
    const double at = Abs(week, toa);
    const RinexEph* eph = Nearest(nav, prn, at);
    if (eph == nullptr) {
        return false;
    }
    // The ephemeris' orbit carried to toa without its harmonic terms; the
    // clock's polynomial evaluated there.
    const double dt = at - Abs(eph->week, eph->toe);
    // toc is a second of its own week, which the file may end past toe's.
    double toc = eph->toc;
    if (toc - eph->toe > kWeekS / 2) {
        toc -= kWeekS;
    } else if (eph->toe - toc > kWeekS / 2) {
        toc += kWeekS;
    }
    const double dtc = at - Abs(eph->week, toc);
    const double a = eph->sqrtA * eph->sqrtA;
    const double n = std::sqrt(kMu / (a * a * a)) + eph->deltaN;
    BroadcastAlmanac alm;
    alm.prn = prn;
    alm.week = week;
    alm.toaS = toa;
    alm.e = eph->e;
    alm.iRad = eph->i0 + eph->idot * dt;
    alm.omegaDotRadS = eph->omegaDot;
    alm.sqrtA = eph->sqrtA;
    alm.omega0Rad = Wrap(eph->omega0 + eph->omegaDot * dt);
    alm.omegaRad = Wrap(eph->omega);
    alm.m0Rad = Wrap(eph->m0 + n * dt);
    alm.af0S = eph->af0 + eph->af1 * dtc + eph->af2 * dtc * dtc;
    alm.af1 = eph->af1 + 2.0 * eph->af2 * dtc;
    // Eight-bit health: the navigation data's three bits (all set when the
    // ephemeris' summary bit is) then its five signal bits.
    const uint32_t h6 = Health6(eph);
    alm.health = ((h6 & 0x20u) != 0 ? 0xE0u : 0u) | (h6 & 0x1Fu);
    *out = alm;
    return true;
}

bool NavMessage::AlmanacPageData(const RinexNavFile& nav, uint32_t subframeId, uint32_t pageId,
                                 uint32_t data[8]) {
    const uint32_t svId = AlmanacPageSvId(subframeId, pageId);
    if (svId == 0) {
        return false;
    }
    uint32_t week = 0;
    uint32_t toa = 0;
    if (!AlmanacEpoch(nav, &week, &toa)) {
        return false;
    }
    for (uint32_t w = 0; w < 8; ++w) {
        data[w] = 0;
    }
    const uint32_t head = kDataId << 22 | svId << 16;
    const double at = Abs(week, toa);
    if (svId == kSubframe5HealthSvId) {
        data[0] = head | (toa / kToaUnitS) << 8 | (week & 0xFFu);
        for (uint32_t prn = 1; prn <= 24; ++prn) {
            const uint32_t w = 1 + (prn - 1) / 4;
            const uint32_t shift = 18 - 6 * ((prn - 1) % 4);
            data[w] |= Health6(Nearest(nav, prn, at)) << shift;
        }
        return true;
    }
    if (svId == kSubframe4HealthSvId) {
        // 4-bit configurations of SV 1-32 from word 3's low 16 bits on,
        // then the 6-bit health of SV 25-32 from word 8's low 6 bits on.
        uint32_t bit = 8;  // bit position counted from word 3's first data bit
        auto put = [&data, &bit](uint32_t value, uint32_t width) {
            for (uint32_t k = width; k-- > 0; ++bit) {
                data[bit / 24] |= ((value >> k) & 1u) << (23 - bit % 24);
            }
        };
        for (uint32_t prn = 1; prn <= 32; ++prn) {
            put(Nearest(nav, prn, at) != nullptr ? kConfigPresent : 0u, 4);
        }
        put(0, 2);  // reserved
        for (uint32_t prn = 25; prn <= 32; ++prn) {
            put(Health6(Nearest(nav, prn, at)), 6);
        }
        data[0] |= head;
        return true;
    }
    BroadcastAlmanac alm;
    if (!AlmanacOf(nav, svId, &alm)) {
        return false;  // no satellite in this slot: the page stays filler
    }
    const uint32_t af0 = Field(alm.af0S, -20, 11);
    data[0] = head | Field(alm.e, -21, 16);
    data[1] = (toa / kToaUnitS) << 16 | Field(alm.iRad / kPi - kRefInclinationSc, -19, 16);
    data[2] = Field(alm.omegaDotRadS / kPi, -38, 16) << 8 | alm.health;
    data[3] = Field(alm.sqrtA, -11, 24);
    data[4] = Field(alm.omega0Rad / kPi, -23, 24);
    data[5] = Field(alm.omegaRad / kPi, -23, 24);
    data[6] = Field(alm.m0Rad / kPi, -23, 24);
    data[7] = (af0 >> 3) << 16 | Field(alm.af1, -38, 11) << 5 | (af0 & 7u) << 2;
    return true;
}

}  // namespace testsupport
