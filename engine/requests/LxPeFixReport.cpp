#include "engine/requests/LxPeFixReport.h"

#include <cstring>

void LxPeFixReport::Clear() {
    // Padding included: the report leaves the engine by layout.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    hdop = 99.0;
    vdop = 99.0;
    pdop = 99.0;
    estimatedAccuracyM = 9999.0;
    secondAccuracyM = 9999.0;
    ellipseSemiMajorM = 9999.0;
    ellipseSemiMinorM = 9999.0;
    courseUncertaintyDeg = 180.0;
    lsq.status = -1;
    lsq.status2 = -1;
}
