#include "testsupport/chipsim/GlonassNavMessage.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>

#include "testsupport/chipsim/GlonassAlmanac.h"

namespace testsupport {
namespace {

using StringBits = std::array<uint8_t, GlonassNavMessage::kStringBits>;

// Days from the GPS time origin (6 January 1980) to 1 January 1996, where
// the message's four-year intervals start.
constexpr int64_t kDaysTo1996 = 5839;
constexpr int64_t kDaysPerFourYears = 1461;

// Bits high .. high - width + 1 of the string, most significant first.
void Put(StringBits* s, uint32_t high, uint32_t width, uint64_t value) {
    for (uint32_t i = 0; i < width; ++i) {
        (*s)[GlonassNavMessage::kStringBits - (high - i)] =
            static_cast<uint8_t>((value >> (width - 1 - i)) & 1u);
    }
}

// A signed value in the message's sign-and-magnitude form: the top bit is
// the sign (1 negative).
uint64_t SignMagnitude(double value, double scale, uint32_t width) {
    const double units = std::round(std::fabs(value) / scale);
    const uint64_t limit = (uint64_t{1} << (width - 1)) - 1;
    uint64_t magnitude = units > static_cast<double>(limit) ? limit : static_cast<uint64_t>(units);
    return magnitude | (value < 0.0 && magnitude != 0 ? uint64_t{1} << (width - 1) : 0);
}

// Bit k (1 .. 84) of a string.
uint8_t Bit(const StringBits& s, uint32_t k) {
    return s[GlonassNavMessage::kStringBits - k];
}

// The Hamming code's data bits 9 .. 84 sit, in order, at the codeword
// positions that are no power of two (3, 5, 6, 7, 9, ...); check sum j
// (1 .. 7) covers check bit j and the data bits whose position has bit
// j - 1 set.
struct CodewordPositions {
    uint32_t of[85] = {};
    constexpr CodewordPositions() {
        uint32_t position = 2;
        for (uint32_t bit = 9; bit <= 84; ++bit) {
            ++position;
            while ((position & (position - 1)) == 0) {
                ++position;
            }
            of[bit] = position;
        }
    }
};
constexpr CodewordPositions kPositions;

uint32_t CodewordPosition(uint32_t k) {
    return kPositions.of[k];
}

uint8_t DataParity(const StringBits& s, uint32_t j) {
    uint8_t parity = 0;
    for (uint32_t k = 9; k <= 84; ++k) {
        if ((CodewordPosition(k) >> (j - 1)) & 1u) {
            parity ^= Bit(s, k);
        }
    }
    return parity;
}

// Seconds of the Moscow day and the day count since 1 January 1996
// (Moscow) of a UTC time.
void MoscowDay(const SimGpsTime& utc, double* secondsOfDay, int64_t* daysSince1996) {
    const double total = utc.week * 604800.0 + utc.towS + GlonassNavMessage::kMoscowMinusUtcS;
    const double days = std::floor(total / 86400.0);
    *secondsOfDay = total - days * 86400.0;
    *daysSince1996 = static_cast<int64_t>(days) - kDaysTo1996;
}

// The day's almanac of every slot, made once a day: every 10 ms symbol
// asks for its string. A file is known by its records as well as its
// address, so that another file read into the same place is not taken for
// the one before.
const GlonassAlmanac& DayAlmanac(const GlonassNavFile& nav, uint8_t slot, int64_t day,
                                 const SimGpsTime& dayStartUtc) {
    struct Key {
        const GlonassNavFile* file;
        size_t records;
        double firstUtcS;
        double firstX;
        int64_t day;
        bool operator<(const Key& o) const {
            return std::tie(file, records, firstUtcS, firstX, day) <
                   std::tie(o.file, o.records, o.firstUtcS, o.firstX, o.day);
        }
    };
    const Key key{
        &nav, nav.ephs.size(),
        nav.ephs.empty() ? 0.0 : nav.ephs.front().utc.week * 604800.0 + nav.ephs.front().utc.towS,
        nav.ephs.empty() ? 0.0 : nav.ephs.front().pos[0], day};
    thread_local std::map<Key, std::array<GlonassAlmanac, GlonassModel::kSlots>> cache;
    auto found = cache.find(key);
    if (found == cache.end()) {
        std::array<GlonassAlmanac, GlonassModel::kSlots> all;
        for (uint8_t s = 1; s <= GlonassModel::kSlots; ++s) {
            all[s - 1] = MakeGlonassAlmanac(nav, s, dayStartUtc);
        }
        if (cache.size() > 4) {
            cache.clear();
        }
        found = cache.emplace(key, all).first;
    }
    return found->second[slot - 1];
}

// Strings 6 to 15 of frame 1 .. 5 carry the almanacs of slots 5 (frame - 1)
// + 1 .. + 5, each in an even string and the odd one after it; the fifth
// frame's strings 14 and 15 carry none.
void PutAlmanac(StringBits* s, uint32_t n, const GlonassAlmanac& a) {
    if ((n % 2) == 0) {
        Put(s, 80, 1, a.present && a.healthy ? 1 : 0);
        Put(s, 79, 2, a.present ? 1 : 0);
        Put(s, 77, 5, a.slot);
        if (!a.present) {
            return;
        }
        Put(s, 72, 10, SignMagnitude(a.clockTauS, std::ldexp(1.0, -18), 10));
        Put(s, 62, 21, SignMagnitude(a.nodeLongitudeSc, std::ldexp(1.0, -20), 21));
        Put(s, 41, 18, SignMagnitude(a.inclinationCorrSc, std::ldexp(1.0, -20), 18));
        Put(s, 23, 15, static_cast<uint64_t>(std::lround(std::ldexp(a.eccentricity, 20))));
        return;
    }
    if (!a.present) {
        return;
    }
    Put(s, 80, 16, SignMagnitude(a.perigeeSc, std::ldexp(1.0, -15), 16));
    Put(s, 64, 21, static_cast<uint64_t>(std::lround(std::ldexp(a.nodeTimeS, 5))));
    Put(s, 43, 22, SignMagnitude(a.periodCorrS, std::ldexp(1.0, -9), 22));
    // The channel number in five bits, two's complement.
    Put(s, 14, 5, static_cast<uint64_t>((a.frequencyNumber + 32) & 31));
}

}  // namespace

void GlonassNavMessage::SetHamming(std::array<uint8_t, kStringBits>* s) {
    for (uint32_t j = 1; j <= 7; ++j) {
        Put(s, j, 1, DataParity(*s, j));
    }
    uint8_t all = 0;
    for (uint32_t k = 1; k <= 84; ++k) {
        if (k != 8) {
            all ^= Bit(*s, k);
        }
    }
    Put(s, 8, 1, all);
}

bool GlonassNavMessage::HammingOk(const std::array<uint8_t, kStringBits>& s) {
    for (uint32_t j = 1; j <= 7; ++j) {
        if ((DataParity(s, j) ^ Bit(s, j)) != 0) {
            return false;
        }
    }
    uint8_t all = 0;
    for (uint32_t k = 1; k <= 84; ++k) {
        all ^= Bit(s, k);
    }
    return all == 0;
}

StringBits GlonassNavMessage::String(const GlonassNavFile& nav, const GlonassEph& eph, uint32_t n,
                                     const SimGpsTime& frameStartUtc) {
    StringBits s{};
    Put(&s, 84, 4, n);
    double frameSecondOfDay = 0.0;
    int64_t frameDays = 0;
    MoscowDay(frameStartUtc, &frameSecondOfDay, &frameDays);
    double refSecondOfDay = 0.0;
    int64_t refDays = 0;
    MoscowDay(eph.utc, &refSecondOfDay, &refDays);
    const auto tb = static_cast<uint32_t>(std::lround(refSecondOfDay / 900.0)) % 96u;
    // The broadcast vectors are in kilometres, km/s and km/s^2.
    const double km = 1.0e-3;
    switch (n) {
        case 1: {
            const auto t = static_cast<uint32_t>(std::lround(frameSecondOfDay));
            Put(&s, 76, 5, t / 3600);
            Put(&s, 71, 6, (t % 3600) / 60);
            Put(&s, 65, 1, (t % 60) >= 30 ? 1 : 0);
            Put(&s, 64, 24, SignMagnitude(eph.vel[0] * km, std::ldexp(1.0, -20), 24));
            Put(&s, 40, 5, SignMagnitude(eph.acc[0] * km, std::ldexp(1.0, -30), 5));
            Put(&s, 35, 27, SignMagnitude(eph.pos[0] * km, std::ldexp(1.0, -11), 27));
            break;
        }
        case 2:
            Put(&s, 80, 3, eph.health != 0.0 ? 4 : 0);
            Put(&s, 77, 1, tb & 1u);
            Put(&s, 76, 7, tb);
            Put(&s, 64, 24, SignMagnitude(eph.vel[1] * km, std::ldexp(1.0, -20), 24));
            Put(&s, 40, 5, SignMagnitude(eph.acc[1] * km, std::ldexp(1.0, -30), 5));
            Put(&s, 35, 27, SignMagnitude(eph.pos[1] * km, std::ldexp(1.0, -11), 27));
            break;
        case 3:
            Put(&s, 79, 11, SignMagnitude(eph.relFrequency, std::ldexp(1.0, -40), 11));
            Put(&s, 64, 24, SignMagnitude(eph.vel[2] * km, std::ldexp(1.0, -20), 24));
            Put(&s, 40, 5, SignMagnitude(eph.acc[2] * km, std::ldexp(1.0, -30), 5));
            Put(&s, 35, 27, SignMagnitude(eph.pos[2] * km, std::ldexp(1.0, -11), 27));
            break;
        case 4:
            // The file gives -tau_n; the message tau_n.
            Put(&s, 80, 22, SignMagnitude(-eph.clockBiasS, std::ldexp(1.0, -30), 22));
            Put(&s, 26, 11, static_cast<uint64_t>(frameDays % kDaysPerFourYears + 1));
            Put(&s, 15, 5, eph.slot);
            Put(&s, 10, 2, 1);
            break;
        case 5:
            Put(&s, 80, 11, static_cast<uint64_t>(frameDays % kDaysPerFourYears + 1));
            // The header gives -tau_c.
            Put(&s, 69, 32, SignMagnitude(-nav.systemTimeCorrS, std::ldexp(1.0, -31), 32));
            Put(&s, 36, 5, static_cast<uint64_t>(frameDays / kDaysPerFourYears + 1));
            // GPS time runs at UTC plus the leap seconds, the system's at
            // UTC less tau_c (and three hours): GPS less GLONASS time is
            // tau_c beyond the whole seconds.
            Put(&s, 31, 22, SignMagnitude(-nav.systemTimeCorrS, std::ldexp(1.0, -30), 22));
            break;
        default: {
            const auto frame = static_cast<uint32_t>(frameSecondOfDay / 30.0) % 5u + 1u;
            const uint32_t slot = 5 * (frame - 1) + (n - 6) / 2 + 1;
            if (n >= 6 && n <= kFrameStrings && slot <= GlonassModel::kSlots) {
                const SimGpsTime dayStart = frameStartUtc.Plus(-frameSecondOfDay);
                PutAlmanac(&s, n, DayAlmanac(nav, static_cast<uint8_t>(slot), frameDays, dayStart));
            }
            break;
        }
    }
    SetHamming(&s);
    return s;
}

uint8_t GlonassNavMessage::SymbolAt(const GlonassNavFile& nav, const GlonassEph& eph,
                                    const SimGpsTime& utc) {
    // Strings start on the even seconds of the day, frames on its half
    // minutes (the three hours to Moscow time are whole frames).
    const double dayMs = std::fmod(utc.towS, 86400.0) * 1000.0;
    const double inString = std::fmod(dayMs, kStringMs);
    if (inString >= kStringMs - kTimeMarkMs) {
        const auto chip = static_cast<uint32_t>((inString - (kStringMs - kTimeMarkMs)) / kSymbolMs);
        return static_cast<uint8_t>((kTimeMark >> (29 - chip)) & 1u);
    }
    const double frameMs = std::fmod(dayMs, kFrameStrings * kStringMs);
    const auto n = static_cast<uint32_t>(frameMs / kStringMs) + 1;
    const SimGpsTime frameStart = utc.Plus(-frameMs / 1000.0);
    const StringBits s = String(nav, eph, n, frameStart);
    // Relative code from the idle bit on: each bit on air is the data bit
    // of its place changed by the bit sent before it.
    const auto place = static_cast<uint32_t>(inString / kBitMs);
    uint8_t relative = 0;
    for (uint32_t i = 0; i <= place; ++i) {
        relative ^= s[i];
    }
    // The meander: the second half of each bit is inverted.
    const uint8_t half = std::fmod(inString, kBitMs) >= kSymbolMs ? 1 : 0;
    return static_cast<uint8_t>(relative ^ half);
}

}  // namespace testsupport
