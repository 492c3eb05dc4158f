#include "testsupport/chipsim/NavMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeBitAidMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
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
                if (isPage18) {
                    EXPECT_EQ(svId, NavMessage::kIonoUtcPageSvId) << start;
                } else {
                    EXPECT_NE(svId, NavMessage::kIonoUtcPageSvId) << start;
                }
            }
        }
    }
}

namespace {

// The subframe start of a page of subframe 4 or 5 in the 101st rotation of
// the week (a rotation lasts 750 s).
uint32_t PageStart(uint32_t subframe, uint32_t page) {
    return 100 * 750 + (page - 1) * 30 + (subframe - 1) * 6;
}

std::set<uint32_t> PrnsOfFile() {
    std::set<uint32_t> prns;
    for (const RinexEph& eph : Station().nav.ephs) {
        prns.insert(eph.prn);
    }
    return prns;
}

// Keplerian position of an almanac (ECEF, m) t seconds after its toa.
void AlmanacPosition(const NavMessage::BroadcastAlmanac& a, double t, double pos[3]) {
    constexpr double kMu = 3.986005e14;
    constexpr double kEarthRate = 7.2921151467e-5;
    const double axis = a.sqrtA * a.sqrtA;
    const double m = a.m0Rad + std::sqrt(kMu / (axis * axis * axis)) * t;
    double e = m;
    for (int k = 0; k < 20; ++k) {
        e = m + a.e * std::sin(e);
    }
    const double nu = std::atan2(std::sqrt(1 - a.e * a.e) * std::sin(e), std::cos(e) - a.e);
    const double u = nu + a.omegaRad;
    const double r = axis * (1 - a.e * std::cos(e));
    const double om = a.omega0Rad + (a.omegaDotRadS - kEarthRate) * t - kEarthRate * a.toaS;
    const double x = r * std::cos(u);
    const double y = r * std::sin(u);
    pos[0] = x * std::cos(om) - y * std::cos(a.iRad) * std::sin(om);
    pos[1] = x * std::sin(om) + y * std::cos(a.iRad) * std::cos(om);
    pos[2] = y * std::sin(a.iRad);
}

}  // namespace

// Which page carries which satellite's almanac, through a whole rotation:
// a slot without a satellite in the file stays filler (id 0).
TEST(NavMessage, almanac_pages_carry_their_satellites_through_the_rotation) {
    ASSERT_TRUE(Station().ok);
    const std::set<uint32_t> prns = PrnsOfFile();
    ASSERT_GT(prns.size(), 20u);
    const RinexEph& eph = FirstEph();
    for (uint32_t subframe : {4u, 5u}) {
        for (uint32_t page = 1; page <= 25; ++page) {
            uint32_t want = 0;
            if (subframe == 5 && page <= 24) {
                want = page;
            } else if (subframe == 4 && page >= 2 && page <= 5) {
                want = 25 + page - 2;
            } else if (subframe == 4 && page >= 7 && page <= 10) {
                want = 29 + page - 7;
            } else if (page == 25) {
                want = subframe == 5 ? 51 : 63;
            } else if (subframe == 4 && page == 18) {
                want = NavMessage::kIonoUtcPageSvId;
            }
            if (want >= 1 && want <= 32 && prns.count(want) == 0) {
                want = 0;
            }
            const uint32_t start = PageStart(subframe, page);
            ASSERT_EQ(NavMessage::PageId(start), page);
            uint32_t words[10];
            uint32_t data[10];
            NavMessage::Subframe(Station().nav, eph, eph.week, start, words);
            Decode(words, data);
            EXPECT_EQ(data[2] >> 22, 1u) << subframe << "/" << page;
            EXPECT_EQ((data[2] >> 16) & 0x3Fu, want) << "subframe " << subframe << " page " << page;
            EXPECT_EQ(words[9] & 3u, 0u);
        }
    }
}

