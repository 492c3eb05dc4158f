// The position engine's assistance-side members: satellite health, the SBAS
// manager and the GLONASS managers, and what they are fed.

#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPosEng.h"

uint32_t LxPosEng::PlatformFlagsOf(const LxSettings* settings) {
    return settings != nullptr ? settings->GetPlatformSpecificFlag() : 0u;
}
