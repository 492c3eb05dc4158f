/*
 * Zeroes one symbol stream's decoder state, so decoding starts without carried-over history.
 */
#include "engine/tracking/LxDspTrkBuf.h"

#include <cstring>

void LxDspTrkBuf::Clear() {
    std::memset(pathMetrics, 0, sizeof(pathMetrics));
    std::memset(history, 0, sizeof(history));
    std::memset(previousSymbols, 0, sizeof(previousSymbols));
    encoderRegister = 0;
    inUse = 0;
}
