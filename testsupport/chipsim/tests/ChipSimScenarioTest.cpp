#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/search/LxMeSoCont.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxRequest.h"
#include "engine/measurement/LxPelsaCtrl.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPeFactTestResult.h"
#include "engine/requests/LxPosEng.h"
#include "engine/tracking/LxDsp1dbit.h"
#include "engine/tracking/LxDsp2dbit.h"
#include "engine/tracking/LxDspBinwmm.h"
#include "engine/tracking/LxDspCcrnmm.h"
#include "engine/tracking/LxDspTrk.h"
#include "engine/tracking/LxDspWait4Kill.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/GlonassModel.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/chipsim/SbasModel.h"
#include "testsupport/chipsim/SignalLevels.h"
#include "testsupport/chipsim/tests/ChipSimEngineRig.h"
#include "testsupport/obsreplay/RinexWeekShift.h"

using testsupport::SatView;
using testsupport::SignalLevels;

namespace {

// The engine's carrier-to-noise density of a measurement: its strength in
// dBm over the thermal floor (-174 dBm/Hz), less the receiver's 4 dB.
constexpr double kCn0OverDbm = 174.0 - 4.0;
constexpr double kCn0ToleranceDb = 1.0;
constexpr double kFixToleranceM = 15.0;
// The weak-signal start: every satellite this far below the antenna's
// level at its elevation.
constexpr double kWeakOffsetDb = -10.0;
// What a search object calls weak (-144 dBm) as C/N0; how long a strong
// start runs to decode the orbits before the restart, how long the
// receiver stays off, and how long after the restart's fix the aided
// searches have to reach the weak satellites.
constexpr double kWeakCn0DbHz = 26.0;
constexpr uint32_t kOrbitsDecodedMs = 60000;
constexpr uint32_t kRestartPauseMs = 5000;
constexpr int kWeakSearchS = 120;
// A weak signal's strength, and how many epochs in a row a faint satellite
// must be measured to count as held.
constexpr float kWeakDbm = -144.0f;
constexpr int kFaintEpochs = 10;
// How long the weak cold start runs on after its first fix for a fix that
// uses a faint satellite: the blind searches that see one (two
// milliseconds coherent, a second a bin) come only once the blind strategy
// has gone through its indoor round of shorter ones.
constexpr int kWeakRouteS = 240;
// A tracked satellite's fade: how long after the first fix it goes, how
// long it stays away, and how long the engine has to take it back.
constexpr double kFadeAfterS = 5.0;
constexpr double kFadeLengthS = 60.0;
constexpr int kReturnSeconds = 120;
// A fade in power save: how long after the power-mode tracking settled it
// comes, how long it stays (long enough for the power-mode tracking to give
// up, shorter than the power-mode reacquisition's fourteen results), and
// the bounds on reaching power save and on the satellite's return.
constexpr double kPmmFadeAfterS = 2.0;
constexpr double kPmmFadeLengthS = 8.0;
constexpr int kPowerSaveWithinS = 120;
constexpr int kPmmReturnS = 20;
// The drifting receiver clock: its bias at power-on and its rate, how long
// it runs on after the first fix, and how closely a fix's clock bias meets
// it (15 m of range).
constexpr double kClockBiasS = 0.2e-3;
constexpr double kClockDriftPpb = 600.0;
constexpr uint32_t kClockRunMs = 30000;
constexpr double kClockBiasToleranceS = 50e-9;
constexpr double kClockDriftTolerancePpb = 20.0;

// A signal generator's tone at the antenna for the factory test, and the
// CW sweep the test asks for around it: from, to and step in Hz from the
// carrier, and the dwell on each step in ms.
constexpr double kToneDbm = -125.0;
constexpr double kToneOffsetHz = 1500.0;
constexpr int32_t kSweepFromHz = 1000;
constexpr int32_t kSweepToHz = 2000;
constexpr int32_t kSweepStepHz = 250;
constexpr uint32_t kSweepDwellMs = 1000;
constexpr int kFactoryTestSeconds = 60;
constexpr double kTonePowerToleranceDb = 1.0;
constexpr double kToneFrequencyToleranceHz = 30.0;

// The receiver's power draw in full power (mW): the chip's own share, and
// what each busy correlator channel adds.
constexpr double kChipPowerMw = 20.0 + 3.8 + 6.64;
constexpr double kChannelPowerMw = 4.16;

// The factory test's GPS record as the request's result callback last
// gave it.
std::vector<LxPeFactTestResult> g_factoryResults;
void OnFactoryResult(LxRequest*, const LxPeFactTestResult* result) {
    if (result != nullptr) {
        g_factoryResults.push_back(*result);
    }
}

double Distance(const LxPeFixReport& fix, const double truth[3]) {
    LxPeEcef e;
    lxpe_LlaToEcef(&e, LxPeLla{fix.latitudeDeg, fix.longitudeDeg, fix.altitudeM});
    return std::sqrt((e.x - truth[0]) * (e.x - truth[0]) + (e.y - truth[1]) * (e.y - truth[1]) +
                     (e.z - truth[2]) * (e.z - truth[2]));
}

class ChipSimScenario : public chipsim_rig::Rig {
  protected:
    // The kinds of task a search object holds, from its search to its track.
    enum class Task : uint8_t { kBin, kRefine, kBit1d, kBit2d, kTrack, kOther };
    static const char* TaskName(Task t) {
        static const char* const kNames[] = {"bin search", "refinement", "1-D bit sync",
                                             "2-D bit sync", "track", "other"};
        return kNames[static_cast<size_t>(t)];
    }
    static Task KindOf(LxDspBase* task) {
        if (dynamic_cast<LxDspBinwmm*>(task) != nullptr) {
            return Task::kBin;
        }
        if (dynamic_cast<LxDspCcrnmm*>(task) != nullptr) {
            return Task::kRefine;
        }
        if (dynamic_cast<LxDsp1dbit*>(task) != nullptr) {
            return Task::kBit1d;
        }
        if (dynamic_cast<LxDsp2dbit*>(task) != nullptr) {
            return Task::kBit2d;
        }
        return dynamic_cast<LxDspTrk*>(task) != nullptr ? Task::kTrack : Task::kOther;
    }
    // The tasks the search object in each slot held, in order, since it took
    // its satellite; the parking task at an object's end starts the next
    // object afresh.
    struct Route {
        uint8_t sv = 0;
        std::vector<Task> tasks;
    };
    void NoteRoutes() {
        LxMeSoCont& so = LxPelsaCtrl::Instance()->AcqMgr().SoCont();
        for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            LxMeSrchObj* o = so.GetSo(i);
            Route& r = routes_[i];
            if (o == nullptr || o->GetSvId() != r.sv) {
                r = Route();
                r.sv = o != nullptr ? static_cast<uint8_t>(o->GetSvId()) : 0;
            }
            LxDspBase* task = o != nullptr ? o->GetTask() : nullptr;
            if (task == nullptr) {
                continue;
            }
            if (dynamic_cast<LxDspWait4Kill*>(task) != nullptr) {
                r.tasks.clear();
                continue;
            }
            const Task kind = KindOf(task);
            if (r.tasks.empty() || r.tasks.back() != kind) {
                r.tasks.push_back(kind);
            }
        }
    }
    // A step of the simulation; with routes noted, millisecond by
    // millisecond, so that no task a search object holds goes unseen.
    void Step(uint32_t ms) override {
        if (!noteRoutes_) {
            Run(ms);
            return;
        }
        for (uint32_t i = 0; i < ms; ++i) {
            Run(1);
            NoteRoutes();
        }
    }
    // The tasks that brought a tracked satellite to its track, or none.
    const std::vector<Task>* RouteOf(uint8_t prn) {
        LxMeSoCont& so = LxPelsaCtrl::Instance()->AcqMgr().SoCont();
        for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            LxMeSrchObj* o = so.GetSo(i);
            if (o != nullptr && o->GetSvId() == prn && routes_[i].sv == prn &&
                o->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>)) {
                return &routes_[i].tasks;
            }
        }
        return nullptr;
    }
    static std::string Describe(const std::vector<Task>* route) {
        if (route == nullptr) {
            return "not tracked";
        }
        std::string text;
        for (Task t : *route) {
            text += (text.empty() ? "" : ", ") + std::string(TaskName(t));
        }
        return text;
    }
    // Whether a satellite's track came straight from refinement and the 2-D
    // bit sync, the weak signal's way.
    bool CameThroughRefinementAnd2dBitSync(uint8_t prn) {
        const std::vector<Task>* route = RouteOf(prn);
        const size_t n = route != nullptr ? route->size() : 0;
        return n >= 3 && (*route)[n - 1] == Task::kTrack && (*route)[n - 2] == Task::kBit2d &&
               (*route)[n - 3] == Task::kRefine;
    }
    // The GPS satellites a fix used.
    static std::vector<uint8_t> UsedGps(const LxPeFixReport& fix) {
        std::vector<uint8_t> used;
        for (uint8_t prn = 1; prn <= 32; ++prn) {
            if ((fix.usedMasks[LX_PE_GNSS_GPS] & (1u << (prn - 1))) != 0) {
                used.push_back(prn);
            }
        }
        return used;
    }
    void PrintRoutes(const LxPeFixReport& fix) {
        for (uint8_t prn : UsedGps(fix)) {
            SatView v;
            const double cn0 = sky_->View(prn, chip_->GpsTime(), &v) ? v.cn0DbHz : 0.0;
            std::printf("  SV %2u (%.1f dB-Hz): %s\n", prn, cn0, Describe(RouteOf(prn)).c_str());
        }
    }
    bool noteRoutes_ = false;
    std::array<Route, LxMeSoCont::kSlots> routes_;
    // The C/N0 the engine reports of each tracked satellite against the
    // sky's, within a decibel; the count compared.
    uint32_t CompareCn0() {
        LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
        const std::set<uint8_t> tracked = Tracked();
        EXPECT_GE(tracked.size(), 4u);
        uint32_t compared = 0;
        for (uint8_t prn : tracked) {
            const LxMeSigMeas* m = pe.MsmtMgr().GetCurrMeas(prn);
            SatView view;
            if (m == nullptr || !sky_->View(prn, chip_->GpsTime(), &view)) {
                continue;
            }
            const double reported = m->signalStrengthDbm + kCn0OverDbm;
            std::printf("SV %2u: simulated %.2f dB-Hz, reported %.2f dB-Hz (%.1f dBm)\n", prn,
                        view.cn0DbHz, reported, static_cast<double>(m->signalStrengthDbm));
            EXPECT_NEAR(reported, view.cn0DbHz, kCn0ToleranceDb) << "SV " << int(prn);
            ++compared;
        }
        return compared;
    }
    std::set<uint8_t> Tracked() {
        std::set<uint8_t> tracked;
        LxMeSoCont& so = LxPelsaCtrl::Instance()->AcqMgr().SoCont();
        for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            LxMeSrchObj* o = so.GetSo(i);
            if (o != nullptr && o->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>)) {
                tracked.insert(static_cast<uint8_t>(o->GetSvId()));
            }
        }
        return tracked;
    }
    // The tracked satellites whose measurement reaches the position engine
    // this epoch. With good aiding a track coasts through an outage on its
    // aiding (and restarts from it), staying in its tracking state while
    // it reports nothing: that satellite is tracked but not measured.
    std::set<uint8_t> Measured() {
        LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
        std::set<uint8_t> measured;
        for (uint8_t prn : Tracked()) {
            if (pe.MsmtMgr().GetCurrMeas(prn) != nullptr) {
                measured.insert(prn);
            }
        }
        return measured;
    }
};

