#pragma once

#include <array>
#include <cstdint>

#include "testsupport/chipsim/GlonassModel.h"

namespace testsupport {

// The L1 navigation message of a GLONASS satellite from its broadcast
// ephemeris: a 30 s frame of fifteen 2 s strings, each 85 bits (an idle
// 0, 76 data bits and 8 Hamming check bits) of 20 ms in relative code
// under the 10 ms meander, then the 300 ms time mark. Strings 1 to 4 carry
// the ephemeris (its state vector, clock terms and frame time), string 5
// the day number and the system's time corrections; strings 6 to 15 carry
// the almanac, five slots a frame (see GlonassAlmanac.h).
class GlonassNavMessage {
  public:
    static constexpr uint32_t kStringBits = 85;
    static constexpr uint32_t kFrameStrings = 15;
    static constexpr double kStringMs = 2000.0;
    static constexpr double kBitMs = 20.0;
    static constexpr double kSymbolMs = 10.0;
    static constexpr double kTimeMarkMs = 300.0;
    // Moscow time, which the message counts, is UTC plus three hours.
    static constexpr double kMoscowMinusUtcS = 3.0 * 3600.0;

    // String number n (1 .. 15) of the frame that starts at frameStartUtc
    // (a multiple of 30 s of the day): bit k of the string (85 .. 1) in
    // element 85 - k, Hamming check bits included. `nav` gives the system
    // time correction of string 5.
    static std::array<uint8_t, kStringBits> String(const GlonassNavFile& nav,
                                                   const GlonassEph& eph, uint32_t n,
                                                   const SimGpsTime& frameStartUtc);
    // Sets check bits 8 .. 1 of a string (element 85 - k holding bit k) so
    // that the code's check sums over bits 84 .. 1 are all zero.
    static void SetHamming(std::array<uint8_t, kStringBits>* string);
    // True when every check sum over bits 84 .. 1 is zero.
    static bool HammingOk(const std::array<uint8_t, kStringBits>& string);
    // The 10 ms symbol (0 or 1) on air at the satellite's UTC time t.
    static uint8_t SymbolAt(const GlonassNavFile& nav, const GlonassEph& eph,
                            const SimGpsTime& utc);
    // The 30 symbols of the time mark, first on air in bit 29.
    static constexpr uint32_t kTimeMark = 0x3E375096u;
};

}  // namespace testsupport
