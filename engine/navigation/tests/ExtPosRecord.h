#pragma once

#include <cstring>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeDr.h"

namespace navtest {

// An external location (sensor record type 10) northM metres north of
// (latDeg, lonDeg) with the horizontal uncertainty uncM and the given
// confidence code (3: verified), handed to dead reckoning.
inline void GiveExtPos(LxPeDr& dr, double latDeg, double lonDeg, double northM, double uncM,
                       uint32_t confidence = 3) {
    LxPeLla at;
    lxpe_LlaAddOffset(&at, LxPeLla{latDeg, lonDeg, 0.0}, LxPeNed{northM, 0.0, 0.0});
    LxExtSensData r;
    std::memset(r.bytes, 0, sizeof(r.bytes));
    lxsens::SetType(r, 10);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    lxsens::SetStamp(r, 0, 0);
    lxsens::SetCount(r, 1);
    lxsens::SetF64(r, 0, 8, at.latDeg);
    lxsens::SetF64(r, 0, 16, at.lonDeg);
    lxsens::SetF64(r, 0, 40, uncM);
    lxsens::SetF64(r, 0, 48, uncM);
    lxsens::SetU32(r, 0, 72, confidence);
    dr.SetSensorData(r);
}

}  // namespace navtest
