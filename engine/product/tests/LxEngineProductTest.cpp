/*
 * Runs the product engine against a host and a chip played by the test. Time moves only when a
 * helper advances Host::nowMs and calls Tick, so the runs do not depend on the real clock. The
 * callbacks record into Host through g_host, and the tests feed chip bytes in through ChipData and
 * decode what the engine wrote from Host::toChip. The fixtures build on each other: the first
 * creates and unloads the engine, the second brings the chip up and sends heartbeats, the third
 * adds ephemerides, time and position.
 */
#include "engine/product/LxEngineProduct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/chip/bringup/LxMeAcqMgrAsicInit.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/chip/tests/ChipLinkFixture.h"
#include "engine/chip/tests/MeifPeer.h"
#include "engine/frame/LxCrc8.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/measurement/LxPelsaCtrl.h"
#include "engine/product/LxProductAidingLinks.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "testsupport/obsreplay/ObsReplay.h"
#include "testsupport/obsreplay/RinexFiles.h"

namespace {

// The RF front end of the daemon's sample configuration and its frequency
// plan, as the configuration parser codes them.
constexpr uint32_t kRfType = 13;
constexpr uint32_t kFreqPlan = 14;

// The host: a clock it moves itself, the engine's timer, and every byte the
// engine writes to the chip.
struct Host {
    uint32_t nowMs = 1000;
    // The interval last asked for, counted from the moment it was set and not an absolute time;
    // kLxNoTimerMs means no timer is wanted.
    uint32_t timerMs = kLxNoTimerMs;
    // Grows through the whole test and is never cut. A test that wants only later bytes notes the
    // size first and passes it as `from`.
    std::vector<uint8_t> toChip;
    std::vector<uint32_t> stops;
    uint32_t rfType = kRfType;
};
// The callbacks are plain functions without a context argument, so they find the host here. It
// must be set before the engine is created and stay set until the engine is destroyed.
Host* g_host = nullptr;

// The settings are filled in while the engine starts, before the controller is built; the first
// test finds this RF type in the controller's configuration.
int16_t OnStart(LxEngine*, LxSettings* settings) {
    settings->SetRfType(g_host->rfType);
    settings->SetFreqPlan(kFreqPlan);
    return 0;
}
void OnStop(LxEngine*, uint32_t code, const char*) {
    g_host->stops.push_back(code);
}
uint32_t GetTimeMs(LxEngine*) {
    return g_host->nowMs;
}
// The pieces are joined into one stream, so a frame the engine writes in several calls can still
// be parsed whole.
void OnAsicData(LxEngine*, const uint8_t* bytes, uint16_t length) {
    g_host->toChip.insert(g_host->toChip.end(), bytes, bytes + length);
}
void OnTimerSet(LxEngine*, uint32_t ms, uint32_t, uint32_t) {
    g_host->timerMs = ms;
}

// Gives each test an engine of its own. There can be just one at a time, as the library refuses a
// second and g_host serves a single host.
class LxEngineProductTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_host = &host_;
        LxEngineCreateCallbacks callbacks;
        callbacks.onStart = &OnStart;
        callbacks.onStop = &OnStop;
        callbacks.getTimeMs = &GetTimeMs;
        callbacks.onAsicData = &OnAsicData;
        engine_ = LxEngineProduct::Create(callbacks);
        ASSERT_NE(engine_, nullptr);
        // The timer callback goes on the engine itself, and before any request: RunUntilFrames and
        // Run take their steps from the interval it records.
        engine_->SetOnTimerSet(&OnTimerSet);
    }
    // The order matters: Destroy needs an unloaded engine, and unloading reports through OnStop,
    // which still needs g_host. A test that destroys its engine itself sets engine_ to null to
    // skip this.
    void TearDown() override {
        if (engine_ != nullptr) {
            Unload();
            LxEngineProduct::Destroy(engine_);
        }
        g_host = nullptr;
    }
    // The stop may take some timer runs to complete, so it ticks up to four times until OnStop has
    // reported. When a test has unloaded already, stops is not empty and the second call from
    // TearDown does not tick.
    void Unload() {
        engine_->StopAllRequests(1);
        for (int i = 0; i < 4 && host_.stops.empty(); ++i) {
            engine_->Tick();
        }
    }
    // Runs the engine's timers until the host has seen `count` ROM-mode
    // frames, with a bound on the number of timer runs.
    MeifHostFrames RunUntilFrames(size_t count) {
        MeifHostFrames frames;
        for (int i = 0; i < 200; ++i) {
            // Parsed afresh from the first byte on each pass, so a frame that was cut off at the
            // end of the last pass is seen whole. The count therefore covers the frames since the
            // engine was made, not since this call.
            frames = MeifHostFrames();
            frames.Add(host_.toChip);
            // Without a timer nothing more would come from waiting, so fewer frames than asked for
            // may be returned; callers check the number.
            if (frames.messages.size() >= count || host_.timerMs == kLxNoTimerMs) {
                break;
            }
            // Jumps straight to the moment the timer is due: at 1000 with an interval of 20 the
            // clock goes to 1020.
            host_.nowMs += host_.timerMs;
            engine_->Tick();
        }
        return frames;
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the same holds for the
    // other helpers here.
    void StartRequest() {
        LxRequest* request = LxRequest::MakePosReqSingle(120, 50, 0, nullptr, nullptr, 0);
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(engine_->StartRequest(request), 1u);
    }

    Host host_;
    LxEngine* engine_ = nullptr;
};

