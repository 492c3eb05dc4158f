#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPosEng.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/obsreplay/ObsReplay.h"
#include "testsupport/obsreplay/StationData.h"

namespace {

using testsupport::kObsReplayFirstLms;
using testsupport::ObsReplayOptions;
using testsupport::ObsReplayResult;
using testsupport::ObsReplaySession;
using testsupport::SatModel;
using testsupport::SatView;
using testsupport::SimGpsTime;
using testsupport::StationData;

// The generator's elevation is whole degrees, truncated toward zero.
constexpr double kElevationTolDeg = 1.0;
// Below this the satellite has set beyond doubt: its entry must be gone.
constexpr double kSetDeg = -1.0;
constexpr uint32_t kStepMs = 1000;
// The filter hands on its aiding after most of its fixes.
constexpr uint32_t kFilterAidGapMs = 120000;

uint32_t EpochLms(const StationData& st, size_t index) {
    const double dt = st.obs.epochs[index].towS - st.obs.epochs.front().towS;
    return kObsReplayFirstLms + static_cast<uint32_t>(std::llround(dt * 1000.0));
}

SimGpsTime EpochTime(const StationData& st, size_t index) {
    return SimGpsTime{st.obs.epochs[index].gpsWeek, st.obs.epochs[index].towS};
}

}  // namespace

// The station's position and its first epoch's time as assistance, with the
// file's ephemerides: driven once a second as the request machine drives it,
// the generator lists every satellite the station observes, rates it within
// a degree of its true elevation, and lists none that has set. Checked at the
// start, and 20 and 60 minutes on, once with the station's measurements fed
// (so the filter fixes, sets the time-tag error and keeps aiding) and once
// without.
TEST(LxPeRangeAidGen, station_sky_is_listed_at_its_true_elevations) {
    const StationData st = testsupport::ReadStation(OBSREPLAY_DATA_DIR);
    ASSERT_TRUE(st.ok()) << st.error;
    const size_t checks[] = {0, 40, 119};
    ASSERT_GT(st.obs.epochs.size(), checks[2]);
    const SatModel sky(st.nav, st.obs.approxXyz);

    for (const bool feed : {false, true}) {
        SCOPED_TRACE(feed ? "measurements fed" : "assistance only");
        ObsReplayOptions options;
        options.haveRefPos = true;
        options.refLla[0] = st.truth.latDeg;
        options.refLla[1] = st.truth.lonDeg;
        options.refLla[2] = st.truth.heightM;
        options.refUncM = 100.0;
        ObsReplayResult result;
        ObsReplaySession session;
        std::string error;
        ASSERT_TRUE(session.Begin(st.obs, st.nav, options, &result, &error)) << error;
        LxPosEng* pe = session.PosEng();
        ASSERT_NE(pe, nullptr);
        // The chip's capabilities name the satellites it can aid: GPS.
        LxMeCaps caps;
        caps.channelCount = 12;
        caps.constellationMask = 1;
        pe->SetMeCaps(caps);
        LxPeRangeAidGen& gen = pe->RangeAidGen();
        const LxSet32 none;
        const LxSet32 ephemeris = LxSet32::LxSet32Word(LX_SATPOS_EPH);
        const LxSet32 ephOrAlm = LxSet32::LxSet32Word(LX_SATPOS_EPH | LX_SATPOS_ALM);

        size_t next = 0;  // the next epoch to feed
        uint32_t T = kObsReplayFirstLms;
        for (const size_t check : checks) {
            const uint32_t checkLms = EpochLms(st, check);
            for (; T <= checkLms; T += kStepMs) {
                while (feed && next <= check && EpochLms(st, next) <= T) {
                    ASSERT_TRUE(session.Feed(next++)) << "epoch " << next;
                }
                ASSERT_TRUE(gen.Generate(T, none)) << "LMS " << T;
            }
            const uint32_t at = T - kStepMs;
            SCOPED_TRACE("epoch " + std::to_string(check));
            if (feed && check > 0) {
                // The station's file has no Doppler, so no comparison ever
                // confirms an SV; the filter keeps handing its aiding on while
                // the SVs are measured.
                const uint32_t out = pe->Kf()->KfAid().OutputLms();
                EXPECT_GT(out + kFilterAidGapMs, checkLms) << "last filter aiding at LMS " << out;
            }
            std::set<uint8_t> observed;
            for (const testsupport::RinexSatObs& sat : st.obs.epochs[check].sats) {
                observed.insert(sat.prn);
                SatView view;
                ASSERT_TRUE(sky.View(sat.prn, EpochTime(st, check), &view));
                SCOPED_TRACE("observed SV " + std::to_string(sat.prn));
                EXPECT_GT(view.elevationDeg, 0.0);
                EXPECT_NE(gen.GetList().Find(sat.prn), nullptr) << "listed";
                EXPECT_TRUE(gen.IsSvCandidate(sat.prn, at, ephOrAlm)) << "above the horizon";
                EXPECT_NEAR(gen.GetSvElevation(sat.prn, at, ephemeris), view.elevationDeg,
                            kElevationTolDeg);
                const LxMeSatAid* e = gen.GetList().Find(sat.prn);
                if (e != nullptr && e->source != LxPeRangeAidGen::kSourcePlaceholder) {
                    EXPECT_NEAR(e->elevationDeg, view.elevationDeg, kElevationTolDeg);
                }
            }
            for (uint8_t prn = 1; prn <= 32; ++prn) {
                SatView view;
                if (!sky.View(prn, EpochTime(st, check), &view) || view.elevationDeg >= kSetDeg) {
                    continue;
                }
                EXPECT_EQ(observed.count(prn), 0u) << "SV " << int(prn);
                EXPECT_EQ(gen.GetList().Find(prn), nullptr)
                    << "SV " << int(prn) << " at " << view.elevationDeg << " deg is listed";
            }
        }
        EXPECT_TRUE(result.stops.empty());
        session.End();
    }
}

