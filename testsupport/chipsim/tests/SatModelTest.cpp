#include "testsupport/chipsim/SatModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

}  // namespace

// The station's C1 less the model's pseudorange is the receiver clock (the
// same for every satellite) plus the ionosphere and troposphere, which the
// model leaves out: above 10 degrees they differ between satellites by
// less than 30 m (troposphere under 14 m slant, ionosphere of a morning in
// 2005 under 15 m).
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
