// Tracks of real search objects inside the real acquisition manager, on the
// simulated chip under the station's sky: what each track measures and the
// bits it reads reach the position engine's interface (a recording one, then
// the engine's own position engine) through the manager's aid filter, its
// measurement holder and the frame managers. The tracks start from the
// satellites' aiding as they would after the refinement stages, which are
// left out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/chip/tests/AcqMgrFixture.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/measurement/LxPelsaCtrl.h"
#include "engine/product/LxEngineProduct.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"
#include "engine/tracking/LxDspTaskFactory.h"
#include "engine/tracking/LxDspTrk.h"
#include "testsupport/chipsim/ChipSim.h"
#include "testsupport/chipsim/ChipSimOptions.h"
#include "testsupport/chipsim/NavMessage.h"
#include "testsupport/chipsim/SatModel.h"
#include "testsupport/obsreplay/RinexFiles.h"

using testsupport::ChipProfile;
using testsupport::ChipSim;
using testsupport::NavMessage;
using testsupport::SatModel;
using testsupport::SatView;

namespace {

const testsupport::RinexNavFile& StationNav() {
    static const testsupport::RinexNavFile nav = [] {
        testsupport::RinexNavFile n;
        std::ifstream in(std::string(PRODUCT_TEST_DATA_DIR) + "/30400920.05n");
        std::string error;
        testsupport::ReadRinexNav(in, &n, &error);
        return n;
    }();
    return nav;
}

// The satellite aiding of an assisted start at the chip's present time: the
// time to a tenth of a microsecond, each satellite's received time offset
// and Doppler from the model.
void Assist(LxMeMeasAidFilter& filter, const ChipSim& chip, const std::vector<SatView>& svs) {
    LxMeSatAidSet set;
    set.refLms = chip.NowMs();
    set.weekTimeS = chip.GpsTime().Normalised().towS;
    set.weekTimeUncS = 1e-7;
    for (size_t i = 0; i < svs.size() && i < LxMeSatAidSet::kMaxEntries; ++i) {
        LxMeSatAid& a = set.entries[i];
        a.svId = svs[i].prn;
        a.statusFlags.Add(1);
        a.statusFlags.Add(4);
        a.statusFlags.Add(7);
        a.elevationDeg = static_cast<int16_t>(svs[i].elevationDeg);
        a.rxTimeOffsetS = svs[i].transmitTime.Minus(chip.GpsTime());
        a.rxTimeOffsetUncS = 1e-7;
        a.doppler = svs[i].dopplerHz / SatModel::kL1Hz;
        a.dopplerUnc = 1e-9;
    }
    filter.SetSatAidInfo(set);
}

// A search object whose plan starts in tracking, on a channel that the
// search before it left selected for its satellite; -1 without a channel.
int16_t StartTrack(LxMeAcqMgr& acq, uint8_t prn) {
    static const uint32_t kTrackOnly[] = {1, 0};
    static const uint32_t kNoReacq[] = {0};
    const int16_t channel = acq.ChanMgr().Reserve(LxMeChanMgr::kClass1, prn);
    if (channel < 0) {
        return -1;
    }
    LxMeSvSelection s{0, prn, 0, 0, 0, {0, 0, 0, 1, 1}};
    LxMeCmdSvSelect(s, &acq.AsicIf()).Send(static_cast<uint8_t>(channel));
    LxMeCmdKill(&acq.AsicIf()).Send(static_cast<uint8_t>(channel));
    return acq.SoCont().Create(channel, prn, 1, kTrackOnly, kNoReacq, false, true, 0, false, 1000,
                               100, 0, true);
}

// D1..D24 of a 30-bit word.
constexpr uint32_t kDataBits = 0xFFFFFFu << 6;

// The signed distance of a time from the nearest whole millisecond.
double SubMs(double s) {
    const double ms = s * 1000.0;
    return (ms - std::round(ms)) / 1000.0;
}

// The manager brought up on the simulated chip (RF kind 6, firmware already
// running).
class LxMeSoMeasAidFilterTrack : public AcqMgrTest {
  protected:
    void SetUp() override {
        ASSERT_GE(StationNav().ephs.size(), 10u);
        cfg.SetRfType(6, 0);
        // The daemon's RF type of this front end: its noise table.
        cfg.rfType = 13;
        cfg.ecpuMode = 1;
        sky = std::make_unique<SatModel>(StationNav(), testsupport::kChipSimStationEcef);
        ChipProfile profile = ChipProfile::TarnBA1();
        profile.romImage = -1;
        chip = std::make_unique<ChipSim>(
            profile, sky.get(), testsupport::ChipSimStationFirstEpoch(),
            [this](const uint8_t* b, size_t n) { fromChip.insert(fromChip.end(), b, b + n); });
        acq->SoCont().SetTaskFactory(&factory);
        acq->TurnAsicOn();
        Run(3000);
        ASSERT_EQ(posEng.started.size(), 1u) << "the chip came up";
    }

