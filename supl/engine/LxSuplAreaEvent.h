#pragma once

#include "supl/asn/UlpMessages.h"
#include "supl/engine/LxSuplRecords.h"

namespace velmora {

class LxSupl10Mgr;

// The once-per-session test of an area-event session against its areas; a
// positive result sends a SUPL REPORT.
class LxSuplAreaEvent {
  public:
    // Geographic target areas, on the SLP's SUPL REPORT (the manager's PDU).
    static void EvaluateTargetAreas(LxSupl10Mgr& mgr);
    // Area id lists, once the location id, position and assistance are in.
    static void EvaluateAreaIds(LxSupl10Mgr& mgr);

    static bool CircleContains(const ulp::CircularArea& circle, double latitude, double longitude);
    static bool AreaIdMatches(const ulp::AreaId& id, const LxSuplLocationId& cell);
};

}  // namespace velmora
