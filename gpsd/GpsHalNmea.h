#pragma once

#include <cstdint>

namespace velmora {

inline constexpr int kGpsHalNmeaFifos = 16;
inline constexpr int kGpsHalSerialErrorWords = 9;

// The chip link's error record as the engine reports it: malformed received
// packets, transmit count, receive count, transmit and receive CRC errors,
// transmit and receive sequence errors, transmit and receive totals.
struct GpsHalSerialErrorRecord {
    uint32_t rxMalformed = 0;
    uint32_t txCount = 0;
    uint32_t rxCount = 0;
    uint32_t txCrc = 0;
    uint32_t rxCrc = 0;
    uint32_t txSeq = 0;
    uint32_t rxSeq = 0;
    uint32_t txTotal = 0;
    uint32_t rxTotal = 0;
};

// The NMEA output FIFOs of the requests of the tools. Each stream opens its
// FIFO ("acNmeaOutName") on the first write that finds a reader.
void GpsHalNmeaInit();
int GpsHalNmeaOpen();
int GpsHalNmeaWrite(int handle, const char* data, int length);
void GpsHalNmeaClose(int handle);

// Logs the counters that changed since the last report.
void GpsHalSerialErrors(const GpsHalSerialErrorRecord& record);

}  // namespace velmora
