/*
 * Remembers places where the receiver stood still with an accurate fix, and uses their median as
 * an external location when the filter's position comes out close to it. AAPTAE() stores the fixes
 * in recent_; BuildApsReference() drops the old ones and caches the medians that RecentPosMedian()
 * computes. ApplyAps() compares the cached reference with the filter's position, sends it to
 * links_.dr through SendExtLocation(), lets MaskSky() take out low satellites at one site, and
 * runs skfMgr() again. apsBuilt_ tells whether the cached medians can be reused.
 */
#include <cmath>
#include <cstring>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxPeSatAidList.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxExtSensSlog.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr double kAccurateM = 50.0;
constexpr double kStillSpeedVar = 0.25;
// About 1.1 m in latitude, so only practically identical positions share a slot.
constexpr double kSameSpotDeg = 1e-5;
constexpr double kStaleS = 3600.0;
constexpr double kApplyM = 300.0;
constexpr uint32_t kWeekS = 604800;
// A site where low satellites are seen only through two openings.
constexpr double kSkySite[2] = {52.218123, 21.01365};
constexpr double kSkySiteDeg = 0.005;
constexpr double kSkyLowDeg = 13.0;
constexpr int16_t kSkyOpen[2][2] = {{32, 48}, {270, 300}};

// Both bounds are exclusive: with the opening from 32 to 48, an azimuth of 40 is inside and 32 is
// not. A negative bound switches a row off, and an opening across north would need two rows
// because the lower bound must be the smaller one.
bool InOpening(double azimuthDeg) {
    for (const auto& w : kSkyOpen) {
        if (w[0] >= 0 && w[1] >= 0 && azimuthDeg > w[0] && azimuthDeg < w[1]) {
            return true;
        }
    }
    return false;
}

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

void LxPeKF::SendExtLocation(const LxPeLla& point, double h, double s, uint32_t source) {
    if (links_.dr == nullptr) {
        return;
    }
    LxExtSensData r;
    // Zeroing the record first means that fields not set below go out as zero rather than as stack
    // contents.
    std::memset(&r, 0, sizeof(r));
    lxsens::SetType(r, 10);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    lxsens::SetCount(r, 1);
    lxsens::SetF64(r, 0, 8, point.latDeg);
    lxsens::SetF64(r, 0, 16, point.lonDeg);
    lxsens::SetF64(r, 0, 24, -999.0);
    lxsens::SetF64(r, 0, 40, h);
    lxsens::SetF64(r, 0, 48, s);
    lxsens::SetF64(r, 0, 64, -1.0);
    lxsens::SetU32(r, 0, 72, source);
    links_.dr->SetSensorData(r);
}

void LxPeKF::SendHeading(double headingDeg, double sigmaDeg) {
    if (links_.dr == nullptr) {
        return;
    }
    LxExtSensData r;
    std::memset(&r, 0, sizeof(r));
    lxsens::SetType(r, 15);
    lxsens::SetHeaderKind(r, lxsens::kHeaderKindPlain);
    lxsens::SetCount(r, 1);
    // Heading records carry 32-bit floats, unlike the doubles of a location record, so both values
    // are narrowed here.
    lxsens::SetF32(r, 0, lxsens::kValueOffset, static_cast<float>(headingDeg));
    lxsens::SetF32(r, 0, lxsens::kSecondOffset, static_cast<float>(sigmaDeg));
    links_.dr->SetSensorData(r);
}