TEST_F(LxEngineProductTest, the_position_engine_gets_the_controller_and_loses_it_at_unload) {
    EXPECT_EQ(LxPelsaCtrl::Instance(), nullptr) << "nothing is built before loading";
    StartRequest();
    LxPelsaCtrl* ctrl = LxPelsaCtrl::Instance();
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ctrl->Cfg().rfType, static_cast<int32_t>(kRfType)) << "configured from the settings";
    // The controller goes with its position engine, so ctrl dangles from here on and the check
    // below asks Instance() again.
    Unload();
    ASSERT_EQ(host_.stops.size(), 1u);
    EXPECT_EQ(LxPelsaCtrl::Instance(), nullptr) << "destroyed with its position engine";
}

TEST_F(LxEngineProductTest, the_bring_up_starts_on_the_hosts_chip_link) {
    StartRequest();
    const MeifHostFrames frames = RunUntilFrames(1);
    ASSERT_FALSE(host_.toChip.empty()) << "nothing reached OnAsicData";
    EXPECT_EQ(host_.toChip.front(), 0x80) << "the autobaud burst comes first";
    // The burst's bytes are in the stream too but do not count as a frame.
    ASSERT_EQ(frames.messages.size(), 1u);
    const MeifMessage& first = frames.messages.front();
    EXPECT_EQ(first.id, LxMeMeifParser::kIdStateRequest);
    EXPECT_TRUE(first.checksumOk);
    EXPECT_TRUE(host_.stops.empty());
}

TEST_F(LxEngineProductTest, chip_bytes_reach_the_bring_up_through_chip_data) {
    StartRequest();
    const MeifHostFrames frames = RunUntilFrames(1);
    ASSERT_EQ(frames.messages.size(), 1u);
    LxMeAcqMgrAsicInit& init = LxPelsaCtrl::Instance()->AcqMgr().AsicInit();
    ASSERT_FALSE(init.IsRomFlag(LxMeAcqMgrAsicInit::kStateReported));
    // The ROM's state report, acknowledging the request: split over two
    // reads as a serial line may deliver it.
    const std::vector<uint8_t> report =
        MeifFrame(LxMeMeifParser::kIdStateReport, 1, frames.messages[0].serial, {0, 0, 1, 0});
    // The second read takes size minus half, so an odd length loses no byte. The flag must still
    // be clear after the first half, which shows that the parser keeps a partial frame between
    // calls.
    const size_t half = report.size() / 2;
    engine_->ChipData(report.data(), static_cast<uint32_t>(half));
    EXPECT_FALSE(init.IsRomFlag(LxMeAcqMgrAsicInit::kStateReported));
    engine_->ChipData(report.data() + half, static_cast<uint32_t>(report.size() - half));
    EXPECT_TRUE(init.IsRomFlag(LxMeAcqMgrAsicInit::kStateReported));
}

