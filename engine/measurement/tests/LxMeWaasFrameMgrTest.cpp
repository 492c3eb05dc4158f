/*
 * Builds SBAS bit streams with correct CRCs, cuts them into 250-bit blocks and checks which
 * messages the frame manager finds in them. Message makes one message, the tests join several
 * behind an offset, and Fixture::Feed passes the blocks in order to Update. Decoded messages
 * arrive at the recording position engine set as sink, while Update's return value reports on type
 * 9. The manager keeps bits from block to block, so a message is delivered some blocks after it
 * began, and the preamble of the next message is needed to accept it. The block record's log form
 * is checked at the end.
 */
#include "engine/measurement/frames/LxMeWaasFrameMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"
#include "engine/measurement/tests/FrameTestDoubles.h"

namespace {

// CRC-24Q, table driven over bytes, most significant bit first.
uint32_t Crc24Q(const uint8_t* bytes, size_t count) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i << 16;
            for (int b = 0; b < 8; ++b) {
                // Bit 23 is the one about to leave the 24-bit register; when it is set, the
                // polynomial is folded in after the shift.
                crc = (crc & 0x800000u) != 0 ? (crc << 1) ^ 0x864CFBu : crc << 1;
            }
            table[i] = crc & 0xFFFFFFu;
        }
        ready = true;
    }
    uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        // The top byte of the running CRC, combined with the next data byte, picks the table
        // entry.
        crc = ((crc << 8) ^ table[((crc >> 16) ^ bytes[i]) & 0xFFu]) & 0xFFFFFFu;
    }
    return crc;
}

// Proves the test's own CRC against a known value first, since the messages below rest on it.
TEST(LxMeWaasFrameMgr, test_crc_matches_the_published_check_value) {
    const char* check = "123456789";
    EXPECT_EQ(Crc24Q(reinterpret_cast<const uint8_t*>(check), 9), 0xCDE703u);
}

constexpr uint8_t kPreambles[3] = {0x53, 0x9A, 0xC6};

// One 250-bit message: preamble, type, 212 data bits and the CRC over the
// first 226 bits (sent behind six leading zero bits to fill 29 bytes).
std::vector<uint8_t> Message(uint32_t index, uint32_t type) {
    std::vector<uint8_t> bits;
    for (int i = 7; i >= 0; --i) {
        bits.push_back((kPreambles[index % 3] >> i) & 1u);
    }
    for (int i = 5; i >= 0; --i) {
        bits.push_back((type >> i) & 1u);
    }
    // The data bits come from a fixed generator seeded by index and type, so a run can be repeated
    // while messages differ.
    uint32_t seed = index * 7919u + type;
    while (bits.size() < 226) {
        seed = seed * 1103515245u + 12345u;
        bits.push_back((seed >> 16) & 1u);
    }
    uint8_t bytes[29] = {};
    for (size_t i = 0; i < 226; ++i) {
        // Bit 0 lands at position 6 and bit 225 at 231, the last bit of byte 28. Leading zeros do
        // not change a CRC that starts at 0, so the result equals that over the 226 bits alone.
        size_t at = i + 6;
        bytes[at / 8] |= static_cast<uint8_t>(bits[i] << (7 - at % 8));
    }
    uint32_t crc = Crc24Q(bytes, sizeof(bytes));
    for (int i = 23; i >= 0; --i) {
        bits.push_back((crc >> i) & 1u);
    }
    return bits;
}

// Packs bits into words from the top bit down. A 250-bit message leaves the low six bits of the
// last word zero.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bits) {
    std::vector<uint32_t> words(8, 0);
    for (size_t i = 0; i < bits.size() && i < 256; ++i) {
        words[i / 32] |= static_cast<uint32_t>(bits[i]) << (31 - i % 32);
    }
    return words;
}

constexpr uint16_t kSv = 35;
constexpr uint32_t kOffset = 77;  // stream bits before the first message
constexpr double kStartS = 100.0;

