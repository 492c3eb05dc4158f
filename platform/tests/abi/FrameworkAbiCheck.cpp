// Compiled, not run, once for each ABI the platform GPS module is built for:
// the header's layout assertions for that ABI must hold.
#include "platform/gpshal/FrameworkGps.h"