TEST_F(LxEngineProductTest, the_packet_link_counts_chip_bytes_once_the_firmware_answers) {
    StartRequest();
    ASSERT_EQ(RunUntilFrames(1).messages.size(), 1u);
    LxPelsaCtrl& ctrl = *LxPelsaCtrl::Instance();
    ASSERT_EQ(ctrl.Cfg().ecpuMode, 0) << "the ROM's protocol first";
    // The firmware's answer to the autobaud burst: fixed bytes, a sequence
    // byte, a known chip revision, their CRC-8 and the end byte.
    std::vector<uint8_t> answer = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x01, 0xF1, 0xB1, 0x12, 0x20};
    // The CRC covers the ten bytes so far and not the end byte, which gives a frame of 12 bytes.
    // The revision stands low byte first: F1 B1 12 20 is 0x2012B1F1.
    uint8_t crc = 0;
    lxutl_Crc8Init(&crc);
    lxutl_Crc8Update(&crc, answer.data(), static_cast<uint16_t>(answer.size()));
    answer.push_back(lxutl_Crc8Get(&crc));
    answer.push_back(0xFC);
    engine_->ChipData(answer.data(), static_cast<uint32_t>(answer.size()));
    ASSERT_EQ(ctrl.Cfg().ecpuMode, 1) << "the firmware runs: packets from now on";
    // Taken after the answer, so that only the noise is measured. None of its bytes is a frame
    // start, so the counter must count raw bytes and not just those of good frames.
    const uint32_t before = ctrl.AcqMgr().Stats().rxBytes;
    const uint8_t noise[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    engine_->ChipData(noise, sizeof(noise));
    EXPECT_EQ(ctrl.AcqMgr().Stats().rxBytes, before + sizeof(noise));
}

TEST_F(LxEngineProductTest, a_parts_factory_installed_before_keeps_its_measurement_engine) {
    // Static because the factory below is a plain function pointer and its lambda can capture
    // nothing.
    static LxMeasEng own;
    static int calls = 0;
    // The fixture's engine has to go first. The product remembers the earlier factory only when it
    // installs its own, so one set while an engine exists would not be kept as the earlier one.
    LxEngineProduct::Destroy(engine_);
    engine_ = nullptr;
    LxPosEng::SetPartsFactory([](LxPosEng*, uint8_t, LxPosEngParts* parts) {
        ++calls;
        parts->measEng = &own;
    });
    LxEngineCreateCallbacks callbacks;
    callbacks.onStart = &OnStart;
    callbacks.onStop = &OnStop;
    callbacks.getTimeMs = &GetTimeMs;
    engine_ = LxEngineProduct::Create(callbacks);
    ASSERT_NE(engine_, nullptr);
    StartRequest();
    EXPECT_EQ(calls, 1);
    // The earlier factory has filled in measEng, so BuildParts returns before it makes a
    // controller.
    EXPECT_EQ(LxPelsaCtrl::Instance(), nullptr);
    Unload();
    // Destroyed here and not in TearDown, so that the restored factory can be checked while the
    // test still runs.
    LxEngineProduct::Destroy(engine_);
    engine_ = nullptr;
    EXPECT_NE(LxPosEng::GetPartsFactory(), nullptr) << "the earlier factory is back";
    // The factory is global and outlives the test; left in place it would hand its own measurement
    // engine to the tests that follow.
    LxPosEng::SetPartsFactory(nullptr);
}

// A command frame the engine wrote to the chip, taken apart.
struct ChipCommand {
    // The low six bits of the frame's fourth byte. For a command to a channel it is kChannelBase
    // plus the channel, so 35 is channel 2.
    uint8_t base;
    uint8_t id;
    std::vector<uint32_t> words;
};