    // One millisecond at a time: the engine's events and timers, the host's
    // writes to the chip, the chip's clock, the chip's bytes to the engine.
    void Run(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            ++host.nowMs;
            pump.Run(nullptr, nullptr);
            for (; delivered_ < posEng.writes.size(); ++delivered_) {
                chip->OnHostBytes(posEng.writes[delivered_].data(),
                                  posEng.writes[delivered_].size());
            }
            chip->AdvanceMs(1);
            for (size_t at = 0; at < fromChip.size(); at += 268) {
                const size_t n = fromChip.size() - at > 268 ? 268 : fromChip.size() - at;
                acq->OnChipData(fromChip.data() + at, static_cast<uint16_t>(n));
            }
            fromChip.clear();
        }
    }

    SatView ViewAtLms(uint8_t prn, double lmsS) const {
        SatView v;
        EXPECT_TRUE(sky->View(prn, testsupport::ChipSimStationFirstEpoch().Plus(lmsS), &v));
        return v;
    }

    // Search objects whose plan starts in tracking, for satellites in view
    // assisted as an assisted start knows them, with the oscillator known to
    // a part in 1e9; the assisted strategy owns them.
    void StartTracks(size_t count) {
        std::vector<SatView> visible = sky->Visible(chip->GpsTime(), 15.0);
        if (visible.size() > count) {
            visible.resize(count);
        }
        winMgr.Set(1.0, 1e-7);
        winMgr.clock.flags.Add(LxMeClkMod::kGpsBit);
        winMgr.clock.flags.Add(LxMeClkMod::kGpsEpoch);
        // The chip counts its milliseconds from the start of a GPS second.
        winMgr.clock.gpsSysTmBiasS = 0.0;
        winMgr.clock.timeTagMs = chip->NowMs();
        Assist(*filter, *chip, visible);
        for (const SatView& v : visible) {
            const int16_t so = StartTrack(*acq, v.prn);
            ASSERT_GE(so, 0) << "PRN " << int(v.prn);
            acq->AssistedSos().Add(static_cast<uint32_t>(so));
            tracked[v.prn] = so;
        }
        Run(10);
    }

    LxMeSrchObj* So(uint8_t prn) { return acq->SoCont().GetSo(tracked.at(prn)); }

    std::unique_ptr<SatModel> sky;
    std::unique_ptr<ChipSim> chip;
    std::vector<uint8_t> fromChip;
    LxDspTaskFactory factory;
    std::map<uint8_t, int16_t> tracked;

  private:
    size_t delivered_ = 0;
};

}  // namespace