// Each satellite's page decodes back to its almanac to the resolution of
// the layout, and that almanac flies where the file's ephemeris puts the
// satellite: within a few km from two hours before toa to two after.
TEST(NavMessage, almanac_page_decodes_to_the_orbit_of_the_files_ephemeris) {
    ASSERT_TRUE(Station().ok);
    uint32_t week = 0;
    uint32_t toa = 0;
    ASSERT_TRUE(NavMessage::AlmanacEpoch(Station().nav, &week, &toa));
    EXPECT_EQ(toa % 4096, 0u);
    EXPECT_LT(toa, 604800u);
    const RinexEph& tx = FirstEph();
    for (uint32_t prn : PrnsOfFile()) {
        NavMessage::BroadcastAlmanac a;
        ASSERT_TRUE(NavMessage::AlmanacOf(Station().nav, prn, &a));
        const uint32_t subframe = prn <= 24 ? 5 : 4;
        const uint32_t page = prn <= 24 ? prn : prn <= 28 ? prn - 23 : prn - 22;
        uint32_t words[10];
        uint32_t d[10];
        NavMessage::Subframe(Station().nav, tx, tx.week, PageStart(subframe, page), words);
        Decode(words, d);
        ASSERT_EQ((d[2] >> 16) & 0x3Fu, prn);
        EXPECT_NEAR((d[2] & 0xFFFFu) * std::ldexp(1.0, -21), a.e, std::ldexp(1.0, -22)) << prn;
        EXPECT_EQ((d[3] >> 16) * 4096, toa) << prn;
        EXPECT_NEAR((0.30 + Signed(d[3] & 0xFFFFu, 16) * std::ldexp(1.0, -19)) * kPi, a.iRad,
                    std::ldexp(kPi, -20));
        EXPECT_NEAR(Signed(d[4] >> 8, 16) * std::ldexp(kPi, -38), a.omegaDotRadS,
                    std::ldexp(kPi, -39));
        EXPECT_EQ(d[4] & 0xFFu, a.health) << prn;
        EXPECT_NEAR(d[5] * std::ldexp(1.0, -11), a.sqrtA, std::ldexp(1.0, -12)) << prn;
        const double angles[3] = {a.omega0Rad, a.omegaRad, a.m0Rad};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(Signed(d[6 + k], 24) * std::ldexp(kPi, -23), angles[k],
                        std::ldexp(kPi, -24))
                << prn << " angle " << k;
        }
        const uint32_t af0 = (d[9] >> 16) << 3 | ((d[9] >> 2) & 7u);
        EXPECT_NEAR(Signed(af0, 11) * std::ldexp(1.0, -20), a.af0S, std::ldexp(1.0, -21)) << prn;
        EXPECT_NEAR(Signed((d[9] >> 5) & 0x7FFu, 11) * std::ldexp(1.0, -38), a.af1,
                    std::ldexp(1.0, -39));

        // The physics: against the ephemeris nearest toa.
        const RinexEph* nearest = nullptr;
        for (const RinexEph& e : Station().nav.ephs) {
            const double dt = std::fabs((e.week - double(week)) * 604800 + e.toe - toa);
            if (e.prn == prn &&
                (nearest == nullptr ||
                 dt < std::fabs((nearest->week - double(week)) * 604800 + nearest->toe - toa))) {
                nearest = &e;
            }
        }
        ASSERT_NE(nearest, nullptr);
        for (double t : {-7200.0, 0.0, 7200.0}) {
            SimGpsTime at;
            at.week = week;
            at.towS = toa;
            at = at.Plus(t);
            double eph[3], vel[3], clock = 0, drift = 0;
            testsupport::SatModel::Orbit(*nearest, at, eph, vel, &clock, &drift);
            double alm[3];
            AlmanacPosition(a, t, alm);
            const double dm = std::hypot(eph[0] - alm[0], eph[1] - alm[1], eph[2] - alm[2]);
            EXPECT_LT(dm, 5000.0) << "PRN " << prn << " at toa " << t << " s";
            EXPECT_NEAR(a.af0S + a.af1 * t, clock, 1e-6) << prn;
        }
    }
}

// The engine's own almanac manager takes the broadcast pages: an almanac
// page heard before the reference page waits for it, then every satellite of
// the file has a current almanac of the reference week and toa, and the
// health page of subframe 4 is stored for rebuilding.
TEST(NavMessage, engines_almanac_manager_takes_the_broadcast_almanac) {
    ASSERT_TRUE(Station().ok);
    uint32_t week = 0;
    uint32_t toa = 0;
    ASSERT_TRUE(NavMessage::AlmanacEpoch(Station().nav, &week, &toa));
    LxPeTimeManager time;
    LxPeAlmMgr alm(&time);
    RinexEph tx = FirstEph();
    auto hear = [&](uint32_t subframe, uint32_t page) {
        LxMeSubFrame sf = Received(tx, PageStart(subframe, page));
        ASSERT_EQ(sf.subframeId, subframe);
        alm.OnSubframe45(sf);
    };
    // Subframe 4 pages of a rotation, then subframe 5's (page 25 last of it).
    for (uint32_t page = 1; page <= 25; ++page) {
        hear(4, page);
    }
    for (uint32_t page = 1; page <= 25; ++page) {
        hear(5, page);
    }
    for (uint32_t prn : PrnsOfFile()) {
        NavMessage::BroadcastAlmanac want;
        ASSERT_TRUE(NavMessage::AlmanacOf(Station().nav, prn, &want));
        EXPECT_FALSE(alm.IsPending(0, prn)) << prn;
        LxPeAlmanac got;
        ASSERT_EQ(alm.GetAlmanac(0, prn, &got, true), 1) << "PRN " << prn;
        EXPECT_EQ(got.toa, toa);
        EXPECT_EQ(got.week, week % 256);
        EXPECT_NEAR(got.sqrtA, want.sqrtA, std::ldexp(1.0, -11));
        EXPECT_NEAR(got.m0, want.m0Rad, std::ldexp(kPi, -23));
        EXPECT_NEAR(got.omega0, want.omega0Rad, std::ldexp(kPi, -23));
        EXPECT_NEAR(got.i, want.iRad, std::ldexp(kPi, -19));
        EXPECT_NEAR(got.af0, want.af0S, std::ldexp(1.0, -20));
    }
    uint32_t word = 0;
    ASSERT_EQ(alm.GetPageWord(&word, 25, 4, 3), 1);
    EXPECT_EQ((word >> 6) >> 16, 1u << 6 | 63u);
}
