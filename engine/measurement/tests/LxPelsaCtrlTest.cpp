/*
 * Exercises the controller that stands between the engine's calls and the chip: its single
 * instance, the settings it stores, its log lines and the bytes it sends. The fixture owns the
 * event pump and a chip interface that records writes, and Make creates the controller on them.
 * Setters change the configuration returned by Cfg at once, while starting the chip needs the pump
 * to run afterwards. There is one controller at a time, so a test that needs other creation flags
 * must destroy the present one first.
 */
#include "engine/measurement/LxPelsaCtrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

// The position engine's chip interface: it keeps the bytes for the chip.
class ChipBytes : public LxPeIf {
  public:
    // The bytes are copied, so the caller's buffer may be reused after the call.
    void SendToAsic(const uint8_t* bytes, int16_t length) override {
        writes.emplace_back(bytes, bytes + length);
    }
    // The ids of the chip-wide commands (base 47) and of base 33 written.
    std::vector<uint8_t> Ids(uint8_t base) const {
        std::vector<uint8_t> out;
        for (const std::vector<uint8_t>& w : writes) {
            // The base is in the low six bits of byte 3 and the id in byte 4, so shorter writes
            // are skipped.
            if (w.size() >= 5 && (w[3] & 0x3F) == base) {
                out.push_back(w[4]);
            }
        }
        return out;
    }
    std::vector<std::vector<uint8_t>> writes;
};

class PelsaCtrlTest : public ::testing::Test {
  protected:
    // The controller lives outside the fixture but was given pointers to pump and chip. This body
    // runs before those members are destroyed, and it also lets the next test create its own
    // controller.
    ~PelsaCtrlTest() override { LxPelsaCtrl::Destroy(nullptr); }

    // The null argument is the storage: the controller then uses a block of its own. The flags
    // count only when no controller exists yet.
    LxPelsaCtrl* Make(uint32_t flags = 0) {
        return LxPelsaCtrl::Create(&pump, &chip, nullptr, 0x1234, 0, flags);
    }

    RecordingEngine engine;
    LxHsmEventPump pump;
    ChipBytes chip;
};

TEST_F(PelsaCtrlTest, a_second_create_returns_the_same_controller) {
    LxPelsaCtrl* first = Make();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetReservedWord(), 0x1234u);
    first->SetPadNum(7);
    // The second call's flag 0x40 would lower the thresholds of a new controller; here it has no
    // effect.
    EXPECT_EQ(Make(0x40), first);
    EXPECT_EQ(first->Cfg().padNumber, 7) << "the block was not touched";
    EXPECT_EQ(first->Cfg().lowerThresholds, 0);
    EXPECT_TRUE(engine.host.Logged("Created LxPelsaCtrl\n"));
}

TEST_F(PelsaCtrlTest, storage_from_outside_is_refused) {
    // Any storage pointer other than null leads to a panic and a null result, and no instance is
    // left behind.
    alignas(8) unsigned char storage[64];
    EXPECT_EQ(LxPelsaCtrl::Create(&pump, &chip, storage, 0, 0, 0), nullptr);
    EXPECT_EQ(engine.host.panics.size(), 1u);
    EXPECT_EQ(LxPelsaCtrl::Instance(), nullptr);
}

TEST_F(PelsaCtrlTest, destroy_leaves_the_block_filled_or_hands_it_back) {
    LxPelsaCtrl* ctrl = Make();
    const auto* block = reinterpret_cast<const unsigned char*>(ctrl);
    // Without a callback the block stays in place with every byte set to 0xA5, so it can still be
    // read below. The aid filter goes together with the controller.
    LxPelsaCtrl::Destroy(nullptr);
    EXPECT_EQ(LxPelsaCtrl::Instance(), nullptr);
    EXPECT_EQ(LxMeMeasAidFilter::Instance(), nullptr);
    size_t other = 0;
    for (size_t i = 0; i < sizeof(LxPelsaCtrl); ++i) {
        other += block[i] != 0xA5 ? 1 : 0;
    }
    EXPECT_EQ(other, 0u);

    // It is static so that the lambda can use it without a capture, which lets the lambda convert
    // to a plain function pointer.
    static std::vector<const void*> handed;
    ctrl = Make();
    LxPelsaCtrl::Destroy([](void* b) { handed.push_back(b); });
    // The aid filter's block first, the controller's last.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1], ctrl);
    EXPECT_NE(handed[0], ctrl);
}