TEST_F(LxMeSoMeasAidFilterTrack, every_epoch_carries_each_tracks_measurement_of_the_model) {
    StartTracks(4);
    ASSERT_EQ(tracked.size(), 4u);
    for (const auto& [prn, so] : tracked) {
        ASSERT_TRUE(So(prn)->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>))
            << "PRN " << int(prn) << ": the aided window has the bit time, so the plan tracks";
    }
    const size_t mark = posEng.msmtSets.size();
    Run(20000);
    EXPECT_EQ(chip->Stats().tracksStarted, tracked.size());
    ASSERT_GE(posEng.msmtSets.size() - mark, 19u) << "one set an epoch";
    size_t checked = 0;
    for (size_t k = mark + 5; k < posEng.msmtSets.size(); ++k) {
        const LxMeMsmtSet& set = posEng.msmtSets[k];
        for (const auto& [prn, so] : tracked) {
            const LxMeSigMeas* m = nullptr;
            for (const LxMeSigMeas& e : set.meas) {
                if (e.svId == prn && !e.Has(LxMeSigMeas::kPlaceholder)) {
                    m = &e;
                }
            }
            ASSERT_NE(m, nullptr) << "PRN " << int(prn) << " in the set of LMS " << set.lms;
            const SatView v = ViewAtLms(prn, set.lms / 1000.0);
            const double sentS = v.transmitTime.Normalised().towS;
            EXPECT_TRUE(m->Has(LxMeSigMeas::kCodePeakValid)) << int(prn) << " at " << set.lms;
            // Within 0.1 chip of code (30 m of range), 0.5 Hz and 1 dB of the
            // model.
            EXPECT_NEAR(SubMs(m->transmitTimeS - sentS), 0.0, 0.1 / 1.023e6)
                << "PRN " << int(prn) << " at " << set.lms;
            EXPECT_NEAR(m->doppler * SatModel::kL1Hz, v.dopplerHz, 0.5)
                << "PRN " << int(prn) << " at " << set.lms;
            EXPECT_NEAR(m->rawSignalLevel, v.cn0DbHz, 1.0)
                << "PRN " << int(prn) << " at " << set.lms;
            ++checked;
        }
    }
    EXPECT_GE(checked, 14u * tracked.size());
    EXPECT_EQ(acq->Stats().rxCrcErrors, 0u);
    EXPECT_TRUE(host.panics.empty()) << (host.panics.empty() ? "" : host.panics.front());
}

// Forty seconds of each track's bits hold subframes 1 to 3: the frame
// managers synchronise on them, check their parity and hand each subframe
// to the position engine word for word as the satellite sent it.
TEST_F(LxMeSoMeasAidFilterTrack, subframes_of_each_track_reach_the_position_engine_as_sent) {
    StartTracks(4);
    ASSERT_EQ(tracked.size(), 4u);
    Run(40000);
    std::map<uint8_t, std::set<uint32_t>> ids;
    for (const LxMeSubFrame& s : posEng.subframes) {
        const auto prn = static_cast<uint8_t>(s.svId);
        ASSERT_EQ(tracked.count(prn), 1u) << "PRN " << int(prn) << " is not tracked";
        // The hand-over word's time of week is the next subframe's start.
        ASSERT_GE(s.towS, 6u);
        const uint32_t startS = s.towS - 6;
        EXPECT_EQ(s.subframeId, NavMessage::SubframeId(startS)) << "PRN " << int(prn);
        const testsupport::SimGpsTime sent{chip->GpsTime().Normalised().week, double(startS)};
        const testsupport::RinexEph* eph = sky->EphemerisFor(prn, sent);
        ASSERT_NE(eph, nullptr);
        uint32_t expected[NavMessage::kWordsPerSubframe];
        NavMessage::Subframe(sky->Nav(), *eph, sent.week, startS, expected);
        for (uint32_t w = 0; w < NavMessage::kWordsPerSubframe; ++w) {
            // The engine hands the words over with their data bits restored
            // where the satellite sent them complemented (D30 of the word
            // before set).
            if (w > 0 && (expected[w - 1] & 1u) != 0) {
                expected[w] ^= kDataBits;
            }
            EXPECT_EQ(s.words[w], expected[w])
                << "PRN " << int(prn) << " subframe at " << startS << " word " << w + 1;
        }
        ids[prn].insert(s.subframeId);
    }
    for (const auto& [prn, so] : tracked) {
        for (uint32_t id : {1u, 2u, 3u}) {
            EXPECT_EQ(ids[prn].count(id), 1u) << "PRN " << int(prn) << " subframe " << id;
        }
    }
}