// Stores a fix only if its accuracy is within 50 m, its speed is valid with a variance below 0.25,
// both decision flags are set and ignoreRomAlm_ is clear. A fix that misses one of these is only
// logged.
void LxPeKF::AAPTAE(const LxPePosSolution& fix, uint8_t smDecision, uint8_t tightConverge) {
    const bool accurate = fix.estimatedAccuracyM <= kAccurateM;
    const bool still = fix.speedValid != 0 && fix.speedVariance < kStillSpeedVar;
    if (ignoreRomAlm_ != 0 || !accurate || !still || smDecision == 0 || tightConverge == 0) {
        Log(kZone, "<SKFNAV> AAPTAE fail: %d %d %d %.0f %d %.3f %.3f\n", ignoreRomAlm_, smDecision,
            tightConverge, fix.estimatedAccuracyM, fix.speedValid, fix.speedMps, fix.speedVariance);
        return;
    }
    // If no time can be had, seconds stays 0 and the entry is stored with week 0 and 0 ms, which
    // BuildApsReference() later drops as stale.
    uint32_t seconds = 0;
    if (links_.time != nullptr) {
        GpsSeconds(lmsNow_, &seconds);
    }
    int slot = -1;
    // A fix at a known spot refreshes that entry instead of adding one, so a long stop cannot fill
    // the list and outweigh other places in the median.
    for (uint32_t i = 0; i < recentCount_; ++i) {
        if (std::fabs(recent_[i].position.latDeg - fix.latitudeDeg) < kSameSpotDeg &&
            std::fabs(recent_[i].position.lonDeg - fix.longitudeDeg) < kSameSpotDeg) {
            slot = static_cast<int>(i);
            break;
        }
    }
    if (slot < 0 && recentCount_ < static_cast<uint32_t>(kRecent)) {
        slot = static_cast<int>(recentCount_++);
    } else if (slot < 0) {
        // With the list full, the entry with the lowest week, and within a week the lowest
        // millisecond, is the oldest and gives way.
        slot = 0;
        for (int i = 1; i < kRecent; ++i) {
            const Recent& a = recent_[i];
            const Recent& b = recent_[slot];
            if (a.gpsWeek < b.gpsWeek || (a.gpsWeek == b.gpsWeek && a.gpsMs < b.gpsMs)) {
                slot = i;
            }
        }
    }
    Recent& r = recent_[slot];
    r.position = {fix.latitudeDeg, fix.longitudeDeg, fix.altitudeM, fix.estimatedAccuracyM,
                  fix.estimatedAccuracyM};
    // Splits the time into week and milliseconds: 604810 s becomes week 1 and 10000 ms. The
    // largest remainder, 604799 s, still fits 32 bits as milliseconds.
    r.gpsWeek = seconds / kWeekS;
    r.gpsMs = (seconds % kWeekS) * 1000u;
    Log(kZone, "<SKFNAV> AAPTAE[%d]: %.6lf, %.6lf t [%lu]\n", slot, fix.latitudeDeg,
        fix.longitudeDeg, static_cast<unsigned long>(r.gpsMs));
}

// Kind 1 takes latitudes, 2 longitudes, and any other kind ages in seconds. An empty list gives 0.
double LxPeKF::RecentPosMedian(int kind) {
    double values[kRecent];
    const int n =
        static_cast<int>(recentCount_ < static_cast<uint32_t>(kRecent) ? recentCount_ : kRecent);
    if (n == 0) {
        return 0.0;
    }
    uint32_t now = 0;
    if (kind == 3 && links_.time != nullptr) {
        GpsSeconds(lmsNow_, &now);
    }
    for (int i = 0; i < n; ++i) {
        const Recent& r = recent_[i];
        if (kind == 1) {
            values[i] = r.position.latDeg;
        } else if (kind == 2) {
            values[i] = r.position.lonDeg;
        } else {
            const double t = static_cast<double>(r.gpsWeek) * kWeekS + r.gpsMs / 1000.0;
            values[i] = static_cast<double>(now) - t;
        }
    }
    const int half = (n + 1) / 2;
    // Sorts only the lower half, which is enough to fix the middle value; the upper half stays
    // unordered and has to be searched for its minimum below.
    for (int i = 0; i < half; ++i) {
        int best = i;
        for (int j = i + 1; j < n; ++j) {
            if (values[j] < values[best]) {
                best = j;
            }
        }
        const double t = values[i];
        values[i] = values[best];
        values[best] = t;
    }
    const double lower = values[half - 1];
    if (n % 2 != 0) {
        return lower;
    }
    bool found = false;
    double next = 0.0;
    // For an even count the upper middle value joins only if below 3600. Ages 10, 20, 40 and 5000
    // give 30; with 4000 in place of 40 no partner is found and the result is 20. Degrees are
    // always below that limit.
    for (int j = half; j < n; ++j) {
        if (values[j] < kStaleS && (!found || values[j] < next)) {
            next = values[j];
            found = true;
        }
    }
    return found ? (lower + next) / 2.0 : lower;
}

bool LxPeKF::BuildApsReference() {
    uint32_t now = 0;
    if (recentCount_ == 0 || ignoreRomAlm_ != 0 || links_.time == nullptr ||
        !GpsSeconds(lmsNow_, &now) || now / kWeekS == 0) {
        return false;
    }
    const bool logging = LxUtils::IsLogEnabled(kZone);
    if (logging) {
        Log(kZone, "<SKFNAV> APS");
    }
    uint32_t kept = 0;
    bool stale = false;
    for (uint32_t i = 0; i < recentCount_; ++i) {
        const Recent& r = recent_[i];
        const double age =
            static_cast<double>(now) - (static_cast<double>(r.gpsWeek) * kWeekS + r.gpsMs / 1000.0);
        if (logging) {
            Log(kZone, " %ld", static_cast<long>(age));
        }
        if ((r.gpsWeek == 0 && r.gpsMs == 0) || age > kStaleS) {
            stale = true;
            continue;
        }
        // Compacts in place: kept never runs ahead of i, so no unread entry is overwritten. Ages
        // of 4000, 100 and 200 s leave the last two in slots 0 and 1.
        recent_[kept++] = r;
    }
    if (logging) {
        Log(kZone, "\n");
    }
    if (stale) {
        for (uint32_t i = kept; i < recentCount_; ++i) {
            recent_[i] = {};
        }
        recentCount_ = kept;
        // The cached medians may include entries just dropped, so they have to be computed again.
        apsBuilt_ = 0;
        if (kept == 0) {
            return false;
        }
    }
    if (apsBuilt_ == 0) {
        // Latitude and longitude are taken separately, so the reference can be a point at which no
        // single fix was stored.
        apsRef_ = {RecentPosMedian(1), RecentPosMedian(2), 0.0};
        apsAgeS_ = static_cast<int32_t>(RecentPosMedian(3));
        Log(kZone, "<SKFNAV> APS %ld\n", static_cast<long>(apsAgeS_));
        if (apsAgeS_ >= static_cast<int32_t>(kStaleS)) {
            LxUtils::Assert(LxUtils::Instance(), "lxpe_kf_aps", __LINE__);
        }
        apsBuilt_ = 1;
    }
    return apsBuilt_ != 0;
}