// Every satellite the engine tracks reports the C/N0 the sky gives it: the
// chip's packets carry the signal's SNR and the engine turns it back into
// dBm and C/N0 by its own scale, within a decibel at every elevation.
TEST_F(ChipSimScenario, each_tracked_satellite_reports_the_simulated_c_n0) {
    ASSERT_TRUE(RunToFirstFix());
    Run(10000);
    EXPECT_GE(CompareCn0(), 4u);
}

// Every satellite 10 dB below the default: the engine's searches go
// through refinement and its first fix is as good as a strong one. The
// first fix comes from the stronger satellites the one-millisecond sniff
// finds; no satellite is then at or below the -144 dBm at which a search
// object calls a signal weak. Those that are sit low on the horizon, at
// the edge of what the sniff and the indoor round's three-millisecond
// passes can see, and the blind searches that find them (two milliseconds
// coherent, a second a bin) come once that round is over. A faint
// satellite found so is refined, its bit edge and frequency are found by
// the 2-D bit sync, its track starts from them, and a fix that uses it is
// as good as the first. (The routes of the satellites each fix used are
// printed.)
TEST_F(ChipSimScenario, weak_signal_cold_start_reaches_a_fix) {
    SignalLevels weak;
    weak.offsetDb = kWeakOffsetDb;
    sky_->SetSignalLevels(weak, chip_->GpsTime());
    noteRoutes_ = true;
    const bool fixed = RunToFirstFix();
    const testsupport::ChipSimStats& st = chip_->Stats();
    std::printf(
        "weak start: first fix after %.1f s, 2-D bit sync blocks %u, 1-D blocks %u, "
        "refinements %u, refinement cycles %u, tracks %u\n",
        chip_->NowMs() / 1000.0, st.bitSync2dBlocks, st.bitSyncBlocks, st.refinements,
        st.ccrnCycles, st.tracksStarted);
    ASSERT_TRUE(fixed);
    std::printf("first fix %.1f m off, its satellites:\n",
                Distance(host_.fixes.front(), testsupport::kChipSimStationEcef));
    PrintRoutes(host_.fixes.front());
    EXPECT_LT(Distance(host_.fixes.front(), testsupport::kChipSimStationEcef), kFixToleranceM);
    EXPECT_GT(st.refinements + st.ccrnCycles, 0u);
    // The weak levels come back as they were sent.
    Step(10000);
    EXPECT_GE(CompareCn0(), 4u);

    // A fix that uses a satellite the weak signal's way brought to its track.
    uint8_t faint = 0;
    size_t seen = host_.fixes.size();
    for (int s = 0; s < kWeakRouteS && faint == 0; ++s) {
        Step(1000);
        if (host_.fixes.size() == seen) {
            continue;
        }
        seen = host_.fixes.size();
        for (uint8_t prn : UsedGps(host_.fixes.back())) {
            if (CameThroughRefinementAnd2dBitSync(prn)) {
                faint = prn;
                break;
            }
        }
    }
    ASSERT_NE(faint, 0) << "no fix used a satellite that came through refinement and the 2-D "
                           "bit sync";
    const LxPeFixReport& through = host_.fixes.back();
    const double off = Distance(through, testsupport::kChipSimStationEcef);
    std::printf("weak start: fix with SV %u after %.1f s, %.1f m off; 2-D bit sync blocks %u, "
                "refinement cycles %u; its satellites:\n",
                faint, chip_->NowMs() / 1000.0, off, st.bitSync2dBlocks, st.ccrnCycles);
    PrintRoutes(through);
    SatView view;
    ASSERT_TRUE(sky_->View(faint, chip_->GpsTime(), &view));
    EXPECT_LE(view.cn0DbHz, kWeakCn0DbHz) << "SV " << int(faint) << " is not a faint satellite";
    EXPECT_GT(st.bitSync2dBlocks, 0u);
    EXPECT_LT(off, kFixToleranceM);
    // The faint satellite is measured at the weak level it was sent with.
    const LxMeSigMeas* m = LxDebugProxy::Live()->Impl().PosEng()->MsmtMgr().GetCurrMeas(faint);
    ASSERT_NE(m, nullptr) << "SV " << int(faint) << " used but not measured";
    EXPECT_NEAR(m->signalStrengthDbm + kCn0OverDbm, view.cn0DbHz, kCn0ToleranceDb);
    EXPECT_LE(m->signalStrengthDbm, kWeakDbm);
}

