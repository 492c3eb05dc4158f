/*
 * Drives an acquisition manager with simulated chip traffic and checks what it sends, logs and
 * reports. Packets and heartbeats go in through the fixture's helpers, Step lets time pass and the
 * manager's queue run, and outgoing commands collect in posEng.writes. Tests that look at commands
 * note the size of that list first, so that earlier traffic is not counted. Where the events
 * themselves matter, a recording state machine takes the assisted strategy's place in the router,
 * or a subclass of the manager records what it hands to the search objects.
 */
#include "engine/chip/acq/LxMeAcqMgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/chip/acq/LxMeGroupMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/tests/AcqMgrFixture.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeMeasAidFilter.h"
#include "engine/measurement/tests/FrameTestDoubles.h"
#include "engine/measurement/tests/GpsNavEncoder.h"

namespace {

// Stands in the assisted strategy's router slot: records what the manager
// dispatches to it.
class FakeAsst : public QHsm {
  public:
    // The start transition runs inside the constructor, so the machine already stands in Active
    // when the router hands it its first event.
    FakeAsst() : QHsm(&FakeAsst::Initial, "meAsst", 0) {
        const LxHsmEvent init{Q_INIT_SIG, 0};
        Init(&init);
    }
    static QState Initial(QHsm* me, const LxHsmEvent*) {
        static_cast<FakeAsst*>(me)->InitTransition(&FakeAsst::Active);
        return nullptr;
    }
    static QState Active(QHsm* me, const LxHsmEvent* e) {
        // Signals up to Q_EXIT_SIG belong to the state machine framework and stay out of the
        // record. The empty signal must be answered with the parent state, here Top, because the
        // framework finds its way through the hierarchy with it; the other reserved signals need
        // no action.
        if (e->signal <= Q_EXIT_SIG) {
            return e->signal == Q_EMPTY_SIG ? QState(&QHsm::Top) : QState(nullptr);
        }
        static_cast<FakeAsst*>(me)->seen.push_back({e->signal, e->parameter});
        // A null return marks the event as handled, so it does not travel on to Top.
        return nullptr;
    }
    // Compares the signal alone, so events that differ only in their parameter are counted
    // together.
    int Count(uint8_t signal) const {
        int n = 0;
        for (const auto& s : seen) {
            n += s.first == signal ? 1 : 0;
        }
        return n;
    }

