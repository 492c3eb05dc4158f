#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/uper/UperTypes.h"
#include "supl/asn/RrlpMessages.h"

namespace velmora::rrlp {

// Encodes one RRLP PDU in unaligned PER; on failure `out` is left empty.
// `failedElement`, when given, names the element being coded at a failure.
uper::UperError encodeRrlpPdu(const PDU& pdu, std::vector<uint8_t>& out,
                              std::string* failedElement = nullptr);

// Decodes one RRLP PDU.
uper::UperError decodeRrlpPdu(const uint8_t* data, size_t size, PDU& pdu,
                              std::string* failedElement = nullptr);

}  // namespace velmora::rrlp