// The receiver restarts under a sky 10 dB weaker than the default. The
// satellites low on the horizon now arrive at 26 dB-Hz or less: a blind
// search's one-millisecond sniff cannot see them, and the searches of the
// restarted receiver find them through refinement and the 2-D bit sync,
// whose Doppler the track then starts from. A faint satellite is then
// measured epoch after epoch, and the fixes stay good.
TEST_F(ChipSimScenario, a_restart_under_a_weak_sky_tracks_faint_satellites_through_the_2d_bit_sync) {
    ASSERT_TRUE(RunToFirstFix());
    Run(kOrbitsDecodedMs);
    engine_->StopAllRequests(1);
    Run(kRestartPauseMs);
    SignalLevels weak;
    weak.offsetDb = kWeakOffsetDb;
    sky_->SetSignalLevels(weak, chip_->GpsTime());
    std::set<uint8_t> faint;
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        SatView v;
        if (sky_->View(prn, chip_->GpsTime(), &v) && v.elevationDeg > 0.0 &&
            v.cn0DbHz <= kWeakCn0DbHz) {
            faint.insert(prn);
        }
    }
    ASSERT_FALSE(faint.empty()) << "no satellite of the sky is weak";
    const testsupport::ChipSimStats before = chip_->Stats();
    host_.fixes.clear();
    noteRoutes_ = true;
    ASSERT_TRUE(RunToFirstFix());
    EXPECT_LT(Distance(host_.fixes.front(), testsupport::kChipSimStationEcef), kFixToleranceM);

    // A faint satellite measured for several epochs in a row, each with a
    // weak signal strength.
    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    uint8_t held = 0;
    int run = 0;
    float strength = 0.0f;
    for (int s = 0; s < kWeakSearchS && run < kFaintEpochs; ++s) {
        Step(1000);
        const std::set<uint8_t> tracked = Tracked();
        uint8_t now = 0;
        for (uint8_t prn : faint) {
            const LxMeSigMeas* m = pe.MsmtMgr().GetCurrMeas(prn);
            if (tracked.count(prn) != 0 && m != nullptr && (held == 0 || prn == held)) {
                now = prn;
                strength = m->signalStrengthDbm;
                break;
            }
        }
        run = now != 0 && (held == 0 || now == held) ? run + 1 : 0;
        held = now;
    }
    const testsupport::ChipSimStats& st = chip_->Stats();
    std::printf("weak restart: SV %u measured %d epochs in a row at %.1f dBm by %.1f s; 2-D bit "
                "sync blocks %u, refinement cycles %u, refinements %u, tracks %u\n",
                held, run, static_cast<double>(strength), chip_->NowMs() / 1000.0,
                st.bitSync2dBlocks - before.bitSync2dBlocks, st.ccrnCycles - before.ccrnCycles,
                st.refinements - before.refinements, st.tracksStarted - before.tracksStarted);
    EXPECT_GT(st.bitSync2dBlocks, before.bitSync2dBlocks);
    EXPECT_GT(st.ccrnCycles, before.ccrnCycles);
    ASSERT_EQ(run, kFaintEpochs) << "no faint satellite held in track";
    EXPECT_LE(strength, kWeakDbm);
    EXPECT_TRUE(CameThroughRefinementAnd2dBitSync(held))
        << "SV " << int(held) << ": " << Describe(RouteOf(held));
    ASSERT_FALSE(host_.fixes.empty());
    EXPECT_LT(Distance(host_.fixes.back(), testsupport::kChipSimStationEcef), kFixToleranceM);
}