namespace {

// The product's host over the simulated chip: the engine's writes go to the
// chip, the chip's bytes come back through ChipData, and the host's clock
// is the chip's.
struct SimHost {
    ChipSim* chip = nullptr;
    uint32_t nowMs = 0;
    std::vector<uint32_t> stops;
    std::string stopText;
};
SimHost* g_sim = nullptr;

int16_t SimStart(LxEngine*, LxSettings* settings) {
    // The sample configuration's RF front end and frequency plan.
    settings->SetRfType(13);
    settings->SetFreqPlan(14);
    return 0;
}
void SimStop(LxEngine*, uint32_t code, const char* text) {
    g_sim->stops.push_back(code);
    if (text != nullptr && g_sim->stopText.empty()) {
        g_sim->stopText = text;
    }
}
uint32_t SimTimeMs(LxEngine*) {
    return g_sim->nowMs;
}
void SimAsicData(LxEngine*, const uint8_t* bytes, uint16_t length) {
    g_sim->chip->OnHostBytes(bytes, length);
}

// The whole engine (the product's measurement-engine controller over the
// real position engine) on the simulated chip, with a periodic request; its
// tracks are placed as in the manager's own test.
class LxEngineProductTrack : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(StationNav().ephs.size(), 10u);
        g_sim = &host_;
        sky_ = std::make_unique<SatModel>(StationNav(), testsupport::kChipSimStationEcef);
        ChipProfile profile = ChipProfile::TarnBA1();
        profile.romImage = -1;
        chip_ = std::make_unique<ChipSim>(
            profile, sky_.get(), testsupport::ChipSimStationFirstEpoch(),
            [this](const uint8_t* b, size_t n) { fromChip_.insert(fromChip_.end(), b, b + n); });
        host_.chip = chip_.get();
        LxEngineCreateCallbacks callbacks;
        callbacks.onStart = &SimStart;
        callbacks.onStop = &SimStop;
        callbacks.getTimeMs = &SimTimeMs;
        callbacks.onAsicData = &SimAsicData;
        engine_ = LxEngineProduct::Create(callbacks);
        ASSERT_NE(engine_, nullptr);
        LxRequest* request = LxRequest::MakePosReqPeriodic(1000, 0, 50, nullptr, nullptr, 0);
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(engine_->StartRequest(request), 1u);
    }
    void TearDown() override {
        if (engine_ != nullptr) {
            engine_->StopAllRequests(1);
            for (int i = 0; i < 4 && host_.stops.empty(); ++i) {
                engine_->Tick();
            }
            LxEngineProduct::Destroy(engine_);
        }
        g_sim = nullptr;
    }
    void Run(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            ++host_.nowMs;
            chip_->AdvanceMs(1);
            std::vector<uint8_t> bytes;
            bytes.swap(fromChip_);
            for (size_t at = 0; at < bytes.size(); at += 268) {
                const size_t n = bytes.size() - at > 268 ? 268 : bytes.size() - at;
                engine_->ChipData(bytes.data() + at, static_cast<uint32_t>(n));
            }
            engine_->Tick();
        }
    }

    std::unique_ptr<SatModel> sky_;
    std::unique_ptr<ChipSim> chip_;
    std::vector<uint8_t> fromChip_;
    SimHost host_;
    LxEngine* engine_ = nullptr;
};

}  // namespace

