// Tracks of real search objects inside the real acquisition manager, on the
// simulated chip under the station's sky: what each track measures and the
// bits it reads reach the position engine's interface through the
// manager's aid filter, its measurement holder and the frame managers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/chip/acq/LxMeSoMeasAidFilter.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/chip/tests/AcqMgrFixture.h"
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

// The manager brought up on the simulated chip (RF kind 6, firmware already
// running), with the chip's clock and satellites known to the aid filter as
// an assisted start knows them: the time to a tenth of a microsecond, the
// oscillator to a part in 1e9, each satellite's received time offset and
// Doppler from the model.
class LxMeSoMeasAidFilterTrack : public AcqMgrTest {
  protected:
    void SetUp() override {
        ASSERT_GE(StationNav().ephs.size(), 10u);
        cfg.SetRfType(6, 0);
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

    // The assistance of an assisted start, at the chip's present time.
    void Assist(const std::vector<SatView>& svs) {
        winMgr.Set(1.0, 1e-7);
        winMgr.clock.flags.Add(LxMeClkMod::kGpsBit);
        winMgr.clock.flags.Add(LxMeClkMod::kGpsEpoch);
        // The chip counts its milliseconds from the start of a GPS second.
        winMgr.clock.gpsSysTmBiasS = 0.0;
        winMgr.clock.timeTagMs = chip->NowMs();
        LxMeSatAidSet set;
        set.refLms = chip->NowMs();
        set.weekTimeS = chip->GpsTime().Normalised().towS;
        set.weekTimeUncS = 1e-7;
        for (size_t i = 0; i < svs.size(); ++i) {
            LxMeSatAid& a = set.entries[i];
            a.svId = svs[i].prn;
            a.statusFlags.Add(1);
            a.statusFlags.Add(4);
            a.statusFlags.Add(7);
            a.elevationDeg = static_cast<int16_t>(svs[i].elevationDeg);
            a.rxTimeOffsetS = svs[i].transmitTime.Minus(chip->GpsTime());
            a.rxTimeOffsetUncS = 1e-7;
            a.doppler = svs[i].dopplerHz / SatModel::kL1Hz;
            a.dopplerUnc = 1e-9;
        }
        filter->SetSatAidInfo(set);
    }

    // Search objects whose plan starts in tracking, each on a channel the
    // search before them left selected for their satellite.
    void StartTracks(size_t count) {
        std::vector<SatView> visible = sky->Visible(chip->GpsTime(), 15.0);
        if (visible.size() > count) {
            visible.resize(count);
        }
        Assist(visible);
        static const uint32_t kTrackOnly[] = {1, 0};
        static const uint32_t kNoReacq[] = {0};
        for (const SatView& v : visible) {
            const int16_t channel = acq->ChanMgr().Reserve(LxMeChanMgr::kClass1, v.prn);
            ASSERT_GE(channel, 0);
            LxMeSvSelection s{0, v.prn, 0, 0, 0, {0, 0, 0, 1, 1}};
            LxMeCmdSvSelect(s, &acq->AsicIf()).Send(static_cast<uint8_t>(channel));
            LxMeCmdKill(&acq->AsicIf()).Send(static_cast<uint8_t>(channel));
            Run(5);
            const int16_t so = acq->SoCont().Create(channel, v.prn, 1, kTrackOnly, kNoReacq, false,
                                                    true, 0, false, 1000, 100, 0, true);
            ASSERT_GE(so, 0);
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

// D1..D24 of a 30-bit word.
constexpr uint32_t kDataBits = 0xFFFFFFu << 6;

// The signed distance of a time from the nearest whole millisecond.
double SubMs(double s) {
    const double ms = s * 1000.0;
    return (ms - std::round(ms)) / 1000.0;
}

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
        NavMessage::Subframe(*eph, sent.week, startS, expected);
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