    // Pairs of signal and parameter in order of arrival. Nothing clears the list, so the counts
    // within one test add up from its start.
    std::vector<std::pair<uint8_t, uint8_t>> seen;
};

// State handlers in the form that IsIn takes. A state also counts as active while one of its
// substates is, which is how AcqReady and FullPower can both hold after the bring-up.
constexpr QStateHandler kOff = LxState<LxMeAcqMgr, &LxMeAcqMgr::Off>;
constexpr QStateHandler kAcqReady = LxState<LxMeAcqMgr, &LxMeAcqMgr::AcqReady>;
constexpr QStateHandler kFullPower = LxState<LxMeAcqMgr, &LxMeAcqMgr::FullPower>;
constexpr QStateHandler kStandby = LxState<LxMeAcqMgr, &LxMeAcqMgr::Standby>;
constexpr QStateHandler kSteadyPowerSave = LxState<LxMeAcqMgr, &LxMeAcqMgr::SteadyPowerSave>;
constexpr QStateHandler kWaitToStart = LxState<LxMeAcqMgr, &LxMeAcqMgr::WaitToStartPowerSave>;

TEST_F(AcqMgrTest, the_chip_is_brought_up_to_the_running_state) {
    EXPECT_TRUE(acq->IsIn(kOff));
    BringUp();
    EXPECT_TRUE(acq->IsIn(kAcqReady));
    EXPECT_TRUE(acq->IsIn(kFullPower));
    ASSERT_EQ(posEng.started.size(), 1u);
    EXPECT_EQ(posEng.started[0].chipMs, chipMs);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(AcqMgrTest, chip_bytes_go_to_the_rom_parser_until_the_firmware_runs) {
    BringUp();
    const uint32_t before = acq->Stats().rxPackets;
    // The same packet is sent twice and only ecpuMode differs, so the change in rxPackets shows
    // which parser got the bytes: none counted with 0, one more with 1.
    cfg.ecpuMode = 0;
    ChipPacket(0x00, 0x00, {kRevision});
    EXPECT_EQ(acq->Stats().rxPackets, before) << "the packet link saw nothing";
    cfg.ecpuMode = 1;
    ChipPacket(0x00, 0x00, {kRevision});
    EXPECT_EQ(acq->Stats().rxPackets, before + 1);
}

TEST_F(AcqMgrTest, an_oversized_chunk_is_reported_and_still_parsed) {
    BringUp();
    const uint32_t before = acq->Stats().rxPackets;
    // One byte more than the limit. The filler is zero and the valid frame sits at the very end,
    // so the packet is counted only if the parser works through the whole chunk and does not cut
    // it off at kMaxChipBytes.
    std::vector<uint8_t> bytes(LxMeAcqMgr::kMaxChipBytes + 1, 0);
    const std::vector<uint8_t> frame = ChipFrame(0x00, 0x00, 0, {kRevision});
    std::copy(frame.begin(), frame.end(), bytes.end() - static_cast<long>(frame.size()));
    acq->OnChipData(bytes.data(), static_cast<uint16_t>(bytes.size()));
    EXPECT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(acq->Stats().rxPackets, before + 1);
}

TEST_F(AcqMgrTest, no_heartbeat_for_20_seconds_is_a_communication_breakdown) {
    BringUp();
    chipMs += 1000;
    Heartbeat(chipMs);
    // The limit is inclusive: exactly kWatchdogHeartbeatMs after the last heartbeat the link still
    // counts as alive, and one millisecond later the breakdown is reported. The heartbeat just
    // before gives the wait a known starting point.
    Step(LxMeAcqMgr::kWatchdogHeartbeatMs);
    EXPECT_EQ(posEng.breakdowns, 0);
    EXPECT_FALSE(host.Logged("Communication breakdown!!! \n"));
    Step(1);
    EXPECT_EQ(posEng.breakdowns, 1);
    EXPECT_TRUE(host.Logged("Communication breakdown!!! \n"));
}

TEST_F(AcqMgrTest, standby_sends_its_command_and_ends_on_the_chips_marker) {
    BringUp();
    const size_t mark = posEng.writes.size();
    acq->AsicToStandby();
    // The request is only queued by AsicToStandby; the state change and the command follow when
    // the queue runs.
    Step(1);
    EXPECT_TRUE(acq->IsIn(kStandby));
    const std::vector<SentCommand> standby = posEng.Commands(47, 27, mark);
    ASSERT_EQ(standby.size(), 1u);
    EXPECT_EQ(standby[0].words, std::vector<uint32_t>{kLxMeStandbyGuard});

    // A confirmation with another word is reported and does not end it.
    ChipPacket(0x2F, 0x1D, {kLxMeDumpMarker ^ 1u});
    Step(1);
    // The packet carried the right identifiers but a word that differs in its lowest bit. It costs
    // one panic, and stopped stays at 0, so the manager is still waiting for the marker.
    EXPECT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(posEng.stopped, 0);

    ChipPacket(0x2F, 0x1D, {kLxMeDumpMarker});
    Step(1);
    EXPECT_EQ(posEng.stopped, 1);
    EXPECT_TRUE(host.Logged("LxMeAcqMgr::ready() - Shutting down\n"));
    // Nothing more is sent once the chip is down.
    const size_t after = posEng.writes.size();
    Heartbeat(chipMs + 1000);
    // The full standby limit passes after the marker without a breakdown: the confirmation has
    // also ended the watchdog that the standby request started.
    Step(LxMeAcqMgr::kWatchdogStandbyMs);
    EXPECT_EQ(posEng.writes.size(), after);
    EXPECT_EQ(posEng.breakdowns, 0);
}

TEST_F(AcqMgrTest, a_chip_that_never_confirms_standby_is_a_breakdown) {
    BringUp();
    acq->AsicToStandby();
    Step(1);
    // The step before has already run the request, so the standby time starts there. As with the
    // heartbeat, the exact limit still passes and the next millisecond is the breakdown; stopped
    // remains 0 because no marker came.
    Step(LxMeAcqMgr::kWatchdogStandbyMs);
    EXPECT_EQ(posEng.breakdowns, 0);
    Step(1);
    EXPECT_EQ(posEng.breakdowns, 1);
    EXPECT_EQ(posEng.stopped, 0);
}

TEST_F(AcqMgrTest, power_save_with_a_5_second_period_moves_the_heartbeat) {
    BringUp();
    acq->SetMeasConfig(5000);
    // The parameter carries the wanted power state: 1 asks for power save, 0 for full power.
    const LxHsmEvent save{ME2AM_NEW_PWR_STATE, 1};
    acq->Router().PostToAcqMgr(&save);
    Step(1);
    EXPECT_TRUE(acq->IsIn(kWaitToStart));

    // The change waits for the heartbeat that ends an epoch.
    size_t mark = posEng.writes.size();
    // With a period of 5000 ms and heartbeats 1000 ms apart, four heartbeats leave the manager
    // waiting and the fifth ends the epoch. Only then may the command that changes the interval
    // appear.
    for (int i = 0; i < 4; ++i) {
        chipMs += 1000;
        Heartbeat(chipMs);
        EXPECT_TRUE(acq->IsIn(kWaitToStart)) << i;
    }
    EXPECT_TRUE(posEng.Commands(47, 2, mark).empty());
    chipMs += 1000;
    Heartbeat(chipMs);
    const std::vector<SentCommand> change = posEng.Commands(47, 2, mark);
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0].words[0] & 0x1Fu, 5u) << "5000 ms in units of the 1000 ms divider";
    EXPECT_TRUE(acq->IsIn(kSteadyPowerSave));
    EXPECT_EQ(acq->GetHeartbeatPeriodMs(), 5000);

