/*
 * Handles a SUPL INIT with no session object: one function decodes it into a summary, the other
 * turns that summary and the same raw bytes into an encoded SUPL END. The caller keeps both
 * between the calls, because the session id comes from the summary while ver is computed over the
 * raw bytes.
 */
#include "supl/engine/LxSuplInitTools.h"

#include <cstring>
#include <vector>

#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxSuplHal.h"
#include "supl/engine/LxSuplHmac.h"
#include "supl/engine/LxSuplLog.h"

namespace velmora {

using namespace ulp;

int lxsupl_DecodeSuplInit10(const uint8_t* bytes, size_t length, LxSuplInitSummary* summary) {
    if (bytes == nullptr || summary == nullptr || length == 0) {
        return 48;
    }
    LxSuplLog::LogBinary(7, kSuplZoneEngine, bytes, length);
    UlpPdu pdu;
    if (decodeUlpPdu(bytes, length, pdu) != uper::UperError::none) {
        LxSuplLog::Log(7, kSuplZoneEngine, "lxsupl_DecodeSuplInit10 - ERROR");
        return -4;
    }
    LxSuplLog::Log(7, kSuplZoneEngine, "lxsupl_DecodeSuplInit10 - SUCCESS");
    if (pdu.message.kind != UlpMessage::Kind::msSUPLINIT) {
        LxSuplLog::Log(7, kSuplZoneEngine, "lxsupl_DecodeSuplInit10 - Unexpected message");
        return -2;
    }
    LxSuplLog::Log(7, kSuplZoneEngine, "lxsupl_DecodeSuplInit10 - SUPLINIT decoded");
    const SuplInit& init = pdu.message.msSUPLINIT;
    // Copied only after both checks have passed, so on a non-zero return the summary keeps its
    // earlier contents.
    summary->sessionID = pdu.sessionID;
    summary->posMethod = init.posMethod;
    summary->sLPMode = init.sLPMode;
    summary->notification = init.notification;
    summary->qoP = init.qoP;
    summary->sLPAddress = init.sLPAddress;
    return 0;
}

int lxsupl_PrepareSuplEnd(int status, const LxSuplInitSummary& summary, const uint8_t* init,
                          size_t initLength, const char* slpHost, uint8_t* out, size_t outSize,
                          int minorVersion) {
    LxSuplLog::Log(7, kSuplZoneEngine, "API: lxsupl_PrepareSuplEnd(%d)", status);
    UlpPdu pdu;
    // The caller's minorVersion goes in the third field: 2 gives 1, 0, 2.
    pdu.version = Version{1, 0, minorVersion};
    pdu.sessionID = summary.sessionID;
    pdu.message.kind = UlpMessage::Kind::msSUPLEND;
    uint8_t ver[8];
    // Needs the INIT exactly as received, since one changed byte gives another hash. SHA-1 is
    // fixed here. A null slpHost is allowed and leaves ver all zero.
    LxSuplHmac::ComputeVer(slpHost, false, init, initLength, ver);
    pdu.message.msSUPLEND.ver = BitString::fromBytes(std::vector<uint8_t>(ver, ver + 8), 64);
    // Keeps the cast within 0 to 101. A status outside it, such as -1 or 102, still produces a
    // SUPL END, but statusCode is not assigned.
    if (status >= 0 && status <= 101) {
        pdu.message.msSUPLEND.statusCode = static_cast<StatusCode>(status);
    }
    std::vector<uint8_t> encoded;
    // The size is checked before anything is copied, so an 80-byte PDU for a 64-byte buffer
    // returns -1 and leaves out untouched.
    if (encodeUlpPdu(pdu, encoded) != uper::UperError::none || encoded.size() > outSize) {
        LxSuplLog::Log(7, kSuplZoneEngine, "PDU binary");
        LxSuplLog::LogBinary(7, kSuplZoneEngine, encoded.data(), encoded.size());
        LxSuplLog::Log(7, kSuplZoneEngine, "PDU offset %d", 0);
        return -1;
    }
    // Runs on the finished encoding, when its size is known, and before the copy so that out
    // receives the result.
    setUlpLength(encoded);
    std::memcpy(out, encoded.data(), encoded.size());
    return static_cast<int>(encoded.size());
}

}  // namespace velmora
