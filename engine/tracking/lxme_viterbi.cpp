/*
 * Decodes blocks of hard-decision symbols with a 64-state Viterbi search and counts how well the
 * result fits what was received. The outer function turns packed bits into +1 and -1, runs the
 * core decoder, re-encodes the decoded bits for comparison with the symbols, and packs the bits
 * over the input words. Path metrics, recent decisions, the encoder register and the last symbols
 * stay in the caller's LxDspTrkBuf, so the blocks of one stream must come in order, with reset on
 * the first.
 */
#include "engine/tracking/lxme_viterbi.h"

#include <cstring>

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxme_viterbi";
constexpr uint32_t kProfSection = 31;
// The masks are the octal generators with their bits reversed, because the newest bit enters the
// register at bit 0: 171 octal is 1111001, reversed 1001111, which is 0x4F.
constexpr uint8_t kPolyA = 0x4F;  // 171 octal
constexpr uint8_t kPolyB = 0x6D;  // 133 octal
// With symbols of +1 and -1 a step adds at most 2, so taking off the excess over this limit in the
// next step holds the metrics below the int8_t maximum of 127.
constexpr int kNormaliseAbove = 107;
// Symbols of the register's fill that a fresh stream cannot match.
constexpr uint32_t kFillSymbols = 14;

uint8_t Parity(uint32_t value) {
    return static_cast<uint8_t>(__builtin_parity(value));
}

int8_t Wrap8(int value) {
    return static_cast<int8_t>(value);
}

int8_t SymbolOfParity(uint8_t parity) {
    return parity != 0 ? -1 : 1;
}

void Assert(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// One add-compare-select: the survivor from the upper predecessor is taken
// only when strictly better, so ties keep the lower one.
int8_t Select(int8_t fromLower, int8_t fromUpper, int8_t normaliser, bool& upper) {
    upper = fromLower < fromUpper;
    return Wrap8((upper ? fromUpper : fromLower) - normaliser);
}

}  // namespace

void lxme_ViterbiDecode(uint32_t bitCount, const int8_t* symbols, uint8_t* bits,
                        int8_t* pathMetrics, uint8_t* history) {
    if (bitCount > kLxViterbiMaxBits) {
        Assert(__LINE__);
        return;
    }
    constexpr uint32_t kStates = LxDspTrkBuf::kStates;
    constexpr uint32_t kStep = LxDspTrkBuf::kBytesPerStep;
    constexpr uint32_t kDelay = LxDspTrkBuf::kDelaySteps;

    uint8_t branch[32];
    for (uint32_t i = 0; i < 32; ++i) {
        // Entry i holds the two parities for a zero bit entering state i; 0x27 and 0x36 are the
        // masks shifted right by one. Both masks have their lowest and highest bits set, so a one
        // bit, or predecessor i + 32, flips both symbols and merely negates the metric.
        branch[i] = static_cast<uint8_t>(Parity(i & 0x27) | (Parity(i & 0x36) << 1));
    }
    uint8_t decisions[(kDelay + kLxViterbiMaxBits) * kStep];
    std::memcpy(decisions, history, LxDspTrkBuf::kHistoryBytes);

    int8_t scratch[kStates];
    int8_t normaliser = 0;
    for (uint32_t t = 0; t < bitCount; ++t) {
        const int8_t a = symbols[2 * t];
        const int8_t b = symbols[2 * t + 1];
        const int8_t metric[4] = {Wrap8(a + b), Wrap8(b - a), Wrap8(a - b), Wrap8(-(a + b))};
        // The two buffers swap roles at each step, so after an odd number of steps the newest
        // metrics lie in scratch and must be copied back.
        const int8_t* in = (t % 2 == 0) ? pathMetrics : scratch;
        int8_t* out = (t % 2 == 0) ? scratch : pathMetrics;
        uint8_t* step = decisions + (kDelay + t) * kStep;
        std::memset(step, 0, kStep);
        int maximum = -128;
        for (uint32_t i = 0; i < 32; ++i) {
            const int8_t m = metric[branch[i]];
            bool upper = false;
            const int8_t even = Select(Wrap8(in[i] + m), Wrap8(in[i + 32] - m), normaliser, upper);
            if (upper) {
                // New state 2i is reached from i or i + 32, and a set bit records the upper one:
                // for i = 5, state 10 uses bit 2 of byte 1.
                step[i / 4] = static_cast<uint8_t>(step[i / 4] | (1u << ((2 * i) & 7)));
            }
            const int8_t odd = Select(Wrap8(in[i] - m), Wrap8(in[i + 32] + m), normaliser, upper);
            if (upper) {
                step[i / 4] = static_cast<uint8_t>(step[i / 4] | (1u << ((2 * i + 1) & 7)));
            }
            out[2 * i] = even;
            out[2 * i + 1] = odd;
            maximum = even > maximum ? even : maximum;
            maximum = odd > maximum ? odd : maximum;
        }
        normaliser = maximum > kNormaliseAbove ? Wrap8(maximum - kNormaliseAbove) : 0;
    }
    if (bitCount % 2 != 0) {
        std::memcpy(pathMetrics, scratch, kStates);
    }

    uint32_t state = 0;
    int best = -128;
    for (int s = kStates - 1; s >= 0; --s) {
        // The scan runs downwards with a strict comparison, so a tie goes to the highest state.
        if (pathMetrics[s] > best) {
            best = pathMetrics[s];
            state = static_cast<uint32_t>(s);
        }
    }
    const uint32_t totalSteps = kDelay + bitCount;
    for (uint32_t back = 0; back < totalSteps; ++back) {
        const uint32_t index = totalSteps - 1 - back;
        // The newest 35 steps only let the path settle: for 250 bits, indexes 284 to 250 are
        // walked without output and 249 to 0 yield bits.
        if (index < bitCount) {
            bits[index] = static_cast<uint8_t>(state & 1u);
        }
        const uint8_t decision = decisions[index * kStep + state / 8] & (1u << (state & 7));
        state = (state >> 1) | (decision != 0 ? 32u : 0u);
    }
    std::memcpy(history, decisions + bitCount * kStep, LxDspTrkBuf::kHistoryBytes);
}

