#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/uper/UperTypes.h"
#include "supl/asn/RrlpMessages.h"

namespace velmora::rrlp {

// Encodes one RRLP PDU in unaligned PER; on failure `out` is left empty.
uper::UperError encodeRrlpPdu(const PDU& pdu, std::vector<uint8_t>& out);

// Decodes one RRLP PDU.
uper::UperError decodeRrlpPdu(const uint8_t* data, size_t size, PDU& pdu);

}  // namespace velmora::rrlp