// A tracked satellite fades out after the first fix and comes back a
// minute later: the engine stops measuring it, measures it again once it
// returns, and its fixes stay good. (In full power it takes it back through
// its reacquisition list; the power-mode tasks run only once the engine has
// entered power save. The power-mode results are printed.)
TEST_F(ChipSimScenario, a_faded_satellite_returns_through_the_power_mode_tasks) {
    ASSERT_TRUE(RunToFirstFix());
    const std::set<uint8_t> before = Tracked();
    ASSERT_GE(before.size(), 5u);
    const uint8_t prn = *before.begin();
    const testsupport::SimGpsTime origin = chip_->GpsTime();
    SignalLevels fade;
    fade.fades.push_back({prn, kFadeAfterS, kFadeAfterS + kFadeLengthS});
    sky_->SetSignalLevels(fade, origin);
    const uint32_t pmmBefore = chip_->Stats().pmmResults;

    Run(static_cast<uint32_t>((kFadeAfterS + kFadeLengthS - 5.0) * 1000.0));
    EXPECT_EQ(Measured().count(prn), 0u) << "SV " << int(prn) << " still measured while faded";
    bool back = false;
    int s = 0;
    for (; s < kReturnSeconds && !back; ++s) {
        Run(1000);
        back = Measured().count(prn) != 0;
    }
    std::printf("SV %u: back %d, %d s after the fade's end; power-mode results %u\n", prn,
                back ? 1 : 0, s - 5, chip_->Stats().pmmResults - pmmBefore);
    EXPECT_TRUE(back);
    ASSERT_FALSE(host_.fixes.empty());
    EXPECT_LT(Distance(host_.fixes.back(), testsupport::kChipSimStationEcef), kFixToleranceM);
}

// A receiver allowed to track in low power, standing still under a good
// sky.
class ChipSimPowerSaveScenario : public ChipSimScenario {
  protected:
    bool LowPowerAllowed() const override { return true; }
    std::set<uint8_t> TrackedInLowPower() {
        std::set<uint8_t> tracked;
        LxMeSoCont& so = LxPelsaCtrl::Instance()->AcqMgr().SoCont();
        for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
            LxMeSrchObj* o = so.GetSo(i);
            if (o != nullptr && o->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::DiscreteTrack>)) {
                tracked.insert(static_cast<uint8_t>(o->GetSvId()));
            }
        }
        return tracked;
    }
};

// In power save a satellite fades out for a few seconds and returns: its
// power-mode tracking gives up, the power-mode reacquisition finds it
// again and power-mode tracking takes it back, while the receiver stays in
// power save and its fixes stay good.
TEST_F(ChipSimPowerSaveScenario, a_faded_satellite_is_reacquired_by_the_power_mode_tasks) {
    ASSERT_TRUE(RunToFirstFix());
    int s = 0;
    for (; s < kPowerSaveWithinS && !(InPowerSave() && TrackedInLowPower().size() >= 5); ++s) {
        Run(1000);
    }
    ASSERT_TRUE(InPowerSave()) << "no power save " << s << " s after the first fix";
    const std::set<uint8_t> before = TrackedInLowPower();
    ASSERT_GE(before.size(), 5u);
    Run(3000);  // the power-mode tracking settles
    const uint8_t prn = *before.begin();
    ASSERT_TRUE(HolderIn(prn, LxState<LxMeSrchObj, &LxMeSrchObj::DiscreteTrack>));

    SignalLevels fade;
    fade.fades.push_back({prn, kPmmFadeAfterS, kPmmFadeAfterS + kPmmFadeLengthS});
    sky_->SetSignalLevels(fade, chip_->GpsTime());
    const uint32_t pmmBefore = chip_->Stats().pmmResults;
    bool reacquiring = false;
    bool leftPowerSave = false;
    const auto faded = static_cast<uint32_t>((kPmmFadeAfterS + kPmmFadeLengthS) * 1000.0);
    for (uint32_t ms = 0; ms < faded; ms += 100) {
        Run(100);
        reacquiring = reacquiring || HolderIn(prn, LxState<LxMeSrchObj, &LxMeSrchObj::Pm1Reacq>);
        leftPowerSave = leftPowerSave || !InPowerSave();
    }
    EXPECT_TRUE(reacquiring) << "SV " << int(prn) << " never reached the power-mode reacquisition";
    bool back = false;
    for (s = 0; s < kPmmReturnS && !back; ++s) {
        Run(1000);
        leftPowerSave = leftPowerSave || !InPowerSave();
        back = HolderIn(prn, LxState<LxMeSrchObj, &LxMeSrchObj::DiscreteTrack>) &&
               MeasuredNow(prn);
    }
    std::printf("SV %u: back in power-mode tracking %d s after the fade's end; power-mode "
                "results %u\n",
                prn, s, chip_->Stats().pmmResults - pmmBefore);
    EXPECT_TRUE(back) << "SV " << int(prn) << " not tracked again in low power";
    EXPECT_FALSE(leftPowerSave);
    ASSERT_FALSE(host_.fixes.empty());
    EXPECT_LT(Distance(host_.fixes.back(), testsupport::kChipSimStationEcef), kFixToleranceM);
}

