#pragma once

// Decoding of a SUPL INIT outside any session, and the SUPL END that answers
// an SLP while another session runs.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "supl/asn/UlpMessages.h"

namespace velmora {

struct LxSuplInitSummary {
    ulp::SessionID sessionID;
    ulp::PosMethod posMethod = ulp::PosMethod::agpsSETassisted;
    ulp::SLPMode sLPMode = ulp::SLPMode::proxy;
    std::optional<ulp::Notification> notification;
    std::optional<ulp::QoP> qoP;
    std::optional<ulp::SLPAddress> sLPAddress;
};

// 0 for a SUPL INIT (summary filled), -2 for another message, -4 when the bytes
// do not decode, 48 for missing arguments.
int lxsupl_DecodeSuplInit10(const uint8_t* bytes, size_t length, LxSuplInitSummary* summary);

// Encodes a SUPL END for the SUPL INIT; returns its length or -1.
int lxsupl_PrepareSuplEnd(int status, const LxSuplInitSummary& summary, const uint8_t* init,
                          size_t initLength, const char* slpHost, uint8_t* out, size_t outSize,
                          int minorVersion);

}  // namespace velmora
