/*
 * Reads and writes 16-bit and 32-bit record fields one byte at a time, lowest byte first, so
 * neither the pointer's alignment nor the host's byte order matters.
 */
#pragma once

#include <cstdint>

// Little-endian fields of the database records.
namespace lbs_bytes {

inline uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Same bytes as U16, read as signed: FF FF gives 65535 there and -1 here.
inline int16_t I16(const uint8_t* p) {
    return static_cast<int16_t>(U16(p));
}
inline uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}
// Keeps the low 16 bits only: 0x12345 is stored as 45 23.
inline void PutU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutI32(uint8_t* p, int32_t v) {
    PutU32(p, static_cast<uint32_t>(v));
}

}  // namespace lbs_bytes
