#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/assistance/LxPeSatState.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPosEng.h"
#include "testsupport/obsreplay/ObsReplay.h"

namespace {

using testsupport::ObsReplayOptions;
using testsupport::ObsReplayResult;
using testsupport::ObsReplaySession;
using testsupport::RinexNavFile;
using testsupport::RinexObsFile;

constexpr double kC = 299792458.0;
// Epochs fed before the aiding is looked at: a few filter updates past the
// first fix.
constexpr size_t kEpochs = 20;
// The filter's position is within metres of the station and its clock
// known to well below a microsecond: the predicted code phase must be far
// inside one chip (~1 us) and the Doppler within a few Hz of the truth.
constexpr double kOffsetTolS = 0.5e-6;
constexpr double kDopplerTol = 5e-9;  // fraction of the carrier (~8 Hz at L1)
constexpr double kMinElevationDeg = 5.0;

// The station's time offset and Doppler of an SV as the satellite model gives
// them for a receiver standing still at the surveyed position; tau iterates
// the signal's flight.
bool Truth(LxPeSatPosMgr& satPos, uint8_t sv, uint32_t lms, const double station[3],
           const LxPeLla& truth, double* offsetS, double* doppler, double* elDeg) {
    const double lla[3] = {truth.latDeg, truth.lonDeg, truth.heightM};
    const LxSet32 ephOnly = LxSet32::LxSet32Word(LX_SATPOS_EPH);
    double tau = 0.077;
    LxPeSatState s;
    LxPeMatrix4 los;
    double rho = 0.0;
    for (int pass = 0; pass < 3; ++pass) {
        const uint32_t T = lms - static_cast<uint32_t>(std::trunc(1000.0 * tau));
        if (!satPos.GetSatPos(sv, T, &tau, &ephOnly, &s)) {
            return false;
        }
        rho = LxPeSatPosMgr::GetRangeAndLos(s, station, &los);
        tau = rho / kC;
    }
    double az = 0.0;
    rho = satPos.GetRangeAzEl(s, station, lla, &los, nullptr, &az, elDeg, nullptr);
    const double d[3] = {s.x - station[0], s.y - station[1], s.z - station[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double rangeRate = (d[0] * s.vx + d[1] * s.vy + d[2] * s.vz) / r;
    *offsetS = -(rho - kC * s.clockBiasS) / kC;
    *doppler = -(rangeRate - kC * s.clockDriftSps) / kC;
    return true;
}

}  // namespace

// After the first fixes the filter's aiding replaces the ephemeris
// placeholders: every listed SV in view carries a code-phase offset and a Doppler
// that match the satellite model at the station, and the measurement engine
// is given an aided set.
TEST(ObsReplay, filter_aiding_gives_the_satellites_in_view_their_offset_and_doppler) {
    RinexObsFile obs;
    RinexNavFile nav;
    std::string error;
    std::ifstream obsIn(std::string(OBSREPLAY_DATA_DIR) + "/30400920.05o");
    std::ifstream navIn(std::string(OBSREPLAY_DATA_DIR) + "/30400920.05n");
    ASSERT_TRUE(testsupport::ReadRinexObs(obsIn, &obs, &error)) << error;
    ASSERT_TRUE(testsupport::ReadRinexNav(navIn, &nav, &error)) << error;
    ASSERT_GT(obs.epochs.size(), kEpochs);
    LxPeLla truth{};
    lxpe_EcefToLla(LxPeEcef{obs.approxXyz[0], obs.approxXyz[1], obs.approxXyz[2]}, &truth);

    ObsReplayOptions options;
    options.haveRefPos = true;
    options.refLla[0] = truth.latDeg + 0.03;
    options.refLla[1] = truth.lonDeg - 0.03;
    options.refUncM = 30000.0;
    ObsReplayResult result;
    ObsReplaySession session;
    ASSERT_TRUE(session.Begin(obs, nav, options, &result, &error)) << error;
    // The chip's capabilities name the satellites it can aid: GPS on 12
    // channels, as a chip reports them at start.
    LxPosEng* pe = session.PosEng();
    ASSERT_NE(pe, nullptr);
    LxMeCaps caps;
    caps.channelCount = 12;
    caps.constellationMask = 1;
    pe->SetMeCaps(caps);
    size_t fed = 0;
    while (fed < kEpochs && result.fixes.empty()) {
        ASSERT_TRUE(session.Feed(fed++)) << "epoch " << fed;
    }
    ASSERT_FALSE(result.fixes.empty());
    // The request machine's aiding step lists the SVs to aid; this replay
    // has none, so the list is made here, as that step makes it: SVs with
    // ephemeris get placeholders for the filter to fill.
    LxPeRangeAidGen& gen = pe->RangeAidGen();
    const uint32_t firstLms = pe->Kf()->LastPrLms();
    ASSERT_TRUE(gen.Regenerate(firstLms, false));
    // Each pass adds a few new satellites, as the per-epoch step does.
    const LxSet32 none;
    for (int pass = 0; pass < 12; ++pass) {
        gen.Generate(firstLms, none);
    }
    // The next filter updates fill the placeholders.
    const uint32_t before = pe->Kf()->KfAid().OutputLms();
    while (fed < kEpochs && pe->Kf()->KfAid().OutputLms() == before) {
        ASSERT_TRUE(session.Feed(fed++)) << "epoch " << fed;
    }
    const uint32_t lms = pe->Kf()->KfAid().OutputLms();
    ASSERT_NE(lms, 0u) << "the filter's aiding never ran";

    int checked = 0;
    // Every listed SV that the station sees: the placeholders of those below
    // the horizon are left to the generator.
    for (const testsupport::RinexSatObs& sat : obs.epochs[fed - 1].sats) {
        if (!pe->SatPosMgr().IsEphValid(sat.prn) || gen.GetList().Find(sat.prn) == nullptr) {
            continue;
        }
        double offset = 0.0;
        double doppler = 0.0;
        double el = 0.0;
        ASSERT_TRUE(
            Truth(pe->SatPosMgr(), sat.prn, lms, obs.approxXyz, truth, &offset, &doppler, &el));
        if (el < kMinElevationDeg) {
            continue;
        }
        SCOPED_TRACE("SV " + std::to_string(sat.prn));
        EXPECT_TRUE(gen.KfAided(sat.prn));
        const LxMeSatAid* e = gen.GetList().Find(sat.prn);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->source, LxPeRangeAidGen::kSourcePlaceholder);
        EXPECT_NEAR(e->rxTimeOffsetS, offset, kOffsetTolS);
        EXPECT_NEAR(e->doppler, doppler, kDopplerTol);
        EXPECT_GT(e->rxTimeOffsetUncS, 0.0);
        EXPECT_LT(e->rxTimeOffsetUncS, 1e-3);
        EXPECT_GT(e->dopplerUnc, 0.0);
        EXPECT_NEAR(e->elevationDeg, el, 1.0);
        std::printf("SV %02u offset %+.9f (truth %+.9f) s doppler %+.1f (truth %+.1f) ppb\n",
                    sat.prn, e->rxTimeOffsetS, offset, e->doppler * 1e9, doppler * 1e9);
        ++checked;
    }
    EXPECT_GE(checked, 1);
    // The set handed to the measurement engine carries the filled entries.
    const LxMeSatAidSet& set = gen.GetList().GetSatAidSet();
    int aided = 0;
    for (const LxMeSatAid& e : set.entries) {
        aided +=
            e.svId != 0 && gen.KfAided(e.svId) && e.source != LxPeRangeAidGen::kSourcePlaceholder
                ? 1
                : 0;
    }
    EXPECT_GE(aided, checked);
    session.End();
}
