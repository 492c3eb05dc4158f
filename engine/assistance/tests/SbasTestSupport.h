#pragma once

// SBAS messages built bit by bit, and an ionospheric grid around the equator
// at 0 E, for the tests of the SBAS manager and of its users.

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "engine/assistance/LxPeWaasMgr.h"
#include "engine/frame/LxMePeIfTypes.h"

namespace sbastest {

// A 250-bit message: bits counted from the first preamble bit.
struct Message {
    explicit Message(uint8_t type, uint8_t svId = 40) {
        m.svId = svId;
        m.messageId = type;
        Put(8, 6, type);
    }
    Message& Put(uint32_t first, uint32_t width, int64_t value) {
        const uint64_t v = static_cast<uint64_t>(value);
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t b = first + width - 1 - i;
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (b % 8));
            m.bytes[b / 8] = ((v >> i) & 1u) != 0 ? m.bytes[b / 8] | mask : m.bytes[b / 8] & ~mask;
        }
        return *this;
    }
    LxMeSbasMsg m;
};

// A GEO navigation message near 0 E at 42164 km, URA index 2 unless given.
inline Message Type9(uint32_t t0Units, uint32_t ura = 2) {
    Message msg(9);
    msg.Put(22, 13, t0Units)
        .Put(35, 4, ura)
        .Put(39, 30, 527050000)  // X  42164000 m
        .Put(69, 30, -12500)     // Y  -1000 m
        .Put(99, 25, -2500)      // Z  -1000 m
        .Put(124, 17, 1600)      // X' 1 m/s
        .Put(141, 17, -3200)     // Y' -2 m/s
        .Put(158, 18, 250)       // Z' 1 m/s
        .Put(176, 10, 80)        // X'' 0.001
        .Put(186, 10, -80)       // Y'' -0.001
        .Put(196, 10, 16)        // Z'' 0.001
        .Put(206, 12, -1000)     // aGf0
        .Put(218, 8, 100);       // aGf1
    return msg;
}

struct Igp {
    int lat;
    int lon;
    uint32_t index;
};
constexpr Igp kEquator0 = {0, 0, 113};
constexpr Igp kNorth5At0 = {5, 0, 114};
constexpr Igp kEquator5 = {0, 5, 139};
constexpr Igp kNorth5At5 = {5, 5, 140};
constexpr Igp k55At0 = {55, 0, 124};
constexpr Igp k65At0 = {65, 0, 125};
constexpr Igp k55At10 = {55, 10, 175};
constexpr Igp k65At10 = {65, 10, 176};

inline Message FullMask(uint32_t band, uint32_t iodi) {
    Message msg(18);
    msg.Put(18, 4, band).Put(22, 2, iodi);
    for (uint32_t i = 0; i < 201; ++i) {
        msg.Put(24 + i, 1, 1);
    }
    return msg;
}

// Delays of the 15 points of a block; index k gets delays[k].
inline Message Delays(uint32_t band, uint32_t block, uint32_t iodi, const uint16_t delays[15],
                      const uint8_t givei[15]) {
    Message msg(26);
    msg.Put(14, 4, band).Put(18, 4, block).Put(217, 2, iodi);
    for (uint32_t k = 0; k < 15; ++k) {
        msg.Put(22 + 13 * k, 9, delays[k]).Put(31 + 13 * k, 4, givei[k]);
    }
    return msg;
}

// Gives the points their delay, one message per block; the block's other
// points are not monitored.
inline void GiveDelays(LxPeWaasMgr& waas, std::initializer_list<std::pair<Igp, uint16_t>> points,
                       uint32_t iodi = 1) {
    for (uint32_t block = 0; block < 14; ++block) {
        uint16_t d[15] = {};
        uint8_t g[15];
        for (uint8_t& x : g) {
            x = 15;
        }
        bool any = false;
        for (const auto& [igp, delay] : points) {
            if (igp.index / 15 == block) {
                d[igp.index % 15] = delay;
                g[igp.index % 15] = 3;
                any = true;
            }
        }
        if (any) {
            waas.OnMessage(Delays(4, block, iodi, d, g).m);
        }
    }
}

}  // namespace sbastest
