#include "testsupport/chipsim/SbasModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/tracking/LxDspTrkBuf.h"
#include "engine/tracking/lxme_viterbi.h"
#include "testsupport/chipsim/tests/ChipSimTestData.h"

using testsupport::SatModel;
using testsupport::SbasEncoder;
using testsupport::SbasModel;
using testsupport::SbasType;
using testsupport::SbasView;
using testsupport::SimGpsTime;

namespace {

// The simulated sky's geostationary satellites over the station.
const std::vector<testsupport::SbasSatellite> kGeos = {{129, 140.0}, {137, 145.0}};

std::vector<uint8_t> Bits(uint32_t value, uint32_t width) {
    std::vector<uint8_t> out;
    for (uint32_t i = width; i-- > 0;) {
        out.push_back(static_cast<uint8_t>((value >> i) & 1u));
    }
    return out;
}

uint32_t Field(const std::vector<uint8_t>& bits, size_t from, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v = (v << 1) | bits[from + i];
    }
    return v;
}

// Symbols packed as the chip hands them to the decoder: most significant
// bit of word 0 first, 1 for a symbol of parity 1.
void Pack(const uint8_t* symbols, size_t count, uint32_t* words) {
    std::memset(words, 0, 16 * sizeof(uint32_t));
    for (size_t i = 0; i < count; ++i) {
        words[i / 32] |= static_cast<uint32_t>(symbols[i]) << (31 - i % 32);
    }
}

}  // namespace

// The code's impulse response is its two generators, 171 and 133 octal,
// read from the newest tap on, one symbol of each a bit; the code is
// linear, so a bit pattern gives the sum of its shifted responses.
TEST(SbasEncoder, impulse_response_is_the_generators_and_the_code_is_linear) {
    SbasEncoder e;
    const std::vector<uint8_t> impulse = e.Encode({1, 0, 0, 0, 0, 0, 0});
    const std::vector<uint8_t> expected = {1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(impulse, expected);

    const std::vector<uint8_t> input = {1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SbasEncoder f;
    const std::vector<uint8_t> coded = f.Encode(input);
    std::vector<uint8_t> sum(coded.size(), 0);
    for (size_t k = 0; k < input.size(); ++k) {
        if (input[k] == 1) {
            for (size_t j = 0; j < expected.size() && 2 * k + j < sum.size(); ++j) {
                sum[2 * k + j] ^= expected[j];
            }
        }
    }
    EXPECT_EQ(coded, sum);
}

// The CRC's standard check value over the nine ASCII digits.
TEST(SbasEncoder, crc24q_check_value) {
    std::vector<uint8_t> bits;
    for (char c : std::string("123456789")) {
        const std::vector<uint8_t> b = Bits(static_cast<uint8_t>(c), 8);
        bits.insert(bits.end(), b.begin(), b.end());
    }
    EXPECT_EQ(testsupport::SbasCrc24q(bits, bits.size()), 0xCDE703u);
}

// Every message of the cycle opens with its preamble and type, and its CRC
// covers it whole (over all 250 bits the CRC is zero).
TEST(SbasModel, messages_carry_preamble_type_and_crc) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SatModel gps(day.nav, day.obs.approxXyz);
    const SbasModel sbas(gps, kGeos);
    const uint32_t preambles[3] = {0x53, 0x9A, 0xC6};
    std::vector<uint32_t> seen;
    const uint64_t first = 1316ull * 604800ull + 518400ull;
    for (uint64_t s = first; s < first + 12; ++s) {
        const std::vector<uint8_t> m = sbas.Message(129, s);
        ASSERT_EQ(m.size(), SbasModel::kMessageBits);
        EXPECT_EQ(Field(m, 0, 8), preambles[s % 3]);
        EXPECT_EQ(Field(m, 8, 6), static_cast<uint32_t>(SbasModel::TypeAt(s)));
        EXPECT_EQ(testsupport::SbasCrc24q(m, m.size()), 0u);
        seen.push_back(Field(m, 8, 6));
        if (SbasModel::TypeAt(s) == SbasType::kPrnMask) {
            // The mask holds the sky's GPS satellites.
            uint32_t count = 0;
            for (size_t i = 14; i < 14 + 210; ++i) {
                count += m[i];
            }
            EXPECT_GE(count, 8u);
            EXPECT_LE(count, 32u);
        }
    }
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 9u, 18u, 26u}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), type), seen.end()) << type;
    }
}