// Before any fix the generator has only the broadcast ephemerides, the time
// and the reference position: every satellite the station observes must be
// aided from its orbit (not left as a placeholder for the filter), with the
// code-phase time offset and the Doppler the sky really has at that time,
// the offset within its own stated uncertainty. A window off by its sign,
// by the satellite's motion or by the travel time finds no signal.
TEST(LxPeRangeAidGen, aiding_before_the_first_fix_is_the_station_sky) {
    const StationData st = testsupport::ReadStation(OBSREPLAY_DATA_DIR);
    ASSERT_TRUE(st.ok()) << st.error;
    ASSERT_FALSE(st.obs.epochs.empty());
    const SatModel sky(st.nav, st.obs.approxXyz);
    ObsReplayOptions options;
    options.haveRefPos = true;
    options.refLla[0] = st.truth.latDeg;
    options.refLla[1] = st.truth.lonDeg;
    options.refLla[2] = st.truth.heightM;
    options.refUncM = 100.0;
    ObsReplayResult result;
    ObsReplaySession session;
    std::string error;
    ASSERT_TRUE(session.Begin(st.obs, st.nav, options, &result, &error)) << error;
    LxPosEng* pe = session.PosEng();
    ASSERT_NE(pe, nullptr);
    LxMeCaps caps;
    caps.channelCount = 12;
    caps.constellationMask = 1;
    pe->SetMeCaps(caps);
    LxPeRangeAidGen& gen = pe->RangeAidGen();
    ASSERT_TRUE(gen.Generate(kObsReplayFirstLms, LxSet32()));
    EXPECT_EQ(gen.GetList().GetSatAidSet().refLms, kObsReplayFirstLms)
        << "the set's time is that of its count";

    // Far below the search's Doppler bins and code chips, far above what
    // the light time and the earth's turn leave between two careful models.
    constexpr double kDopplerTol = 5e-9;  // of the carrier: 8 Hz
    constexpr double kC = 299792458.0;
    size_t checked = 0;
    for (const testsupport::RinexSatObs& sat : st.obs.epochs[0].sats) {
        SatView view;
        ASSERT_TRUE(sky.View(sat.prn, EpochTime(st, 0), &view));
        SCOPED_TRACE("SV " + std::to_string(sat.prn));
        const LxMeSatAid* e = gen.GetList().Find(sat.prn);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->source, LxPeRangeAidGen::kSourceBe) << "aided from its ephemeris";
        const double doppler = -(view.rangeRateMps - kC * view.satClockDrift) / kC;
        EXPECT_NEAR(e->doppler, doppler, kDopplerTol);
        const double offset = -(view.rangeM - kC * view.satClockS) / kC;
        EXPECT_GT(e->rxTimeOffsetUncS, 0.0);
        EXPECT_NEAR(e->rxTimeOffsetS, offset, e->rxTimeOffsetUncS);
        ++checked;
    }
    EXPECT_GE(checked, 6u);
    session.End();
}

