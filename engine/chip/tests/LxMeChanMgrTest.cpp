/*
 * Checks how the channel manager hands out receiver channels, takes them back and steers
 * satellites between the front and back of the channel range. Some tests use a bare manager with
 * its 12 default channels, others first pass a chip configuration to UpdateNumChannels, which
 * widens it to 18. Reservations change a shared free set that Release, Confirm and KeepAlive then
 * work from, so the order of calls inside a test decides the channel numbers expected later. A
 * RecordingEngine is declared ahead of the manager in each test to capture its log lines.
 */
#include "engine/chip/acq/LxMeChanMgr.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

// One satellite number per kind the manager tells apart. The tests also pass 255 and -1, which
// stand for no satellite and are not steered.
constexpr int16_t kGps = 5;
constexpr int16_t kGlonass = 60;
constexpr int16_t kSbas = 40;
constexpr int16_t kQzss = 67;

// A chip with 18 channels whose revision turns steering on.
struct SteeringChip {
    // The order matters: the masks are evaluated from the revision, and UpdateNumChannels then
    // reads the finished configuration.
    SteeringChip() {
        cfg.rfKind = 10;
        cfg.SetChipRevision(0x2016F1F1);
        cfg.EvaluateMasks();
        mgr.UpdateNumChannels(cfg);
    }
    LxMeAsicCfg cfg;
    LxMeChanMgr mgr;
};

// The first argument selects channel classes as bits: 1 offers channel 8, 2 offers 0 to 7, 4
// offers those from 9 up. So 3 combines two classes and yields the lowest free channel, 0.
TEST(LxMeChanMgr, default_classes_before_the_chip_is_known) {
    RecordingEngine engine;
    LxMeChanMgr mgr;
    EXPECT_EQ(mgr.GetNumFree(), 12);
    EXPECT_EQ(mgr.Reserve(3, 5), 0);
    EXPECT_EQ(mgr.Reserve(1, 5), 8);
    EXPECT_EQ(mgr.Reserve(4, 5), 9);
    EXPECT_EQ(mgr.Reserve(4, 5), 10);
    EXPECT_EQ(mgr.Reserve(1, 5), -1);  // channel 8 is gone
    EXPECT_EQ(mgr.GetNumFree(), 8);
    EXPECT_TRUE(engine.host.Logged("ChanMgr::Reserve(sv5) ch9\n"));
}

TEST(LxMeChanMgr, exhausted_classes_give_minus_one_and_reserve_nothing) {
    RecordingEngine engine;
    LxMeChanMgr mgr;
    for (int16_t expected = 0; expected < 8; ++expected) {
        EXPECT_EQ(mgr.Reserve(2, kGps), expected);
    }
    EXPECT_EQ(mgr.Reserve(2, kGps), -1);
    EXPECT_EQ(mgr.GetNumFree(), 4);
    mgr.Release(3);
    EXPECT_EQ(mgr.Reserve(2, kGps), 3);
    // The logged mask is the free set after the release: channels 8 to 11 give 0xF00 and the
    // returned channel 3 adds 0x008.
    EXPECT_TRUE(engine.host.Logged("ChanMgr::Release(ch3) 0xF08\n"));
}

TEST(LxMeChanMgr, without_steering_confirm_keeps_every_channel) {
    RecordingEngine engine;
    LxMeAsicCfg cfg;
    cfg.rfKind = 10;
    cfg.SetChipRevision(0x2014B1F1);
    cfg.EvaluateMasks();
    LxMeChanMgr mgr;
    mgr.UpdateNumChannels(cfg);
    EXPECT_FALSE(mgr.IsEnabled());
    EXPECT_EQ(mgr.Reserve(7, kGlonass), 0);
    EXPECT_EQ(mgr.Confirm(kGlonass, 0, false), 0);
    EXPECT_EQ(mgr.NiceToMove(kGlonass, 0), 0);
    LxSet96 out;
    EXPECT_EQ(mgr.KeepAlive(out), 0);
    EXPECT_EQ(lxme_GetHighestChannel(), 17);
    EXPECT_TRUE(engine.host.Logged("ChanMgr::UpdateNumChannels() - Update to 18 full channels\n"));
}

TEST(LxMeChanMgr, steering_sends_glonass_to_the_back_and_gps_to_the_front) {
    RecordingEngine engine;
    SteeringChip chip;
    ASSERT_TRUE(chip.mgr.IsEnabled());
    std::vector<int16_t> glonass;
    for (int i = 0; i < 5; ++i) {
        glonass.push_back(chip.mgr.Reserve(7, kGlonass + i));
    }
    // The back end is handed out in a fixed order, not by descending number. The SBAS request
    // below continues the same list and gets its sixth entry, 14.
    EXPECT_EQ(glonass, (std::vector<int16_t>{17, 15, 13, 11, 16}));
    EXPECT_EQ(chip.mgr.Reserve(7, kGps), 0);
    EXPECT_EQ(chip.mgr.Reserve(7, kQzss), 1);
    EXPECT_EQ(chip.mgr.Reserve(7, kSbas), 14);
    // No satellite: the lowest candidate as it is.
    EXPECT_EQ(chip.mgr.Reserve(7, 255), 2);
}

