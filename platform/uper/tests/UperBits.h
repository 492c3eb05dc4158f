#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uper/UperEncoder.h"

namespace velmora::uper::testing {

// The encoder's bits as '0' and '1' characters, for comparing with hand-made vectors.
std::string bitsOf(const UperEncoder& encoder);
// Bytes holding the given '0'/'1' characters (spaces ignored), zero-padded.
std::vector<uint8_t> bytesOfBits(std::string_view bits);

}  // namespace velmora::uper::testing