// A receiver clock that reads ahead of GPS time and runs fast: the cold
// start still fixes where the receiver is, and its fixes' clock bias
// follows the clock's, drift included (the first fix reports no
// oscillator offset yet; later ones report the drift).
TEST_F(ChipSimScenario, cold_start_with_a_drifting_receiver_clock) {
    testsupport::ReceiverClock clock;
    clock.biasS = kClockBiasS;
    clock.driftPpb = kClockDriftPpb;
    const testsupport::SimGpsTime origin = chip_->GpsTime();
    sky_->SetReceiverClock(clock, origin);
    ASSERT_TRUE(RunToFirstFix());
    Run(kClockRunMs);
    for (const LxPeFixReport* fix : {&host_.fixes.front(), &host_.fixes.back()}) {
        const double atS = fix->gpsTime.msOfWeek / 1000.0 - origin.towS;
        const double expected = clock.BiasAt(atS);
        std::printf(
            "drifting clock at %.1f s: fix %.1f m off, clock bias %.9f s (simulated "
            "%.9f s), oscillator %d ppb\n",
            atS, Distance(*fix, testsupport::kChipSimStationEcef), fix->clockBiasS, expected,
            fix->oscOffsetPpb);
        EXPECT_LT(Distance(*fix, testsupport::kChipSimStationEcef), kFixToleranceM);
        EXPECT_NEAR(fix->clockBiasS, expected, kClockBiasToleranceS);
    }
    // Once the engine has followed the clock for a while, its oscillator
    // estimate is the drift.
    EXPECT_NEAR(host_.fixes.back().oscOffsetPpb, kClockDriftPpb, kClockDriftTolerancePpb);
}

}  // namespace

