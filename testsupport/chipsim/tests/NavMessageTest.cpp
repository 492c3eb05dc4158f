#include "testsupport/chipsim/NavMessage.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeUtcMgr.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::NavMessage;
using testsupport::RinexEph;
using testsupport::SimGpsTime;

namespace {

constexpr double kPi = 3.1415926535898;

const RinexEph& FirstEph() {
    return Station().nav.ephs.front();
}

// The source data bits of a transmitted word (undoing the complement that
// D30* asks for).
uint32_t SourceData(uint32_t word, uint32_t d30Star) {
    const uint32_t onAir = (word >> 6) & 0xFFFFFFu;
    return d30Star != 0 ? (~onAir & 0xFFFFFFu) : onAir;
}

// Subframe words as source data, 24 bits each.
void Decode(const uint32_t words[10], uint32_t data[10]) {
    uint32_t d30 = 0;
    for (int w = 0; w < 10; ++w) {
        data[w] = SourceData(words[w], d30);
        d30 = words[w] & 1u;
    }
}

int32_t Signed(uint32_t v, int width) {
    const uint32_t sign = 1u << (width - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
}

// A subframe start whose subframe 4 is page 18: frame 17 of a rotation.
constexpr uint32_t kPage18Start = 7 * 750 + 17 * 30 + 18;

// The subframe as the measurement engine hands it over: data bits upright,
// parity as received.
LxMeSubFrame Received(const RinexEph& eph, uint32_t start) {
    LxMeSubFrame sf;
    sf.svId = eph.prn;
    sf.subframeId = static_cast<uint8_t>(NavMessage::SubframeId(start));
    sf.towS = start + 6;
    NavMessage::Subframe(Station().nav, eph, eph.week, start, sf.words);
    uint32_t previousD30 = 0;
    for (uint32_t& word : sf.words) {
        const uint32_t received = word;
        if (previousD30 != 0) {
            word ^= 0x3FFFFFC0u;
        }
        previousD30 = received & 1u;
    }
    return sf;
}

}  // namespace

// Every word of all five subframes passes the engine's own parity check,
// and the second and tenth words end in D29 = D30 = 0.
TEST(NavMessage, every_word_passes_the_engines_parity_check) {
    ASSERT_TRUE(Station().ok) << Station().error;
    const RinexEph& eph = FirstEph();
    // A frame with filler pages, and the frame whose subframe 4 is page 18.
    for (uint32_t start : {0u, 6u, 12u, 18u, 24u, kPage18Start, kPage18Start + 6}) {
        uint32_t words[10];
        NavMessage::Subframe(Station().nav, eph, eph.week, 86400 * 6 + start, words);
        uint32_t d29 = 0;
        uint32_t d30 = 0;
        for (int w = 0; w < 10; ++w) {
            const uint32_t probe = d29 << 31 | d30 << 30 | SourceData(words[w], d30) << 6;
            EXPECT_EQ(LxPeBitAidMgr::Parity(probe) & 0x3Fu, words[w] & 0x3Fu)
                << "subframe start " << start << " word " << w + 1;
            d29 = (words[w] >> 1) & 1u;
            d30 = words[w] & 1u;
        }
        EXPECT_EQ(words[1] & 3u, 0u);
        EXPECT_EQ(words[9] & 3u, 0u);
    }
}

// TLM preamble, and the hand-over word's TOW count is the start of the next
// subframe with the subframe's own number, at every subframe of a day.
TEST(NavMessage, hand_over_word_counts_the_next_subframe) {
    ASSERT_TRUE(Station().ok);
    const RinexEph& eph = FirstEph();
    for (uint32_t start : {0u, 6u, 12u, 18u, 24u, 518400u, 604794u}) {
        uint32_t words[10];
        uint32_t data[10];
        NavMessage::Subframe(Station().nav, eph, eph.week, start, words);
        Decode(words, data);
        EXPECT_EQ(data[0] >> 16, 0x8Bu);
        const uint32_t towCount = data[1] >> 7;
        EXPECT_EQ(towCount, (start / 6 + 1) % 100800) << start;
        EXPECT_EQ((data[1] >> 2) & 7u, NavMessage::SubframeId(start)) << start;
    }
    EXPECT_EQ(NavMessage::SubframeId(0), 1u);
    EXPECT_EQ(NavMessage::SubframeId(24), 5u);
    EXPECT_EQ(NavMessage::SubframeId(30), 1u);
}

// The orbit and clock read back from subframes 1 to 3 are the file's own
// ephemeris to the resolution of the message.
TEST(NavMessage, subframes_carry_the_satellites_own_ephemeris) {
    ASSERT_TRUE(Station().ok);
    const RinexEph& eph = FirstEph();
    uint32_t s1[10], s2[10], s3[10], w[10];
    NavMessage::Subframe(Station().nav, eph, eph.week, 0, w);
    Decode(w, s1);
    NavMessage::Subframe(Station().nav, eph, eph.week, 6, w);
    Decode(w, s2);
    NavMessage::Subframe(Station().nav, eph, eph.week, 12, w);
    Decode(w, s3);

    EXPECT_EQ(s1[2] >> 14, eph.week % 1024);
    EXPECT_EQ(((s1[2] & 3u) << 8) | (s1[7] >> 16), static_cast<uint32_t>(eph.iodc));
    EXPECT_EQ(s2[2] >> 16, static_cast<uint32_t>(eph.iode));
    EXPECT_EQ(s3[9] >> 16, static_cast<uint32_t>(eph.iode));
    EXPECT_DOUBLE_EQ((s1[7] & 0xFFFFu) * 16.0, std::fmod(eph.toc, 604800.0));
    EXPECT_NEAR(Signed(s1[9] >> 2, 22) * std::ldexp(1.0, -31), eph.af0, std::ldexp(1.0, -31));
    EXPECT_NEAR(Signed(s1[8] & 0xFFFFu, 16) * std::ldexp(1.0, -43), eph.af1, std::ldexp(1.0, -43));

    const uint32_t sqrtA = (s2[7] & 0xFFu) << 24 | s2[8];
    EXPECT_NEAR(sqrtA * std::ldexp(1.0, -19), eph.sqrtA, std::ldexp(1.0, -19));
    const uint32_t e = (s2[5] & 0xFFu) << 24 | s2[6];
    EXPECT_NEAR(e * std::ldexp(1.0, -33), eph.e, std::ldexp(1.0, -33));
    const auto m0 = static_cast<int32_t>((s2[3] & 0xFFu) << 24 | s2[4]);
    EXPECT_NEAR(m0 * std::ldexp(1.0, -31) * kPi, eph.m0, 1e-8);
    EXPECT_DOUBLE_EQ((s2[9] >> 8) * 16.0, eph.toe);
    const auto omega0 = static_cast<int32_t>((s3[2] & 0xFFu) << 24 | s3[3]);
    EXPECT_NEAR(omega0 * std::ldexp(1.0, -31) * kPi, eph.omega0, 1e-8);
    const auto i0 = static_cast<int32_t>((s3[4] & 0xFFu) << 24 | s3[5]);
    EXPECT_NEAR(i0 * std::ldexp(1.0, -31) * kPi, eph.i0, 1e-8);
    EXPECT_NEAR(Signed(s3[8], 24) * std::ldexp(1.0, -43) * kPi, eph.omegaDot, 1e-12);
}

// The bit on air at a satellite time is the matching bit of the subframe
// that starts at the last multiple of 6 s.
TEST(NavMessage, bit_on_air_follows_the_subframe_words) {
    ASSERT_TRUE(Station().ok);
    const RinexEph& eph = FirstEph();
    const uint32_t start = 7 * 3600 + 6;
    uint32_t words[10];
    NavMessage::Subframe(Station().nav, eph, eph.week, start, words);
    for (uint32_t bit = 0; bit < 300; bit += 7) {
        const SimGpsTime t{eph.week, start + bit * 0.020 + 0.010};
        const int expected = static_cast<int>((words[bit / 30] >> (29 - bit % 30)) & 1u);
        EXPECT_EQ(NavMessage::BitAt(Station().nav, eph, t), expected) << bit;
    }
}

// Page 18 read by the engine's own ionosphere and UTC models gives the
// file's header values to the resolution of the message.
TEST(NavMessage, page_18_carries_the_files_ionosphere_and_utc) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    ASSERT_TRUE(day.nav.hasIono && day.nav.hasUtc && day.nav.hasLeap);
    const RinexEph& eph = FirstEph();
    ASSERT_EQ(NavMessage::PageId(kPage18Start), 18u);
    ASSERT_EQ(NavMessage::SubframeId(kPage18Start), 4u);
    // Subframe 1 first: the engine takes page 18 only from a satellite that
    // has just said it is healthy.
    const LxMeSubFrame first = Received(eph, kPage18Start - 18);
    const LxMeSubFrame page18 = Received(eph, kPage18Start);

