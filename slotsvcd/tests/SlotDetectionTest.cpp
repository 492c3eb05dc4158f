/*
 * Checks slot detection on two levels: ConvertInfo alone on hand-built raw answers, and
 * checkSlotCards end to end against a SlotRig that stands in for the modems, the slot switch, the
 * power controls and the battery. An end-to-end test first sets up the rig, then builds clock,
 * context, ModemControl and SlotDetection, with CreateRecords called on the context before
 * detection runs. Results are read from two places: context.slots shows what was decided about the
 * cards, and the counters of the rig show which writes, ioctls and AT commands led there.
 */
#include "slotsvcd/SlotDetection.h"

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/Properties.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/tests/ModemRig.h"

namespace slotsvcd {
namespace {

using testing::LogCapture;
using testing::SlotCard;
using testing::SlotRig;

// Fills a raw answer without going through a modem. The ICCID is the same in each row because the
// conversion test does not look at it.
RawCardInfo Raw(uint8_t type, const char* state, const char* cdma, const char* gsm) {
    RawCardInfo raw;
    raw.card_type = type;
    CopyField(raw.pin_puk_state, state);
    CopyField(raw.imsi_cdma, cdma);
    CopyField(raw.imsi_gsm, gsm);
    CopyField(raw.iccid, "8986");
    return raw;
}

// The home network is the first five digits of an IMSI, so 460031234567890 gives 46003, and a
// shorter IMSI such as 4600 is kept whole. Type code 6 is binary 110; its two low bits give 2, a
// SIM. With type 0 the state and both IMSIs are ignored. With type 3 the GSM IMSI is left empty
// while its home network is still filled, which is why those rows expect "" next to 46001.
TEST(SlotDetection, card_answer_conversion) {
    struct Case {
        const char* name;
        RawCardInfo raw;
        int card_type;
        int status;
        const char* imsi_cdma;
        const char* hnw_cdma;
        const char* imsi_gsm;
        const char* hnw_gsm;
    } cases[] = {
        {"no card", Raw(0, "READY", "460031", "460001"), kCardNone, kStatusError, "", "", "", ""},
        {"uim", Raw(1, "READY", "460031234567890", ""), kCardUim, kStatusReady, "460031234567890",
         "46003", "", ""},
        {"sim", Raw(2, "SIM PUK", "", "460001234567890"), kCardSim, kStatusPukRequired, "", "",
         "460001234567890", "46000"},
        {"dual", Raw(3, "READY", "460031234567890", "460011234567890"), kCardDual, kStatusReady,
         "460031234567890", "46003", "", "46001"},
        {"dual 46099 counts as uim", Raw(3, "READY", "460031234567890", "460991234567890"),
         kCardUim, kStatusReady, "460031234567890", "46003", "", "46099"},
        {"dual locked counts as uim", Raw(3, "SIM PIN", "460031234567890", "460011234567890"),
         kCardUim, kStatusPinRequired, "460031234567890", "46003", "", "46001"},
        {"type 3 gsm only", Raw(3, "READY", "", "460011234567890"), kCardSim, kStatusReady, "", "",
         "", "46001"},
        {"code above 4 keeps two low bits", Raw(6, "SIM BLOCKED", "", "460011234567890"), kCardSim,
         kStatusBlocked, "", "", "460011234567890", "46001"},
        {"unknown state stays ready", Raw(1, "WHATEVER", "4600312", ""), kCardUim, kStatusReady,
         "4600312", "46003", "", ""},
        {"uninitialised", Raw(1, "SIM UNINIT", "46003", ""), kCardUim, kStatusNotInitialised,
         "46003", "46003", "", ""},
        {"wrong card", Raw(2, "SIM WRONG", "", "4600"), kCardSim, kStatusWrongCard, "", "", "4600",
         "4600"},
    };
    // CreateRecords is not called here: ConvertInfo writes to the SlotInfo it is given, so the
    // context needs no records of its own.
    SteppedClock clock{10};
    SlotContext context(clock);
    ModemControl devices(clock);
    SlotDetection detection(context, devices);
    for (Case& c : cases) {
        // A fresh record for each row, so that an expected empty string cannot be hidden by a
        // value left over from the row before.
        SlotInfo slot;
        detection.ConvertInfo(&slot, &c.raw, nullptr);
        EXPECT_EQ(slot.card_type, c.card_type) << c.name;
        EXPECT_EQ(slot.status, c.status) << c.name;
        EXPECT_STREQ(slot.imsi_cdma, c.imsi_cdma) << c.name;
        EXPECT_STREQ(slot.hnw_cdma, c.hnw_cdma) << c.name;
        EXPECT_STREQ(slot.imsi_gsm, c.imsi_gsm) << c.name;
        EXPECT_STREQ(slot.hnw_gsm, c.hnw_gsm) << c.name;
    }
}

// What the CDMA modem reports for the usual cards.
SlotCard Sim(const char* imsi = "460001234567890") {
    SlotCard card;
    // The last two fields are the CDMA IMSI and the GSM IMSI. The double comma leaves the CDMA one
    // empty and puts the number in the GSM field; Uim does the reverse and ends its line with a
    // comma.
    card.cdma_line = std::string("+CARDTYPE: 2,READY,0,0,0,0,89860012345678901234,,") + imsi;
    card.gsm_cpin = "+CPIN: READY";
    card.gsm_imsi = imsi;
    return card;
}
SlotCard Empty() {
    return SlotCard();
}
SlotCard Uim(const char* state) {
    SlotCard card;
    card.cdma_line =
        std::string("+CARDTYPE: 1,") + state + ",0,0,0,0,89860398765432109876,460030912345678,";
    return card;
}
// Both IMSI fields are filled. The GSM one is a parameter because it decides the outcome: 46001
// keeps the card dual, while 46099 makes it count as a UIM.
SlotCard Dual(const char* gsm_imsi) {
    SlotCard card;
    card.cdma_line = std::string(
                         "+CARDTYPE: 3,READY,0,0,0,0,89860311111111111111,"
                         "460031111111111,") +
                     gsm_imsi;
    return card;
}
// A card the CDMA modem cannot read; the GSM/TD modem answers "AT+CPIN?" so.
SlotCard TdCard(const char* cpin, const char* imsi = "") {
    SlotCard card;
    // State, ICCID and both IMSIs are empty, so nothing about the card can be learned from this
    // line, and the result has to come from the two GSM answers below.
    card.cdma_line = "+CARDTYPE: 4,,0,0,0,0,,,";
    card.gsm_cpin = cpin;
    card.gsm_imsi = imsi;
    return card;
}

// One row of the table below: the cards and settings before detection, then the state expected
// after it.
struct Scenario {
    const char* name;
    SlotCard slot0;
    SlotCard slot1;
    int start_mode;
    // Null leaves the default-mode property unset, so detection decides from the cards alone.
    const char* default_mode;
    int final_mode;
    int switches;  // slot-switch writes, the one between the two reads included
    int card_type0;
    int status0;
    int card_type1;
    int status1;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Scenario. Without it a failure would print the bytes of the struct instead of the row name.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class DetectionScenario : public ::testing::TestWithParam<Scenario> {};

// Cards and mode must be in the rig before checkSlotCards is called, because the call does the
// whole detection in one go.
TEST_P(DetectionScenario, assigns_the_slots) {
    const Scenario& s = GetParam();
    LogCapture log;
    SlotRig rig;
    rig.SetCard(0, s.slot0);
    rig.SetCard(1, s.slot1);
    rig.hardware.SetMode(s.start_mode);
    if (s.default_mode != nullptr) {
        // An ASSERT, because without the property the row would go on to test a different
        // scenario.
        ASSERT_EQ(platform::PropertySet(kDefaultModeProperty, s.default_mode), 0);
    }
    SteppedClock clock{10};
    SlotContext context(clock);
    ASSERT_TRUE(context.CreateRecords());
    ModemControl devices(clock);
    SlotDetection detection(context, devices);

    // The result is 1 on success and 0 on failure; the failure tests further down expect the 0.
    EXPECT_EQ(detection.checkSlotCards(), 1);
    EXPECT_EQ(rig.hardware.Mode(), s.final_mode);
    // With a SIM and an empty slot the final mode is 1. Starting in mode 0, the one switch between
    // the two reads already ends there, so 1 write is expected; starting in mode 1, a second write
    // has to bring it back, so 2.
    EXPECT_EQ(rig.hardware.SwitchWrites(), s.switches);
    EXPECT_EQ(context.slots[0].card_type, s.card_type0);
    EXPECT_EQ(context.slots[0].status, s.status0);
    EXPECT_EQ(context.slots[1].card_type, s.card_type1);
    EXPECT_EQ(context.slots[1].status, s.status1);
    EXPECT_EQ(context.slots[0].scanned, 1);
    EXPECT_EQ(context.slots[1].scanned, 1);
    // No serial port may stay open after detection; -1 marks it as closed.
    EXPECT_EQ(context.serial_fd, -1);
    // Both modems end powered.
    EXPECT_EQ(rig.hardware.Power(kModemCdma), 1);
    EXPECT_EQ(rig.hardware.Power(kModemTd), 1);
}

// The row name becomes part of the test name, so it must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cards, DetectionScenario,
    ::testing::Values(Scenario{"sim_and_empty_ending_in_mode_1", Sim(), Empty(), 0, nullptr, 1, 1,
                               kCardSim, kStatusReady, kCardNone, kStatusError},
                      Scenario{"sim_and_empty_ending_in_mode_0", Sim(), Empty(), 1, nullptr, 1, 2,
                               kCardSim, kStatusReady, kCardNone, kStatusError},
                      Scenario{"locked_and_ready_uim_mode_1_stays", Uim("SIM PIN"), Uim("READY"), 0,
                               nullptr, 1, 1, kCardUim, kStatusPinRequired, kCardUim, kStatusReady},
                      Scenario{"locked_and_ready_uim_mode_0_switches", Uim("SIM PIN"), Uim("READY"),
                               1, nullptr, 1, 2, kCardUim, kStatusPinRequired, kCardUim,
                               kStatusReady},
                      Scenario{"uim_and_td_slot_without_card", Uim("READY"),
                               TdCard("+CME ERROR: 10"), 0, nullptr, 0, 3, kCardUim, kStatusReady,
                               kCardNone, kStatusError},
                      Scenario{"uim_and_td_sim_read_by_gsm", Uim("READY"),
                               TdCard("+CPIN: READY", "460021234567890"), 0, nullptr, 0, 3,
                               kCardUim, kStatusReady, kCardSim, kStatusReady},
                      Scenario{"dual_46099_counts_as_uim", Dual("460991234567890"), Sim(), 0,
                               nullptr, 0, 2, kCardUim, kStatusReady, kCardSim, kStatusReady},
                      Scenario{"dual_card_goes_to_cdma", Dual("460011234567890"), Sim(), 0, nullptr,
                               0, 2, kCardDual, kStatusReady, kCardSim, kStatusReady},
                      Scenario{"default_mode_2_drops_the_sim_of_slot_0", Sim(), Uim("READY"), 0,
                               "2", 1, 1, kCardNone, kStatusError, kCardUim, kStatusReady}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Follows one card through the GSM path: the CDMA modem reports type 4 for slot 1, and the IMSI
// and network must then come from the GSM modem, while slot 0 is filled from the CDMA answer.
TEST(SlotDetection, gsm_read_fills_imsi_and_home_network) {
    SlotRig rig;
    rig.SetCard(0, Uim("READY"));
    rig.SetCard(1, TdCard("+CPIN: READY", "460021234567890"));
    SteppedClock clock{10};
    SlotContext context(clock);
    ASSERT_TRUE(context.CreateRecords());
    ModemControl devices(clock);
    SlotDetection detection(context, devices);
    ASSERT_EQ(detection.checkSlotCards(), 1);
    EXPECT_STREQ(context.slots[1].imsi_gsm, "460021234567890");
    EXPECT_STREQ(context.slots[1].hnw_gsm, "46002");
    // The card in the rig has no ICCID to offer, so this expected value is a fixed filler and not
    // something read from it.
    EXPECT_STREQ(context.slots[1].iccid, "89860000000000000000");
    EXPECT_STREQ(context.slots[0].imsi_cdma, "460030912345678");
    EXPECT_STREQ(context.slots[0].hnw_cdma, "46003");
    // One query in total: the UIM in slot 0 must not cause a GSM read.
    EXPECT_EQ(rig.gsm->CountCommand("AT+CPIN?"), 1u);
    // The GSM modem was connected to the slot it had to read.
    EXPECT_GE(rig.hardware.td.IoctlCount(kIoctlTdPortPrepare), 1u);
}

// Starts with the power states the wrong way round, TD on and CDMA off, and expects detection to
// put this right before it reads cards.
TEST(SlotDetection, td_modem_running_at_start_is_switched_off_first) {
    SlotRig rig;
    rig.SetCard(0, Sim());
    rig.SetCard(1, Uim("READY"));
    rig.hardware.SetPower(kModemTd, 1);
    rig.hardware.SetPower(kModemCdma, 0);
    SteppedClock clock{10};
    SlotContext context(clock);
    ASSERT_TRUE(context.CreateRecords());
    ModemControl devices(clock);
    SlotDetection detection(context, devices);
    ASSERT_EQ(detection.checkSlotCards(), 1);
    EXPECT_EQ(rig.hardware.evdo.IoctlCount(kIoctlPowerOn), 1u);
    // The switch-off takes both the ioctl and the AT^DSOFF command, once each.
    EXPECT_EQ(rig.hardware.td.IoctlCount(kIoctlSoftwarePowerOff), 1u);
    EXPECT_EQ(rig.gsm->CountCommand("AT^DSOFF"), 1u);
    // Powered on again at the end, as the battery allows.
    EXPECT_EQ(rig.hardware.Power(kModemTd), 1);
}

// A low battery is not an error: the result is still 1. Slot 0 is read as usual, and scanned stays
// 0 for slot 1 so that it can be told from a slot found empty.
TEST(SlotDetection, low_battery_leaves_slot_1_unscanned_and_td_off) {
    SlotRig rig;
    rig.SetCard(0, Sim());
    rig.SetCard(1, Uim("READY"));
    rig.hardware.SetBattery(3650);
    SteppedClock clock{10};
    SlotContext context(clock);
    ASSERT_TRUE(context.CreateRecords());
    ModemControl devices(clock);
    SlotDetection detection(context, devices);
    ASSERT_EQ(detection.checkSlotCards(), 1);
    EXPECT_EQ(context.slots[0].scanned, 1);
    EXPECT_EQ(context.slots[1].scanned, 0);
    EXPECT_EQ(rig.hardware.Power(kModemTd), 0);
}

TEST(SlotDetection, silent_cdma_modem_is_reset_three_times_then_fails) {
    LogCapture log;
    SlotRig rig;
    rig.SetCdmaAnswers(false);
    SteppedClock clock{50};
    SlotContext context(clock);
    ASSERT_TRUE(context.CreateRecords());
    ModemControl devices(clock);
    SlotDetection detection(context, devices);
    EXPECT_EQ(detection.checkSlotCards(), 0);
    EXPECT_EQ(rig.hardware.evdo.IoctlCount(kIoctlPowerOff), 3u);
    EXPECT_EQ(rig.hardware.evdo.IoctlCount(kIoctlPowerOn), 3u);
    // The total over the first attempt and the attempts after the three resets, so it changes if
    // either the number of resets or the tries per attempt is altered.
    EXPECT_EQ(rig.cdma->CountCommand("AT"), 16u);
    EXPECT_TRUE(log.Contains("[check_card]: checkSlotCards exit, error."));
    // After a failure the slots keep kCardNotDetected rather than kCardNone, which would claim
    // that the slot had been read and was empty.
    EXPECT_EQ(context.slots[0].card_type, kCardNotDetected);
    EXPECT_EQ(context.slots[1].card_type, kCardNotDetected);
    EXPECT_EQ(context.raw_cards[0], nullptr);
    EXPECT_EQ(context.serial_fd, -1);
}

TEST(SlotDetection, missing_port_or_slot_switch_ends_in_error) {
    {
        LogCapture log;
        // A bare root directory without the rig, so there is no modem port to open.
        testsupport::PlatformRootDir root;
        SteppedClock clock{50};
        SlotContext context(clock);
        ASSERT_TRUE(context.CreateRecords());
        ModemControl devices(clock);
        EXPECT_EQ(SlotDetection(context, devices).checkSlotCards(), 0);
        EXPECT_TRUE(log.Contains("[check_card]: DPRAM Open fail!"));
    }
    {
        SlotRig rig;
        // The ports still work here, but the slot switch does not. Detection has to give up before
        // asking for a card type, since it could not tell which slot an answer belongs to.
        rig.hardware.card.Stop();
        SteppedClock clock{50};
        SlotContext context(clock);
        ASSERT_TRUE(context.CreateRecords());
        ModemControl devices(clock);
        EXPECT_EQ(SlotDetection(context, devices).checkSlotCards(), 0);
        EXPECT_EQ(rig.cdma->CountCommand("AT+CARDTYPE?"), 0u);
    }
}

TEST(SlotDetection, td_card_when_the_gsm_port_is_missing_reads_as_no_card) {
    SlotRig rig;
    rig.SetCard(0, Uim("READY"));
    rig.SetCard(1, TdCard("+CPIN: READY", "460021234567890"));
    // Removed after the rig has been set up and before detection starts, so opening the GSM port
    // is what fails.
    std::filesystem::remove(rig.root.Sub("dev/ttyHS0"));
    SteppedClock clock{10};
    SlotContext context(clock);
    ASSERT_TRUE(context.CreateRecords());
    ModemControl devices(clock);
    SlotDetection detection(context, devices);
    // Losing the GSM port costs the one slot that needed it and not the whole detection, so the
    // result is still 1.
    EXPECT_EQ(detection.checkSlotCards(), 1);
    EXPECT_EQ(context.slots[1].card_type, kCardNone);
    EXPECT_EQ(rig.hardware.Power(kModemCdma), 1);
}

}  // namespace
}  // namespace slotsvcd
