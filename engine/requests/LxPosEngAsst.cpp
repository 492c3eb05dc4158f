// The position engine's assistance-side members: satellite health, the SBAS
// manager and the GLONASS managers, and what they are fed.

#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPosEng.h"

namespace {

constexpr uint8_t kZoneError = 11;

}  // namespace

uint32_t LxPosEng::PlatformFlagsOf(const LxSettings* settings) {
    return settings != nullptr ? settings->GetPlatformSpecificFlag() : 0u;
}

void LxPosEng::FeedSbasMgr(const LxMeSbasMsg& message) {
    // The grid window is laid around the assisted position; without one only
    // the GEO navigation records are worth keeping.
    LxPeAsstPosLla position;
    if (hub_.GetPosMgr().GetPosIfValid(&position) != 0) {
        waas_.SetGridOrigin(position.latDeg, position.lonDeg);
        waas_.OnMessage(message);
    } else if (message.messageId == 9) {
        waas_.OnMessage(message);
    }
}

LxPeEphMgrLinks LxPosEng::GlnEphLinks() {
    LxPeEphMgrLinks links;
    links.time = &timeManager_;
    links.refPos = &hub_.GetPosMgr();
    links.rangeAid = &rangeAid_;
    links.alm = &hub_.GetAlmMgr();
    links.xeo = &xeoMgr_;
    links.clkCal = &clkCal_;
    links.health = &svHealth_;
    return links;
}

bool LxPosEng::FeedGlnsSlotMap(const LxPeGlnsString& string) {
    // The managers index their tables by frequency channel: a string of a
    // channel outside -7..+6 has nowhere to go.
    if (string.fcn < -7 || string.fcn > 6) {
        lxpe_Log(kZoneError, "Glonass string of FCN %d dropped\n", string.fcn);
        return false;
    }
    const uint32_t number = string.StringNumber();
    if (number >= 1 && number <= 4) {
        glnSvStatus_.SetGlonassDataString(string, number);
    }
    return true;
}

void LxPosEng::FeedGlnsString(const LxPeGlnsString& string) {
    const uint32_t number = string.StringNumber();
    if (number >= 1 && number <= 4) {
        glnEph_.OnString(string, number);
    }
    hub_.GetAlmMgr().OnGlnsString(string);
}

void LxPosEng::OnIntegrityEpoch(uint32_t lms) {
    rtiReq_.OnEpoch(lms);
}

void LxPosEng::ApplyIntegrity(const LxPeReqStack& block) {
    // The host's block: the listed masks of the four constellations, then
    // their bad masks, 32-bit words in the host's byte order.
    uint32_t words[8];
    static_assert(sizeof(words) == sizeof(block.rti.bytes));
    std::memcpy(words, block.rti.bytes, sizeof(words));
    rtiReq_.SetRti(words);
}