    LxPeIonoMgr iono;
    iono.OnSubframe(&first);
    iono.OnSubframe(&page18);
    ASSERT_TRUE(iono.IsValid());
    const double alphaLsb[4] = {std::ldexp(1.0, -30), std::ldexp(1.0, -27), std::ldexp(1.0, -24),
                                std::ldexp(1.0, -24)};
    const double betaLsb[4] = {2048.0, 16384.0, 65536.0, 65536.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(iono.Broadcast().alpha[i], day.nav.ionAlpha[i], alphaLsb[i] / 2) << i;
        EXPECT_NEAR(iono.Broadcast().beta[i], day.nav.ionBeta[i], betaLsb[i] / 2) << i;
    }

    LxPeUtcMgr utc(nullptr);
    utc.OnSubframe(&first);
    utc.OnSubframe(&page18);
    EXPECT_NEAR(utc.A0, day.nav.utcA0, std::ldexp(1.0, -31));
    EXPECT_NEAR(utc.A1, day.nav.utcA1, std::ldexp(1.0, -51));
    EXPECT_EQ(static_cast<uint32_t>(utc.tot), day.nav.utcTot);
    EXPECT_EQ(utc.WNt, day.nav.utcWeek % 256);
    EXPECT_EQ(utc.deltaTls, day.nav.leapSeconds);
    // No leap second is announced.
    EXPECT_EQ(utc.deltaTlsf, day.nav.leapSeconds);
}