    // Heartbeats still on the old interval are ignored until 5000 ms later.
    const uint32_t changedAt = chipMs;
    host.log.clear();
    // The times are passed in directly and chipMs stays put, so they read as offsets from the
    // change: 1000 and 4999 are both too early, 5000 is the first heartbeat accepted.
    Heartbeat(changedAt + 1000);
    Heartbeat(changedAt + 4999);
    EXPECT_EQ(host.CountLogged("<All HBs ignored till"), 2u);
    host.log.clear();
    Heartbeat(changedAt + 5000);
    EXPECT_FALSE(host.Logged("<All HBs ignored till"));
}

TEST_F(AcqMgrTest, full_power_during_the_wait_returns_at_once) {
    BringUp();
    acq->SetMeasConfig(5000);
    const LxHsmEvent save{ME2AM_NEW_PWR_STATE, 1};
    acq->Router().PostToAcqMgr(&save);
    Step(1);
    // No heartbeat is fed between the two requests, so the return to full power cannot have waited
    // for the end of an epoch.
    const LxHsmEvent full{ME2AM_NEW_PWR_STATE, 0};
    acq->Router().PostToAcqMgr(&full);
    Step(1);
    EXPECT_TRUE(acq->IsIn(kFullPower));
    EXPECT_FALSE(acq->IsPowerSave());
}

