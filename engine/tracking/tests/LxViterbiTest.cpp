/*
 * Tests a block-wise Viterbi decoder for a rate 1/2 code with a seven-bit register. Each stream
 * test encodes bits to symbols, packs them into 32-bit words, decodes them block by block with one
 * state object carried along, and compares the result with the input 35 bits earlier or with an
 * independent reference decoder. The reset flag goes with the first block only, since later blocks
 * rely on the metrics and history left by the one before. Other tests drive the decoder directly
 * to pin its reset, output layout, refused sizes and odd counts.
 */
#include "engine/tracking/lxme_viterbi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "engine/frame/tests/RecordingEngineHost.h"

namespace {

// The code as a transmitter applies it: a 7-bit register, newest bit in bit 0,
// two symbols per bit from taps 171 and 133 (octal), 1 meaning symbol -1.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> symbols;
    uint32_t reg = 0;
    for (uint8_t bit : bits) {
        // With the newest bit in bit 0 the octal taps appear bit-reversed: 171 (1111001) becomes
        // 0x4F (1001111) and 133 (1011011) becomes 0x6D (1101101). The first 1 into an empty
        // register gives reg = 1, which both masks see, so the symbols are 1, 1.
        reg = ((reg << 1) | bit) & 0x7F;
        symbols.push_back(static_cast<uint8_t>(__builtin_popcount(reg & 0x4F) & 1));
        symbols.push_back(static_cast<uint8_t>(__builtin_popcount(reg & 0x6D) & 1));
    }
    return symbols;
}

// The standard fixes the output sequence of mt19937 for a seed, so a failing seed reproduces on
// any platform.
std::vector<uint8_t> RandomBits(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bits(n);
    for (auto& b : bits) {
        b = static_cast<uint8_t>(rng() & 1u);
    }
    return bits;
}

// A second decoder written from the description of the trellis alone: wide
// integer metrics, one decision vector per step, and at each block end a
// traceback from the best state (the highest-numbered among equals) that skips
// the newest 35 steps. Steps before the stream hold zero decisions.
class ReferenceDecoder {
  public:
    // Equal metrics favour no starting state. The 35 zero rows give the first traceback, 35 + n
    // steps long, exactly enough rows to end at index 0.
    ReferenceDecoder() : metrics_(64, 0), decisions_(35, std::array<uint8_t, 64>{}) {}

    std::vector<uint8_t> Block(const std::vector<uint8_t>& symbols) {
        const size_t n = symbols.size() / 2;
        for (size_t t = 0; t < n; ++t) {
            const int a = symbols[2 * t] != 0 ? -1 : 1;
            const int b = symbols[2 * t + 1] != 0 ? -1 : 1;
            std::vector<long> next(64);
            std::array<uint8_t, 64> chosen{};
            for (uint32_t s = 0; s < 64; ++s) {
                const uint32_t input = s & 1u;
                long bestMetric = 0;
                for (uint32_t from = 0; from < 2; ++from) {
                    // A state is the newest six bits, so its two predecessors differ only in the
                    // oldest bit, which the shift drops. State 5 is reached from 2 or 34, in both
                    // cases with input 1.
                    const uint32_t previous = (s >> 1) + 32 * from;
                    const uint32_t reg = (previous << 1) | input;
                    const int expectA = (__builtin_popcount(reg & 0x4F) & 1) != 0 ? -1 : 1;
                    const int expectB = (__builtin_popcount(reg & 0x6D) & 1) != 0 ? -1 : 1;
                    // Each symbol that matches the expected one adds 1 and each mismatch takes 1
                    // away, so a step changes a path by +2, 0 or -2.
                    const long candidate = metrics_[previous] + a * expectA + b * expectB;
                    // The strict comparison keeps predecessor 0 on a tie. Noisy streams do produce
                    // ties, so changing it would change the expected bits.
                    if (from == 0 || bestMetric < candidate) {
                        bestMetric = candidate;
                        chosen[s] = static_cast<uint8_t>(from);
                    }
                }
                next[s] = bestMetric;
            }
            // Replaced only after all 64 states are done, because every state reads the metrics of
            // the previous step.
            metrics_ = next;
            decisions_.push_back(chosen);
        }
        uint32_t state = 63;
        for (int s = 63; s >= 0; --s) {
            if (metrics_[s] > metrics_[state]) {
                state = static_cast<uint32_t>(s);
            }
        }
        std::vector<uint8_t> out(n);
        const size_t last = decisions_.size() - 1;
        // Walks from the newest step to older ones. The first 35 steps only let the path settle;
        // after that bits are written from the back, so with n = 250 step 35 fills out[249] and
        // step 284 fills out[0].
        for (size_t back = 0; back < 35 + n; ++back) {
            const size_t index = last - back;
            if (back >= 35) {
                out[n - 1 - (back - 35)] = static_cast<uint8_t>(state & 1u);
            }
            // Undoes one shift: the newest bit leaves and the decision restores the oldest bit as
            // bit 5, mirroring how the predecessor was formed in the forward pass.
            state = (state >> 1) | (decisions_[index][state] != 0 ? 32u : 0u);
        }
        return out;
    }

