#pragma once

// RRLP PDUs as the client receives and sends them.

#include "supl/asn/RrlpMessages.h"

namespace velmora::rrlp::testing {

// Received.
PDU msrPositionReq();  // GPS assistance, release 98 / 5 / 7 extensions with GLONASS
PDU assistanceData();  // navigation model of satellites 3, 5, 9, week 800, more to come
// The same with the release 8 GANSS additions: additional ionosphere, earth
// orientation, SBAS id, the three additional UTC models, auxiliary information.
PDU assistanceDataWithRelease8Ganss();
PDU protocolErrorReceived();
PDU posCapabilityReq();

// Sent.
PDU assistanceDataAck();
PDU posCapabilityRsp();
PDU protocolErrorSent();
PDU msrPositionRspMeasurements();
PDU msrPositionRspLocation();
PDU msrPositionRspLocationError();

// The remaining root parts (E-OTD assistance and measurements, the other GANSS
// models, ephemeris extensions, extension containers), for checks against an
// independent decoder.
PDU msrPositionReqWithEveryPart();
PDU msrPositionRspWithEveryPart();

}  // namespace velmora::rrlp::testing