struct Fixture {
    Fixture() { mgr.SetSink(&posEng); }

    // Blocks of 250 bits; returns Update's results.
    std::vector<int> Feed(const std::vector<uint8_t>& stream) {
        std::vector<int> results;
        // Bits after the last full block are dropped, so callers pad the stream to a multiple of
        // 250.
        for (size_t first = 0; first + 250 <= stream.size(); first += 250) {
            LxMeNavBitBlock block =
                MakeBlock(kSv, false, static_cast<uint32_t>(first / 250), stream, first, 250, 0.0);
            // The stamp is the time of the block's end at 4 ms a bit: the first block, with 250
            // bits, is stamped 100 + 1 = 101 s.
            block.m_dTimeStamp = kStartS + 0.004 * static_cast<double>(first + 250);
            block.m_ulSecondEpochCnt = static_cast<uint32_t>(first / 250 + 500);
            results.push_back(mgr.Update(block));
        }
        return results;
    }

    RecordingEngine engine;
    RecordingFramePosEng posEng;
    LxMeWaasFrameMgr mgr;
};

class LxMeWaasFrameMgrStream : public ::testing::TestWithParam<bool> {};

TEST_P(LxMeWaasFrameMgrStream, one_message_per_block_with_its_start_time) {
    bool inverted = GetParam();
    const uint32_t types[] = {0, 2, 9, 3, 9, 25, 63};
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint8_t> stream(kOffset, 0);
    for (uint32_t i = 0; i < 7; ++i) {
        messages.push_back(Message(i, types[i]));
        stream.insert(stream.end(), messages.back().begin(), messages.back().end());
    }
    // The stream has 77 + 7 x 250 = 1827 bits and is filled up to 2000, which makes eight blocks.
    // The filling has no preamble in it, so the seventh message stays undelivered.
    stream.resize(stream.size() + 250 - stream.size() % 250, 0);
    // With every bit turned over, the manager must find the polarity itself; the messages below
    // are still compared with the upright originals.
    if (inverted) {
        for (uint8_t& bit : stream) {
            bit ^= 1u;
        }
    }
    Fixture f;
    std::vector<int> results = f.Feed(stream);

    // The message window lags a block and eight bits behind the newest bit,
    // and the last message has no following preamble.
    ASSERT_EQ(f.posEng.sbas.size(), 6u);
    for (size_t m = 0; m < f.posEng.sbas.size(); ++m) {
        const LxMeSbasMsg& got = f.posEng.sbas[m];
        EXPECT_EQ(got.svId, kSv);
        EXPECT_EQ(got.messageId, types[m]);
        std::vector<uint32_t> expected = Words(messages[m]);
        for (int w = 0; w < 8; ++w) {
            uint32_t word = 0;
            std::memcpy(&word, got.bytes + 4 * w, 4);
            // The message bytes are stored with the most significant first, so the words are put
            // together by hand, whatever the machine's byte order.
            uint32_t bigEndian = (static_cast<uint32_t>(got.bytes[4 * w]) << 24) |
                                 (static_cast<uint32_t>(got.bytes[4 * w + 1]) << 16) |
                                 (static_cast<uint32_t>(got.bytes[4 * w + 2]) << 8) |
                                 got.bytes[4 * w + 3];
            EXPECT_EQ(bigEndian, expected[w]) << "message " << m << " word " << w;
        }
        // Message 0 starts at 100000 + 4 x 77 = 100308 ms and each later one 1000 ms after the one
        // before.
        uint32_t startMs = static_cast<uint32_t>(kStartS * 1000) + 4 * (kOffset + 250 * m);
        EXPECT_EQ(got.value2, startMs) << m;
    }
    // Update reports the GEO navigation messages (type 9) of its call.
    size_t handed = 0;
    for (size_t b = 0; b < results.size(); ++b) {
        if (results[b] != 0) {
            ++handed;
        }
    }
    // Messages 2 and 4 are of type 9. The last type is 25 and not 63, because the message of type
    // 63 was not delivered.
    EXPECT_EQ(handed, 2u);
    EXPECT_EQ(f.mgr.GetLastType(), 25);
    EXPECT_EQ(f.engine.host.Logged(inverted ? "WAASDATA SvId35:" : "WAASDATA SvId35:"), true);
    EXPECT_TRUE(f.engine.host.panics.empty());
}