TEST_F(PelsaCtrlTest, engine_flags_set_the_chip_configuration) {
    struct Case {
        uint32_t flags;
        uint8_t lowerThresholds;
        uint32_t analogIf;
        uint8_t featureOption;
        uint32_t sbas;
        const char* line;
    };
    // The flags are single bits: 6 for the thresholds, 8 for the IF output with 9 added for
    // GLONASS, and 13 for the feature option. Bit 30 works the other way round and turns SBAS off,
    // which is on by default.
    const Case cases[] = {
        {0, 0, 0, 0, 1, nullptr},
        {0x40, 1, 0, 0, 1, "LxMeasEng:: Using lower acquisition thresholds\n"},
        {0x100, 0, 1, 0, 1, "LxMeasEng:: enable Analog IF output (GPS)\n"},
        {0x300, 0, 3, 0, 1, "LxMeasEng:: enable Analog IF output (GLONASS)\n"},
        {1u << 13, 0, 0, 1, 1, nullptr},
        {1u << 30, 0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        engine.host.log.clear();
        LxPelsaCtrl* ctrl = Make(c.flags);
        EXPECT_EQ(ctrl->Cfg().lowerThresholds, c.lowerThresholds);
        EXPECT_EQ(ctrl->Cfg().analogIfOutput, c.analogIf);
        EXPECT_EQ(ctrl->Cfg().featureOption, c.featureOption);
        EXPECT_EQ(ctrl->Cfg().sbasEnabled, c.sbas);
        if (c.line != nullptr) {
            EXPECT_TRUE(engine.host.Logged(c.line));
        }
        // Without this the next Make would return the same controller and ignore its flags.
        LxPelsaCtrl::Destroy(nullptr);
    }
}

TEST_F(PelsaCtrlTest, rf_types_select_their_kind_and_external_lna) {
    struct Case {
        int32_t type;
        const char* name;
        int32_t kind;
        uint8_t lna;
    };
    // Type 15 is a gap inside the range, and 21 and -1 lie outside it; these three get the
    // argument error name and kind 0. Type 0 is a valid value with its own name.
    const Case cases[] = {
        {0, "LX_RF_UNKNOWN", 0, 0},
        {2, "LX_RF_QUELLFIN", 3, 0},
        {6, "LX_RF_TARNF_VLMR_EXT_LNA", 7, 1},
        {8, "LX_RF_VESK7_TARNB", 2, 0},
        {11, "LX_RF_QUELLFIN_VLMR_EXT_LNA", 9, 1},
        {14, "LX_RF_TARNB_CORVANE_EXT_LNA", 6, 1},
        {15, "LX_RF_UNKNOWN_ARG", 0, 0},
        {16, "LX_RF_TARNE_SORBEL", 5, 0},
        {20, "LX_RF_TARNBE_VLMR_EXT_LNA", 10, 1},
        {21, "LX_RF_UNKNOWN_ARG", 0, 0},
        {-1, "LX_RF_UNKNOWN_ARG", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        LxPelsaCtrl::Destroy(nullptr);
        LxPelsaCtrl* ctrl = Make();
        engine.host.log.clear();
        // A value other than 0 is put in first, so that the reset by SetRfType can be seen.
        ctrl->Cfg().rfReport = 99;
        ctrl->SetRfType(c.type);
        EXPECT_TRUE(engine.host.Logged(std::string("LxPelsaCtrl::SetRfType(") + c.name + ")\n"));
        EXPECT_EQ(ctrl->Cfg().rfKind, c.kind);
        // The external LNA shows in the kind's radio words.
        LxMeAsicCfg reference;
        // The expected radio words come from a second configuration set up directly with the kind
        // and LNA flag, so no word values are repeated here.
        reference.SetRfType(c.kind, c.lna);
        EXPECT_EQ(ctrl->Cfg().externalLna, reference.externalLna);
        EXPECT_EQ(ctrl->Cfg().pllWords[1], reference.pllWords[1]);
        EXPECT_EQ(ctrl->Cfg().pllWords[5], reference.pllWords[5]);
        // The type is stored as it was given, even when its name is unknown.
        EXPECT_EQ(ctrl->Cfg().rfType, c.type);
        EXPECT_EQ(ctrl->Cfg().rfReport, 0u);
    }
}

TEST_F(PelsaCtrlTest, blanking_modes_set_the_three_words_and_the_polarity) {
    struct Case {
        uint32_t mode;
        int32_t polarity;
        uint32_t words[3];
        uint32_t polarityWord;
        const char* line;
    };
    // The configuration starts each case with every word at 7.
    const Case cases[] = {
        {0, 0, {0, 0, 1}, 7, "LxPelsaCtrl::SetBlankingConfig(0, HIGH)\n"},
        {1, 0, {3, 1, 3}, 1, "LxPelsaCtrl::SetBlankingConfig(1, HIGH)\n"},
        {1, 1, {3, 1, 3}, 0, "LxPelsaCtrl::SetBlankingConfig(1, LOW)\n"},
        {1, 2, {3, 1, 3}, 7, "LxPelsaCtrl::SetBlankingConfig(1, Unknown)\n"},
        {2, 0, {1, 1, 1}, 7, nullptr},
        {3, 1, {2, 1, 2}, 0, nullptr},
        {4, 0, {7, 7, 7}, 7, nullptr},
        {0x10001, 1, {7, 7, 7}, 7, "LxPelsaCtrl::SetBlankingConfig(1, LOW)\n"},
    };
    LxPelsaCtrl* ctrl = Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        engine.host.log.clear();
        LxMeAsicCfg& cfg = ctrl->Cfg();
        cfg.blankingType = cfg.blankingMonEnabled = cfg.blankingMonType = 7;
        cfg.blankingPolarity = 7;
        ctrl->SetBlankingConfig(c.mode, c.polarity);
        EXPECT_EQ(cfg.blankingType, c.words[0]);
        EXPECT_EQ(cfg.blankingMonEnabled, c.words[1]);
        EXPECT_EQ(cfg.blankingMonType, c.words[2]);
        EXPECT_EQ(cfg.blankingPolarity, c.polarityWord);
        if (c.line != nullptr) {
            EXPECT_TRUE(engine.host.Logged(c.line));
        }
    }
}

TEST_F(PelsaCtrlTest, turn_asic_on_dumps_the_receiver_parameters_first) {
    LxPelsaCtrl* ctrl = Make();
    ctrl->SetRefClockParams(26000000, 500, 500);
    ctrl->SetRfType(4);
    engine.host.log.clear();
    ctrl->TurnAsicOn();
    const std::string& log = engine.host.log;
    const std::string tag = lxslog_TagOfType(71);
    const size_t record = log.find("@" + tag);
    const size_t call = log.find("LxPelsaCtrl::TurnAsicOn()\n");
    const size_t version = log.find("\t LXL @156647\n");
    ASSERT_NE(record, std::string::npos) << log.substr(0, 200);
    ASSERT_NE(call, std::string::npos);
    ASSERT_NE(version, std::string::npos);
    // The positions in the log give the order: parameter record, then the call's name, then the
    // version line.
    EXPECT_LT(record, call);
    EXPECT_LT(call, version);
    // The start itself is the acquisition manager's next event.
    EXPECT_TRUE(chip.writes.empty());
    pump.Run(nullptr, nullptr);
    EXPECT_TRUE(engine.host.Logged("INIT_STAGE A: Soft Reset of ASIC\n"));
}

TEST_F(PelsaCtrlTest, data_burst_is_sent_once_per_change_and_only_to_chips_that_know_it) {
    LxPelsaCtrl* ctrl = Make();
    ctrl->DataBurstCtrl(0, 1, 2);
    EXPECT_TRUE(engine.host.log.find("DataBurstCtrl") == std::string::npos)
        << "the stored state already is 0";

    // A chip of this kind does not know the command: the request is logged and the stored state
    // stays 0, so a later request of 1 still counts as a change.
    ctrl->Cfg().rfKind = 3;
    ctrl->DataBurstCtrl(1, 1, 2);
    EXPECT_TRUE(engine.host.Logged("Data Burst Is not supported with this Asic\n"));
    EXPECT_EQ(ctrl->GetDataBurstState(), 0u);

    ctrl->Cfg().rfKind = 5;
    // The sender is enabled before the call whose bytes are checked.
    ctrl->AcqMgr().AsicIf().Sender()->Enable();
    ctrl->DataBurstCtrl(1, 1, 2);
    EXPECT_TRUE(engine.host.Logged("LxPelsaCtrl::DataBurstCtrl(T, 1, 2)\n"));
    EXPECT_EQ(ctrl->GetDataBurstState(), 1u);
    ASSERT_EQ(chip.writes.size(), 1u);
    EXPECT_EQ(chip.Ids(33), std::vector<uint8_t>{49});
    const std::vector<uint8_t>& w = chip.writes[0];
    ASSERT_GE(w.size(), 10u);
    // The three arguments follow as one byte each, lowest first: 1, 1, 2 gives 0x020101.
    EXPECT_EQ(w[6] | (w[7] << 8) | (w[8] << 16), 1 | (1 << 8) | (2 << 16));

    engine.host.log.clear();
    // The change is judged by the state alone: other values for the last two arguments cause
    // neither a log line nor a write.
    ctrl->DataBurstCtrl(1, 3, 4);
    EXPECT_TRUE(engine.host.log.empty());
    EXPECT_EQ(chip.writes.size(), 1u);
}

TEST_F(PelsaCtrlTest, operations_log_their_names_and_store_their_settings) {
    LxPelsaCtrl* ctrl = Make();
    // The value is stored whole but logged with its low 16 bits: 0x2345 is 9029.
    ctrl->SetRfAtt(0x12345);
    ctrl->SetCntInClockParams(19200000, 30, 500);
    ctrl->SetPpsConfig(2, 250);
    ctrl->SetSyncInConfig(3);
    ctrl->EnableHahmMode(1);
    ctrl->EnableLowPowerExt(1);
    // State 7 has no name of its own and is logged as unknown.
    ctrl->SetPowerState(7);
    const uint32_t rtc[2] = {11, 22};
    ctrl->SaveNvRamAndRtc(1000, rtc, 1);
    // This compiles only while the controller can be used as an LxMeasEng.
    const LxMeasEng* asInterface = ctrl;
    (void)asInterface;
    const LxMeAsicCfg& cfg = ctrl->Cfg();
    EXPECT_EQ(cfg.rfAttenuation, 0x12345u);
    EXPECT_EQ(cfg.cntinClockHz, 19200000u);
    EXPECT_EQ(cfg.cntinPpb, 30);
    EXPECT_EQ(cfg.cntinIntervalMs, 500);
    EXPECT_EQ(cfg.ppsMode, 2u);
    EXPECT_EQ(cfg.ppsValue, 250u);
    EXPECT_EQ(cfg.syncInMode, 3u);
    EXPECT_EQ(cfg.hahmMode, 1);
    EXPECT_EQ(cfg.lowPowerExtension, 1);
    for (const char* line :
         {"LxPelsaCtrl::SetRfAtt(9029)\n",
          "LxPelsaCtrl::SetCntInClockParams(19200000 Hz, 30 PPB, 500)\n",
          "LxPelsaCtrl::SetPpsConfig(2 250)\n", "LxPelsaCtrl::SetSyncInConfig(3)\n",
          "LxPelsaCtrl::EnableHahmMode(T)\n", "LxPelsaCtrl::EnableLowPowerExt(T)\n",
          "LxPelsaCtrl::SetPowerState(LXMEIF_UNKNOWN)\n",
          "LxPelsaCtrl::SaveNvRamAndRtc(1000 11 22, Invalid)\n"}) {
        EXPECT_TRUE(engine.host.Logged(line)) << line;
    }
}

TEST_F(PelsaCtrlTest, satellite_aiding_is_logged_with_its_flag_letters) {
    LxPelsaCtrl* ctrl = Make();
    LxMeSatAidSet set;
    set.refLms = 5000;
    // Just this entry is filled, and the count at the end shows that the empty ones give no line.
    set.entries[3].svId = 7;
    set.entries[3].statusFlags.Add(1);
    set.entries[3].statusFlags.Add(4);
    set.entries[3].statusFlags.Add(7);
    ctrl->SetSatAidingGps(set);
    EXPECT_TRUE(engine.host.Logged("LxPelsaCtrl::SetSatAidingGps(), 5000 Lms"));
    EXPECT_TRUE(engine.host.Logged("SATAID: <07["));
    // The letters stand for flags 1 to 7 in order, and a capital marks a set flag: C for 1, D for
    // 4 and E for 7.
    EXPECT_TRUE(engine.host.Logged("|CbtDraE]>\n"));
    EXPECT_EQ(engine.host.CountLogged("SATAID:"), 1u);
}

}  // namespace
