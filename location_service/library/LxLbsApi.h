#pragma once

#include <cstdint>

#include "location_service/library/LbsConEngine.h"
#include "location_service/library/LbsLxEngine.h"
#include "location_service/library/LbsOsCallbacks.h"
#include "location_service/library/LbsRilRecord.h"
#include "location_service/library/LbsWlanTypes.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/library/managers/LbsWlanMgr.h"

class LXLBSEngine;

// The location library's entry points. Results: 0 success, -1 instance
// already present or not initialised, -2 bad argument, -3 out of memory.
// An entry point may be called from inside a host callback of another; the
// instance ends only when the outermost one returns.

inline constexpr int32_t kLxLbsNoInstance = -1;
inline constexpr int32_t kLxLbsBadArgument = -2;
inline constexpr int32_t kLxLbsNoMemory = -3;

// The engine may be null: the library then hands assistance only to the
// host's optional callbacks.
int32_t LxLbsInit(const LbsOsCallbacks* callbacks, const char* configText, LbsLxEngine* engine);
int32_t LxLbsSetDeviceId(const LbsDeviceId* id);
int32_t LxLbsRilInit(const LbsRilCallbacks* callbacks);
int32_t LxLbsWlanInit(const LbsWlanCallbacks* callbacks);
void LxLbsDone();
// mode 0 asks the server; any other mode with bit 1 of the mask hands the
// cached GNSS position instead. Mask: bit 0 reference time, bit 1 reference
// location, bit 2 navigation model.
void LxLbsGpsRequestAssistantData(int32_t mode, uint32_t mask);
void LxLbsOsConnected(int32_t requestNumber, int32_t status, int32_t handle);
void LxLbsOsDisconnected();
void LxLbsOsData(const uint8_t* bytes, int32_t length);
int32_t LxLbsSync(int32_t orbit, int32_t databases, LxLbsSyncDoneCb done);
void LxLbsOsTimeout(int32_t timer);
void LxLbsRilNotify(const LbsRilRecord* record);
void LxLbsWlanNotify(const LbsWlanRecord* record);
// Every GNSS fix report; the host calls it when the library did not install
// it in the engine itself.
void GpsReqOnResponse(const LbsLxFixStatus* status);

// The instance, null while none exists.
LXLBSEngine* LxLbsInstance();
