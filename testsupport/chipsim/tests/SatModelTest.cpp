#include "testsupport/chipsim/SatModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/frame/LxPeGeodesy.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::RinexEpoch;
using testsupport::RinexSatObs;
using testsupport::SatModel;
using testsupport::SatView;
using testsupport::SimGpsTime;

namespace {

constexpr double kMaskDeg = 10.0;
constexpr double kL1WavelengthM = SatModel::kSpeedOfLight / SatModel::kL1Hz;

const RinexSatObs* Find(const RinexEpoch& epoch, uint8_t prn) {
    for (const RinexSatObs& s : epoch.sats) {
        if (s.prn == prn && s.hasC1) {
            return &s;
        }
    }
    return nullptr;
}

double Mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) {
        sum += x;
    }
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// The spread of the station's C1 less the model's pseudoranges after their
// mean (the receiver clock), at one epoch: RMS over the satellites seen.
// With `withAtmosphere` false the model's delays are taken out again.
double ResidualRms(const SatModel& model, const RinexEpoch& epoch, bool withAtmosphere) {
    std::vector<double> residuals;
    for (const SatView& v : model.Visible(SimGpsTime{epoch.gpsWeek, epoch.towS}, kMaskDeg)) {
        const RinexSatObs* obs = Find(epoch, v.prn);
        if (obs != nullptr) {
            const double delays = withAtmosphere ? 0.0 : v.ionoDelayM + v.tropoDelayM;
            residuals.push_back(obs->c1M - (v.pseudorangeM - delays));
        }
    }
    const double clock = Mean(residuals);
    double sum = 0.0;
    for (double r : residuals) {
        sum += (r - clock) * (r - clock);
    }
    return residuals.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(residuals.size()));
}

}  // namespace

// The station's C1 less the model's pseudorange is the receiver clock (the
// same for every satellite) plus what the model's atmosphere misses of the
// real one; even the whole atmosphere would differ between satellites above
// 10 degrees by less than 30 m (troposphere under 14 m slant, ionosphere of
// a morning in 2005 under 15 m).
TEST(SatModel, pseudorange_agrees_with_the_station_c1_after_the_receiver_clock) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    ASSERT_TRUE(day.obs.hasApprox);
    const SatModel model(day.nav, day.obs.approxXyz);
    for (size_t e : {size_t{0}, size_t{60}, size_t{119}}) {
        ASSERT_LT(e, day.obs.epochs.size());
        const RinexEpoch& epoch = day.obs.epochs[e];
        const SimGpsTime t{epoch.gpsWeek, epoch.towS};
        std::vector<double> residuals;
        for (const SatView& v : model.Visible(t, kMaskDeg)) {
            const RinexSatObs* obs = Find(epoch, v.prn);
            if (obs != nullptr) {
                residuals.push_back(obs->c1M - v.pseudorangeM);
            }
        }
        ASSERT_GE(residuals.size(), 5u) << "epoch " << e;
        const double clock = Mean(residuals);
        for (double r : residuals) {
            EXPECT_LT(std::fabs(r - clock), 30.0) << "epoch " << e;
        }
    }
}

// The station's file has no D1: the truth is the rate of C1 over the 30 s
// between two epochs, against the model's Doppler at the midpoint. The
// receiver's clock drift is common to all satellites; C1 noise of a metre
// over 30 s and the curvature of the range give well under 1 Hz, so 2 Hz.
TEST(SatModel, doppler_agrees_with_the_rate_of_the_station_c1) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SatModel model(day.nav, day.obs.approxXyz);
    const RinexEpoch& a = day.obs.epochs[10];
    const RinexEpoch& b = day.obs.epochs[11];
    const double span = SimGpsTime{b.gpsWeek, b.towS}.Minus(SimGpsTime{a.gpsWeek, a.towS});
    ASSERT_GT(span, 0.0);
    const SimGpsTime mid = SimGpsTime{a.gpsWeek, a.towS}.Plus(span / 2.0);
    std::vector<double> residualsHz;
    for (const SatView& v : model.Visible(mid, kMaskDeg)) {
        const RinexSatObs* first = Find(a, v.prn);
        const RinexSatObs* second = Find(b, v.prn);
        if (first == nullptr || second == nullptr) {
            continue;
        }
        const double truthHz = -(second->c1M - first->c1M) / span / kL1WavelengthM;
        EXPECT_GT(std::fabs(v.dopplerHz), 0.0);
        EXPECT_LT(std::fabs(v.dopplerHz), 5000.0);
        residualsHz.push_back(truthHz - v.dopplerHz);
    }
    ASSERT_GE(residualsHz.size(), 5u);
    const double drift = Mean(residualsHz);
    for (double r : residualsHz) {
        EXPECT_LT(std::fabs(r - drift), 2.0);
    }
}

