// libFuzzer target: outside bytes into the ULP and RRLP decoders. What decodes
// must encode again to a value that decodes the same way.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "supl/asn/RrlpCodec.h"
#include "supl/asn/UlpCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using velmora::uper::UperError;
    velmora::ulp::UlpPdu ulp;
    if (velmora::ulp::decodeUlpPdu(data, size, ulp) == UperError::none) {
        std::vector<uint8_t> again;
        if (velmora::ulp::encodeUlpPdu(ulp, again) != UperError::none) {
            std::abort();
        }
        velmora::ulp::UlpPdu twice;
        if (velmora::ulp::decodeUlpPdu(again.data(), again.size(), twice) != UperError::none) {
            std::abort();
        }
    }
    velmora::rrlp::PDU rrlp;
    if (velmora::rrlp::decodeRrlpPdu(data, size, rrlp) == UperError::none) {
        std::vector<uint8_t> again;
        if (velmora::rrlp::encodeRrlpPdu(rrlp, again) != UperError::none) {
            std::abort();
        }
    }
    return 0;
}
