#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"

// The measurement-engine fields the request handlers read, under the names
// the handlers use. Kept in one place so that the reading of the raw record
// can be checked against the measurement engine at one spot.
namespace lxpe_meas {

// Time in track (ms): the measurement engine's epoch count.
inline uint32_t TimeInTrackMs(const LxMeSigMeas& m) {
    return m.accumulationCount;
}
// The count field: the sync epoch count.
inline uint32_t CountField(const LxMeSigMeas& m) {
    return m.accumulationValue;
}
// Multipath indicator 0 not measured, 1 low, 2 medium, 3 high.
inline int32_t Multipath(const LxMeSigMeas& m) {
    return m.trackingState;
}
inline double Cn0DbHz(const LxMeSigMeas& m) {
    return m.rawSignalLevel;
}
// Code phase time (s).
inline double CodeTimeS(const LxMeSigMeas& m) {
    return m.transmitTimeS;
}
// The time of the measurement (ms).
inline uint32_t MeasTimeMs(const LxMeSigMeas& m) {
    return static_cast<uint32_t>(static_cast<uint64_t>(m.transmitTimeS * 1000.0));
}

}  // namespace lxpe_meas