INSTANTIATE_TEST_SUITE_P(Polarity, LxMeWaasFrameMgrStream, ::testing::Values(false, true));

TEST(LxMeWaasFrameMgr, inverted_message_reports_its_position_past_250) {
    std::vector<uint8_t> stream(kOffset, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> m = Message(i, 9);
        stream.insert(stream.end(), m.begin(), m.end());
    }
    // Cuts the 827 bits down to three whole blocks, so the third message is incomplete.
    stream.resize(750, 0);
    for (uint8_t& bit : stream) {
        bit ^= 1u;
    }
    Fixture f;
    f.Feed(stream);
    // The first message starts 77 bits into block 0: step r = 509 - (500 - 77).
    EXPECT_TRUE(f.engine.host.Logged("WAASDATA SvId35:336,T,"));
}

TEST(LxMeWaasFrameMgr, corrupted_message_and_other_lengths_are_ignored) {
    std::vector<uint8_t> stream(kOffset, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        std::vector<uint8_t> m = Message(i, 9);
        if (i == 1) {
            // One data bit is turned over after the CRC was computed, so message 1 fails its
            // check. Its preamble is intact and still confirms message 0.
            m[100] ^= 1u;
        }
        stream.insert(stream.end(), m.begin(), m.end());
    }
    stream.resize(1250, 0);
    Fixture f;
    std::vector<int> results = f.Feed(stream);
    ASSERT_EQ(f.posEng.sbas.size(), 2u);
    EXPECT_EQ(f.posEng.sbas[0].value2, static_cast<uint32_t>(kStartS * 1000) + 4 * kOffset);
    // The next good message is the third, 500 bits after the first: 100000 + 4 x 577 = 102308 ms.
    // The fourth has no preamble behind it.
    EXPECT_EQ(f.posEng.sbas[1].value2, static_cast<uint32_t>(kStartS * 1000) + 4 * (kOffset + 500));

    for (uint8_t bits : {249, 251, 0}) {
        Fixture g;
        LxMeNavBitBlock block = MakeBlock(kSv, false, 1, stream, 0, bits);
        EXPECT_EQ(g.mgr.Update(block), 0);
        EXPECT_FALSE(g.engine.host.Logged("WAASDATA"));
    }
}

TEST(LxMeWaasFrameMgr, blocks_are_logged_with_their_prn) {
    const struct {
        uint16_t svId;
        // The pairs show several ranges: 33 and 51 are both shifted by 87, 66 by 127, 5 stays as
        // it is, and 60 gives 255.
        uint16_t prn;
    } cases[] = {{5, 5}, {33, 120}, {51, 138}, {66, 193}, {60, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(LxMeWaasBlock::PrnOfSv(c.svId), c.prn);
    }
    RecordingEngine engine;
    LxMeWaasBlock block;
    block.prn = 131;
    block.bitCount = 250;
    block.words[7] = 0xABCDEF00;
    RecordingSink sink;
    // Version 0 asks for the default, and the entry read back shows this to be 2. An entry of
    // version 3 is refused below.
    ASSERT_EQ(block.ToSlog(&sink, 0), 1);
    std::unique_ptr<SysLogEntry> entry = ReadBack(sink.lines);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetVersion(), 2u);
    LxMeWaasBlock back;
    ASSERT_EQ(back.FromSlog(*entry), 1);
    EXPECT_EQ(back.prn, 131);
    EXPECT_EQ(back.words[7], 0xABCDEF00u);
    SysLogEntry old;
    old.Open(LxMeWaasBlock::kType, 3);
    EXPECT_EQ(back.FromSlog(old), 0);
}

}  // namespace
