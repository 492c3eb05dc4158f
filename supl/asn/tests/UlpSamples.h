#pragma once

// ULP messages as the client sends and receives them, shared by the codec and
// the dissector tests.

#include "supl/asn/UlpMessages.h"

namespace velmora::ulp::testing {

// The SET's session id: a SET-initiated session whose drawn id is 7 sends 8.
inline constexpr int kSetSessionNumber = 8;

SessionID setSideSessionId();            // setSessionID only (SUPL START)
SessionID fullSessionId();               // both parts
SETCapabilities version2Capabilities();  // as the client fills them for version 2
LocationId gsmLocation();                // MCC 262, MNC 1
LocationId lteLocation();                // MCC 310, MNC 26, cell identity 19088743
Position southernPosition();             // latitude -45 degrees

UlpPdu pdu(const SessionID& session, UlpMessage message);

// Sent.
UlpPdu suplStart();
UlpPdu suplPosInit();
UlpPdu suplPos(std::vector<uint8_t> rrlpPayload);
UlpPdu suplEnd();
UlpPdu suplTriggeredStart();
UlpPdu suplReport();

// Received.
UlpPdu suplInit();
UlpPdu suplResponse();
UlpPdu suplPosReceived();
UlpPdu suplEndReceived();
UlpPdu suplTriggeredResponse();
UlpPdu suplReportReceived();

// Every other cell kind, message and optional part, for checks against an
// independent decoder; none of them is a message the client builds this way.
UlpPdu suplStartWithEveryCellKind();
UlpPdu suplAuthReq();
UlpPdu suplAuthResp();
UlpPdu suplNotify();
UlpPdu suplNotifyResponse();
UlpPdu suplSetInit();
UlpPdu suplTriggeredStop();
UlpPdu suplTriggeredStartPeriodic();

}  // namespace velmora::ulp::testing