// The engine on a chip that comes up: the firmware already runs, answers the
// autobaud burst and the reset with its start-up reports, and then beats
// once a second; the test reads what the engine commands.
class LxEngineProductRunTest : public LxEngineProductTest {
  protected:
    static constexpr uint32_t kRevision = 0x2012B1F1u;
    static constexpr uint8_t kChannelBase = 33;
    static constexpr uint8_t kSvSelection = 3;

    void StartPeriodic() {
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 0, 50, nullptr, nullptr, 0);
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(engine_->StartRequest(request), 1u);
    }
    void FromChip(const std::vector<uint8_t>& bytes) {
        engine_->ChipData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // Moves the host clock in steps of at most 50 ms, firing the engine's
    // timer whenever it falls due.
    void Run(uint32_t ms) {
        // The timer is read anew on each pass, as a tick may have set another. The run can
        // overshoot: with a timer that stays at 30, Run(100) takes four steps and moves the clock
        // by 120.
        for (uint32_t done = 0; done < ms;) {
            const uint32_t step =
                host_.timerMs != kLxNoTimerMs && host_.timerMs < 50 ? host_.timerMs : 50;
            host_.nowMs += step;
            done += step;
            engine_->Tick();
        }
    }
    // Called between the start of the request and the chip's first answer, for fixtures that have
    // something to hand over that early.
    virtual void OnRequestStarted() {}
    // Plays the chip's side in the order the engine expects: the answer to the burst switches it
    // to packets, and only then do frames made by ChipFrame make sense. The runs between the
    // reports let the engine's timers act on each one.
    void BringUp() {
        StartPeriodic();
        OnRequestStarted();
        ASSERT_EQ(RunUntilFrames(1).messages.size(), 1u);
        std::vector<uint8_t> answer = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x01};
        // Appends the revision low byte first, as F1, B1, 12, 20.
        for (int k = 0; k < 4; ++k) {
            answer.push_back(static_cast<uint8_t>(kRevision >> (8 * k)));
        }
        uint8_t crc = 0;
        lxutl_Crc8Init(&crc);
        lxutl_Crc8Update(&crc, answer.data(), static_cast<uint16_t>(answer.size()));
        answer.push_back(lxutl_Crc8Get(&crc));
        answer.push_back(0xFC);
        FromChip(answer);
        ASSERT_EQ(LxPelsaCtrl::Instance()->Cfg().ecpuMode, 1);
        Run(100);
        FromChip(ChipFrame(0x00, 0x00, 0, {kRevision}));
        Run(100);
        FromChip(ChipFrame(0x00, 0x00, 0, {kRevision}));
        Run(100);
    }
    void Heartbeats(int count) {
        for (int i = 0; i < count; ++i) {
            // Chip time and host time advance together by a second per beat. chipMs_ carries on
            // from call to call, so the chip's count never steps back: three beats from the start
            // report 100, 1100 and 2100.
            FromChip(ChipFrame(0x2F, 0x0B, 0, {chipMs_, 0, 0, 0, 0}));
            chipMs_ += 1000;
            Run(1000);
        }
    }
    // The command frames among the bytes written from `from` on.
    std::vector<ChipCommand> Commands(size_t from = 0) const {
        std::vector<ChipCommand> out;
        const std::vector<uint8_t>& b = host_.toChip;
        for (size_t at = from; at + 8 <= b.size();) {
            // A frame starts with 0xFE, or 0xFF for a bare header, and has 0xFD as its third byte.
            // Anything else, the autobaud burst included, is skipped a byte at a time. The CRC is
            // not checked.
            if ((b[at] != 0xFE && b[at] != 0xFF) || b[at + 2] != 0xFD) {
                ++at;
                continue;
            }
            ChipCommand c{static_cast<uint8_t>(b[at + 3] & 0x3F), b[at + 4], {}};
            const bool headerOnly = b[at] == 0xFF;
            // The second byte holds the word count less one. A value of 1 means two words and a
            // length of 6 + 8 + 2 = 16 bytes, the last two being the CRC and the end byte.
            const size_t words = headerOnly ? 0 : b[at + 1] + 1u;
            const size_t length = headerOnly ? 8 : 6 + 4 * words + 2;
            // A frame not yet written in full ends the scan; the words below would be read past
            // the end of the stream.
            if (at + length > b.size()) {
                break;
            }
            for (size_t w = 0; w < words; ++w) {
                const size_t o = at + 6 + 4 * w;
                // The words come low byte first. The top byte is widened before its shift, because
                // a byte promoted to int would be shifted into the sign bit.
                c.words.push_back(static_cast<uint32_t>(b[o]) | (b[o + 1] << 8) | (b[o + 2] << 16) |
                                  (static_cast<uint32_t>(b[o + 3]) << 24));
            }
            out.push_back(c);
            // Steps over the whole frame, so that data bytes which look like a frame start are not
            // taken for one.
            at += length;
        }
        return out;
    }
    // Channel -> satellite code of the first satellite selection sent to each
    // channel.
    std::map<uint8_t, uint32_t> SvSelections(size_t from = 0) const {
        std::map<uint8_t, uint32_t> out;
        for (const ChipCommand& c : Commands(from)) {
            if (c.id == kSvSelection && c.base >= kChannelBase && c.base < kChannelBase + 18 &&
                c.words.size() >= 2) {
                // emplace leaves an existing entry alone, which is what keeps the first selection
                // of a channel. The satellite code is in bits 16 to 21 of the second word:
                // 0x10050000 gives 5.
                out.emplace(static_cast<uint8_t>(c.base - kChannelBase), (c.words[1] >> 16) & 0x3F);
            }
        }
        return out;
    }

    // The w1 words of the satellite selections sent to one channel.
    std::vector<uint32_t> SvSelectionsOf(uint8_t channel, size_t from = 0) const {
        std::vector<uint32_t> out;
        for (const ChipCommand& c : Commands(from)) {
            if (c.id == kSvSelection && c.base == kChannelBase + channel && c.words.size() >= 2) {
                // Kept whole and in the order sent, since the tests also read the bin type in the
                // top four bits: 0x10050000 has type 1.
                out.push_back(c.words[1]);
            }
        }
        return out;
    }

    uint32_t chipMs_ = 100;
};

