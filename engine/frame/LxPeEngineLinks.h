#pragma once

// The range-aid generator's satellite aiding list, which the time manager and
// the fix status both read.
#include "engine/frame/LxPeSatAidList.h"