// The position engine's own measurement manager holds each track's
// measurement of the model every epoch, and its ephemeris manager the
// ephemeris it decoded from the tracks' subframes.
TEST_F(LxEngineProductTrack, the_position_engine_gets_each_tracks_measurements_and_ephemeris) {
    // The tracks take their channels at the chip's first heartbeat.
    for (int i = 0; i < 5000 && chip_->Stats().heartbeats == 0; ++i) {
        Run(1);
    }
    LxPelsaCtrl* me = LxPelsaCtrl::Instance();
    ASSERT_NE(me, nullptr);
    ASSERT_GT(chip_->Stats().heartbeats, 0u) << "the chip came up";
    LxMeAcqMgr& acq = me->AcqMgr();
    // The request's cold start gave every channel to the blind search. The
    // blind search objects of satellites in view make way for tracks of
    // their satellites, which take their slots and channels over.
    const std::vector<SatView> visible = sky_->Visible(chip_->GpsTime(), 15.0);
    std::vector<SatView> chosen;
    std::vector<int16_t> slots;
    for (int16_t i = 0; i < LxMeSoCont::kSlots && chosen.size() < 4; ++i) {
        uint8_t sv = 0;
        if (acq.BlindSos().IsNotMember(static_cast<uint32_t>(i)) != 0 ||
            !acq.SoCont().GetSvId(i, &sv)) {
            continue;
        }
        for (const SatView& v : visible) {
            if (v.prn == sv) {
                chosen.push_back(v);
                slots.push_back(i);
            }
        }
    }
    ASSERT_GE(chosen.size(), 3u);
    Assist(*me->AidFilter(), *chip_, chosen);
    me->AidFilter()->SetOscOffsAiding(chip_->NowMs(), 0.0f, 1e-9f);
    std::map<uint8_t, int16_t> tracked;
    for (size_t k = 0; k < chosen.size(); ++k) {
        acq.SoCont().Destroy(slots[k]);
        const int16_t so = StartTrack(acq, chosen[k].prn);
        ASSERT_EQ(so, slots[k]) << "PRN " << int(chosen[k].prn);
        ASSERT_TRUE(
            acq.SoCont().GetSo(so)->IsIn(LxState<LxMeSrchObj, &LxMeSrchObj::ContinuousTrack>))
            << "PRN " << int(chosen[k].prn);
        tracked[chosen[k].prn] = so;
    }

    LxPosEng& pe = *LxDebugProxy::Live()->Impl().PosEng();
    // The ephemeris is stitched word by word (engine feature 1, on by
    // default), which may wait for one more subframe than a whole frame.
    Run(30000);
    size_t checked = 0;
    for (int epoch = 0; epoch < 20; ++epoch) {
        Run(1000);
        const uint32_t lms = pe.MsmtMgr().GetMsmtLms();
        for (const auto& [prn, so] : tracked) {
            const LxMeSigMeas* m = pe.MsmtMgr().GetCurrMeas(prn);
            ASSERT_NE(m, nullptr) << "PRN " << int(prn) << " at " << lms;
            SatView v;
            ASSERT_TRUE(
                sky_->View(prn, testsupport::ChipSimStationFirstEpoch().Plus(lms / 1000.0), &v));
            EXPECT_NEAR(SubMs(m->transmitTimeS - v.transmitTime.Normalised().towS), 0.0,
                        0.1 / 1.023e6)
                << "PRN " << int(prn) << " at " << lms;
            EXPECT_NEAR(m->doppler * SatModel::kL1Hz, v.dopplerHz, 0.5)
                << "PRN " << int(prn) << " at " << lms;
            // The sample configuration's radio reads the simulated chip's
            // power words 1.6 dB high.
            EXPECT_NEAR(m->rawSignalLevel, v.cn0DbHz, 2.5) << "PRN " << int(prn) << " at " << lms;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 20u * tracked.size());
    for (const auto& [prn, so] : tracked) {
        LxGpsEphRaw raw;
        uint32_t source = 0;
        ASSERT_EQ(pe.Hub().GetGpsEphMgr().GetEph(prn, &raw, &source), 1) << "PRN " << int(prn);
        const testsupport::RinexEph* eph = sky_->EphemerisFor(prn, chip_->GpsTime());
        ASSERT_NE(eph, nullptr);
        EXPECT_EQ(raw.toe * 16.0, eph->toe) << "PRN " << int(prn);
        EXPECT_NEAR(raw.sqrtA / 524288.0, eph->sqrtA, 1e-6) << "PRN " << int(prn);
        EXPECT_NEAR(raw.e / 8589934592.0, eph->e, 1e-9) << "PRN " << int(prn);
    }
    EXPECT_TRUE(host_.stops.empty()) << host_.stopText;
}