// Through a whole rotation of 25 frames only subframe 4 of page 18 is
// marked as the ionosphere and UTC page; the others are filler. The
// rotation restarts with the week.
TEST(NavMessage, only_page_18_of_subframe_4_carries_the_parameters) {
    ASSERT_TRUE(Station().ok);
    const RinexEph& eph = FirstEph();
    struct Case {
        uint32_t firstFrameS;
        int page18Frame;  // -1: none among the 25 frames
    };
    // From the start of the week; from mid-week at page 6; and across the
    // end of the week, whose last rotation stops at page 10 (604800 s is no
    // whole number of rotations), so that no page 18 comes.
    const Case cases[] = {{0, 17}, {300000 + 5 * 30, 12}, {604800 - 15 * 30, -1}};
    for (const Case& c : cases) {
        for (uint32_t frame = 0; frame < 25; ++frame) {
            const uint32_t frameStart = (c.firstFrameS + frame * 30) % 604800;
            for (uint32_t start : {frameStart + 18, frameStart + 24}) {
                uint32_t words[10];
                uint32_t data[10];
                NavMessage::Subframe(Station().nav, eph, eph.week, start, words);
                Decode(words, data);
                const uint32_t svId = (data[2] >> 16) & 0x3Fu;
                const bool isPage18 =
                    NavMessage::SubframeId(start) == 4 && static_cast<int>(frame) == c.page18Frame;
                EXPECT_EQ(data[2] >> 22, 1u) << start;
                EXPECT_EQ(svId, isPage18 ? NavMessage::kIonoUtcPageSvId : 0u) << start;
            }
        }
    }
}