// An operational service sends no "do not use" (which would make a
// receiver drop all its data for a minute): that second of the cycle
// carries fast corrections, every message still whole.
TEST(SbasModel, an_operational_service_sends_no_do_not_use) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SatModel gps(day.nav, day.obs.approxXyz);
    SbasModel sbas(gps, kGeos);
    sbas.SetOperational(true);
    const uint64_t first = 1316ull * 604800ull + 518400ull;
    uint32_t doNotUseSeconds = 0;
    for (uint64_t s = first; s < first + 24; ++s) {
        const std::vector<uint8_t> m = sbas.Message(129, s);
        EXPECT_NE(Field(m, 8, 6), 0u) << "second " << s;
        EXPECT_EQ(Field(m, 8, 6), static_cast<uint32_t>(sbas.SentTypeAt(s)));
        EXPECT_EQ(testsupport::SbasCrc24q(m, m.size()), 0u);
        if (SbasModel::TypeAt(s) == SbasType::kDoNotUse) {
            ++doNotUseSeconds;
            EXPECT_EQ(Field(m, 8, 6), static_cast<uint32_t>(SbasType::kFastCorrections2));
        }
    }
    EXPECT_EQ(doNotUseSeconds, 2u);
}

// The coded stream decodes through the engine's Viterbi decoder, block by
// block, to the messages (35 bits late), every symbol agreeing; symbols
// turned over on the way are corrected and counted.
TEST(SbasModel, symbols_decode_through_the_viterbi_decoder) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SatModel gps(day.nav, day.obs.approxXyz);
    const SbasModel sbas(gps, kGeos);
    const uint64_t first = 1316ull * 604800ull + 518400ull;
    constexpr uint32_t kMessages = 4;
    std::vector<uint8_t> bits;
    for (uint32_t i = 0; i < kMessages; ++i) {
        const std::vector<uint8_t> m = sbas.Message(137, first + i);
        bits.insert(bits.end(), m.begin(), m.end());
    }
    for (bool withErrors : {false, true}) {
        std::vector<uint8_t> symbols = sbas.Symbols(137, first, kMessages);
        ASSERT_EQ(symbols.size(), 2u * bits.size());
        uint32_t flipped = 0;
        if (withErrors) {
            // The decoder checks a symbol once the 35 bits after it are
            // decoded: the stream's last 70 symbols wait for a next block.
            for (size_t i = 600; i < symbols.size() - 70; i += 97) {
                symbols[i] ^= 1u;
                ++flipped;
            }
        }
        LxDspTrkBuf state;
        state.Clear();
        std::vector<uint8_t> decoded;
        int disagreements = 0;
        for (uint32_t block = 0; block < kMessages; ++block) {
            uint32_t words[16];
            Pack(&symbols[block * SbasModel::kSymbolsPerMessage], SbasModel::kSymbolsPerMessage,
                 words);
            const int n =
                lxme_ViterbiDecodeBits(SbasModel::kSymbolsPerMessage, words, block == 0, &state);
            ASSERT_GE(n, 0);
            disagreements += n;
            for (uint32_t i = 0; i < SbasModel::kMessageBits; ++i) {
                decoded.push_back(static_cast<uint8_t>((words[i / 32] >> (31 - i % 32)) & 1u));
            }
        }
        constexpr size_t kDelay = 35;
        for (size_t i = kDelay; i < decoded.size(); ++i) {
            ASSERT_EQ(decoded[i], bits[i - kDelay]) << "bit " << i << (withErrors ? " with" : "");
        }
        // Each flip past the first block's fill is counted once.
        EXPECT_EQ(static_cast<uint32_t>(disagreements), withErrors ? flipped : 0u);
    }
}

// A geostationary satellite stands still over the station: no Doppler, a
// range of about 37,000 km, its messages starting on whole seconds of its
// signal's time.
TEST(SbasModel, geostationary_view) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    const SatModel gps(day.nav, day.obs.approxXyz);
    const SbasModel sbas(gps, kGeos);
    const SimGpsTime t{day.obs.epochs[0].gpsWeek, day.obs.epochs[0].towS};
    for (const testsupport::SbasSatellite& g : kGeos) {
        SbasView v;
        ASSERT_TRUE(sbas.View(g.prn, t, &v));
        EXPECT_GT(v.elevationDeg, 30.0);
        EXPECT_LT(v.elevationDeg, 60.0);
        EXPECT_GT(v.rangeM, 36.0e6);
        EXPECT_LT(v.rangeM, 39.0e6);
        EXPECT_DOUBLE_EQ(v.dopplerHz, 0.0);
        SbasView later;
        ASSERT_TRUE(sbas.View(g.prn, t.Plus(0.5), &later));
        EXPECT_NEAR(std::fmod(later.messagePhaseMs - v.messagePhaseMs + 1000.0, 1000.0), 500.0,
                    1e-3);
        EXPECT_NEAR(v.symbolPhaseMs, std::fmod(v.messagePhaseMs, 2.0), 1e-9);
    }
    SbasView none;
    EXPECT_FALSE(sbas.View(120, t, &none));
}