TEST(SatModel, code_phase_and_transmit_time_follow_the_pseudorange) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SatModel model(day.nav, day.obs.approxXyz);
    const RinexEpoch& epoch = day.obs.epochs[0];
    const SimGpsTime t{epoch.gpsWeek, epoch.towS};
    const std::vector<SatView> sky = model.Visible(t, kMaskDeg);
    ASSERT_FALSE(sky.empty());
    for (const SatView& v : sky) {
        const double flight = t.Minus(v.transmitTime);
        // Seconds of week in a double resolve about 0.1 ns.
        EXPECT_NEAR(flight * SatModel::kSpeedOfLight, v.pseudorangeM, 0.05);
        EXPECT_GT(flight, 0.06);
        EXPECT_LT(flight, 0.095);
        const double ms = v.transmitTime.towS * 1000.0;
        EXPECT_NEAR(v.codePhaseChips, (ms - std::floor(ms)) * 1023.0, 1e-6);
        EXPECT_GE(v.codePhaseChips, 0.0);
        EXPECT_LT(v.codePhaseChips, 1023.0);
        // Half a millisecond after the next bit edge arrives, the signal is
        // half a millisecond into its next bit (the range changes by
        // microseconds per second, nothing at this scale).
        SatView later;
        ASSERT_TRUE(model.View(v.prn, t.Plus((20.0 - v.bitPhaseMs + 0.5) / 1000.0), &later));
        EXPECT_NEAR(later.bitPhaseMs, 0.5, 1e-3);
        EXPECT_GE(v.cn0DbHz, SatModel::Cn0ForElevation(kMaskDeg));
        EXPECT_LE(v.cn0DbHz, SatModel::Cn0ForElevation(90.0));
    }
}

TEST(SatModel, c_n0_rises_with_elevation) {
    double previous = SatModel::Cn0ForElevation(-5.0);
    for (double el = 0.0; el <= 90.0; el += 15.0) {
        const double cn0 = SatModel::Cn0ForElevation(el);
        EXPECT_GE(cn0, previous);
        previous = cn0;
    }
    EXPECT_GT(SatModel::Cn0ForElevation(90.0) - SatModel::Cn0ForElevation(5.0), 10.0);
}

TEST(SatModel, no_view_without_an_ephemeris_in_its_fit_interval) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SatModel model(day.nav, day.obs.approxXyz);
    const SimGpsTime first{day.obs.epochs[0].gpsWeek, day.obs.epochs[0].towS};
    SatView v;
    EXPECT_FALSE(model.View(0, first, &v));
    EXPECT_FALSE(model.View(33, first, &v));
    // A week later no ephemeris of the file fits any more.
    EXPECT_TRUE(model.Visible(first.Plus(7 * 86400.0), 0.0).empty());
}

TEST(SatModel, geodetic_and_cartesian_positions_round_trip) {
    struct Case {
        double lat, lon, h;
    };
    const Case cases[] = {{35.0, 139.5, 50.0}, {-33.9, 18.4, 1200.0}, {89.0, -45.0, 0.0}};
    for (const Case& c : cases) {
        double ecef[3];
        testsupport::LlaToEcef(c.lat, c.lon, c.h, ecef);
        double lat = 0.0, lon = 0.0, h = 0.0;
        testsupport::EcefToLla(ecef, &lat, &lon, &h);
        EXPECT_NEAR(lat, c.lat, 1e-9);
        EXPECT_NEAR(lon, c.lon, 1e-9);
        EXPECT_NEAR(h, c.h, 1e-4);
    }
}

// The station's C1 holds the real atmosphere: the model's delays bring the
// model's pseudoranges closer to it at every epoch, and they are what the
// pseudorange adds to the geometry.
TEST(SatModel, atmosphere_brings_the_pseudoranges_closer_to_the_station_c1) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SatModel model(day.nav, day.obs.approxXyz);
    for (size_t e : {size_t{0}, size_t{30}, size_t{60}, size_t{119}}) {
        ASSERT_LT(e, day.obs.epochs.size());
        const RinexEpoch& epoch = day.obs.epochs[e];
        const double with = ResidualRms(model, epoch, true);
        const double without = ResidualRms(model, epoch, false);
        std::printf("epoch %zu: %.2f m with the atmosphere, %.2f m without\n", e, with, without);
        EXPECT_LT(with, without) << "epoch " << e;
        // What is left is the broadcast model's error and the station's
        // noise and multipath.
        EXPECT_LT(with, 2.5) << "epoch " << e;
        for (const SatView& v : model.Visible(SimGpsTime{epoch.gpsWeek, epoch.towS}, kMaskDeg)) {
            EXPECT_NEAR(v.pseudorangeM - v.ionoDelayM - v.tropoDelayM,
                        v.rangeM - SatModel::kSpeedOfLight * v.satClockS, 1e-6);
            // At least the night-time floor of 5 ns; under 30 m above the mask.
            EXPECT_GT(v.ionoDelayM, 1.49);
            EXPECT_LT(v.ionoDelayM, 30.0);
            EXPECT_GT(v.tropoDelayM, 2.0);
            EXPECT_LT(v.tropoDelayM, 15.0);
        }
    }
}