// Does nothing while links_.dr already holds a valid external position. Within 300 m of the
// reference the filter is always run again; farther away, only if MaskSky() removed a satellite.
void LxPeKF::ApplyAps(const LxPeLla& skfPosition, uint8_t apsLimit, int nPr) {
    if (links_.dr != nullptr && links_.dr->ExtPosValid()) {
        return;
    }
    if (!BuildApsReference()) {
        return;
    }
    const double d = lxpe_LlaDistance2d(apsRef_, skfPosition);
    const bool near = d < kApplyM;
    Log(kZone,
        "<SKFNAV> Apply APS: Lat/Lon: %.6lf, %.6lf dist %.1f m (%.6lf, %.6lf) (%.6lf, %.6lf) "
        "applied %d UTC %.1lf\n",
        apsRef_.latDeg, apsRef_.lonDeg, d, skfPosition.latDeg, skfPosition.lonDeg, apsRef_.latDeg,
        apsRef_.lonDeg, near ? 1 : 0, 0.0);
    if (!near) {
        if (MaskSky()) {
            skfMgr();
        }
        return;
    }
    apsLms_ = lmsNow_;
    BuildUsedSet(&m_setUsedSvs, kfSvs_, true);
    route_.extLocVerification = 1;
    double unc = 10.0;
    bool feed = true;
    // With apsLimit set and at least six pseudoranges, the reference gets a looser 100 in place of
    // 10 and is sent only if ComputeEA(1) is below 15. The rerun below happens either way.
    if (apsLimit != 0 && nPr >= 6) {
        unc = 100.0;
        // The state carried to now, its accuracy not kept.
        feed = ComputeEA(1) < 15.0;
    }
    if (feed) {
        SendExtLocation(apsRef_, unc, unc, 2);
    }
    MaskSky();
    skfMgr();
}

// Acts only near the one site and before any accurate fix has been counted. Returns true when at
// least one satellite was masked, which ApplyAps() needs to decide on a rerun when the reference
// is far off.
bool LxPeKF::MaskSky() {
    if (out_.accurateFixes != 0 || links_.satAid == nullptr ||
        std::fabs(apsRef_.latDeg - kSkySite[0]) >= kSkySiteDeg ||
        std::fabs(apsRef_.lonDeg - kSkySite[1]) >= kSkySiteDeg) {
        return false;
    }
    uint8_t masked[70];
    int count = 0;
    for (int sv = 1; sv <= 70; ++sv) {
        const uint8_t id = static_cast<uint8_t>(sv);
        if (outEpoch_.usedSvs.IsNotMember(id) != 0) {
            continue;
        }
        const LxMeSatAid* aid = links_.satAid->Find(id);
        if (aid == nullptr) {
            continue;
        }
        // At 10 degrees elevation, a satellite at azimuth 40 stays because it is in an opening,
        // while one at azimuth 100 is masked. At 13 degrees or higher the azimuth does not matter,
        // and a satellite without aiding data is left in.
        if (aid->elevationDeg < kSkyLowDeg && !InOpening(aid->azimuthDeg)) {
            // Marked as packed, the pseudorange stays out of the next update.
            tracks_[sv - 1].status |= LxPeKfSvTrack::kPrExcluded;
            masked[count++] = id;
        }
    }
    if (count == 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        outEpoch_.usedSvs.Remove(masked[i]);
    }
    BuildUsedSet(&m_setUsedSvs, outEpoch_.usedSvs, false);
    if (LxUtils::IsLogEnabled(kZone)) {
        Log(kZone, "<SKFNAV> PA: rmv svids: ");
        for (int i = 0; i < count; ++i) {
            Log(kZone, " %d", masked[i]);
        }
        Log(kZone, "\n");
    }
    return true;
}
