#include "engine/product/LxEngineProduct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/chip/bringup/LxMeAcqMgrAsicInit.h"
#include "engine/chip/tests/MeifPeer.h"
#include "engine/frame/LxCrc8.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/measurement/LxPelsaCtrl.h"
#include "engine/requests/LxPosEng.h"

namespace {

// The RF front end of the daemon's sample configuration and its frequency
// plan, as the configuration parser codes them.
constexpr uint32_t kRfType = 13;
constexpr uint32_t kFreqPlan = 14;

// The host: a clock it moves itself, the engine's timer, and every byte the
// engine writes to the chip.
struct Host {
    uint32_t nowMs = 1000;
    uint32_t timerMs = kLxNoTimerMs;
    std::vector<uint8_t> toChip;
    std::vector<uint32_t> stops;
};
Host* g_host = nullptr;

int16_t OnStart(LxEngine*, LxSettings* settings) {
    settings->SetRfType(kRfType);
    settings->SetFreqPlan(kFreqPlan);
    return 0;
}
void OnStop(LxEngine*, uint32_t code, const char*) {
    g_host->stops.push_back(code);
}
uint32_t GetTimeMs(LxEngine*) {
    return g_host->nowMs;
}
void OnAsicData(LxEngine*, const uint8_t* bytes, uint16_t length) {
    g_host->toChip.insert(g_host->toChip.end(), bytes, bytes + length);
}
void OnTimerSet(LxEngine*, uint32_t ms, uint32_t, uint32_t) {
    g_host->timerMs = ms;
}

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
        engine_->SetOnTimerSet(&OnTimerSet);
    }
    void TearDown() override {
        if (engine_ != nullptr) {
            Unload();
            LxEngineProduct::Destroy(engine_);
        }
        g_host = nullptr;
    }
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
            frames = MeifHostFrames();
            frames.Add(host_.toChip);
            if (frames.messages.size() >= count || host_.timerMs == kLxNoTimerMs) {
                break;
            }
            host_.nowMs += host_.timerMs;
            engine_->Tick();
        }
        return frames;
    }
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
    Unload();
    ASSERT_EQ(host_.stops.size(), 1u);
    EXPECT_EQ(LxPelsaCtrl::Instance(), nullptr) << "destroyed with its position engine";
}

TEST_F(LxEngineProductTest, the_bring_up_starts_on_the_hosts_chip_link) {
    StartRequest();
    const MeifHostFrames frames = RunUntilFrames(1);
    ASSERT_FALSE(host_.toChip.empty()) << "nothing reached OnAsicData";
    EXPECT_EQ(host_.toChip.front(), 0x80) << "the autobaud burst comes first";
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
    uint8_t crc = 0;
    lxutl_Crc8Init(&crc);
    lxutl_Crc8Update(&crc, answer.data(), static_cast<uint16_t>(answer.size()));
    answer.push_back(lxutl_Crc8Get(&crc));
    answer.push_back(0xFC);
    engine_->ChipData(answer.data(), static_cast<uint32_t>(answer.size()));
    ASSERT_EQ(ctrl.Cfg().ecpuMode, 1) << "the firmware runs: packets from now on";
    const uint32_t before = ctrl.AcqMgr().Stats().rxBytes;
    const uint8_t noise[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    engine_->ChipData(noise, sizeof(noise));
    EXPECT_EQ(ctrl.AcqMgr().Stats().rxBytes, before + sizeof(noise));
}

TEST_F(LxEngineProductTest, a_parts_factory_installed_before_keeps_its_measurement_engine) {
    static LxMeasEng own;
    static int calls = 0;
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
    EXPECT_EQ(LxPelsaCtrl::Instance(), nullptr);
    Unload();
    LxEngineProduct::Destroy(engine_);
    engine_ = nullptr;
    EXPECT_NE(LxPosEng::GetPartsFactory(), nullptr) << "the earlier factory is back";
    LxPosEng::SetPartsFactory(nullptr);
}

}  // namespace