// Once the station's measurements are fed, the filter fixes and hands its
// aiding on each epoch, and the time it refines resets the list in some of
// those epochs: at every check, every observed satellite must still carry a
// time offset and a Doppler (not an empty placeholder waiting for the
// filter), the Doppler that of the sky within the receiver clock's drift.
TEST(LxPeRangeAidGen, aiding_stays_usable_while_the_filter_fixes) {
    const StationData st = testsupport::ReadStation(OBSREPLAY_DATA_DIR);
    ASSERT_TRUE(st.ok()) << st.error;
    const size_t checks[] = {5, 40};
    ASSERT_GT(st.obs.epochs.size(), checks[1]);
    const SatModel sky(st.nav, st.obs.approxXyz);
    ObsReplayOptions options;
    options.haveRefPos = true;
    options.refLla[0] = st.truth.latDeg;
    options.refLla[1] = st.truth.lonDeg;
    options.refLla[2] = st.truth.heightM;
    options.refUncM = 100.0;
    ObsReplayResult result;
    ObsReplaySession session;
    std::string error;
    ASSERT_TRUE(session.Begin(st.obs, st.nav, options, &result, &error)) << error;
    LxPosEng* pe = session.PosEng();
    ASSERT_NE(pe, nullptr);
    LxMeCaps caps;
    caps.channelCount = 12;
    caps.constellationMask = 1;
    pe->SetMeCaps(caps);
    LxPeRangeAidGen& gen = pe->RangeAidGen();
    // The time-offset and Doppler bits of an entry the engine can search on.
    constexpr uint32_t kSearchable = (1u << 1) | (1u << 3) | (1u << 4);
    constexpr double kC = 299792458.0;
    // The filter's own Doppler, from a velocity it estimates, is some ppb
    // off the sky's; an empty placeholder is off by the whole Doppler.
    constexpr double kDopplerTol = 20e-9;
    size_t next = 0;
    uint32_t T = kObsReplayFirstLms;
    for (const size_t check : checks) {
        const uint32_t checkLms = EpochLms(st, check);
        for (; T <= checkLms; T += kStepMs) {
            while (next <= check && EpochLms(st, next) <= T) {
                ASSERT_TRUE(session.Feed(next++)) << "epoch " << next;
            }
            ASSERT_TRUE(gen.Generate(T, LxSet32())) << "LMS " << T;
        }
        SCOPED_TRACE("epoch " + std::to_string(check));
        for (const testsupport::RinexSatObs& sat : st.obs.epochs[check].sats) {
            SCOPED_TRACE("SV " + std::to_string(sat.prn));
            const LxMeSatAid* e = gen.GetList().Find(sat.prn);
            ASSERT_NE(e, nullptr);
            EXPECT_NE(e->source, LxPeRangeAidGen::kSourcePlaceholder);
            EXPECT_EQ(e->statusFlags.GetWord(0) & kSearchable, kSearchable);
            SatView view;
            ASSERT_TRUE(sky.View(sat.prn, EpochTime(st, check), &view));
            const double doppler = -(view.rangeRateMps - kC * view.satClockDrift) / kC;
            EXPECT_NEAR(e->doppler, doppler, kDopplerTol);
        }
    }
    session.End();
}

