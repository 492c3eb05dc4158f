/*
 * Builds expected record bytes for the tests. Gen1 relies on the encoder under test, while Gen2
 * assembles its header by hand and so checks the decoder independently.
 */
#pragma once

#include <cstdint>
#include <string>

#include "obrin_log_serial/PvZolRecord.h"

namespace zoltest {

// One generation-1 record as it stands in the stream, padding bytes zero.
inline std::string Gen1(uint32_t id, uint32_t processor, uint32_t time, const std::string& body) {
    uint32_t total = 0;
    // With a null buffer this call only yields the total size, which the string needs before the
    // real encoding.
    PvZolWrite::EncodeZol(nullptr, 0, static_cast<uint32_t>(body.size()), processor, id, time,
                          total);
    std::string bytes(total, '\0');
    uint8_t* out = PvZolWrite::EncodeZol(reinterpret_cast<uint8_t*>(bytes.data()), total,
                                         static_cast<uint32_t>(body.size()), processor, id, time,
                                         total);
    // The encoder leaves the body to its caller. For "abc" the total is 16, the body lands at
    // offset 12 and one zero byte remains as padding.
    bytes.replace(static_cast<size_t>(out - reinterpret_cast<uint8_t*>(bytes.data())),
                  body.size(), body);
    return bytes;
}

// One generation-2 record with a 24-bit sync word and a 40-bit time.
inline std::string Gen2(uint32_t sync24, uint32_t id, uint64_t time, const std::string& body) {
    // The outer remainder turns 4 into 0 for bodies that already fill whole words; 5 bytes give 3.
    const uint32_t padding = (4 - body.size() % 4) % 4;
    const uint32_t total = static_cast<uint32_t>(body.size()) + padding + 12;
    std::string bytes;
    bytes.push_back(static_cast<char>(sync24 & 0xff));
    bytes.push_back(static_cast<char>((sync24 >> 8) & 0xff));
    bytes.push_back(static_cast<char>((sync24 >> 16) & 0xff));
    bytes.push_back(static_cast<char>((time >> 32) & 0xff));
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((time >> shift) & 0xff));
    }
    bytes.push_back(static_cast<char>((total / 4) & 0xff));
    bytes.push_back(static_cast<char>((total / 4) >> 8));
    // The id has 14 bits here and padding takes the top two, with no processor bit: id 0x2abc with
    // padding 2 gives 0xaabc.
    const uint32_t word = (id & 0x3fff) | (padding << 14);
    bytes.push_back(static_cast<char>(word & 0xff));
    bytes.push_back(static_cast<char>(word >> 8));
    bytes += body;
    bytes.append(padding, '\0');
    return bytes;
}

}  // namespace zoltest