int lxme_ViterbiDecodeBits(uint32_t symbolCount, uint32_t* words, bool reset, LxDspTrkBuf* state) {
    if (symbolCount < kLxViterbiMinSymbols || symbolCount > kLxViterbiMaxSymbols ||
        words == nullptr || state == nullptr) {
        Assert(__LINE__);
        return -1;
    }
    LxUtils* utils = LxUtils::Instance();
    LxProfSection section(kProfSection);
    if (utils != nullptr) {
        utils->ProfBegin(&section, "_tBits_viterbi", utils->GetTimeUs());
    }

    constexpr uint32_t kDelayed = LxDspTrkBuf::kDelayedSymbols;
    uint32_t excluded = 0;
    uint8_t encoder = state->encoderRegister;
    if (reset) {
        std::memset(state->pathMetrics, 0, sizeof(state->pathMetrics));
        std::memset(state->history, 0, sizeof(state->history));
        std::memset(state->previousSymbols, 0, sizeof(state->previousSymbols));
        encoder = 0;
        // After a reset the first 35 decoded bits predate the stream and the register fill spoils
        // seven more, so 70 + 14 symbols are skipped; a first block of 84 symbols or fewer returns
        // 0.
        excluded = kDelayed + kFillSymbols;
    }

    const uint32_t bitCount = symbolCount / 2;
    const uint32_t used = 2 * bitCount;
    int8_t received[kLxViterbiMaxSymbols];
    for (uint32_t k = 0; k < used; ++k) {
        const uint32_t bit = (words[k / 32] >> (31 - k % 32)) & 1u;
        received[k] = bit != 0 ? -1 : 1;
    }

    uint8_t decoded[kLxViterbiMaxBits];
    lxme_ViterbiDecode(bitCount, received, decoded, state->pathMetrics, state->history);

    int8_t reencoded[kLxViterbiMaxSymbols];
    for (uint32_t i = 0; i < bitCount; ++i) {
        encoder = static_cast<uint8_t>(((encoder & 0x7Fu) << 1) | decoded[i]);
        reencoded[2 * i] = SymbolOfParity(Parity(encoder & kPolyA));
        reencoded[2 * i + 1] = SymbolOfParity(Parity(encoder & kPolyB));
    }

    int disagreements = 0;
    for (uint32_t k = excluded; k < used; ++k) {
        // Decoded bit 0 belongs to symbols received 35 bits earlier, so the first 70 comparisons
        // use the tail of the previous block.
        const int8_t sent = k < kDelayed ? state->previousSymbols[k] : received[k - kDelayed];
        if ((reencoded[k] < 0) != (sent < 0)) {
            ++disagreements;
        }
    }
    std::memcpy(state->previousSymbols, received + used - kDelayed, kDelayed);
    state->encoderRegister = encoder;

    // All eight words are written even for a short block, so the array must hold eight although 70
    // symbols fill only three.
    for (uint32_t w = 0; w < kLxViterbiOutputWords; ++w) {
        uint32_t word = 0;
        for (uint32_t b = 0; b < 32; ++b) {
            const uint32_t index = 32 * w + b;
            if (index < bitCount && decoded[index] != 0) {
                word |= 1u << (31 - b);
            }
        }
        words[w] = word;
    }

    if (utils != nullptr) {
        utils->ProfEnd(&section, 0);
    }
    return disagreements;
}