TEST_F(LxEngineProductRunTest, a_cold_start_searches_the_gps_prns_on_reserved_channels) {
    BringUp();
    LxMeAcqMgr& acq = LxPelsaCtrl::Instance()->AcqMgr();
    const size_t mark = host_.toChip.size();
    Heartbeats(3);
    ASSERT_TRUE(acq.HasSignalAiding()) << "the request's aiding step reached the manager";
    EXPECT_TRUE(acq.AssistedSos().IsEmpty()) << "nothing is aided in a cold start";
    const int blind = acq.BlindSos().Count();
    ASSERT_GT(blind, 0) << "the blind strategy made search objects";
    const std::map<uint8_t, uint32_t> selected = SvSelections(mark);
    // The map has one entry per channel, so equal sizes mean that no two search objects share a
    // channel.
    ASSERT_EQ(selected.size(), static_cast<size_t>(blind)) << "one channel per search object";
    std::set<uint32_t> prns;
    for (const auto& [channel, prn] : selected) {
        EXPECT_GE(prn, 1u);
        EXPECT_LE(prn, 32u);
        prns.insert(prn);
    }
    // The set drops repeats: two channels on the same PRN would make it smaller than the map.
    EXPECT_EQ(prns.size(), selected.size()) << "every channel searches its own PRN";
    // The rest of the plan waits its turn: every GPS PRN is searched or
    // queued.
    for (uint16_t sv = 1; sv <= 32; ++sv) {
        bool queued = false;
        for (int16_t k = 0; k < acq.BlindQueue().Count(); ++k) {
            queued = queued || acq.BlindQueue().At(k) == sv;
        }
        EXPECT_TRUE(queued || prns.count(sv) == 1) << "PRN " << sv;
    }
}

