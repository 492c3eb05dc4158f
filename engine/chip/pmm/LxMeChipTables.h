#pragma once

#include <cstdint>

// The parameter record of a search bin type: word 0 is the type (0..10), words
// 1..13 integers, word 14 the Doppler step in ppb. The bin-slot programming of
// the chip configuration and the receiver parameters read it.
struct LxMeBinTypeParams {
    uint32_t word[14];
    float dopplerStepPpb;
};

// The record of a bin type; an unknown type gives record 0 (all zero).
const LxMeBinTypeParams& lxme_get_bin_type_params(uint32_t binType);

// The chip's algorithm code of a signal-processing task's algorithm number
// (1..30); 0 outside that range, 255 where the chip has none.
uint8_t lxme_ecpu_algo_code(uint32_t hostAlgorithm);