// The border lies between channels 9 and 10: GPS and QZSS want to leave 10 and above, GLONASS and
// SBAS want to leave 9 and below.
TEST(LxMeChanMgr, nice_to_move_by_satellite_kind_and_channel) {
    RecordingEngine engine;
    SteeringChip chip;
    struct Case {
        int16_t sv;
        int16_t channel;
        int move;
    } cases[] = {{kGps, 12, 1},     {kGps, 9, 0},  {kGps, 10, 1}, {kQzss, 11, 1}, {kGlonass, 9, 1},
                 {kGlonass, 10, 0}, {kSbas, 0, 1}, {255, 12, 0},  {-1, 12, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(chip.mgr.NiceToMove(c.sv, c.channel), c.move) << c.sv << " " << c.channel;
    }
    chip.mgr.SetMoveInhibit(1);
    EXPECT_EQ(chip.mgr.NiceToMove(kGps, 12), 0);
    EXPECT_TRUE(engine.host.Logged("ChanMgr::NiceToMove(sv5 ch12)\n"));
}

TEST(LxMeChanMgr, confirm_moves_a_satellite_off_the_wrong_kind_of_channel) {
    RecordingEngine engine;
    SteeringChip chip;
    // Fill the low channels 0..9 so that the GPS satellite lands high.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(chip.mgr.Reserve(7, kGps), i);
    }
    const int16_t high = chip.mgr.Reserve(7, kGps);
    EXPECT_EQ(high, 10);
    chip.mgr.Release(4);
    // Eleven of 18 channels were reserved and one released, so 8 are free here.
    const uint8_t freeBefore = chip.mgr.GetNumFree();

    // Asking only: the better channel is named and nothing stays reserved.
    EXPECT_EQ(chip.mgr.Confirm(kGps, high, true), 4);
    EXPECT_EQ(chip.mgr.GetNumFree(), freeBefore);
    EXPECT_EQ(chip.mgr.Free().IsNotMember(4), 0);

    EXPECT_EQ(chip.mgr.Confirm(kGps, high, false), 4);
    EXPECT_EQ(chip.mgr.GetNumFree(), freeBefore);  // 4 taken, 10 given back
    EXPECT_EQ(chip.mgr.Free().IsNotMember(10), 0);
    EXPECT_EQ(chip.mgr.Free().IsNotMember(4), 1);
    EXPECT_TRUE(engine.host.Logged("ChanMgr::Confirm(sv5) on ch4"));

    // With every low channel taken the satellite stays where it is.
    EXPECT_EQ(chip.mgr.Reserve(7, kGps), 10);
    const uint8_t freeNow = chip.mgr.GetNumFree();
    EXPECT_EQ(chip.mgr.Confirm(kGps, 10, false), 10);
    EXPECT_EQ(chip.mgr.GetNumFree(), freeNow);
}

TEST(LxMeChanMgr, keep_alive_names_the_companions_of_reserved_high_channels) {
    RecordingEngine engine;
    SteeringChip chip;
    // The set starts with bits in it to prove that KeepAlive overwrites its output instead of
    // adding to it.
    LxSet96 out = LxSet96::LxSet96Word0(0xFFFF);
    EXPECT_EQ(chip.mgr.KeepAlive(out), 1);
    EXPECT_TRUE(out.IsEmpty());
    // Reserve 14 (the sixth back-end channel) only: walk the back end.
    std::vector<int16_t> taken;
    for (int i = 0; i < 6; ++i) {
        taken.push_back(chip.mgr.Reserve(7, kGlonass));
    }
    ASSERT_EQ(taken.back(), 14);
    for (int16_t channel : taken) {
        if (channel != 14) {
            chip.mgr.Release(channel);
        }
    }
    EXPECT_EQ(chip.mgr.KeepAlive(out), 1);
    EXPECT_EQ(out.GetWord(0), 1u << 10);
    // All 18 channels free would be 0x3FFFF; holding 14 removes 0x4000, leaving 0x3BFFF. Its
    // companion is channel 10, hence 0x400.
    EXPECT_TRUE(engine.host.Logged("ChanMgr::KeepAlive() 0x400 (free 0x3bfff)\n"));
}

// The returned 0 is not a reserved channel, as the free count stays at 12.
TEST(LxMeChanMgr, sbas_only_reservation_is_not_supported) {
    RecordingEngine engine;
    LxMeChanMgr mgr;
    EXPECT_EQ(mgr.ReserveSbasOnly(), 0);
    EXPECT_EQ(mgr.GetNumFree(), 12);
    EXPECT_TRUE(engine.host.Logged("LxMeChanMgr::SBAS only ch0 reserved! Not supporterd yet!\n"));
}

}  // namespace
