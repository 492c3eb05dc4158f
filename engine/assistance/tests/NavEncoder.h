#pragma once

#include <cstdint>
#include <vector>

#include "engine/assistance/LxPeEph.h"
#include "engine/frame/LxMePeIfTypes.h"

// An encoder of GPS navigation words and subframes written from the GPS
// interface document's tables, independent of the engine's own code.
// Words come in the receiver's form: data bits d1..d24 in bits 29..6 as the
// satellite meant them, the six parity bits D25..D30 as transmitted in 5..0.
namespace navenc {

// Data bits (1-based) summed into each parity bit; the first entry says
// whether D29* (29) or D30* (30) of the previous word joins the sum.
struct ParityRow {
    int star;
    std::vector<int> bits;
};
inline const std::vector<ParityRow>& ParityTable() {
    static const std::vector<ParityRow> rows = {
        {29, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
        {30, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
        {29, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
        {30, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
        {30, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
        {29, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
    };
    return rows;
}

// D25..D30 (D25 in bit 5) of 24 data bits after a word ending in D29*, D30*.
inline uint32_t ParityBits(uint32_t data, uint32_t d29Star, uint32_t d30Star) {
    uint32_t out = 0;
    for (const ParityRow& row : ParityTable()) {
        uint32_t sum = row.star == 29 ? d29Star : d30Star;
        for (int bit : row.bits) {
            sum ^= (data >> (24 - bit)) & 1u;
        }
        out = out << 1 | sum;
    }
    return out;
}

// One word after the previous one (its last two bits give D29*, D30*);
// with solve, d23 and d24 are chosen so that D29 = D30 = 0.
inline uint32_t Word(uint32_t data, uint32_t previous, bool solve = false) {
    const uint32_t d29 = (previous >> 1) & 1u;
    const uint32_t d30 = previous & 1u;
    data &= 0xFFFFFFu;
    if (solve) {
        for (uint32_t pair = 0; pair < 4; ++pair) {
            const uint32_t tried = (data & ~3u) | pair;
            if ((ParityBits(tried, d29, d30) & 3u) == 0) {
                return tried << 6 | ParityBits(tried, d29, d30);
            }
        }
    }
    return data << 6 | ParityBits(data, d29, d30);
}

// The word as it went over the air: data complemented after D30* = 1.
inline uint32_t OnAir(uint32_t word, uint32_t previous) {
    return (previous & 1u) != 0 ? word ^ 0x3FFFFFC0u : word;
}

inline uint32_t TlmData(uint32_t message = 0, uint32_t reserved = 0) {
    return 0x8Bu << 16 | (message & 0x3FFFu) << 2 | (reserved & 3u);
}
inline uint32_t HowData(uint32_t towCount, uint32_t subframeId, uint32_t alert = 0,
                        uint32_t antiSpoof = 0) {
    return (towCount & 0x1FFFFu) << 7 | (alert & 1u) << 6 | (antiSpoof & 1u) << 5 |
           (subframeId & 7u) << 2;
}

// The ten words of a subframe from its eight data words (3-10); the hand-over
// word names the subframe and the count of the next one.
inline void Subframe(uint32_t towCount, uint32_t subframeId, const uint32_t data[8],
                     uint32_t out[10], uint32_t tlm = 0) {
    uint32_t previous = 0;
    out[0] = Word(TlmData(tlm), previous);
    out[1] = Word(HowData(towCount, subframeId), out[0], true);
    for (int w = 0; w < 8; ++w) {
        out[w + 2] = Word(data[w], out[w + 1], w == 7);
    }
}

inline LxMeSubFrame MakeSubFrame(uint16_t svId, uint32_t towCount, uint32_t subframeId,
                                 const uint32_t data[8]) {
    LxMeSubFrame sf;
    sf.svId = svId;
    sf.subframeId = static_cast<uint8_t>(subframeId);
    sf.towS = towCount * 6;
    Subframe(towCount, subframeId, data, sf.words);
    return sf;
}

inline uint32_t U(int64_t value, int width) {
    return static_cast<uint32_t>(value) & ((width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1u));
}

// Data words 3-10 of subframes 1-3 of an ephemeris, laid out as the GPS
// interface document draws them.
inline void EphemerisData(const LxGpsEphRaw& r, uint32_t week, uint32_t iode, uint32_t data[3][8]) {
    uint32_t* a = data[0];
    a[0] = U(week, 10) << 14 | U(r.codesOnL2, 2) << 12 | U(r.ura, 4) << 8 | U(r.health, 6) << 2 |
           U(r.iodc >> 8, 2);
    a[1] = U(r.l2PData, 1) << 23 | U(r.reserved[0], 23);
    a[2] = U(r.reserved[1], 24);
    a[3] = U(r.reserved[2], 24);
    a[4] = U(r.reserved[3], 16) << 8 | U(r.tgd, 8);
    a[5] = U(r.iodc, 8) << 16 | U(r.toc, 16);
    a[6] = U(r.af2, 8) << 16 | U(r.af1, 16);
    a[7] = U(r.af0, 22) << 2;
    uint32_t* b = data[1];
    b[0] = U(iode, 8) << 16 | U(r.crs, 16);
    b[1] = U(r.deltaN, 16) << 8 | U(static_cast<uint32_t>(r.m0) >> 24, 8);
    b[2] = U(r.m0, 24);
    b[3] = U(r.cuc, 16) << 8 | U(r.e >> 24, 8);
    b[4] = U(r.e, 24);
    b[5] = U(r.cus, 16) << 8 | U(r.sqrtA >> 24, 8);
    b[6] = U(r.sqrtA, 24);
    b[7] = U(r.toe, 16) << 8 | U(r.fitFlag, 1) << 7 | U(r.aodo, 5) << 2;
    uint32_t* c = data[2];
    c[0] = U(r.cic, 16) << 8 | U(static_cast<uint32_t>(r.omega0) >> 24, 8);
    c[1] = U(r.omega0, 24);
    c[2] = U(r.cis, 16) << 8 | U(static_cast<uint32_t>(r.i0) >> 24, 8);
    c[3] = U(r.i0, 24);
    c[4] = U(r.crc, 16) << 8 | U(static_cast<uint32_t>(r.omega) >> 24, 8);
    c[5] = U(r.omega, 24);
    c[6] = U(r.omegaDot, 24);
    c[7] = U(iode, 8) << 16 | U(r.idot, 14) << 2;
}

// The three subframes of an ephemeris, subframe 1 ending at towCount1 * 6 s.
inline std::vector<LxMeSubFrame> Ephemeris(uint16_t svId, const LxGpsEphRaw& raw, uint32_t week,
                                           uint32_t towCount1) {
    uint32_t data[3][8];
    EphemerisData(raw, week, raw.iodc & 0xFFu, data);
    std::vector<LxMeSubFrame> out;
    for (uint32_t s = 0; s < 3; ++s) {
        out.push_back(MakeSubFrame(svId, towCount1 + s, s + 1, data[s]));
    }
    return out;
}

}  // namespace navenc