// The simulator's ionosphere is the broadcast model the engine corrects
// with: for the same coefficients, place, direction and time both give the
// same delay (the engine holds its coefficients in single precision).
TEST(SatModel, ionosphere_delay_is_the_engines_broadcast_model) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    ASSERT_TRUE(day.nav.hasIono);
    // A set whose amplitude falls below zero and whose period below the
    // 72000 s floor away from the equator.
    const double clampAlpha[4] = {1.0e-8, -6.0e-8, 0.0, 0.0};
    const double clampBeta[4] = {70000.0, -60000.0, 0.0, 0.0};
    struct Case {
        const double* alpha;
        const double* beta;
        double latDeg, lonDeg, azimuthDeg, elevationDeg, towS;
    };
    const double* fileAlpha = day.nav.ionAlpha;
    const double* fileBeta = day.nav.ionBeta;
    const Case cases[] = {
        {fileAlpha, fileBeta, 36.1, 140.1, 0.0, 90.0, 5 * 3600.0},        // 14:20 local, zenith
        {fileAlpha, fileBeta, 36.1, 140.1, 135.0, 10.0, 5 * 3600.0},      // low in the south-east
        {fileAlpha, fileBeta, 36.1, 140.1, 300.0, 45.0, 18 * 3600.0},     // night: the floor
        {fileAlpha, fileBeta, 80.0, -30.0, 10.0, 5.0, 86400.0 + 3600.0},  // pierce point clamped
        {fileAlpha, fileBeta, -33.9, 18.4, 200.0, 60.0, 6 * 86400.0 + 12 * 3600.0},
        {clampAlpha, clampBeta, 50.0, 10.0, 0.0, 40.0, 13 * 3600.0},
        {clampAlpha, clampBeta, -5.0, -70.0, 90.0, 70.0, 19 * 3600.0},
    };
    for (const Case& c : cases) {
        float params[8];
        for (int i = 0; i < 4; ++i) {
            params[i] = static_cast<float>(c.alpha[i]);
            params[4 + i] = static_cast<float>(c.beta[i]);
        }
        const double engine =
            lxpe_IonoDelay(static_cast<uint32_t>(c.towS * 1000.0), LxPeLla{c.latDeg, c.lonDeg, 0.0},
                           params, c.azimuthDeg, c.elevationDeg);
        const double sim = SatModel::IonoDelayM(c.alpha, c.beta, c.latDeg, c.lonDeg, c.azimuthDeg,
                                                c.elevationDeg, c.towS);
        EXPECT_NEAR(sim, engine, 0.01) << c.latDeg << "," << c.lonDeg << " az " << c.azimuthDeg
                                       << " el " << c.elevationDeg << " at " << c.towS;
        EXPECT_GE(sim, 5e-9 * SatModel::kSpeedOfLight);
    }
}

// The troposphere of a standard atmosphere: about 2.4 m at the zenith at
// sea level, ten times that near the horizon, less the higher the receiver.
TEST(SatModel, troposphere_delay_grows_towards_the_horizon_and_falls_with_height) {
    struct Case {
        double elevationDeg, heightM, lowM, highM;
    };
    const Case cases[] = {
        {90.0, 0.0, 2.3, 2.5},  {30.0, 0.0, 4.6, 5.0},     {10.0, 0.0, 13.0, 14.2},
        {5.0, 0.0, 23.5, 26.0}, {90.0, 1500.0, 1.85, 2.1}, {90.0, 4000.0, 1.4, 1.6},
    };
    for (const Case& c : cases) {
        const double d = SatModel::TropoDelayM(c.elevationDeg, c.heightM);
        EXPECT_GE(d, c.lowM) << c.elevationDeg << " deg at " << c.heightM << " m";
        EXPECT_LE(d, c.highM) << c.elevationDeg << " deg at " << c.heightM << " m";
    }
    double previous = SatModel::TropoDelayM(0.0, 0.0);
    for (double el = 1.0; el <= 90.0; el += 1.0) {
        const double d = SatModel::TropoDelayM(el, 0.0);
        EXPECT_LT(d, previous) << el;
        previous = d;
    }
}

// A storm scales every satellite's ionospheric delay, and its pseudorange
// carries the difference; the geometry stays as it was.
TEST(SatModel, an_ionosphere_scale_multiplies_each_delay) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    SatModel calm(day.nav, day.obs.approxXyz);
    SatModel storm(day.nav, day.obs.approxXyz);
    storm.SetIonosphereScale(3.0);
    const RinexEpoch& epoch = day.obs.epochs[0];
    const SimGpsTime t{epoch.gpsWeek, epoch.towS};
    uint32_t compared = 0;
    for (const SatView& a : calm.Visible(t, 5.0)) {
        SatView b;
        ASSERT_TRUE(storm.View(a.prn, t, &b));
        EXPECT_GT(a.ionoDelayM, 0.5);
        EXPECT_NEAR(b.ionoDelayM, 3.0 * a.ionoDelayM, 1e-9);
        EXPECT_NEAR(b.pseudorangeM - a.pseudorangeM, 2.0 * a.ionoDelayM, 1e-6);
        EXPECT_DOUBLE_EQ(b.rangeM, a.rangeM);
        ++compared;
    }
    EXPECT_GE(compared, 4u);
}
