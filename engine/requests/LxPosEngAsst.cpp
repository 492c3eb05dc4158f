// The position engine's assistance-side members: satellite health, the SBAS
// manager and the GLONASS managers, and what they are fed.

#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPosEng.h"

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