TEST_F(AcqMgrTest, a_pps_capture_250_ms_late_steps_the_phase_by_100_ms) {
    BringUp();
    const double clockHz = cfg.sampleClockHz;
    ASSERT_GT(clockHz, 0.0);
    // The heartbeat at chip time 100 ms with counter word 0; PPS every second
    // from 1000 ms on.
    acq->SetPpsAiding(true, 1000.0, 0.0, 1000.0);
    ASSERT_EQ(acq->GetPpsPeriodMs(), 1000.0);
    const double expected = acq->GetPpsTimeMs();
    const double lateMs = expected + 250.0;
    // Turns the wanted capture time into a counter value: the milliseconds since the heartbeat
    // times the ticks per millisecond, less one tick. The cast drops the fraction, which the check
    // below allows for, since a tick of any clock above 1 MHz is shorter than 1e-3 ms.
    const auto count = static_cast<uint32_t>((lateMs - chipMs) * clockHz / 1000.0) - 1u;
    uint32_t words[1] = {count};
    LxMeRspPacket packet;
    packet.Set(0x421C, 1, 0, words);
    const size_t mark = posEng.writes.size();
    acq->ProcessPpsCapture(packet);
    ASSERT_EQ(posEng.ppsCaptures.size(), 1u);
    // The capture is reported with its true time, 250 ms late; only the correction that follows is
    // limited.
    EXPECT_NEAR(posEng.ppsCaptures[0], lateMs, 1e-3);
    const std::vector<SentCommand> steps = posEng.Commands(33, 31, mark);
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_EQ(steps[0].words.size(), 2u);
    // The step is held to 100 ms although the pulse was 250 ms late, and is negative because the
    // phase must move earlier. Both words are in clock ticks: at 72 MHz, for example, -7200000 for
    // the step and 72000000 for the 1000 ms period.
    EXPECT_EQ(static_cast<int32_t>(steps[0].words[0]),
              static_cast<int32_t>(std::lround(-100.0 * clockHz / 1000.0)));
    EXPECT_EQ(steps[0].words[1], static_cast<uint32_t>(std::lround(1000.0 * clockHz / 1000.0)));
}

TEST_F(AcqMgrTest, a_pps_aiding_below_100_ms_clears_the_pps_without_a_command) {
    BringUp();
    const size_t mark = posEng.writes.size();
    // The last argument is the period. At 99 ms it is not accepted: the stored period falls to 0
    // and the unchanged size of writes shows that the chip is told nothing.
    acq->SetPpsAiding(true, 1000.0, 0.0, 99.0);
    EXPECT_EQ(acq->GetPpsPeriodMs(), 0.0);
    EXPECT_EQ(posEng.writes.size(), mark);
}

TEST_F(AcqMgrTest, an_empty_aiding_record_resets_the_aiding_and_enables_vlss_again) {
    BringUp();
    LxMeDspMeas report;
    report.Reset(9);
    report.channel = 1;
    report.flags.Add(LxMeDspMeas::kTimeValid);
    report.flags.Add(LxMeDspMeas::kSignalStrengthValid);
    report.timeS = 1.0;
    report.signalStrengthDbm = -130.0f;
    filter->SetDSPMeas(report);
    // Makes sure that the filter holds a state for satellite 9 at all; otherwise the null check at
    // the end would prove nothing about the reset.
    ASSERT_NE(filter->GetSvMeasState(9), nullptr);

    // Strong levels that swing by 3 dB every epoch switch the very-low-signal
    // search off.
    LxMeMsmtSet set;
    set.meas[0].svId = 9;
    set.meas[0].statusFlags.Add(9);
    // Stops as soon as the search is switched off, with 30 epochs as the upper bound, so the test
    // does not depend on the exact epoch at which that happens.
    for (int epoch = 0; epoch < 30 && acq->IsVlssEnabled(); ++epoch) {
        set.meas[0].signalStrengthDbm = epoch % 2 == 0 ? -120.0f : -123.0f;
        acq->UpdateVlss(set);
    }
    ASSERT_FALSE(acq->IsVlssEnabled());
    EXPECT_TRUE(host.Logged("VLSS disabled\n"));

    acq->SetSignalAiding(LxMeSigAid());
    // The record is handled when the manager's queue runs, so both effects can be seen only after
    // this step.
    Step(1);
    EXPECT_TRUE(acq->IsVlssEnabled());
    EXPECT_EQ(filter->GetSvMeasState(9), nullptr);
}

