// The street-canyon mask: on a built-in road segment between high walls,
// satellites low across the street are taken for reflections and marked as
// strong multipath before the filter sees them.

#include <cmath>
#include <cstring>

#include "engine/assistance/LxPeSatPosMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxRoadSegTable.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint32_t kMinFixes = 90;
constexpr uint32_t kReuseMs = 90;
constexpr int32_t kMultipathOverride = 3;
constexpr float kSbasStrongDbm = -135.0f;
constexpr double kPi = 3.14159265358979;
// The transmit-to-receive lag assumed for the satellite's position (ms).
constexpr uint32_t kLagMs = 77;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// A wall angle of 255 or more counts as no wall and becomes 0; others are rounded, so 42.6 gives
// 43.
int16_t Limit(float z) {
    return z >= 255.0f ? 0 : static_cast<int16_t>(std::lround(z));
}

}  // namespace

// The per-satellite results depend on one segment's direction and limits, so they must be cleared
// before another segment is used.
void LxPeKF::ClearCanyonSvs() {
    std::memset(canyon_.checked, 0, sizeof(canyon_.checked));
    std::memset(canyon_.blocked, 0, sizeof(canyon_.blocked));
    std::memset(canyon_.checkLms, 0, sizeof(canyon_.checkLms));
}

// Follows the receiver on and off the built-in segments. Leaving them all ends the mask, staying
// on the same one changes nothing, and a new one loads its direction and two wall limits for
// ApplyCanyonMask.
void LxPeKF::UpdateCanyonPoint() {
    LxPeKfCanyonState& c = canyon_;
    if (config_.params.xtcEnable == 0 || fixCount_ <= kMinFixes) {
        return;
    }
    LxRoadSegTable& table = RouteTable();
    uint8_t nearFound = 0;
    const int32_t index =
        table.Find(LxPeLatLon{skf_.rtLatDeg, skf_.rtLonDeg}, 0, 0.0, &nearFound, LxRoadSegQuery{});
    const LxRoadSegRecord* record = index >= 0 ? table.Record(index) : nullptr;
    if (record == nullptr) {
        if (c.active != 0) {
            Log(kZone, "<SKFNAV> W Out\n");
        }
        c.active = 0;
        return;
    }
    if (route_.enabled == 0 || (c.active != 0 && c.segment == index)) {
        return;
    }
    const LxRoadSegDecoded d = LxRoadSegTable::DecodeRecord(*record);
    ClearCanyonSvs();
    c.limitDeg[0] = Limit(d.z1);
    c.limitDeg[1] = Limit(d.z2);
    if (c.limitDeg[0] < 1 && c.limitDeg[1] < 1) {
        ClearCanyonSvs();
        Log(kZone, "<SKFNAV> W Zero\n");
        return;
    }
    c.enteredLms = lmsNow_;
    c.segment = index;
    c.active = 1;
    c.directionDeg = static_cast<int32_t>(std::lround(d.directionDeg));
    c.segmentLat = d.latDeg;
    c.segmentLon = d.lonDeg;
    Log(kZone, "<SKFNAV> W  Got it %d %d\n", static_cast<int>(index),
        static_cast<int>(c.directionDeg));
}

// Turns the vector from receiver to satellite into east, north and up, then into angles in
// degrees. On failure it returns false and leaves both outputs untouched.
bool LxPeKF::CanyonAzEl(int svId, double* azimuthDeg, double* elevationDeg) {
    if (links_.satPos == nullptr) {
        return false;
    }
    const LxPeLla rt{skf_.rtLatDeg, skf_.rtLonDeg, skf_.rtAltM};
    LxPeEcef user{0.0, 0.0, 0.0};
    lxpe_LlaToEcef(&user, rt);
    LxSet32 options = LxSet32::LxSet32Word(LX_SATPOS_EPH);
    LxPeSatState sat;
    if (!links_.satPos->GetSatPos(static_cast<uint32_t>(svId), lmsNow_ - kLagMs, nullptr, &options,
                                  &sat)) {
        return false;
    }
    const double d[3] = {sat.x - user.x, sat.y - user.y, sat.z - user.z};
    const double lat = rt.latDeg * kPi / 180.0;
    const double lon = rt.lonDeg * kPi / 180.0;
    const double east = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
    const double north = -std::sin(lat) * std::cos(lon) * d[0] -
                         std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
    const double up = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] +
                      std::sin(lat) * d[2];
    double az = std::atan2(east, north);
    // The arctangent is negative west of north, so due west comes out as -90 and becomes 270.
    if (az < 0.0) {
        az += 2.0 * kPi;
    }
    *azimuthDeg = az * 180.0 / kPi;
    *elevationDeg = std::atan2(up, std::sqrt(east * east + north * north)) * 180.0 / kPi;
    return true;
}

// Must run before the filter reads the measurement, since it changes the tracking state in both m
// and r. SBAS satellites get theirs from signal strength first, even when no canyon is active.
void LxPeKF::ApplyCanyonMask(LxPeKfMeas& m, LxPeKfSvTrack& r) {
    const int sv = m.svId;
    if (IsSbas(sv)) {
        m.trackingState = m.signalDbm >= kSbasStrongDbm ? 1 : 0;
        r.trackingState = m.trackingState;
    }
    LxPeKfCanyonState& c = canyon_;
    // The range test also guards the arrays below, which are indexed by satellite number minus
    // one.
    if (c.active == 0 || sv < 1 || sv > kSvIds) {
        return;
    }
    const int i = sv - 1;
    // A result younger than 90 ms is reused without computing the satellite position again; a
    // blocked one must still be written into this new measurement.
    if (c.checked[i] != 0 && lmsNow_ - c.checkLms[i] < kReuseMs) {
        if (c.blocked[i] != 0) {
            m.trackingState = kMultipathOverride;
            r.trackingState = kMultipathOverride;
            Log(kZone, "<SKFNAV> W Retrieved status: SV%02d\n", sv);
        }
        return;
    }
    double az = 0.0;
    double el = 0.0;
    // Nothing is marked as checked on failure, so the next call tries again.
    if (!CanyonAzEl(sv, &az, &el)) {
        Log(kZone, "<SKFNAV> W GetSatPos failed\n");
        return;
    }
    Log(kZone, "<SKFNAV> W SV%02d %.0f %.0f\n", sv, az, el);
    const double direction = c.directionDeg * kPi / 180.0;
    const int delta = static_cast<int>(
        std::lround(AngleDiff(az * kPi / 180.0, std::fmod(direction + 2.0 * kPi, 2.0 * kPi)) *
                    180.0 / kPi));
    // The sign of the angle from the street direction tells the side, and each side has its own
    // wall limit.
    const int limit = delta > 0 ? c.limitDeg[1] : c.limitDeg[0];
    const int across = delta < 0 ? -delta : delta;
    // Blocks a satellite at or below the wall's limit and well across the street. At 90 degrees to
    // the street with elevation 25 and limit 40 it is blocked; at 20 degrees it looks along the
    // street and is spared.
    if (el <= limit && ((across > 30 && across < 150) || across > 210)) {
        m.trackingState = kMultipathOverride;
        r.trackingState = kMultipathOverride;
        c.blocked[i] = 1;
        Log(kZone, "<SKFNAV> W MP override SV%02d %d %d\n", sv, static_cast<int>(std::lround(el)),
            delta);
    } else {
        // Clears an earlier block, so a reused result does not keep marking a satellite that has
        // come clear of the wall.
        c.blocked[i] = 0;
    }
    c.checked[i] = 1;
    c.checkLms[i] = lmsNow_;
}
