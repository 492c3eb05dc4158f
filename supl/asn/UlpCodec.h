#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/uper/UperDecoder.h"
#include "platform/uper/UperTypes.h"
#include "supl/asn/UlpMessages.h"

namespace velmora::ulp {

// Encodes the PDU as it is (its length field included) in unaligned PER.
// On failure `out` is left empty, the error says why and `failedElement`, when
// given, names the element being coded.
uper::UperError encodeUlpPdu(const UlpPdu& pdu, std::vector<uint8_t>& out,
                             std::string* failedElement = nullptr);

// Writes the size of an encoded PDU into its first two octets, the length field,
// big-endian. Sizes beyond 65535 cannot be told and leave the field alone.
void setUlpLength(std::vector<uint8_t>& encoded);

// Decodes one ULP-PDU. The observer, when given, is told each element name the
// codec announces (among them "slpSessionID"), also when the decoding fails later.
uper::UperError decodeUlpPdu(const uint8_t* data, size_t size, UlpPdu& pdu,
                             const uper::UperDecoder::ElementObserver& observer = {},
                             std::string* failedElement = nullptr);

}  // namespace velmora::ulp