TEST_F(AcqMgrTest, small_level_changes_keep_vlss_on) {
    LxMeMsmtSet set;
    set.meas[0].svId = 9;
    set.meas[0].statusFlags.Add(9);
    // The levels swing by 1.5 dB instead of 3 dB, and for 200 epochs instead of at most 30, so a
    // slow build-up towards switching off would show as well.
    for (int epoch = 0; epoch < 200; ++epoch) {
        set.meas[0].signalStrengthDbm = epoch % 2 == 0 ? -120.0f : -121.5f;
        acq->UpdateVlss(set);
    }
    EXPECT_TRUE(acq->IsVlssEnabled());
}

TEST_F(AcqMgrTest, first_fix_ends_after_60_seconds_of_heartbeats_or_with_power_save) {
    BringUp();
    EXPECT_TRUE(acq->IsFirstFix());
    // 59 heartbeats one second apart leave the phase running, and the 60th ends it.
    for (int i = 0; i < 59; ++i) {
        chipMs += 1000;
        Heartbeat(chipMs);
    }
    EXPECT_TRUE(acq->IsFirstFix());
    chipMs += 1000;
    Heartbeat(chipMs);
    EXPECT_FALSE(acq->IsFirstFix());
    EXPECT_TRUE(host.Logged("LxMeAcqMgr::IsFirstFix(false)\n"));
}

TEST_F(AcqMgrTest, power_save_request_ends_the_first_fix_phase_at_once) {
    EXPECT_TRUE(acq->IsFirstFix());
    // Neither a bring-up nor a Step is needed: the call itself ends the phase before it returns.
    acq->SetPowerState(1);
    EXPECT_FALSE(acq->IsFirstFix());
}

TEST_F(AcqMgrTest, a_cw_test_with_no_search_running_enters_the_test_mode) {
    BringUp();
    // Any live search object blocks the test; with none the test mode starts.
    acq->CwTest(-1000, 1000, 500, 10, 5, 0);
    Step(1);
    // The three flags tell whether the groups of search objects are empty. All must be T for the
    // test to start; a running assisted search turns the first one to F.
    EXPECT_TRUE(host.Logged("AcqMgr: Empty: T T T\n"));
    EXPECT_FALSE(acq->IsIn(kAcqReady));
    EXPECT_TRUE(posEng.cwResults.empty());
}

// The manager whose dispatches to the assisted strategy are recorded; the
// strategy's own bookkeeping stays with the real one.
class AcqMgrWithStrategy : public AcqMgrTest {
  protected:
    // The real strategy has to leave the router slot before the fake one takes it. acq->Asst()
    // still returns the real one, so tests can read its queue while the events go to the fake.
    AcqMgrWithStrategy() {
        acq->Router().ClearAssistedMgr(&acq->Asst());
        acq->Router().SetAssistedMgr(&asst);
    }
    // Runs before the member asst is destroyed and before the base fixture is torn down, so the
    // router is not left pointing at a dead object and the manager ends with its own strategy in
    // place.
    ~AcqMgrWithStrategy() override {
        acq->Router().ClearAssistedMgr(&asst);
        acq->Router().SetAssistedMgr(&acq->Asst());
    }
    FakeAsst asst;
};