namespace {

// GPS time less UTC on the station's day, which the broadcast files keep
// when they are moved on.
constexpr int32_t kLeapSeconds2005 = 13;
// The GLONASS start: ten minutes into the station's day, where the
// broadcast GLONASS file (re-dated onto it) holds its first state vectors.
constexpr double kGlonassStartS = 600.0;
// The GLONASS message dates its days in full, the GPS one only modulo 1024
// weeks, which a receiver places after the date its software was built: the
// GNSS sky is the station's moved on by two rollovers, after that date, so
// that both systems' dates agree.
constexpr uint32_t kRollovers = 2;
// The geostationary SBAS satellites over the station: PRN and longitude.
const std::vector<testsupport::SbasSatellite> kGeos = {{129, 140.0}, {137, 145.0}};
// How long the SBAS start may run on after its first fix for every GEO's
// orbit message: the GEOs join the search after a minute, at the end of
// the search list, and their messages follow a 12 s cycle.
constexpr uint32_t kSbasRunMs = 400000;
constexpr uint32_t kSbasCycleMs = 12000;
// The storm's ionosphere against the broadcast model, and how long the
// fixes are given to follow the corrected ranges.
constexpr double kStormScale = 3.0;
constexpr uint32_t kStormSettleMs = 240000;
// The grid must serve this many measured satellites; each grid delay meets
// the sky's within this share (the two ionosphere models map a vertical
// delay down to a slant one a little differently), and the fixes must gain
// this much on the broadcast model's (without the grid they stay put).
constexpr uint32_t kGriddedSvs = 4;
constexpr double kGridTolerance = 0.1;
constexpr double kStormGainM = 3.0;
// How long the GNSS start runs on after its first fix for the GLONASS
// ephemerides.
constexpr uint32_t kGlonassRunMs = 40000;
// GLONASS satellites this high are held to have been decoded.
constexpr double kGlonassMaskDeg = 20.0;

// Days from the GLONASS file's day to the station's, moved on.
int DaysToStation() {
    testsupport::SimGpsTime from, to;
    testsupport::RinexGpsTime(2009, 4, 1, 0, 0, 0.0, &from.week, &from.towS);
    testsupport::RinexGpsTime(2005, 4, 2, 0, 0, 0.0, &to.week, &to.towS);
    return static_cast<int>(std::lround(to.Minus(from) / 86400.0)) +
           static_cast<int>(kRollovers) * testsupport::kRinexDaysPerRollover;
}

// The station's GPS file moved on by the rollovers.
const testsupport::RinexNavFile& MovedGpsNav() {
    static const testsupport::RinexNavFile nav = [] {
        testsupport::RinexNavFile n;
        std::ifstream in(std::string(CHIPSIM_DATA_DIR) + "/30400920.05n");
        std::stringstream moved;
        std::string error;
        EXPECT_TRUE(testsupport::WriteWeekShiftedNav(in, moved, kRollovers, &error)) << error;
        EXPECT_TRUE(testsupport::ReadRinexNav(moved, &n, &error)) << error;
        return n;
    }();
    return nav;
}

// The GLONASS-capable chip (RF kind 7) under the station's GPS sky and the
// GLONASS satellites of the broadcast file, moved onto the station's day.
class ChipSimGnssScenario : public ChipSimScenario {
  protected:
    testsupport::ChipProfile Profile() const override {
        return testsupport::ChipProfile::TarnFA1();
    }
    uint32_t RfType() const override { return kGlonassRfType; }
    // The simulated front end delays no band or channel more than another;
    // the engine's built-in table for this front end type is a real board's.
    bool GlonassDelaysConfigured() const override { return true; }
    testsupport::SimGpsTime PowerOnTime() const override {
        testsupport::SimGpsTime t = testsupport::ChipSimStationFirstEpoch().Plus(kGlonassStartS);
        t.week += kRollovers * 1024;
        return t;
    }
    const testsupport::RinexNavFile& GpsNav() const override { return MovedGpsNav(); }
    void SetUp() override {
        ChipSimScenario::SetUp();
        std::ifstream in(std::string(CHIPSIM_DATA_DIR) + "/brdc0910.09g");
        std::string error;
        ASSERT_TRUE(testsupport::ReadGlonassNav(in, &glonassNav_, &error)) << error;
        testsupport::ShiftGlonassDays(&glonassNav_, DaysToStation());
        glonass_ = std::make_unique<testsupport::GlonassModel>(
            glonassNav_, &GpsNav(), testsupport::kChipSimStationEcef, kLeapSeconds2005);
        chip_->SetGlonassSky(glonass_.get());
        sbas_ = std::make_unique<testsupport::SbasModel>(*sky_, kGeos);
        chip_->SetSbasSky(sbas_.get());
    }
    static constexpr uint32_t kGlonassRfType = 5;
    testsupport::GlonassNavFile glonassNav_;
    std::unique_ptr<testsupport::GlonassModel> glonass_;
    std::unique_ptr<testsupport::SbasModel> sbas_;
};

// A cold start of the GLONASS-capable chip under GPS and GLONASS
// satellites: the engine searches the GLONASS frequency channels, the
// chip's channels find the satellites on their own carriers and codes, the
// engine finds their time marks, decodes their strings into ephemerides it
// verifies, learns GPS - UTC from the two systems' signal times, and maps
// each frequency channel to the sky's slot; its first fix is where the
// receiver is.
TEST_F(ChipSimGnssScenario, gps_and_glonass_cold_start_decodes_glonass_and_fixes) {
    const bool fixed = RunToFirstFix();
    const testsupport::ChipSimStats& st = chip_->Stats();
    std::printf("GPS+GLONASS start: first fix after %.1f s, GLONASS refinements %u\n",
                chip_->NowMs() / 1000.0, st.glonassRefinements);
    if (fixed) {
        std::printf("first fix: %.1f m off, GPS used 0x%x, GLONASS used 0x%x\n",
                    Distance(host_.fixes.front(), testsupport::kChipSimStationEcef),
                    host_.fixes.front().usedMasks[LX_PE_GNSS_GPS],
                    host_.fixes.front().usedMasks[LX_PE_GNSS_GLONASS]);
    }
    ASSERT_TRUE(fixed);
    EXPECT_LT(Distance(host_.fixes.front(), testsupport::kChipSimStationEcef), kFixToleranceM);
    EXPECT_GT(st.glonassRefinements, 0u);
    // A GLONASS ephemeris is held once two frames (30 s each) agree.
    Run(kGlonassRunMs);
    const LxPeFixReport& last = host_.fixes.back();
    std::printf("last fix: %.1f m off, GPS used 0x%x, GLONASS used 0x%x\n",
                Distance(last, testsupport::kChipSimStationEcef), last.usedMasks[LX_PE_GNSS_GPS],
                last.usedMasks[LX_PE_GNSS_GLONASS]);

    // Every fix that takes in GLONASS satellites is where the receiver is,
    // as the GPS-only ones before them.
    uint32_t withGlonass = 0;
    uint32_t mostGlonass = 0;
    for (const LxPeFixReport& fix : host_.fixes) {
        const auto used =
            static_cast<uint32_t>(__builtin_popcount(fix.usedMasks[LX_PE_GNSS_GLONASS]));
        if (used == 0) {
            continue;
        }
        ++withGlonass;
        mostGlonass = std::max(mostGlonass, used);
        EXPECT_LT(Distance(fix, testsupport::kChipSimStationEcef), kFixToleranceM)
            << "fix at " << fix.gpsTime.msOfWeek << " ms with GLONASS 0x" << std::hex
            << fix.usedMasks[LX_PE_GNSS_GLONASS];
    }
    std::printf("%u fixes with GLONASS satellites, up to %u of them\n", withGlonass, mostGlonass);
    EXPECT_GT(withGlonass, 0u);
    EXPECT_GE(mostGlonass, 2u);

    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    EXPECT_TRUE(pe.TimeManager()->IsUtcOffsetValid());
    EXPECT_EQ(pe.TimeManager()->GetUtcOffsetMs(), kLeapSeconds2005 * 1000);
    EXPECT_TRUE(pe.TimeManager()->IsGlnsValid());
    uint32_t usable = 0;
    for (const testsupport::GlonassView& v : glonass_->Visible(chip_->GpsTime(), kGlonassMaskDeg)) {
        const auto svId = static_cast<uint8_t>(v.frequencyNumber + 59);
        uint32_t constellation = 0;
        uint8_t slot = 0;
        if (!pe.Hub().SvIdToGnss(svId, &constellation, &slot)) {
            continue;
        }
        EXPECT_EQ(slot, v.slot) << "frequency channel " << int(v.frequencyNumber);
        const int status = pe.Hub().GetEphStatus(constellation, slot, svId, chip_->NowMs());
        std::printf("GLONASS slot %u (frequency channel %d): ephemeris status %d\n", slot,
                    v.frequencyNumber, status);
        usable += status == LX_EPH_STATUS_USABLE ? 1u : 0u;
    }
    EXPECT_GE(usable, 2u);
}

}  // namespace
namespace {

// Within this of the satellite, an almanac serves to search and to map a
// slot to its frequency channel.
constexpr double kAlmanacToleranceM = 10000.0;
// How long the start runs on for the almanac: two superframes (2.5 min each)
// and a little, each slot's strings seen twice.
constexpr int kAlmanacSeconds = 330;
// The almanacs that many slots of the file's should give.
constexpr uint32_t kAlmanacSlots = 15;

// The GLONASS almanac strings of every satellite: the engine decodes them
// into an almanac for each slot the broadcast file holds, whose position is
// the satellite's within a few kilometres and whose frequency channel is
// the slot's.
TEST_F(ChipSimGnssScenario, glonass_almanac_strings_place_every_slot) {
    ASSERT_TRUE(RunToFirstFix());
    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    LxPeAlmMgr& alm = pe.Hub().GetAlmMgr();
    auto count = [&] {
        uint32_t n = 0;
        for (uint8_t slot = 1; slot <= testsupport::GlonassModel::kSlots; ++slot) {
            n += alm.HasRecentAlm(LX_GNSS_GLONASS, slot) ? 1u : 0u;
        }
        return n;
    };
    for (int s = 0; s < kAlmanacSeconds && count() < kAlmanacSlots; s += 10) {
        Run(10000);
    }
    const testsupport::SimGpsTime now = chip_->GpsTime();
    uint32_t placed = 0;
    for (uint8_t slot = 1; slot <= testsupport::GlonassModel::kSlots; ++slot) {
        LxPeSatState st;
        const auto msOfWeek = static_cast<uint32_t>(std::fmod(now.towS, 604800.0) * 1000.0);
        if (!alm.GetSatPosFromAlm(LX_GNSS_GLONASS, slot, msOfWeek, &st)) {
            continue;
        }
        const testsupport::GlonassEph* eph = glonass_->EphemerisFor(slot, now);
        ASSERT_NE(eph, nullptr) << "an almanac of slot " << int(slot) << ", not in the sky";
        double pos[3], vel[3];
        glonass_->Orbit(*eph, now, pos, vel);
        const double off =
            std::sqrt((st.x - pos[0]) * (st.x - pos[0]) + (st.y - pos[1]) * (st.y - pos[1]) +
                      (st.z - pos[2]) * (st.z - pos[2]));
        EXPECT_LT(off, kAlmanacToleranceM) << "slot " << int(slot);
        EXPECT_EQ(alm.GetGlnsFreq(slot, false), eph->frequencyNumber) << "slot " << int(slot);
        ++placed;
    }
    std::printf("GLONASS almanacs of %u slots after %.0f s\n", placed, chip_->NowMs() / 1000.0);
    EXPECT_GE(placed, kAlmanacSlots);
}

// The station's GPS file moved on, without its satellites: a sky of
// GLONASS alone (the ionosphere over it stays the broadcast model's).
const testsupport::RinexNavFile& NoGpsNav() {
    static const testsupport::RinexNavFile nav = [] {
        testsupport::RinexNavFile n = MovedGpsNav();
        n.ephs.clear();
        return n;
    }();
    return nav;
}

// Two hours and five minutes on, seven GLONASS satellites stand above 15
// degrees.
constexpr double kGlonassOnlyLaterS = 7500.0;
// How long the GLONASS-only start runs on after its first fix.
constexpr uint32_t kGlonassOnlyRunMs = 10000;
// A first fix takes at least this many satellites.
constexpr int kFirstFixSvs = 5;

class ChipSimGlonassOnlyScenario : public ChipSimGnssScenario {
  protected:
    const testsupport::RinexNavFile& GpsNav() const override { return NoGpsNav(); }
    testsupport::SimGpsTime PowerOnTime() const override {
        return ChipSimGnssScenario::PowerOnTime().Plus(kGlonassOnlyLaterS);
    }
};

// A cold start under GLONASS satellites alone: the engine finds them on
// their frequency channels, sets its time from their strings (to a second
// and a fraction: the first fix solves the rest), decodes their
// ephemerides and fixes where the receiver is from them only.
TEST_F(ChipSimGlonassOnlyScenario, glonass_only_cold_start_fixes) {
    const bool fixed = RunToFirstFix();
    std::printf("GLONASS-only start: %s after %.1f s\n", fixed ? "first fix" : "no fix",
                chip_->NowMs() / 1000.0);
    ASSERT_TRUE(fixed);
    const LxPeFixReport& first = host_.fixes.front();
    std::printf("first fix: %.1f m off, GLONASS used 0x%x, time offset %d ms\n",
                Distance(first, testsupport::kChipSimStationEcef),
                first.usedMasks[LX_PE_GNSS_GLONASS], first.timeOffsetMs);
    EXPECT_EQ(first.usedMasks[LX_PE_GNSS_GPS], 0u);
    EXPECT_GE(__builtin_popcount(first.usedMasks[LX_PE_GNSS_GLONASS]), kFirstFixSvs);
    EXPECT_LT(Distance(first, testsupport::kChipSimStationEcef), kFixToleranceM);
}

// The fixes that follow a GLONASS-only first fix stay where the receiver is.
TEST_F(ChipSimGlonassOnlyScenario, glonass_only_fixes_after_the_first_stay_on_the_receiver) {
    ASSERT_TRUE(RunToFirstFix());
    Run(kGlonassOnlyRunMs);
    // The first fix is the cold start's own test; these are the filter's.
    const std::vector<LxPeFixReport> after(host_.fixes.begin() + 1, host_.fixes.end());
    ASSERT_FALSE(after.empty());
    double worst = 0.0;
    for (const LxPeFixReport& fix : after) {
        worst = std::max(worst, Distance(fix, testsupport::kChipSimStationEcef));
    }
    std::printf("GLONASS-only: %zu fixes after the first, the worst %.1f m off\n", after.size(),
                worst);
    for (const LxPeFixReport& fix : after) {
        EXPECT_EQ(fix.usedMasks[LX_PE_GNSS_GPS], 0u);
        EXPECT_LT(Distance(fix, testsupport::kChipSimStationEcef), kFixToleranceM)
            << "fix at " << fix.gpsTime.msOfWeek << " ms, time offset " << fix.timeOffsetMs
            << " ms";
    }
}

}  // namespace