// The broadcast ephemerides of the station's file, the time of its first
// epoch and the station's position, as assistance.
class LxEngineProductAidedTest : public LxEngineProductRunTest {
  protected:
    void Assist() {
        std::ifstream in(std::string(PRODUCT_TEST_DATA_DIR) + "/30400920.05n");
        ASSERT_TRUE(in.good());
        testsupport::RinexNavFile nav;
        std::string error;
        ASSERT_TRUE(testsupport::ReadRinexNav(in, &nav, &error)) << error;
        uint32_t week = 0;
        double tow = 0.0;
        // This date is a Saturday and the GPS week starts on Sunday, so six full days have passed
        // and tow is 6 * 86400 = 518400 s.
        ASSERT_TRUE(testsupport::RinexGpsTime(2005, 4, 2, 0, 0, 0.0, &week, &tow));
        LxAsstTimeRecord time{};
        time.week = static_cast<uint16_t>(week);
        time.msOfWeek = static_cast<uint32_t>(tow * 1000.0);
        ASSERT_NE(engine_->SetAsstTime(&time, 2), 0u);
        // Week and second of week are joined into one count, so that the gap to an ephemeris comes
        // out right across a week's end too.
        const double t0 = week * 604800.0 + tow;
        for (uint8_t prn = 1; prn <= 32; ++prn) {
            const testsupport::RinexEph* best = nullptr;
            for (const testsupport::RinexEph& e : nav.ephs) {
                const double gap = std::fabs(e.week * 604800.0 + e.toe - t0);
                // Picks the ephemeris nearest in time for this PRN, before or after t0, if it is
                // less than four hours away. On a tie the earlier one in the file stays.
                if (e.prn == prn && gap < 4 * 3600.0 &&
                    (best == nullptr || gap < std::fabs(best->week * 604800.0 + best->toe - t0))) {
                    best = &e;
                }
            }
            if (best != nullptr) {
                LxAsstEphRecord record;
                testsupport::ObsReplayEphRecord(*best, &record);
                engine_->SetAsstEph(&record);
                // Records which PRNs were handed over; the tests take their expected satellites
                // from here, not from a fixed list.
                ephPrns_.insert(prn);
            }
        }
        LxPeLla lla;
        lxpe_EcefToLla(LxPeEcef{-3978242.4348, 3382841.1715, 3649902.7667}, &lla);
        LxAsstPosRecord pos{lla.latDeg, lla.lonDeg, lla.heightM, 100.0, 100.0};
        engine_->SetAsstPos(&pos, 0);
    }
    void OnRequestStarted() override {
        if (assistOnStart_) {
            Assist();
        }
    }
    // Must be set before BringUp, which is when the hook reads it.
    bool assistOnStart_ = false;
    std::set<uint32_t> ephPrns_;
};

TEST_F(LxEngineProductAidedTest, ephemeris_time_and_position_give_range_aiding_above_the_horizon) {
    // The host assists at once, before the chip runs: the time waits for the
    // chip's millisecond count to be tied to it.
    assistOnStart_ = true;
    BringUp();
    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    uint32_t lms = 0;
    Heartbeats(3);
    ASSERT_TRUE(pe.GetCurrentLms(&lms));
    uint32_t msOfWeek = 0;
    uint32_t subMsUs = 0;
    uint32_t uncUs = 0;
    ASSERT_TRUE(pe.LmsToGps(lms, &msOfWeek, &subMsUs, &uncUs));
    // Midnight of the file's first day, a few heartbeats on.
    EXPECT_GE(msOfWeek, 518400000u);
    // Ten seconds leave room for the bring-up and the three heartbeats, which together take a
    // little over three seconds of host time.
    EXPECT_LT(msOfWeek, 518400000u + 10000u);
    double user[3] = {};
    // Read back from the engine and not copied from Assist, so that the horizon test below uses
    // the position the engine itself holds.
    ASSERT_NE(pe.Hub().GetPosMgr().GetPosEcef(user), 0);
    std::set<uint32_t> aided;
    for (const LxMeSatAid& a : pe.RangeAidGen().GetList().GetSatAidSet().entries) {
        // The entries are a fixed block in which satellite 0 marks an unused place.
        if (a.svId != 0) {
            aided.insert(a.svId);
        }
    }
    ASSERT_GE(aided.size(), 4u) << "the generator aids the satellites in view";
    EXPECT_LT(aided.size(), ephPrns_.size()) << "the ones below the horizon are left out";
    for (uint32_t sv = 1; sv <= 32; ++sv) {
        const bool above = pe.Hub().IsAboveHorizon(sv, lms, user);
        // Checks both directions: a satellite in view with an ephemeris must be aided, and one
        // that is low or has none must not be.
        EXPECT_EQ(aided.count(sv) == 1, above && ephPrns_.count(sv) == 1) << "PRN " << sv;
    }
}