  private:
    std::vector<long> metrics_;
    // One row per step, newest last, kept for the whole stream. An entry of 1 means the survivor
    // came from the predecessor with bit 5 set.
    std::vector<std::array<uint8_t, 64>> decisions_;
};

// Packs symbols into words as the tracking task hands them over; sixteen words
// hold the largest block.
std::array<uint32_t, 16> Pack(const std::vector<uint8_t>& symbols, size_t from, size_t count) {
    std::array<uint32_t, 16> words{};
    for (size_t k = 0; k < count; ++k) {
        if (symbols[from + k] != 0) {
            // The first symbol goes to the top bit of a word: symbol 33 lands in word 1, bit 30.
            words[k / 32] |= 1u << (31 - k % 32);
        }
    }
    return words;
}

// Reads bits in the same top-bit-first order that Pack writes.
std::vector<uint8_t> Unpack(const std::array<uint32_t, 16>& words, size_t count) {
    std::vector<uint8_t> bits(count);
    for (size_t k = 0; k < count; ++k) {
        bits[k] = static_cast<uint8_t>((words[k / 32] >> (31 - k % 32)) & 1u);
    }
    return bits;
}

struct StreamResult {
    std::vector<uint8_t> bits;
    int disagreements = 0;
    std::vector<std::array<uint32_t, 16>> outputWords;
};

// Blocks are taken in order from the start of the stream, so their sizes must not add up to more
// than the symbols given. Words are decoded in place: count symbols go in and count / 2 bits come
// back in the same array.
StreamResult DecodeInBlocks(const std::vector<uint8_t>& symbols,
                            const std::vector<size_t>& blocks) {
    LxDspTrkBuf state;
    state.Clear();
    StreamResult result;
    size_t at = 0;
    bool first = true;
    for (size_t count : blocks) {
        auto words = Pack(symbols, at, count);
        int d = lxme_ViterbiDecodeBits(static_cast<uint32_t>(count), words.data(), first, &state);
        EXPECT_GE(d, 0);
        result.disagreements += d;
        auto bits = Unpack(words, count / 2);
        result.bits.insert(result.bits.end(), bits.begin(), bits.end());
        result.outputWords.push_back(words);
        at += count;
        first = false;
    }
    return result;
}

// Splits an even total of at least 70 into random even blocks of 70 to 500 symbols, the sizes the
// decoder accepts.
std::vector<size_t> Cut(size_t total, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> blocks;
    while (total > 0) {
        size_t count = 70 + 2 * (rng() % 216);  // 70 .. 500, even
        // Avoids a leftover too short to decode. With 520 left and a draw of 480, 40 would remain,
        // so the block becomes 450 and the last one 70. A draw above the total wraps the unsigned
        // difference to a huge value, skips this branch and is clamped below.
        if (total - count < 70 && total != count) {
            count = total < 500 ? total : total - 70;
        }
        count = count > total ? total : count;
        blocks.push_back(count);
        total -= count;
    }
    return blocks;
}