namespace {

// The GPS chip under the station's sky and the geostationary SBAS
// satellites over it. (On the GNSS chip every one of its twelve channels
// tracks a GPS or GLONASS satellite and none is left to search a GEO with.)
class ChipSimSbasScenario : public ChipSimScenario {
  protected:
    void SetUp() override {
        ChipSimScenario::SetUp();
        sbas_ = std::make_unique<testsupport::SbasModel>(*sky_, kGeos);
        sbas_->SetOperational(true);
        chip_->SetSbasSky(sbas_.get());
    }
    std::unique_ptr<testsupport::SbasModel> sbas_;
};

// The geostationary satellites, found from the built-in almanac while the
// range aiding aids the GPS satellites from their orbits: the first GEO of
// the search list is searched once the first minute is over, its track
// finds the pairing of its coded symbols, and its messages (250 bit/s,
// coded into 500 symbols a second) come through the engine's Viterbi
// decoder and its preamble search whole; the GEO's own orbit (type 9)
// gives it an ephemeris the engine holds, and the fixes stay where the
// receiver is. (The second GEO waits for a free channel behind the search
// list's GPS satellites, longer than the state machine's four minutes of
// verification; its count is printed.)
TEST_F(ChipSimSbasScenario, sbas_messages_are_decoded_and_applied) {
    ASSERT_TRUE(RunToFirstFix());
    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    const LxPeWaasMgr* waas = pe.Hub().Links().waas;
    ASSERT_NE(waas, nullptr);
    const auto first = static_cast<uint8_t>(kGeos.front().prn - 87);
    for (uint32_t ms = 0; ms < kSbasRunMs && waas->GetType9Set().IsNotMember(first) != 0;
         ms += 1000) {
        Run(1000);
    }
    Run(kSbasCycleMs);
    std::printf("SBAS: GEO orbit held %.1f s after power-on\n", chip_->NowMs() / 1000.0);
    for (const testsupport::SbasSatellite& g : kGeos) {
        const auto svId = static_cast<uint8_t>(g.prn - 87);
        std::printf("SBAS PRN %u: %u messages, GEO ephemeris for %u s more\n", g.prn,
                    waas->GetMsgCount(svId), waas->GetGeoEphRemainingSec(svId));
    }
    // A message a second once tracked: a whole cycle of every type at least.
    EXPECT_GE(waas->GetMsgCount(first), kSbasCycleMs / 1000);
    EXPECT_TRUE(waas->GetType9Set().IsNotMember(first) == 0);
    EXPECT_GT(waas->GetGeoEphRemainingSec(first), 0u);
    ASSERT_FALSE(host_.fixes.empty());
    EXPECT_LT(Distance(host_.fixes.back(), testsupport::kChipSimStationEcef), kFixToleranceM);
}

}  // namespace