// The aiding step's questions about orbits are answered by the assisted
// ephemerides and the almanac the hub takes from them.
TEST_F(LxEngineProductAidedTest, the_aiding_links_answer_from_the_assisted_ephemerides) {
    assistOnStart_ = true;
    BringUp();
    Heartbeats(3);
    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    // A second view over the same position engine, with records of its own, so the questions asked
    // here leave the engine's own aiding links as they are.
    LxProductAidingLinks links(&pe);
    ASSERT_GE(ephPrns_.size(), 8u);
    EXPECT_EQ(links.KnownOrbitCount(0), ephPrns_.size());
    EXPECT_EQ(links.KnownOrbitCount(3), 0u) << "no QZSS orbit given";
    uint32_t inFit = 0;
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        const uint32_t left = links.EphSecondsLeft(prn);
        if (ephPrns_.count(prn) == 1) {
            // A toe up to two hours ahead leaves its whole fit; the older
            // ones have run out.
            EXPECT_LE(left, 4u * 3600u) << "PRN " << int(prn);
            inFit += left > 0 ? 1 : 0;
        } else {
            EXPECT_EQ(left, 0u) << "PRN " << int(prn);
        }
        EXPECT_FALSE(links.RecentlyUnhealthy(0, prn)) << "PRN " << int(prn);
    }
    EXPECT_GE(inFit, 4u) << "the ephemerides nearest midnight are valid at midnight";

    uint32_t lms = 0;
    ASSERT_TRUE(pe.GetCurrentLms(&lms));
    double user[3] = {};
    ASSERT_NE(pe.Hub().GetPosMgr().GetPosEcef(user), 0);
    uint8_t list[32] = {};
    LxSet96 below;
    const uint8_t count = links.GpsBelowHorizon(user, lms, list, &below);
    EXPECT_GT(count, 0u) << "the almanac taken from the ephemerides places some below";
    // The count and the set are separate outputs of one call; the loop below then ties the listed
    // PRNs to the set.
    EXPECT_EQ(count, below.Count());
    for (uint8_t i = 0; i < count; ++i) {
        EXPECT_EQ(below.IsNotMember(list[i]), 0) << "listed and in the set";
        EXPECT_FALSE(pe.Hub().IsAboveHorizon(list[i], lms, user))
            << "PRN " << int(list[i]) << " is in view";
    }
}

