#pragma once

#include <cstdint>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeOscMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxPeEngineLinks.h"
#include "engine/frame/LxSet.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/requests/LxPeFixReport.h"

// What the fix status reads of the engine's other components. The time and
// oscillator managers are the real ones; the aiding list and the measurement
// manager are the engine's shared views (engine/frame/LxPeEngineLinks.h); the
// assistance hub and the navigation filter are the real ones.