namespace {

// An ionospheric storm over the receiver: the sky's delays are three times
// what the broadcast model says. Until the GEO's grid arrives the engine
// corrects each range by the broadcast model, is left with two thirds of
// every delay, and its fixes sit some 12 m off. The grid's vertical delays,
// made from the sky's own ionosphere, give each range whose pierce point
// lies inside it its delay within a tenth, the measurement model takes
// them, and the fixes come back towards where the receiver is.
TEST_F(ChipSimSbasScenario, the_sbas_grid_corrects_an_ionospheric_storm) {
    sky_->SetIonosphereScale(kStormScale);
    ASSERT_TRUE(RunToFirstFix());
    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    const LxPeWaasMgr* waas = pe.Hub().Links().waas;
    ASSERT_NE(waas, nullptr);
    // The measured satellites with a grid delay: each compared with the
    // sky's delay and with the broadcast model's.
    auto gridded = [&](bool check) {
        uint32_t n = 0;
        for (uint8_t prn : Measured()) {
            SatView view;
            double grid = 0.0;
            if (!sky_->View(prn, chip_->GpsTime(), &view) ||
                !waas->GetIonoDelay(view.azimuthDeg, view.elevationDeg, &grid)) {
                continue;
            }
            ++n;
            if (check) {
                std::printf("SV %2u at %4.1f deg: sky %5.2f m, broadcast %5.2f m, grid %5.2f m\n",
                            prn, view.elevationDeg, view.ionoDelayM,
                            view.ionoDelayM / kStormScale, grid);
                EXPECT_NEAR(grid, view.ionoDelayM, kGridTolerance * view.ionoDelayM)
                    << "SV " << int(prn);
            }
        }
        return n;
    };
    for (uint32_t ms = 0; ms < kSbasRunMs && gridded(false) < kGriddedSvs; ms += 1000) {
        Run(1000);
    }
    ASSERT_FALSE(host_.fixes.empty());
    const double atGrid = Distance(host_.fixes.back(), testsupport::kChipSimStationEcef);
    std::printf("storm: grid over %u satellites %.1f s after power-on, fix %.1f m off\n",
                gridded(false), chip_->NowMs() / 1000.0, atGrid);
    ASSERT_GE(gridded(false), kGriddedSvs);
    Run(kStormSettleMs);
    EXPECT_GE(gridded(true), kGriddedSvs);
    const double after = Distance(host_.fixes.back(), testsupport::kChipSimStationEcef);
    std::printf("storm: %.0f s later the fix is %.1f m off\n", kStormSettleMs / 1000.0, after);
    EXPECT_LT(after, atGrid - kStormGainM);
    EXPECT_LT(after, kFixToleranceM);
}

}  // namespace

namespace {

// A factory test of a GPS channel with a signal generator's tone at the
// antenna: the request's CW sweep runs on the chip, and the result that
// reaches the request carries the tone's power and frequency.
TEST_F(ChipSimScenario, factory_test_reports_the_cw_tone) {
    g_factoryResults.clear();
    chip_->SetCwTone(kToneDbm, kToneOffsetHz);
    LxRequest* request = LxRequest::MakeFactTestReq(1, LxRequest::kNoSv, 0, 0, kFactoryTestSeconds,
                                                    1, nullptr, nullptr, 0);
    ASSERT_NE(request, nullptr);
    LxFreqScanParams sweep{};
    sweep.first = static_cast<uint32_t>(kSweepFromHz);
    sweep.values[0] = static_cast<uint32_t>(kSweepToHz);
    sweep.values[1] = static_cast<uint32_t>(kSweepStepHz);
    sweep.values[2] = kSweepDwellMs;
    request->SetFreqScanParams(sweep);
    request->SetOnFactTest(&OnFactoryResult);
    ASSERT_EQ(engine_->StartRequest(request), 1u);
    auto final = [] {
        for (const LxPeFactTestResult& r : g_factoryResults) {
            if (r.resultKind == LxPeFactTestResult::kKindCw) {
                return &r;
            }
        }
        return static_cast<const LxPeFactTestResult*>(nullptr);
    };
    for (int s = 0; s < kFactoryTestSeconds && final() == nullptr; ++s) {
        Run(1000);
    }
    const LxPeFactTestResult* cw = final();
    std::printf("factory test: %zu results, CW results on the chip %u\n", g_factoryResults.size(),
                chip_->Stats().cwResults);
    ASSERT_NE(cw, nullptr) << "no CW result reached the request";
    std::printf("CW: present %d, %.1f dBm at %+.1f Hz\n", cw->cwPresent, cw->cwPowerDbm,
                cw->cwFrequency * testsupport::SatModel::kL1Hz);
    EXPECT_EQ(cw->cwPresent, 1);
    EXPECT_NEAR(cw->cwPowerDbm, kToneDbm, kTonePowerToleranceDb);
    EXPECT_NEAR(cw->cwFrequency * testsupport::SatModel::kL1Hz, kToneOffsetHz,
                kToneFrequencyToleranceHz);
}

}  // namespace

namespace {

// The power estimate that goes with each epoch's measurements: in full
// power the chip's share plus one channel's share for every search object
// at work, tracking or searching; with ten satellites tracked it is well
// above the chip alone.
TEST_F(ChipSimScenario, the_power_estimate_counts_each_busy_channel) {
    ASSERT_TRUE(RunToFirstFix());
    Run(5000);
    LxMeAcqMgr& acq = LxPelsaCtrl::Instance()->AcqMgr();
    LxSet32 working = acq.AssistedSos();
    working.Merge(acq.BlindSos());
    const uint32_t busy = working.Count();
    LxMeMsmtSetInfo record;
    record.Clear();
    acq.ComputePwrMeas(record);
    float powerMw = 0.0f;
    std::memcpy(&powerMw, &record.word, sizeof(powerMw));
    const size_t tracked = Tracked().size();
    std::printf("power: %.2f mW with %u busy channels, %zu tracking\n",
                static_cast<double>(powerMw), busy, tracked);
    EXPECT_GE(busy, tracked);
    EXPECT_NEAR(powerMw, kChipPowerMw + kChannelPowerMw * busy, 0.01);
    EXPECT_EQ(record.values[3], 0u) << "no off-time in full power";
}

}  // namespace