// With the strategy kept out, the assisted queue shows the manager's order.
TEST_F(AcqMgrWithStrategy, new_assisted_satellites_queue_by_elevation) {
    BringUp();
    AidSatellites({{3, 20}, {7, 75}, {12, 40}, {21, 5}});
    const LxMeSigAid aiding = SignalAiding({3, 7, 12, 21});
    acq->SetSignalAiding(aiding);
    Step(1);
    // Sorted by falling elevation: 75, 40, 20 and 5 degrees belong to satellites 7, 12, 3 and 21.
    // The order in the aiding record was 3, 7, 12, 21.
    EXPECT_EQ(Queue(), (std::vector<uint8_t>{7, 12, 3, 21}));
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(AcqMgrWithStrategy, the_signal_aiding_is_copied_not_kept) {
    BringUp();
    AidSatellites({{3, 20}, {7, 75}});
    auto aiding = std::make_unique<LxMeSigAid>(SignalAiding({3}));
    acq->SetSignalAiding(*aiding);
    // The caller reuses its record before the manager's queue runs.
    aiding->entries[0].svId = 7;
    // The record is first overwritten and then freed. A manager that had kept a reference would
    // queue satellite 7, which has aiding data too, or read released memory.
    aiding.reset();
    Step(1);
    EXPECT_EQ(Queue(), std::vector<uint8_t>{3});
    EXPECT_EQ(acq->LastSignalAiding().entries[0].svId, 3);
}

TEST_F(AcqMgrWithStrategy, clock_model_events_are_collected_until_the_send) {
    BringUp();
    // Bit 5 (clock uncertainty) is only collected by a kind-1 report.
    acq->OnClockModelEvents(1, 1u << 5);
    EXPECT_EQ(asst.Count(AM2AS_CLKUNC_CHG), 0);
    // A kind-2 report triggers the send. It carries bit 3 itself and takes bit 5 along from the
    // earlier report, so each of the two signals appears once.
    acq->OnClockModelEvents(2, 1u << 3);
    EXPECT_EQ(asst.Count(AM2AS_CLKUNC_CHG), 1);
    EXPECT_EQ(asst.Count(AM2AS_CORWTH_ZOOM), 1);
    // Each collected event is sent once.
    acq->OnClockModelEvents(2, 0);
    EXPECT_EQ(asst.Count(AM2AS_CLKUNC_CHG), 1);
    EXPECT_EQ(asst.Count(AM2AS_CORWTH_ZOOM), 1);
    // Bit 12 is the GLONASS counterpart of bit 5, seven places up, and leads to the same clock
    // uncertainty signal.
    acq->OnClockModelEvents(2, 1u << 12);
    EXPECT_EQ(asst.Count(AM2AS_CLKUNC_CHG), 2);
    EXPECT_TRUE(host.panics.empty());
}

// A manager that records what it hands to its assisted search objects.
class CmAdjRecordingAcqMgr : public LxMeAcqMgr {
  public:
    using LxMeAcqMgr::LxMeAcqMgr;
    // Replaces the dispatch of the base class, so the search objects do not get these events. Only
    // clock adjustments are kept, and their parameter is the mask of event bits.
    void DispatchToGpsAsstSrchObjs(const LxHsmEvent& e) override {
        if (e.signal == AM2SO_CMADJ_EVENT) {
            gps.push_back(e.parameter);
        }
    }
    void DispatchToGlnsAsstSrchObjs(const LxHsmEvent& e) override {
        if (e.signal == AM2SO_CMADJ_EVENT) {
            glns.push_back(e.parameter);
        }
    }
    std::vector<uint8_t> gps;
    std::vector<uint8_t> glns;
};

// The clock model's events collected until its send reach the assisted
// search objects as one clock adjustment each, GPS events (1..7) to the GPS
// objects and GLONASS events (8..14, on the GPS numbering) to the GLONASS
// ones; a send with nothing collected hands them nothing.
TEST_F(AcqMgrTest, clock_model_events_reach_the_assisted_search_objects) {
    const struct {
        uint32_t collected;  // kind-1 report before the send
        uint32_t sent;       // the send's own events
        std::vector<uint8_t> gps;
        std::vector<uint8_t> glns;
    } cases[] = {
        {0, 0, {}, {}},
        {1u << 4, 0, {0x10}, {0x00}},                      // oscillator adjust
        {1u << 4, 1u << 11, {0x10}, {0x10}},               // and the oscillator jump
        {0, (1u << 6) | (1u << 13), {0x40}, {0x40}},       // bit sync on both
        {(1u << 1) | (1u << 8), 1u << 7, {0x82}, {0x02}},  // corrections, bit lost
    };
    // The old manager must be gone before the new one is built on the same pump, priority,
    // configuration and filter.
    acq.reset();
    // acq becomes the owner in the next statement; this plain pointer only gives access to the two
    // recording lists.
    auto* recording = new CmAdjRecordingAcqMgr(&pump, 79, LxMeAcqMgr::kPriority, &cfg, &posEng,
                                               &groupMgr, filter, 1000, 0);
    acq.reset(recording);
    BringUp();
    // In the last case bits 1 and 8 are collected and bit 7 comes with the send. GPS gets bits 1
    // and 7, 0x02 + 0x80 = 0x82; bit 8 moves down by seven to bit 1, so GLONASS gets 0x02. If one
    // system alone has events, the other still gets a call with 0x00.
    for (const auto& c : cases) {
        recording->gps.clear();
        recording->glns.clear();
        if (c.collected != 0) {
            acq->OnClockModelEvents(1, c.collected);
        }
        EXPECT_TRUE(recording->gps.empty()) << "nothing before the send";
        acq->OnClockModelEvents(2, c.sent);
        EXPECT_EQ(recording->gps, c.gps) << c.collected << " " << c.sent;
        EXPECT_EQ(recording->glns, c.glns) << c.collected << " " << c.sent;
        acq->OnClockModelEvents(2, 0);
        EXPECT_EQ(recording->gps.size(), c.gps.size()) << "each adjustment is sent once";
    }
    EXPECT_TRUE(host.panics.empty());
}

// The window manager's clock model and user-dynamics classifier report to
// the manager through its listener on the aid filter.
TEST_F(AcqMgrWithStrategy, the_clock_model_and_the_user_dynamics_reach_the_manager) {
    BringUp();
    acq->OnClockModelEvents(1, 1u << 5);
    EXPECT_EQ(asst.Count(AM2AS_CLKUNC_CHG), 0);
    winMgr.GetClkModMgr()->NotifyDeferred();
    EXPECT_EQ(asst.Count(AM2AS_CLKUNC_CHG), 1) << "the clock model's send of the collected events";
    // The first classification is a change of state.
    winMgr.MutableUserDynamic().Update();
    EXPECT_EQ(asst.Count(AM2AS_USER_DYNAMICS_CHANGE), 1);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(AcqMgrWithStrategy, the_scan_is_enabled_once_between_11_and_60_seconds) {
    BringUp();
    // 70 heartbeats one second apart run past both limits. Up to and including 11000 ms no scan
    // event may appear, and by the end there is exactly one.
    for (int i = 0; i < 70; ++i) {
        chipMs += 1000;
        Heartbeat(chipMs);
        if (chipMs <= 11000) {
            EXPECT_EQ(asst.Count(AM2AS_SCAN_ENABLED), 0) << chipMs;
        }
    }
    EXPECT_EQ(asst.Count(AM2AS_SCAN_ENABLED), 1);
    EXPECT_EQ(asst.Count(AM2AS_FIRST_FIX_REACHED), 1);
    EXPECT_EQ(acq->Asst().GetScanLevel(), 1u) << "after 60 s the level drops back to 1";
    EXPECT_EQ(acq->Asst().GetEarlyPhase(), 0);
}

TEST_F(AcqMgrWithStrategy, new_assisted_satellites_reach_the_strategy) {
    BringUp();
    AidSatellites({{3, 20}, {60, 50}, {40, 30}});
    cfg.glonassCapable = 1;
    acq->SetSignalAiding(SignalAiding({3, 60, 40}));
    Step(1);
    // One event stands for the whole changed set, not one for each satellite.
    EXPECT_EQ(asst.Count(AM2AS_SVIDSET_CHGD), 1);
    // GPS and GLONASS satellites join the strategy's own queue; SBAS does not.
    const LxSvIdList& queue = acq->Asst().GetQueue();
    EXPECT_EQ(queue.Count(), 2);
    // IsNotMember answers the negative question, so 0 means that the satellite is in the queue.
    EXPECT_EQ(queue.Members().IsNotMember(3), 0);
    EXPECT_EQ(queue.Members().IsNotMember(60), 0);
}

// The words the frame managers check count in the word-error statistics by
// the signal level of their satellite: a tracked satellite at -140 dBm with
// one bad word in its stream. A new manager takes over the satellite's frame
// manager as it stands.
TEST_F(AcqMgrTest, frame_words_count_in_the_word_errors_of_their_level) {
    LxMeDspMeas m;
    m.Reset(kSv);
    m.channel = 2;
    m.mode = LxMeDspMeas::TRK_POSTBIT;
    m.SetFlag(LxMeDspMeas::kTimeValid, true);
    m.timeS = 5.0;
    m.signalStrengthDbm = -140.2f;
    m.SetFlag(LxMeDspMeas::kSignalStrengthValid, true);
    filter->SetDSPMeas(m);

    Stream s = MakeStream(1201, 5);
    std::vector<uint8_t> bits = s.encoder.bits;
    // Subframes have 300 bits and words 30, so this flips one bit in the fifth word of the second
    // subframe, which is enough to make its parity check fail.
    bits[s.leadBits + 300 * 1 + 30 * 4 + 5] ^= 1u;  // one word fails on both sides
    // Feeds whole blocks only; a remainder shorter than kBlockBits is left out. The epoch is the
    // end of the block, at 20 ms per bit.
    auto feed = [&](size_t from, size_t to) {
        for (size_t first = from; first + kBlockBits <= to; first += kBlockBits) {
            const auto epoch = kFirstEpoch + static_cast<uint32_t>((first + kBlockBits) * 20);
            filter->SetNavBits(MakeBlock(kSv, true, epoch, bits, first, kBlockBits),
                               MakeBlock(kSv, false, epoch, bits, first, kBlockBits));
        }
    };
    const uint32_t bin = WerBinIndex(-140);
    // The cut after three subframes keeps the damaged word in the first half, so the new manager
    // should count good words only.
    const size_t half = s.leadBits + 300 * 3;
    feed(0, half);
    {
        const LxMeLinkStats& stats = acq->Stats();
        EXPECT_GT(stats.werTotal[bin], 10u);
        EXPECT_EQ(stats.werGood[bin] + 1, stats.werTotal[bin]);
        for (uint32_t b = 0; b < kLxMeWerBins; ++b) {
            if (b != bin) {
                EXPECT_EQ(stats.werTotal[b], 0u) << WerBinName(b);
            }
        }
    }
    // The new manager starts with empty statistics while the filter and its frame managers live
    // on, so the counts checked below come from the second half alone.
    Rebuild(0);
    filter->SetDSPMeas(m);
    feed(half, bits.size());
    EXPECT_GT(acq->Stats().werTotal[bin], 10u);
    EXPECT_EQ(acq->Stats().werGood[bin], acq->Stats().werTotal[bin]);
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(AcqMgrTest, glonass_rf_control_follows_the_signal_aiding) {
    BringUp();
    // A revision of the group with the switchable GLONASS front end; the
    // control starts in the on state.
    cfg.SetChipRevision(0x2015B1F1u);
    acq->UpdateChipConfig();
    struct Step {
        std::vector<uint16_t> svs;
        bool sends;
        uint32_t value;
        const char* line;
    };
    // The steps build on each other, as the control remembers its state. Satellite 3 alone turns
    // the front end off, satellite 5 changes nothing, adding 60 turns it on, and 61 again changes
    // nothing.
    const Step steps[] = {
        {{3}, true, 199, "PMM::me GLONASS off +RMW\n"},
        {{5}, false, 0, nullptr},
        {{3, 60}, true, 192, "PMM::me GLONASS ON +RMW\n"},
        {{61}, false, 0, nullptr},
    };
    for (const Step& s : steps) {
        const size_t mark = posEng.writes.size();
        host.log.clear();
        acq->SetSignalAiding(SignalAiding(s.svs));
        const std::vector<SentCommand> rmw = posEng.Commands(47, 59, mark);
        // A change costs two commands and an unchanged state costs none. No Step is needed, since
        // they are sent within SetSignalAiding.
        ASSERT_EQ(rmw.size(), s.sends ? 2u : 0u);
        if (s.sends) {
            EXPECT_EQ(rmw[0].words, (std::vector<uint32_t>{0x0038u | (34u << 16), 255u, s.value}));
            EXPECT_TRUE(host.Logged(s.line));
        }
    }
}

}  // namespace