// The filter's aiding of an epoch reaches the set the aiding step hands to
// the measurement engine; the other satellites in view stay listed.
TEST_F(LxEngineProductAidedTest, the_epochs_aiding_step_keeps_the_filters_values) {
    assistOnStart_ = true;
    BringUp();
    Heartbeats(3);
    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    LxPeRangeAidGen& gen = pe.RangeAidGen();
    uint32_t lms = 0;
    ASSERT_TRUE(pe.GetCurrentLms(&lms));
    LxSet96 before;
    gen.GetAidedSvs(&before);
    // The filter's update must meet a satellite that is aided already, or the comparison of the
    // sets before and after would fail for SV 11.
    ASSERT_EQ(before.IsNotMember(11), 0) << "SV 11 is high in the station's sky";
    LxPeAidList list;
    list.count = 1;
    LxPeAidList::Record& r = list.records[0];
    r.svId = 11;
    r.doppler = -694.7e-9;
    r.dopplerUnc = 10e-9;
    r.timeOffsetS = 0.068053631;
    r.timeUncS = 1.2e-7;
    r.azimuthDeg = 24.0;
    r.elevationDeg = 69.4;
    r.source = 1;
    ASSERT_TRUE(gen.KfUpdate(lms, list, false));

    LxProductAidingLinks links(&pe);
    LxSet96 measured;
    measured.Add(11);
    links.RangeAidRegenerate(lms, measured);
    const LxMeSatAid* e = nullptr;
    for (const LxMeSatAid& a : links.RangeAidSet().entries) {
        // Runs through the whole block and keeps the matching entry; e stays null when there is
        // none.
        e = a.svId == 11 ? &a : e;
    }
    ASSERT_NE(e, nullptr) << "the filter-aided SV is handed on";
    EXPECT_EQ(e->source, LxPeRangeAidGen::kSourceBe);
    // The sign turns on the way: the filter's offset of +0.068053631 s is listed as a receive time
    // offset of -0.068053631 s. The uncertainty and the Doppler pass unchanged, and the elevation
    // becomes whole degrees, 69.4 giving 69.
    EXPECT_DOUBLE_EQ(e->rxTimeOffsetS, -0.068053631);
    EXPECT_DOUBLE_EQ(e->rxTimeOffsetUncS, 1.2e-7);
    EXPECT_DOUBLE_EQ(e->doppler, -694.7e-9);
    EXPECT_EQ(e->elevationDeg, 69);
    LxSet96 after;
    gen.GetAidedSvs(&after);
    for (uint32_t sv = 1; sv <= 32; ++sv) {
        // Regenerating for the epoch must neither drop nor add a satellite, though just one of
        // them was measured.
        EXPECT_EQ(after.IsNotMember(sv), before.IsNotMember(sv)) << "PRN " << sv;
    }
}

TEST_F(LxEngineProductRunTest, energy_in_the_scan_bins_moves_the_search_to_its_slow_phase) {
    BringUp();
    Heartbeats(2);
    LxMeAcqMgr& acq = LxPelsaCtrl::Instance()->AcqMgr();
    // With no mark given this covers the stream from the start, so exactly one selection means
    // that channel 0 is still in its first phase.
    const auto first = SvSelectionsOf(0);
    ASSERT_EQ(first.size(), 1u) << "channel 0 searches";
    const uint32_t prn = (first[0] >> 16) & 0x3F;
    EXPECT_EQ(first[0] >> 28, 1u) << "the blind scan's bin type";
    int16_t so = -1;
    // Finds the search object that holds channel 0. Slots can be empty, and the slot number need
    // not equal the channel, so it is looked up and kept in `so`.
    for (uint8_t i = 0; i < LxMeSoCont::kSlots; ++i) {
        LxMeSrchObj* o = acq.SoCont().GetSo(i);
        if (o != nullptr && o->GetChannel() == 0) {
            so = i;
        }
    }
    ASSERT_GE(so, 0);
    ASSERT_TRUE(acq.SoCont().GetSo(so)->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::BlndScanBin>));

    // The chip's coarse pass: a strong bin, then the end of the pass.
    const size_t mark = host_.toChip.size();
    // Address 0x21 is 33, which is kChannelBase plus channel 0, so both frames speak for the
    // object found above.
    FromChip(ChipFrame(0x21, 0x10, 0, {0xFFu | (3u << 8)}));
    Run(10);
    FromChip(ChipFrame(0x21, 0xFF, 1, {0x04}));
    Run(10);

    // Looked up again by slot instead of using an earlier pointer, since the change of phase lies
    // in between.
    LxMeSrchObj* o = acq.SoCont().GetSo(so);
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(o->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::BlndScanBin>));
    const auto next = SvSelectionsOf(0, mark);
    ASSERT_EQ(next.size(), 1u) << "the next phase's task programs the channel";
    EXPECT_EQ((next[0] >> 16) & 0x3F, prn) << "for the same satellite";
    EXPECT_EQ(next[0] >> 28, 2u) << "with the slow search's bin type";
    // The object keeps its slot and stays among the blind searches; it moves to another phase and
    // is not replaced by an aided search.
    EXPECT_TRUE(acq.BlindSos().IsNotMember(static_cast<uint32_t>(so)) == 0);
}

}  // namespace
