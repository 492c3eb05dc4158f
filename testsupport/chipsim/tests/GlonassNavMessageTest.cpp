#include "testsupport/chipsim/GlonassNavMessage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::GlonassEph;
using testsupport::GlonassNavFile;
using testsupport::GlonassNavMessage;
using testsupport::SimGpsTime;

namespace {

using StringBits = std::array<uint8_t, GlonassNavMessage::kStringBits>;

const GlonassNavFile& Glonass() {
    static const GlonassNavFile file = [] {
        GlonassNavFile f;
        std::ifstream in(std::string(CHIPSIM_DATA_DIR) + "/brdc0910.09g");
        std::string error;
        EXPECT_TRUE(testsupport::ReadGlonassNav(in, &f, &error)) << error;
        return f;
    }();
    return file;
}

// The first state vector's reference time, a whole frame of the day.
SimGpsTime FrameStart() {
    return Glonass().ephs.front().utc;
}

// The symbols on air from t on, count of them.
std::vector<uint8_t> Symbols(const GlonassEph& eph, const SimGpsTime& from, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        out.push_back(GlonassNavMessage::SymbolAt(
            Glonass(), eph, from.Plus((i + 0.5) * GlonassNavMessage::kSymbolMs / 1000.0)));
    }
    return out;
}

uint32_t Field(const StringBits& s, uint32_t high, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t k = high; k > high - width; --k) {
        v = (v << 1) | s[GlonassNavMessage::kStringBits - k];
    }
    return v;
}

}  // namespace

// The check sums of the interface document, each over its own list of
// string bits (check bit j and the data bits listed), all zero on every
// string; any single flipped bit breaks at least one.
TEST(GlonassNavMessage, strings_pass_the_hamming_check_and_single_errors_fail_it) {
    ASSERT_FALSE(Glonass().ephs.empty());
    // C1 and C2 of the document, written out.
    const std::vector<uint32_t> c1 = {9,  10, 12, 13, 15, 17, 19, 20, 22, 24, 26, 28, 30, 32,
                                      34, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59,
                                      61, 63, 65, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84};
    const std::vector<uint32_t> c2 = {9,  11, 12, 14, 15, 18, 19, 21, 22, 25, 26, 29, 30, 33,
                                      34, 36, 37, 40, 41, 44, 45, 48, 49, 52, 53, 56, 57, 60,
                                      61, 64, 65, 67, 68, 71, 72, 75, 76, 79, 80, 83, 84};
    for (uint32_t n = 1; n <= GlonassNavMessage::kFrameStrings; ++n) {
        const StringBits s =
            GlonassNavMessage::String(Glonass(), Glonass().ephs.front(), n, FrameStart());
        EXPECT_TRUE(GlonassNavMessage::HammingOk(s)) << "string " << n;
        EXPECT_EQ(Field(s, 85, 1), 0u) << "the idle bit";
        EXPECT_EQ(Field(s, 84, 4), n);
        for (const auto& [check, list] : {std::pair{1u, &c1}, std::pair{2u, &c2}}) {
            uint32_t sum = Field(s, check, 1);
            for (uint32_t k : *list) {
                sum ^= Field(s, k, 1);
            }
            EXPECT_EQ(sum, 0u) << "string " << n << " C" << check;
        }
        for (uint32_t k = 1; k <= 84; ++k) {
            StringBits bad = s;
            bad[GlonassNavMessage::kStringBits - k] ^= 1u;
            EXPECT_FALSE(GlonassNavMessage::HammingOk(bad)) << "string " << n << " bit " << k;
        }
    }
}

// String 1 carries the frame's Moscow time and the state vector's x
// terms, string 2 the reference time's quarter hour, string 4 the slot.
TEST(GlonassNavMessage, strings_carry_the_ephemeris_and_the_frame_time) {
    const GlonassEph& eph = Glonass().ephs.front();
    const SimGpsTime frame = FrameStart();
    const StringBits s1 = GlonassNavMessage::String(Glonass(), eph, 1, frame);
    const double moscow = std::fmod(frame.towS + 3 * 3600.0, 86400.0);
    EXPECT_EQ(Field(s1, 76, 5), static_cast<uint32_t>(moscow / 3600.0));
    EXPECT_EQ(Field(s1, 71, 6), static_cast<uint32_t>(std::fmod(moscow, 3600.0) / 60.0));
    const uint32_t x = Field(s1, 35, 27);
    const double xKm = (x & 0x3FFFFFFu) * std::ldexp(1.0, -11) * ((x >> 26) != 0 ? -1.0 : 1.0);
    EXPECT_NEAR(xKm * 1000.0, eph.pos[0], 0.5);
    const StringBits s2 = GlonassNavMessage::String(Glonass(), eph, 2, frame);
    EXPECT_EQ(Field(s2, 76, 7), static_cast<uint32_t>(std::lround(moscow / 900.0)) % 96u);
    const StringBits s4 = GlonassNavMessage::String(Glonass(), eph, 4, frame);
    EXPECT_EQ(Field(s4, 15, 5), eph.slot);
}

// On air: each string's last 300 ms are the time mark, and its data
// comes back from the symbols as a receiver reads them, each symbol
// changed by the one two before it (which takes off the meander and the
// relative code) and then one of each pair kept.
TEST(GlonassNavMessage, symbols_carry_the_time_mark_and_the_relative_coded_string) {
    const GlonassEph& eph = Glonass().ephs.front();
    const SimGpsTime frame = FrameStart();
    const std::vector<uint8_t> on = Symbols(eph, frame, 400);
    // String 1 ends in the time mark, string 2 starts with "01" (its idle
    // bit under the meander).
    uint32_t mark = 0;
    for (uint32_t i = 170; i < 202; ++i) {
        mark = (mark << 1) | on[i];
    }
    EXPECT_EQ(mark, ~0x0722BDA6u) << std::hex << mark;
    const StringBits s2 = GlonassNavMessage::String(Glonass(), eph, 2, frame.Plus(0.0));
    for (uint32_t bit = 1; bit < 85; ++bit) {
        const uint32_t at = 200 + 2 * bit;
        EXPECT_EQ(on[at] ^ on[at - 2], s2[bit]) << "string bit " << 85 - bit;
        EXPECT_EQ(on[at] ^ on[at + 1], 1u) << "the meander";
    }
}