// A warm start: the station's time and position, an almanac (each
// satellite's ephemeris kept as its almanac, as a session that heard it
// twice keeps it) and no ephemeris at all. Every satellite the station
// observes is aided from its almanac, with the almanac's own uncertainties,
// and the sky's code-phase time offset and Doppler lie within them: the
// searches start narrow in Doppler instead of blind.
TEST(LxPeRangeAidGen, a_warm_start_is_aided_from_the_almanac) {
    const StationData st = testsupport::ReadStation(OBSREPLAY_DATA_DIR);
    ASSERT_TRUE(st.ok()) << st.error;
    ASSERT_FALSE(st.obs.epochs.empty());
    const SatModel sky(st.nav, st.obs.approxXyz);
    ObsReplayOptions options;
    options.haveRefPos = true;
    options.refLla[0] = st.truth.latDeg;
    options.refLla[1] = st.truth.lonDeg;
    options.refLla[2] = st.truth.heightM;
    options.refUncM = 100.0;
    ObsReplayResult result;
    ObsReplaySession session;
    std::string error;
    ASSERT_TRUE(session.Begin(st.obs, st.nav, options, &result, &error)) << error;
    LxPosEng* pe = session.PosEng();
    ASSERT_NE(pe, nullptr);
    LxMeCaps caps;
    caps.channelCount = 12;
    caps.constellationMask = 1;
    pe->SetMeCaps(caps);
    LxPeAsstMgr& hub = pe->Hub();
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        LxPeEph eph;
        if (hub.GetGpsEphMgr().GetEphRecord(prn, &eph) == 1) {
            hub.GetAlmMgr().StoreFromEph(eph);
        }
    }
    hub.ClearEph();
    LxPeRangeAidGen& gen = pe->RangeAidGen();
    ASSERT_TRUE(gen.Generate(kObsReplayFirstLms, LxSet32()));

    constexpr double kC = 299792458.0;
    constexpr double kAlmanacUncS = 0.0009;
    constexpr double kAlmanacUncPpb = 1e-7;
    size_t checked = 0;
    for (const testsupport::RinexSatObs& sat : st.obs.epochs[0].sats) {
        SatView view;
        ASSERT_TRUE(sky.View(sat.prn, EpochTime(st, 0), &view));
        SCOPED_TRACE("SV " + std::to_string(sat.prn));
        const LxMeSatAid* e = gen.GetList().Find(sat.prn);
        ASSERT_NE(e, nullptr) << "aided";
        EXPECT_EQ(e->source, LxPeRangeAidGen::kSourceAlmanac);
        EXPECT_DOUBLE_EQ(e->rxTimeOffsetUncS, kAlmanacUncS);
        EXPECT_DOUBLE_EQ(e->dopplerUnc, kAlmanacUncPpb);
        EXPECT_DOUBLE_EQ(e->dopplerRate, 0.0);
        const double doppler = -(view.rangeRateMps - kC * view.satClockDrift) / kC;
        EXPECT_NEAR(e->doppler, doppler, e->dopplerUnc);
        const double offset = -(view.rangeM - kC * view.satClockS) / kC;
        EXPECT_NEAR(e->rxTimeOffsetS, offset, e->rxTimeOffsetUncS);
        EXPECT_NEAR(e->elevationDeg, view.elevationDeg, kElevationTolDeg);
        ++checked;
    }
    EXPECT_GE(checked, 6u);
    session.End();
}
