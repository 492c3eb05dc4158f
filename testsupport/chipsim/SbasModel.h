#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/chipsim/SatModel.h"

namespace testsupport {

// The rate-1/2, constraint-length-7 convolutional code of the SBAS data
// stream: the register holds the newest data bit in bit 0; each bit gives
// the parity of the register under taps 171 (octal) and then under 133,
// neither inverted.
class SbasEncoder {
  public:
    static constexpr uint8_t kTaps171 = 0x4F;
    static constexpr uint8_t kTaps133 = 0x6D;

    // The two symbols (0 or 1) of one data bit.
    void Encode(uint8_t bit, uint8_t symbols[2]);
    std::vector<uint8_t> Encode(const std::vector<uint8_t>& bits);
    uint8_t Register() const { return register_; }

  private:
    uint8_t register_ = 0;
};

// The 24-bit CRC of an SBAS message (generator 0x1864CFB, zero start)
// over bitCount bits, most significant first.
uint32_t SbasCrc24q(const std::vector<uint8_t>& bits, size_t bitCount);

// The message types the simulated satellites send.
enum class SbasType : uint8_t {
    kDoNotUse = 0,
    kPrnMask = 1,
    kFastCorrections2 = 2,
    kFastCorrections3 = 3,
    kFastCorrections4 = 4,
    kFastCorrections5 = 5,
    kGeoNavigation = 9,
    kIgpMask = 18,
    kIonoDelays = 26,
};

// One geostationary SBAS satellite of the simulated sky.
struct SbasSatellite {
    uint8_t prn = 0;  // 120 .. 138
    double longitudeDeg = 0.0;
};

// What the receiver sees of one SBAS satellite.
struct SbasView {
    uint8_t prn = 0;
    double elevationDeg = 0.0;
    double azimuthDeg = 0.0;
    double rangeM = 0.0;
    double pseudorangeM = 0.0;
    double dopplerHz = 0.0;
    SimGpsTime transmitTime;
    double codePhaseChips = 0.0;
    // Where the signal is in its 2 ms symbol and its 1 s message.
    double symbolPhaseMs = 0.0;
    double messagePhaseMs = 0.0;
    double cn0DbHz = 0.0;
};

// The SBAS sky: geostationary satellites above the equator, each sending
// one 250-bit message a second, its messages starting on the GPS seconds
// of its own time; the messages are of the simulator's own making, built
// for the GPS satellites of the sky (their mask, zero fast corrections,
// the sky's own vertical ionospheric delays at the grid points around
// the receiver).
class SbasModel {
  public:
    static constexpr uint32_t kMessageBits = 250;
    static constexpr uint32_t kSymbolsPerMessage = 500;
    static constexpr double kSymbolMs = 2.0;
    static constexpr double kGeoRadiusM = 42164.0e3;

    SbasModel(const SatModel& gps, std::vector<SbasSatellite> satellites);

    const std::vector<SbasSatellite>& Satellites() const { return satellites_; }
    // An operational service: the cycle's "do not use" second carries
    // fast corrections instead, so that a receiver applies the data (a
    // "do not use" makes it drop everything for a minute).
    void SetOperational(bool operational) { operational_ = operational; }
    // The type this satellite sends in a GPS second.
    SbasType SentTypeAt(uint64_t second) const;
    bool View(uint8_t prn, const SimGpsTime& receiveTime, SbasView* out) const;
    // The geostationary satellite's position (Earth-fixed).
    void Position(uint8_t prn, double pos[3]) const;

    // The type of the message sent in a GPS second: a "do not use" first,
    // then a 12-second cycle of the mask, the fast corrections, the
    // satellite's own orbit, the grid mask and its delays.
    static SbasType TypeAt(uint64_t second);
    // The message of a GPS second (its preamble the third of its three,
    // by the second), 250 bits of 0 or 1, its CRC in the last 24.
    std::vector<uint8_t> Message(uint8_t prn, uint64_t second) const;
    // The coded symbols of the messages from a GPS second on, count
    // messages long, the encoder starting empty at fromSecond.
    std::vector<uint8_t> Symbols(uint8_t prn, uint64_t fromSecond, uint32_t count) const;

  private:
    void Data(uint8_t prn, SbasType type, uint64_t second, std::vector<uint8_t>* bits) const;
    const SatModel& gps_;
    std::vector<SbasSatellite> satellites_;
    bool operational_ = false;
};

}  // namespace testsupport
