#include "engine/navigation/LxPeDr.h"
