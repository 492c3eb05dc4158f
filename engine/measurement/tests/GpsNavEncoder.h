#pragma once

#include <cstdint>
#include <vector>

// An encoder of the legacy GPS navigation message written from the interface
// document: each word is 24 data bits and 6 parity bits, the data bits sent
// complemented when the previous word's last bit was 1.
class GpsNavEncoder {
  public:
    // Data bits of the six parity equations (D25..D30), 1-based.
    static uint32_t Parity(uint32_t data24, uint32_t d29Star, uint32_t d30Star) {
        static const std::vector<std::vector<int>> kEquations = {
            {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23},
            {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24},
            {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22},
            {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23},
            {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24},
            {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24},
        };
        static const int kStar[6] = {29, 30, 29, 30, 30, 29};
        uint32_t parity = 0;
        for (int i = 0; i < 6; ++i) {
            uint32_t sum = kStar[i] == 29 ? d29Star : d30Star;
            for (int d : kEquations[i]) {
                sum ^= (data24 >> (24 - d)) & 1u;
            }
            parity = (parity << 1) | sum;
        }
        return parity;
    }

    // Appends a word; with solveLast, data bits 23 and 24 are chosen so that
    // D29 and D30 are 0. Returns the word as the receiver stores it.
    uint32_t AddWord(uint32_t data24, bool solveLast) {
        uint32_t parity = Parity(data24, d29_, d30_);
        for (uint32_t free = 0; solveLast && free < 4; ++free) {
            uint32_t candidate = (data24 & ~3u) | free;
            parity = Parity(candidate, d29_, d30_);
            if ((parity & 3u) == 0) {
                data24 = candidate;
                break;
            }
        }
        for (int i = 23; i >= 0; --i) {
            bits.push_back(static_cast<uint8_t>(((data24 >> i) & 1u) ^ d30_));
        }
        for (int i = 5; i >= 0; --i) {
            bits.push_back(static_cast<uint8_t>((parity >> i) & 1u));
        }
        d29_ = (parity >> 1) & 1u;
        d30_ = parity & 1u;
        return (data24 << 6) | parity;
    }

    // One subframe whose hand-over word carries the TOW count; returns the
    // ten stored words.
    std::vector<uint32_t> AddSubframe(uint32_t tow) {
        std::vector<uint32_t> stored;
        stored.push_back(AddWord(0x8B0000u | (tow & 0x3FFu) << 2, false));
        uint32_t id = (tow + 4) % 5 + 1;
        stored.push_back(AddWord((tow << 7) | (id << 2), true));
        uint32_t seed = tow * 2654435761u + 12345u;
        for (int w = 3; w <= 10; ++w) {
            seed = seed * 1103515245u + 12345u;
            stored.push_back(AddWord((seed >> 8) & 0xFFFFFFu, w == 10));
        }
        return stored;
    }

    std::vector<uint8_t> bits;

  private:
    uint32_t d29_ = 0;
    uint32_t d30_ = 0;
};

inline constexpr uint16_t kSv = 7;
inline constexpr uint32_t kBlockBits = 50;
inline constexpr uint32_t kFirstEpoch = 1234560;  // epoch at which the stream starts

struct Stream {
    GpsNavEncoder encoder;
    std::vector<std::vector<uint32_t>> stored;  // per subframe
    std::vector<uint32_t> tows;
    uint32_t leadBits = 0;  // bits before the first whole subframe
};

// A stream that starts with the last 100 bits of the subframe before the
// first TOW, so that the search sees a boundary soon.
inline Stream MakeStream(uint32_t firstTow, int subframes) {
    Stream s;
    GpsNavEncoder lead;
    uint32_t before = (firstTow + 100800 - 1) % 100800;
    lead.AddSubframe(before);
    s.encoder = lead;
    s.encoder.bits.assign(lead.bits.end() - 100, lead.bits.end());
    s.leadBits = 100;
    for (int i = 0; i < subframes; ++i) {
        uint32_t tow = (firstTow + i) % 100800;
        s.tows.push_back(tow);
        s.stored.push_back(s.encoder.AddSubframe(tow));
    }
    return s;
}