TEST(LxViterbi, clean_stream_in_any_even_blocks_is_the_input_delayed_by_35_bits) {
    RecordingEngine engine;
    const std::vector<size_t> cuts[] = {
        {500, 500, 500, 500},
        {70, 430, 250, 250, 500, 500},
        Cut(2000, 1),
        Cut(2000, 2),
    };
    const auto bits = RandomBits(1000, 7);
    const auto symbols = Encode(bits);
    for (const auto& blocks : cuts) {
        size_t sum = 0;
        for (size_t c : blocks) {
            sum += c;
        }
        ASSERT_EQ(sum, symbols.size());
        StreamResult r = DecodeInBlocks(symbols, blocks);
        ASSERT_EQ(r.bits.size(), bits.size());
        // The first 35 outputs belong to steps before the stream and have no input bit to compare
        // with. The last 35 input bits never come out, as no later block pushes them through.
        for (size_t i = 35; i < bits.size(); ++i) {
            ASSERT_EQ(r.bits[i], bits[i - 35])
                << "bit " << i << " of " << blocks.size() << " blocks";
        }
        EXPECT_EQ(r.disagreements, 0);
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxViterbi, noisy_streams_match_the_reference_decoder_block_for_block) {
    RecordingEngine engine;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        auto symbols = Encode(RandomBits(1500, seed));
        // A separate generator, so that the error positions don't follow the sequence that made
        // the data bits.
        std::mt19937 rng(seed * 977);
        // One symbol in about fifteen flipped: enough that survivors depend on
        // where a block ends, not so many that the trellis carries nothing.
        for (auto& s : symbols) {
            if (rng() % 15 == 0) {
                s ^= 1u;
            }
        }
        const auto blocks = Cut(symbols.size(), seed + 100);
        StreamResult r = DecodeInBlocks(symbols, blocks);
        ReferenceDecoder reference;
        std::vector<uint8_t> expected;
        size_t at = 0;
        for (size_t count : blocks) {
            std::vector<uint8_t> block(symbols.begin() + at, symbols.begin() + at + count);
            auto out = reference.Block(block);
            expected.insert(expected.end(), out.begin(), out.end());
            at += count;
        }
        // Compares every bit, including the first 35, so the start-up state and the tie rules have
        // to agree too.
        ASSERT_EQ(r.bits, expected) << "seed " << seed;
        EXPECT_GT(r.disagreements, 0);
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

TEST(LxViterbi, one_flipped_symbol_is_corrected_and_counted_once) {
    RecordingEngine engine;
    const auto bits = RandomBits(750, 3);
    const auto clean = Encode(bits);
    // 499 and 500 are the symbols on either side of the first block boundary. Symbol 499 belongs
    // to bit 249, which is still inside the 35-step delay when that block ends and comes out with
    // the next one, yet the sum over all blocks must stay 1.
    for (size_t flip : {size_t{90}, size_t{499}, size_t{500}, size_t{777}, size_t{1300}}) {
        auto symbols = clean;
        symbols[flip] ^= 1u;
        StreamResult r = DecodeInBlocks(symbols, {500, 300, 200, 500});
        for (size_t i = 35; i < bits.size(); ++i) {
            ASSERT_EQ(r.bits[i], bits[i - 35]) << "flip at " << flip;
        }
        EXPECT_EQ(r.disagreements, 1) << "flip at " << flip;
    }
}

TEST(LxViterbi, after_a_reset_all_plus_one_symbols_give_zero_bits_and_no_disagreement) {
    RecordingEngine engine;
    LxDspTrkBuf state;
    state.Clear();
    // Leaves stale metrics and history behind, which the call with the reset flag has to override.
    std::memset(state.pathMetrics, 55, sizeof(state.pathMetrics));
    state.history[3] = 0xFF;
    std::array<uint32_t, 16> words{};
    words.fill(0);
    EXPECT_EQ(lxme_ViterbiDecodeBits(200, words.data(), true, &state), 0);
    // 200 symbols give 100 bits, which end in word 3; words 4 to 7 lie past them and must be zero
    // as well.
    for (uint32_t w = 0; w < 8; ++w) {
        EXPECT_EQ(words[w], 0u) << w;
    }
    // The decoder shows up in the profiler under its own section.
    ASSERT_NE(LxUtils::GetProfCounter(31).name, nullptr);
    EXPECT_STREQ(LxUtils::GetProfCounter(31).name, "_tBits_viterbi");
}

TEST(LxViterbi, output_fills_eight_words_and_clears_bits_past_the_decoded_ones) {
    RecordingEngine engine;
    // All -1 symbols: the all-ones input of the code (both taps have an odd
    // number of bits).
    std::vector<uint8_t> ones(600, 1);
    auto symbols = Encode(ones);
    LxDspTrkBuf state;
    state.Clear();
    auto words = Pack(symbols, 0, 500);
    ASSERT_GE(lxme_ViterbiDecodeBits(500, words.data(), true, &state), 0);
    // Continues at bit 250, so the 70 bits returned are input bits 215 to 284, all ones.
    words = Pack(symbols, 500, 140);
    words[8] = 0xA5A5A5A5u;  // beyond the eight output words: left alone
    ASSERT_EQ(lxme_ViterbiDecodeBits(140, words.data(), false, &state), 0);
    EXPECT_EQ(words[0], 0xFFFFFFFFu);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    EXPECT_EQ(words[2], 0xFC000000u);  // 70 bits: 64 + 6
    // Words 3 and 4 held input symbols set to 1 before the call, so zeros here show that the
    // decoder cleared them.
    for (uint32_t w = 3; w < 8; ++w) {
        EXPECT_EQ(words[w], 0u) << w;
    }
    EXPECT_EQ(words[8], 0xA5A5A5A5u);
}

TEST(LxViterbi, symbol_counts_outside_the_block_range_are_refused_untouched) {
    struct Case {
        uint32_t count;
    } cases[] = {{0}, {69}, {501}, {502}, {5000}};
    for (const Case& c : cases) {
        // A fresh recorder for each case, so the panic count below starts from zero.
        RecordingEngine engine;
        LxDspTrkBuf state;
        state.Clear();
        state.pathMetrics[0] = 9;
        state.encoderRegister = 0x2A;
        std::array<uint32_t, 16> words;
        words.fill(0x12345678u);
        // The reset flag is set, yet the state must keep its values: the count has to be checked
        // before the reset touches anything.
        EXPECT_EQ(lxme_ViterbiDecodeBits(c.count, words.data(), true, &state), -1) << c.count;
        EXPECT_EQ(state.pathMetrics[0], 9);
        EXPECT_EQ(state.encoderRegister, 0x2A);
        for (uint32_t w : words) {
            EXPECT_EQ(w, 0x12345678u);
        }
        ASSERT_EQ(engine.host.panics.size(), 1u) << c.count;
        EXPECT_NE(engine.host.panics[0].find("lxme_viterbi"), std::string::npos);
    }
}

TEST(LxViterbi, an_odd_count_decodes_the_whole_pairs_and_keeps_the_stream_aligned) {
    RecordingEngine engine;
    const auto bits = RandomBits(400, 11);
    const auto symbols = Encode(bits);
    // 301 symbols: the 301st is dropped, so the next block must start with it.
    LxDspTrkBuf state;
    state.Clear();
    // The decoder uses 150 pairs, 300 symbols, so the next block starts at index 300, not 301.
    // Starting one later would swap the two symbols of each pair from there on.
    auto words = Pack(symbols, 0, 301);
    EXPECT_EQ(lxme_ViterbiDecodeBits(301, words.data(), true, &state), 0);
    auto first = Unpack(words, 150);
    words = Pack(symbols, 300, 500);
    EXPECT_EQ(lxme_ViterbiDecodeBits(500, words.data(), false, &state), 0);
    auto second = Unpack(words, 250);
    first.insert(first.end(), second.begin(), second.end());
    for (size_t i = 35; i < first.size(); ++i) {
        ASSERT_EQ(first[i], bits[i - 35]) << i;
    }
    EXPECT_TRUE(engine.host.panics.empty());
}

// The inner decoder takes one signed value per symbol and has its own limit: 251 bits, or 502
// symbols, is one bit too many. The 7 left in the output shows that nothing was written to its
// first entry.
TEST(LxViterbi, core_decoder_refuses_more_than_250_bits) {
    RecordingEngine engine;
    int8_t metrics[64] = {};
    uint8_t history[280] = {};
    std::vector<int8_t> symbols(502, 1);
    std::vector<uint8_t> out(251, 7);
    lxme_ViterbiDecode(251, symbols.data(), out.data(), metrics, history);
    EXPECT_EQ(out[0], 7);
    ASSERT_EQ(engine.host.panics.size(), 1u);
}

}  // namespace
