#pragma once

#include <cstdint>

// CRC-8 over the chip's frames: polynomial 0x4D, most significant bit first,
// initial value 0, no reflection, no final XOR.
void lxutl_Crc8Init(uint8_t* accumulator);
uint8_t lxutl_Crc8Update(uint8_t* accumulator, const uint8_t* bytes, uint16_t count);
// Each word is fed as four bytes, least significant byte first.
uint8_t lxutl_Crc8UpdateWords(uint8_t* accumulator, const uint32_t* words, uint8_t count);
uint8_t lxutl_Crc8Get(const uint8_t* accumulator);
