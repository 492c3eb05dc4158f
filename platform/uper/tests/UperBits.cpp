/*
 * Converts between encoder output and readable bit text for tests, in the encoder's own bit order.
 */
#include "platform/uper/tests/UperBits.h"

namespace velmora::uper::testing {

std::string bitsOf(const UperEncoder& encoder) {
    std::string bits;
    // Stops at bitCount(), so padding in the last octet is not shown.
    for (size_t i = 0; i < encoder.bitCount(); ++i) {
        bits.push_back((encoder.bytes()[i / 8] >> (7 - i % 8)) & 1u ? '1' : '0');
    }
    return bits;
}

std::vector<uint8_t> bytesOfBits(std::string_view bits) {
    std::vector<uint8_t> bytes;
    size_t count = 0;
    for (char c : bits) {
        // Skipped characters do not advance count, so "10 1" gives 0xA0.
        if (c != '0' && c != '1') {
            continue;
        }
        if (count % 8 == 0) {
            bytes.push_back(0);
        }
        if (c == '1') {
            bytes.back() |= static_cast<uint8_t>(0x80u >> (count % 8));
        }
        ++count;
    }
    return bytes;
}

}  // namespace velmora::uper::testing
