/*
 * Simulates what a GPS receiver would measure at a chosen true state, so that navigation code can
 * be run against a known answer. Sky builds the assistance hub and can fill it with orbits;
 * MakeEpoch takes a Truth, asks Sky for each satellite's state at transmission, adds clock and
 * atmosphere terms and writes the result into FakeMsmtView, where the code under test reads it.
 * Orbits have to be stored before an epoch is made, because the satellite states are computed
 * through the hub.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/navigation/LxPeNavMsmtView.h"
#include "engine/navigation/LxPeZrhCalc.h"

// A measurement manager holding what a test puts in it.
class FakeMsmtView : public LxPeNavMsmtView {
  public:
    uint32_t GetMsmtLms() const override { return lms; }
    const LxMeSigMeas* GetCurrMeas(uint16_t svId) const override {
        auto it = meas.find(svId);
        return it == meas.end() ? nullptr : &it->second;
    }
    // Answers like GetCurrMeas whatever the two flags are, so the result doesn't show which ones
    // the caller passed.
    const LxMeSigMeas* GetMeas(uint16_t svId, bool, bool) const override {
        return GetCurrMeas(svId);
    }
    bool GetSvRange(uint16_t svId, LxPeNavSvRange* out) const override {
        auto it = ranges.find(svId);
        if (it == ranges.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
    void SetSvIntMs(uint16_t svId, int32_t intMs) override {
        // Creates a default record if svId has none, after which GetSvRange succeeds for it. The
        // copy in writtenIntMs survives MakeEpoch, which clears ranges, so writes from earlier
        // epochs stay visible.
        ranges[svId].intMs = intMs;
        writtenIntMs[svId] = intMs;
    }

    uint32_t lms = 0;
    std::map<uint16_t, LxMeSigMeas> meas;
    std::map<uint16_t, LxPeNavSvRange> ranges;
    std::map<uint16_t, int32_t> writtenIntMs;
};

namespace sky {

constexpr double kC = 299792458.0;
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kPi = 3.1415926535898;

// A receiver's true state.
struct Truth {
    LxPeLla lla{48.137, 11.575, 520.0};
    double clockBiasM = 35000.0;
    double timeTagErrorMs = 0.0;  // tag minus true time
    double velNed[3] = {0.0, 0.0, 0.0};
    double driftMps = 0.0;
};

// North/east/down rotation computed here, apart from the engine's.
inline void NedOf(const LxPeLla& at, const double ecef[3], double ned[3]) {
    const double lat = at.latDeg * kPi / 180.0;
    const double lon = at.lonDeg * kPi / 180.0;
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    // Only rotates, so callers pass a difference or a velocity, not a position. At latitude 0 and
    // longitude 0 the vector (1, 0, 0) points up, and ned[2] comes out as -1.
    ned[0] = -sl * co * ecef[0] - sl * so * ecef[1] + cl * ecef[2];
    ned[1] = -so * ecef[0] + co * ecef[1];
    ned[2] = -cl * co * ecef[0] - cl * so * ecef[1] - sl * ecef[2];
}

inline void EcefOfNed(const LxPeLla& at, const double ned[3], double ecef[3]) {
    const double lat = at.latDeg * kPi / 180.0;
    const double lon = at.lonDeg * kPi / 180.0;
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    // The transpose of the matrix in NedOf, which for a rotation is its inverse. A sign changed in
    // one must be changed in the other.
    ecef[0] = -sl * co * ned[0] - so * ned[1] - cl * co * ned[2];
    ecef[1] = -sl * so * ned[0] + co * ned[1] - cl * so * ned[2];
    ecef[2] = cl * ned[0] - sl * ned[2];
}

// A hub with 32 GPS orbits made from one broadcast record by turning its
// node and mean anomaly, so that any place sees a spread of satellites.
struct Sky {
    // Without spread the test stores the orbits it wants itself.
    explicit Sky(bool spread = true) {
        broadcast::SetTimeAtToe(time);
        LxPeAsstMgrLinks links;
        links.alm = &alm;
        links.waas = &waas;
        links.xeo = &xeo;
        links.rangeAid = &rangeAid;
        links.glnEph = &glnEph;
        links.glnSvStatus = &glnSvStatus;
        glnSvStatus.slots[-7] = 1;  // SV 52 is slot 1
        glnSvStatus.slots[6] = 2;   // SV 65 is slot 2
        hub = std::make_unique<LxPeAsstMgr>(&time, links);
        satPos = std::make_unique<LxPeSatPosMgr>(hub.get());
        hub->SetSatPosMgr(satPos.get());
        const broadcast::Values base = broadcast::Parse(broadcast::kPrn3);
        for (uint8_t n = 1; n <= 32 && spread; ++n) {
            broadcast::Values v = base;
            v.prn = n;
            // n % 6 picks one of six nodes 60 degrees apart, and n / 6 a step of 60 degrees along
            // the orbit; 0.5 rad per node staggers the planes. For n = 8 the node moves by 120
            // degrees and the mean anomaly by 60 degrees plus 1 rad. The remainder folds each sum
            // into -pi to pi.
            v.omega0 = std::remainder(base.omega0 + (n % 6) * kPi / 3.0, 2 * kPi);
            v.m0 = std::remainder(base.m0 + (n / 6) * 2 * kPi / 6.0 + (n % 6) * 0.5, 2 * kPi);
            // Clock offsets run from -150 microseconds (n = 1) to +160 (n = 32). Because they
            // differ, an error in applying them can't pass as receiver clock bias, which is common
            // to all satellites.
            v.af0 = 1e-5 * (n - 16);
            v.health = 0;
            Store(v);
        }
    }
    void Store(const broadcast::Values& v) {
        LxGpsEphRaw raw = broadcast::ToRaw(v);
        LxPeEphPacked packed;
        lxpe_PackEph(raw, LX_EPH_SOURCE_BROADCAST, broadcast::kWeek, &packed);
        auto entry = Record30Entry(0, packed);
        hub->NvDispatch(*entry);
    }
    // Exact state at a whole millisecond, from the orbit code itself.
    LxPeSatState Exact(uint8_t svId, uint32_t lms) {
        LxPeSatDesc desc;
        hub->SvIdToGnss(svId, &desc.constellation, &desc.number);
        desc.svId = svId;
        LxPeSatState out[1];
        // The constructor does the calculation and fills out; calc isn't used again.
        LxPeSatPosCalc calc(hub.get(), desc, false, true, lms, 0.0, out);
        return out[0];
    }
    // State at a fractional millisecond, rotated into the earth frame of the
    // reception after a flight of tau seconds.
    LxPeSatState At(uint8_t svId, double lmsExact, double tau) {
        // lmsExact must not be negative, since the floor is cast to unsigned. Exact takes whole
        // milliseconds only, so the rest, below 1 ms, is bridged by a straight line along the
        // velocity.
        const uint32_t whole = static_cast<uint32_t>(std::floor(lmsExact));
        LxPeSatState s = Exact(svId, whole);
        const double dt = (lmsExact - whole) * 0.001;
        s.x += s.vx * dt;
        s.y += s.vy * dt;
        s.z += s.vz * dt;
        s.clockBiasS += s.clockDriftSps * dt;
        // The earth turns during the flight, so the position is turned into the axes at reception.
        // For tau = 0.075 s the angle is about 5.47e-6 rad, which shifts a satellite 26,560 km
        // from the axis by about 145 m.
        const double a = kOmegaE * tau;
        const double x = std::cos(a) * s.x + std::sin(a) * s.y;
        const double y = -std::sin(a) * s.x + std::cos(a) * s.y;
        s.x = x;
        s.y = y;
        return s;
    }
    double Elevation(uint8_t svId, uint32_t lms, const LxPeLla& at) {
        LxPeEcef u;
        lxpe_LlaToEcef(&u, at);
        const LxPeSatState s = Exact(svId, lms);
        const double d[3] = {s.x - u.x, s.y - u.y, s.z - u.z};
        double ned[3];
        NedOf(at, d, ned);
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        return std::asin(-ned[2] / r) * 180.0 / kPi;
    }
    std::vector<uint8_t> Visible(uint32_t lms, const LxPeLla& at, double maskDeg,
                                 size_t most = 12) {
        std::vector<uint8_t> out;
        // Goes through the numbers in ascending order and stops at the limit, so this gives the
        // first satellites above the mask, not the highest, and possibly fewer than most.
        for (uint8_t sv = 1; sv <= 32 && out.size() < most; ++sv) {
            if (Elevation(sv, lms, at) > maskDeg) {
                out.push_back(sv);
            }
        }
        return out;
    }

    RecordingEngine engine;
    LxPeTimeManager time;
    FakeAlmMgr alm;
    FakeWaasMgr waas;
    FakeXeoMgr xeo;
    FakeRangeAid rangeAid;
    FakeGlnEphMgr glnEph;
    FakeGlnSvStatus glnSvStatus;
    std::unique_ptr<LxPeAsstMgr> hub;
    std::unique_ptr<LxPeSatPosMgr> satPos;
};

// The delays the engine's own models give for a line of sight at the truth.
inline double Delays(Sky& sky, const LxPeLla& at, double az, double el, uint32_t lms) {
    LxPeGpsTimeMs gps;
    sky.time.LmsToGps(lms, &gps);
    const LxPeIonoModel& m = sky.hub->GetIonoMgr().Model();
    float p[8];
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<float>(m.alpha[i]);
        p[4 + i] = static_cast<float>(m.beta[i]);
    }
    return lxpe_IonoDelay(gps.msOfWeek, at, p, az, el) +
           lxpe_ElevationWeight(el, static_cast<float>(at.heightM));
}

// Fills the measurement manager with one epoch seen from the truth: full
// pseudoranges with the receiver clock and the atmosphere, and Dopplers.
inline void MakeEpoch(Sky& sky, FakeMsmtView& msmt, const Truth& truth,
                      const std::vector<uint8_t>& svs, uint32_t trueLms, double noiseM = 0.0,
                      double rateNoise = 0.0, uint32_t seed = 1) {
    // A fixed seed makes epochs repeatable. Each satellite takes two draws, pseudorange then rate,
    // even when the noise is zero, so changing one noise level leaves the other's draws as they
    // were.
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    LxPeEcef u;
    lxpe_LlaToEcef(&u, truth.lla);
    const double user[3] = {u.x, u.y, u.z};
    double vEcef[3];
    EcefOfNed(truth.lla, truth.velNed, vEcef);
    // The signed cast drops the fraction, and unsigned wraparound then lets a negative error move
    // the tag back: -3.7 gives trueLms - 3. The geometry below keeps using trueLms; only the tags
    // carry the error.
    const uint32_t tagLms =
        trueLms + static_cast<uint32_t>(static_cast<int32_t>(truth.timeTagErrorMs));
    msmt.lms = tagLms;
    msmt.meas.clear();
    msmt.ranges.clear();
    for (uint8_t sv : svs) {
        double tau = 0.075;
        LxPeSatState s;
        double range = 0.0;
        // Flight time depends on range and range on flight time, so the two are iterated. A first
        // guess 10 ms off misplaces the satellite by some 40 m, or 0.13 microseconds of flight,
        // and the next pass is already within a millimetre.
        for (int i = 0; i < 4; ++i) {
            s = sky.At(sv, trueLms - tau * 1000.0, tau);
            const double d[3] = {s.x - user[0], s.y - user[1], s.z - user[2]};
            range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            tau = range / kC;
        }
        const double d[3] = {s.x - user[0], s.y - user[1], s.z - user[2]};
        double ned[3];
        NedOf(truth.lla, d, ned);
        const double el = std::asin(-ned[2] / range) * 180.0 / kPi;
        double az = std::atan2(ned[1], ned[0]) * 180.0 / kPi;
        if (az < 0) {
            az += 360.0;
        }
        const double pr = range + truth.clockBiasM - s.clockBiasS * kC +
                          Delays(sky, truth.lla, az, el, trueLms) + noiseM * noise(gen);
        LxPeNavSvRange rec;
        // Floor keeps the remainder between 0 and one light-millisecond. A pseudorange of
        // 22,000,000 m gives intMs 73, subMsRangeM about 115,150.6, rangeMs about 73.384 and
        // knownMs 13.
        rec.intMs = static_cast<int32_t>(std::floor(pr / 299792.458));
        rec.subMsRangeM = pr - rec.intMs * 299792.458;
        rec.rangeMs = pr / 299792.458;
        // A noise-free epoch still gets a sigma of 1 m, because a zero sigma would claim a perfect
        // measurement.
        rec.sigmaM = noiseM > 0 ? noiseM : 1.0;
        rec.lms = tagLms;
        rec.knownMs = rec.intMs % 20;
        rec.status = LxPeNavSvRange::kFullPrValid | LxPeNavSvRange::kRangeRateUsable;
        msmt.ranges[sv] = rec;

        // Range rate along the line of sight to the satellite where it sent
        // the signal, from the orbit code's velocity.
        const double rate =
            ((s.vx - vEcef[0]) * d[0] + (s.vy - vEcef[1]) * d[1] + (s.vz - vEcef[2]) * d[2]) /
                range +
            truth.driftMps - s.clockDriftSps * kC + rateNoise * noise(gen);
        LxMeSigMeas m;
        m.Reset(sv);
        m.signalStrengthDbm = -130.0f - sv * 0.1f;
        m.prSigmaS = rec.sigmaM / kC;
        // Doppler is kept as a fraction of the speed of light and is negative while the range
        // grows: 500 m/s gives about -1.67e-6.
        m.doppler = -rate / kC;
        m.dopplerSigma = (0.2 + 0.01 * sv) / kC;
        m.trackingState = 1;
        msmt.meas[sv] = m;
    }
}

}  // namespace sky
