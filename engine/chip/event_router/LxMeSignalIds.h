#pragma once

#include <cstdint>

// Signals of the measurement engine that the name table prints by number:
// they share the numbering of LxMeSignal and carry no text.
enum LxMeUnnamedSignal : uint8_t {
    ME2AM_CW_TEST = 32,
    ME2AM_PLATFORM_TEST = 36,
    SO2AM_SCAN_ENDED = 52,
    DSP2AM_HOLD_FEATURE = 54,
    DSP2AM_RELEASE_FEATURE = 55,
    AI2DSP_IQ_DUMP = 60,
    AI2AM_ASIC_MISMATCH = 71,
    AM2AM_REFTIME_REPEAT = 79,
    AM2AM_REFTIME_TOUT = 80,
    AM2SO_KILL_PARTNER = 99,
    AM2SO_KILL_SPECIFIC = 100,
    AM2AS_GOTEGY_SCAN = 112,
    CM2AM_DEFERED_EVENT_1 = 129,
    CM2AM_DEFERED_EVENT_14 = 142,
};

// Event 128 + k stands for deferred clock-model bit k (1..14).
constexpr uint8_t lxme_DeferredEventSignal(uint8_t bit) {
    return static_cast<uint8_t>(128 + bit);
}