// The ionospheric grid over the station's region, bands 7 and 8 from 20N
// to 50N and 125E to 155E: each band's mask sets exactly its grid points
// there (positions counted by hand from the standard's band layout), and
// each delay block carries the sky's own vertical delay at its points and
// the message's second, also under a storm that the broadcast model does
// not know.
TEST(SbasModel, the_grid_carries_the_skys_vertical_delays_around_the_receiver) {
    const StationDay& day = Station();
    ASSERT_TRUE(day.ok) << day.error;
    SatModel gps(day.nav, day.obs.approxXyz);
    gps.SetIonosphereScale(3.0);
    const SbasModel sbas(gps, kGeos);
    struct Point {
        uint32_t band;
        uint32_t maskBit;  // 0-based position in the band's mask
        int latDeg;
        int lonDeg;
    };
    // Band 7: 100E (27 points), 105E (23), 110E, 115E, 120E, then 125E from
    // bit 127, 130E (28, with 85S) from 150, 135E from 178. Band 8: 140E (27)
    // from 0, 145E from 27.
    const Point corners[] = {{7, 127 + 15, 20, 125}, {7, 150 + 3 + 15, 20, 130},
                             {7, 178 + 21, 50, 135}, {8, 2 + 15, 20, 140},
                             {8, 2 + 21, 50, 140},   {8, 27 + 15, 20, 145}};
    std::vector<uint8_t> masks[9];
    std::vector<std::vector<uint8_t>> delays;
    std::vector<uint64_t> delaySeconds;
    const uint64_t first = 1316ull * 604800ull + 518400ull;
    for (uint64_t s = first; s < first + 4 * 12; ++s) {
        const std::vector<uint8_t> m = sbas.Message(129, s);
        if (Field(m, 8, 6) == 18) {
            EXPECT_EQ(Field(m, 14, 4), 2u);  // two bands broadcast
            masks[Field(m, 18, 4)] = std::vector<uint8_t>(m.begin() + 24, m.begin() + 24 + 201);
        } else if (Field(m, 8, 6) == 26) {
            delays.push_back(m);
            delaySeconds.push_back(s);
        }
    }
    ASSERT_EQ(masks[7].size(), 201u);
    ASSERT_EQ(masks[8].size(), 201u);
    EXPECT_EQ(std::count(masks[7].begin(), masks[7].end(), 1), 21);
    EXPECT_EQ(std::count(masks[8].begin(), masks[8].end(), 1), 28);
    for (const Point& p : corners) {
        EXPECT_EQ(masks[p.band][p.maskBit], 1) << p.latDeg << "N " << p.lonDeg << "E";
    }
    EXPECT_EQ(masks[8][2 + 14], 0);  // 15N, outside
    EXPECT_EQ(masks[8][200], 0);     // band 8 holds 200 points
    // Four blocks: band 7's 15 + 6 points, band 8's 15 + 13.
    ASSERT_EQ(delays.size(), 4u);
    const std::pair<uint32_t, uint32_t> blocks[4] = {{7, 0}, {7, 1}, {8, 0}, {8, 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Field(delays[i], 14, 4), blocks[i].first);
        EXPECT_EQ(Field(delays[i], 18, 4), blocks[i].second);
    }
    // The first point of band 8's first block is 20N 140E, the first of
    // band 7's second block the 16th of band 7 (135E 25N: seven points a
    // meridian from 125E); the last entry
    // of band 7's second block is past its points: not monitored.
    const double tow8 = std::fmod(static_cast<double>(delaySeconds[2]), 604800.0);
    const double tow7 = std::fmod(static_cast<double>(delaySeconds[1]), 604800.0);
    EXPECT_EQ(Field(delays[2], 22, 9),
              static_cast<uint32_t>(std::llround(gps.VerticalIonoDelayM(20, 140, tow8) / 0.125)));
    EXPECT_EQ(Field(delays[2], 31, 4), 7u);
    EXPECT_EQ(Field(delays[1], 22, 9),
              static_cast<uint32_t>(std::llround(gps.VerticalIonoDelayM(25, 135, tow7) / 0.125)));
    EXPECT_EQ(Field(delays[1], 22 + 13 * 14 + 9, 4), 15u);
    // Three times the broadcast model's vertical delay.
    SatModel calm(day.nav, day.obs.approxXyz);
    EXPECT_NEAR(gps.VerticalIonoDelayM(20, 140, tow8), 3.0 * calm.VerticalIonoDelayM(20, 140, tow8),
                1e-9);
}
