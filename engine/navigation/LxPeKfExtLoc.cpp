// Checks of the platform's external location, heading, along-track speed
// and altitude against the filter's own state before the update may use
// them, and the altitude measurement before the first fix.

#include <cmath>
#include <cstring>

#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPeSeqSkf.h"
#include "engine/navigation/LxPeSolutionBlocks.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr uint32_t kNavSkfRunning = 1u << 3;
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

}  // namespace

// Each check sets a validity flag that later steps read, so TavoAlt has to run before the altitude
// is taken over. Without sensors in use the method ends after the heading check, and extAltValid_,
// extSpdValid_ and static_ keep their earlier values.
void LxPeKF::TavoChecks(uint32_t measTime) {
    TavoLocMeasQA();
    TavoHdg(measTime);
    if (!SensorsInUse()) {
        return;
    }
    TavoAlt(measTime);
    TavoAlongTrackSpeed(measTime);
    if (links_.dr != nullptr && links_.dr->ExtAltitudeWanted() && extAltValid_ != 0) {
        UseExtLocAlt();
    }
    UpdateStaticFlag();
}

// Tells whether the external position may be used as far as redundancy goes. Only confidence 1 or
// 2, after the first fix and with extLocCheck_ clear, needs a positive Ndof(); other confidences
// pass without the count. No valid external position gives false.
bool LxPeKF::ExtLocNdofQA() {
    if (links_.dr == nullptr || !links_.dr->ExtPosValid()) {
        return false;
    }
    const uint32_t conf = links_.dr->GetExtPos().confidence;
    if (fixCount_ == 0 || extLocCheck_ != 0 || (conf != 1 && conf != 2)) {
        return true;
    }
    CountNewValidMeas(kfSvs_, false);
    const int ndof = Ndof();
    if (ndof > 0) {
        return true;
    }
    if (!(fixCount_ == 0 && extLocVerifResult_ == 1)) {
        extLocVerifResult_ = 2;
    }
    Log(kZone, "<SKFNAV> QA: do not use ExtLoc with conf %d because of ndof %d\n",
        static_cast<int>(conf), ndof);
    return false;
}

// Runs the tests from cheap to costly and stops at the first decision. A rejection shows in
// extLocBlocked_; returning without it leaves the position available to the update.
void LxPeKF::TavoLocMeasQA() {
    LxPeDr* dr = links_.dr;
    if (dr == nullptr || !dr->ExtPosValid()) {
        return;
    }
    const LxPeDr::ExtPos& e = dr->GetExtPos();
    // Rejection sets the block flag in both forms. With invalidate the stored position is dropped
    // as well, so it cannot come back in a later epoch; without it the position stays and can be
    // judged again.
    auto reject = [&](bool invalidate) {
        extLocBlocked_ = 1;
        if (invalidate) {
            dr->ClearExtPos();
            verifiedByTime_ = 0;
        }
    };
    const bool ndofOk = ExtLocNdofQA();
    // A position already in use with confidence above 2 skips the age and distance tests below.
    if (m_bExtLocUsed != 0 && ndofOk && e.confidence > 2) {
        return;
    }
    // Confirmed flight discards the position, while too little redundancy only blocks it, because
    // the next epoch may have more measurements.
    if (flyingConfirmed_ != 0 || !ndofOk) {
        reject(flyingConfirmed_ != 0);
        return;
    }
    uint32_t age = 0;
    // Arrival times up to 500 leave the age at zero. The signed difference stays right when the
    // millisecond counter wraps, and a time slightly ahead of lmsNow_ gives a small age instead of
    // a huge one.
    if (e.arrivalMs > 500) {
        const int32_t d = static_cast<int32_t>(lmsNow_ - e.arrivalMs);
        age = static_cast<uint32_t>(d < 0 ? -d : d);
    }
    const uint32_t mode = dr->ExtLocSourceMode();
    // The age limit binds only for source modes above 6. In verification state 2 an age of 3000 ms
    // is rejected, in the other states it passes, as 3000 is below 12000.
    const uint32_t ageLimit = extLocVerifState_ == 2 ? 2011 : 12000;
    if (mode > 6 && age >= ageLimit) {
        reject(true);
        return;
    }
    const LxPeLla ext{e.latitudeDeg, e.longitudeDeg, 0.0};
    const bool running = (navFlags_ & kNavSkfRunning) != 0;
    if (running && (rtFixValid_ != 0 || (extLocCheck_ != 0 && skf_.fromRefPos != 0))) {
        // Works on a copy, so that moving the state to lmsNow_ for the comparison leaves the
        // filter's own state unchanged.
        LxPeSkfRt at = skf_.rt;
        PropPosWithTS(at, static_cast<int32_t>(lmsNow_ - at.lms) * 0.001);
        const double d2 = lxpe_LlaDistance2dSq(LxPeLla{at.lla[0], at.lla[1], 0.0}, ext);
        const float s = static_cast<float>(skf_.horizontalVarM2[0] + skf_.horizontalVarM2[1]);
        // Squared distances are compared, so 9 times the variance sum is a three-sigma gate. A sum
        // of 10000 gives 90000, or 300 m. A sum of 1000 would give 9000 and is raised to 39600,
        // about 199 m; if the external location is already in use it is raised to 252000, about
        // 502 m.
        double limit = 9.0 * s;
        if (m_bExtLocUsed != 0 && s < 28000.0f) {
            limit = 252000.0;
        } else if (s < 4000.0f) {
            limit = 39600.0;
        }
        if (d2 > limit) {
            reject(true);
        } else if (flyingConfirmed_ != 0) {
            dr->ClearExtPos();
        }
        return;
    }
    const double speed = running && skf_.rt.bSpeedValid != 0 ? skf_.rt.speed : 0.0;
    // Reached when there is no filter position to compare with. The uncertainty grows by the
    // distance covered in at most one second: 20 m at 15 m/s and an age of 400 ms gives 26 m. With
    // a second uncertainty of 10 m that is kept (limit 30), with 8 m it is rejected (limit 24).
    const double grown = e.uncertaintyM + speed * (age < 1000 ? age : 1000) / 1000.0;
    if (fixCount_ == 0) {
        return;
    }
    if (grown > 3.0 * e.secondUncertaintyM) {
        Log(kZone, "<SKFNAV> TavoLocMeasQA(%lu): Invalidate ExtLoc: %lf (%lf)\n",
            static_cast<unsigned long>(fixCount_), grown, e.secondUncertaintyM);
        reject(true);
        return;
    }
    Log(kZone, "<SKFNAV> TavoLocMeasQA(%lu): Keep ExtLoc: %lf (%lf)\n",
        static_cast<unsigned long>(fixCount_), grown, e.secondUncertaintyM);
    const uint32_t kind = links_.dr->ExtLocKind();
    // During the first ten fixes a position more than 200 m from the filter's is still dropped,
    // except for kind 3.
    if (kind != 3 && fixCount_ < 11 &&
        lxpe_LlaDistance2d(LxPeLla{skf_.rtLatDeg, skf_.rtLonDeg, 0.0}, ext) > 200.0) {
        reject(true);
    }
}

// Clears the flag first, so each early return leaves the heading unusable for this epoch.
void LxPeKF::TavoHdg(uint32_t measTime) {
    extHdgValid_ = 0;
    if (links_.dr == nullptr || (navFlags_ & kNavSkfRunning) == 0) {
        return;
    }
    const LxPeDr::ExtValue h = links_.dr->ExtHeading();
    // Written as a negated comparison so that a NaN sigma is refused along with a negative one.
    if (!(h.sigma >= 0.0) || static_cast<int32_t>(measTime - h.timeMs) > 1000) {
        return;
    }
    double deg = h.value;
    // Wraps by one turn only: -10 becomes 350, while 725 becomes 365 and fails the range test
    // below.
    if (deg < 0.0) {
        deg += 360.0;
    } else if (deg > 360.0) {
        deg -= 360.0;
    }
    if (deg < 0.0 || deg > 360.0) {
        return;
    }
    if (skf_.rt.bTrackValid != 0) {
        double d = deg - skf_.rt.track * kRadToDeg;
        // Brings the difference into -180 to 180, so headings of 359 and 2 differ by -3 degrees
        // and not by 357.
        d = std::remainder(d, 360.0);
        const double v = skf_.rt.trackVar * kRadToDeg * kRadToDeg + h.sigma * h.sigma;
        // A four-sigma gate with a tolerance for small variances. With v = 2 the gate is 32: a
        // difference of 8 degrees (64) is logged but kept, since v is below 9 and 64 is not above
        // 144, while 13 degrees (169) is rejected.
        if (d * d > 16.0 * v) {
            if (v >= 9.0 || d * d > 144.0) {
                Log(kZone, "<SKFNAV> TavoHdg rejected because dDeltaHdg from KF = %6.0f\n", d);
                return;
            }
            Log(kZone, "<SKFNAV> TavoHdg possibly invalid because dDeltaHdg from KF = %6.0f\n", d);
        }
    }
    extHdgDeg_ = deg;
    extHdgValid_ = 1;
}

void LxPeKF::TavoAlongTrackSpeed(uint32_t measTime) {
    extSpdValid_ = 0;
    if (links_.dr == nullptr || (navFlags_ & kNavSkfRunning) == 0) {
        return;
    }
    const LxPeDr::ExtValue s = links_.dr->ExtAlongTrackSpeed();
    // Unlike the heading, a zero sigma is refused here.
    if (!(s.sigma > 1e-5) || static_cast<int32_t>(measTime - s.timeMs) > 1000) {
        return;
    }
    if (skf_.rt.bSpeedValid != 0) {
        const double v = skf_.rt.speedVar + s.sigma * s.sigma;
        const double d = s.value - skf_.rt.speed;
        // Three-sigma gate with the same kind of tolerance. With v = 0.05 the gate is 0.45: a
        // difference of 1 m/s is logged but kept, 1.6 m/s (2.56) exceeds 2.25 and is rejected.
        if (d * d > 9.0 * v) {
            if (v >= 0.25 || d * d > 2.25) {
                Log(kZone,
                    "<SKFNAV> TavoAlongTrackSpeed rejected because dDeltaSpdMps from KF = %6.0f\n",
                    d);
                return;
            }
            Log(kZone,
                "<SKFNAV> TavoAlongTrackSpeed possibly invalid because dDeltaSpdMps from KF = "
                "%6.0f\n",
                d);
        }
    }
    extSpdValid_ = 1;
}

// Compares the altitude with the terrain first and with the filter's altitude only if the terrain
// leaves the question open. extAltValid_ carries the result.
void LxPeKF::TavoAlt(uint32_t measTime) {
    extAltValid_ = 0;
    if (links_.dr == nullptr) {
        return;
    }
    LxPeDr::ExtValue a = links_.dr->ExtAltitude();
    if (a.sigma < 0.0) {
        return;
    }
    // An altitude older than three minutes is written back with a negative sigma, so later calls
    // stop at the sigma test until a new value is stored.
    if (static_cast<int32_t>(measTime - a.timeMs) > 180000) {
        a.status = 0;
        a.sigma = -1.0;
        links_.dr->SetExtAltitude(a);
        return;
    }
    if (firstFixWritten_ == 0) {
        return;
    }
    if (flyingConfirmed_ != 0) {
        Log(kZone, "<SKFNAV> TavoAlt invalid because bFlyingConfirmed = true\n");
        return;
    }
    double h = 0.0;
    double u = 0.0;
    const bool terrain = LookUpTerrain(&h, &u);
    int tall = 0;
    if (terrain) {
        const double d = a.value - h;
        // Agreement with the terrain within three combined sigmas is enough by itself. With sigmas
        // of 10 and 5 m the limit is 9 * 125 = 1125, about 33.5 m.
        if (d * d < 9.0 * (a.sigma * a.sigma + u * u)) {
            extAltValid_ = 1;
            return;
        }
        // In mode 2 a mismatch with the terrain is final; the filter's altitude is not consulted.
        if (dyn_.mode == 2) {
            Log(kZone,
                "<SKFNAV> TavoAlt invalid because dDeltaAltM from terrain = %6.0f && bDriving = "
                "true\n",
                d);
            return;
        }
        // Otherwise only an altitude above the terrain by less than 1000 m goes on to the filter
        // comparison, marked as tall.
        if (d <= 0.0 || d >= 1000.0) {
            Log(kZone, "<SKFNAV> TavoAlt invalid because dDeltaAltM from terrain = %6.0f\n", d);
            return;
        }
        tall = 1;
    }
    const double e = a.value - skf_.altM;
    const double ea = skf_.estPosErrM;
    double v = a.sigma * a.sigma;
    if (a.status == 0) {
        // The sigma is raised to 100 m in the stored altitude, for later readers. The gate below
        // still rests on the sigma read at the start, since v was computed before this.
        if (a.sigma < 100.0 && !ExtHeadingValid() && fixCount_ > 0) {
            a.sigma = 100.0;
            links_.dr->SetExtAltitude(a);
        }
        v += (1.9 * ea) * (1.9 * ea);
    } else if (terrain && tall == 0 && u < 1.9 * ea) {
        v += u * u;
    } else {
        // 3.61 is 1.9 squared, so the filter's position error enters with the same 1.9 scale as
        // above.
        v += 3.61 * ea * ea;
    }
    const bool valid = e * e < 9.0 * v;
    Log(kZone,
        "<SKFNAV> TavoAlt %s because dDeltaAltM from KF = %6.0f dSigma2 %.1f (%.1f) tall %d "
        "model %d\n",
        valid ? "valid" : "invalid", e, v, a.sigma, tall, terrain ? 1 : 0);
    extAltValid_ = valid ? 1 : 0;
}

// Puts the external position's height through the altitude check. The height and arrival time
// replace those of the stored altitude, while its sigma and status are kept, and the check is
// called with the arrival time itself so that the age is zero.
void LxPeKF::ALTLAB() {
    if (extAltValid_ != 0 || links_.dr == nullptr) {
        return;
    }
    const LxPeDr::ExtPos& e = links_.dr->GetExtPos();
    LxPeDr::ExtValue a = links_.dr->ExtAltitude();
    a.value = e.heightM;
    a.timeMs = e.arrivalMs;
    links_.dr->SetExtAltitude(a);
    TavoAlt(e.arrivalMs);
    if (extAltValid_ == 0) {
        Log(kZone, "<SKFNAV><ALTLAB> Disqualified ExtLoc Alt\n");
        return;
    }
    Log(kZone, "<SKFNAV><ALTLAB> ExtLoc Alt %.1f sigma %.1f alMeas %d sigma %.1f\n", a.value,
        a.sigma, static_cast<int>(altMeas_.present), altMeas_.sigmaM);
    // An altitude measurement already present wins unless its sigma is larger; equal sigmas keep
    // the present one.
    if (altMeas_.present != 0 && !(altMeas_.sigmaM > a.sigma)) {
        return;
    }
    UseExtLocAlt();
}

// Overwrites altMeas_ without judging the value, so callers test extAltValid_ first.
void LxPeKF::UseExtLocAlt() {
    if (links_.dr == nullptr) {
        return;
    }
    const LxPeDr::ExtValue a = links_.dr->ExtAltitude();
    altMeas_.altM = a.value;
    altMeas_.sigmaM = a.sigma;
    altMeas_.kind = 3;
    altMeas_.lms = a.timeMs;
    altMeas_.present = 1;
    altMeas_.used = 1;
    extAltUsed_ = 1;
    links_.dr->MarkExtAltitudeTaken();
    Log(kZone, "<SKFNAV><ALTLAB> Use ExtLoc Alt\n");
}

// Before the first fix is counted, decides whether a valid sequential solution should be computed
// again with a better altitude. Returning early leaves that solution as it is.
void LxPeKF::altMgrFirstFix() {
    if (pm_.rawOutput != 0 || fixCount_ != 0 || links_.seqSkf == nullptr ||
        links_.seqSkf->IsValid() == 0) {
        return;
    }
    // Taken before MakeAltAsstMeas is called, so the decisions below rest on the altitude state at
    // entry.
    const bool usedAlt = altMeas_.present != 0;
    const double usedSigma = altMeas_.sigmaM;
    bool apply = false;
    // A forced altitude applies regardless of ignoreRomAlm_. The other two reasons need it clear:
    // an altitude already present with a sigma above 200 m, or a vertical dilution above 7.5.
    if (forceAltFix_ != 0) {
        Log(kZone, "<SKFNAV> altMgrFirstFix: bForceAltFix\n");
        apply = true;
    } else if (ignoreRomAlm_ == 0 && usedAlt && usedSigma > 200.0) {
        Log(kZone, "<SKFNAV> altMgrFirstFix: bUsedAltMeasInSkf %.1f\n", usedSigma);
        apply = true;
    } else if (ignoreRomAlm_ == 0 && vdop_ > 7.5f) {
        Log(kZone, "<SKFNAV> altMgrFirstFix: %.1f\n", static_cast<double>(vdop_));
        apply = true;
    }
    if (!apply) {
        return;
    }
    MakeAltAsstMeas(skf_.latDeg, skf_.lonDeg);
    if (forceAltFix_ != 0) {
        altMeas_.altM = forcedAltM_;
        altMeas_.sigmaM = forcedAltSigmaM_;
    } else {
        double terrain[2] = {};
        // Terrain replaces the assisted altitude only when its sigma is smaller. If it does not
        // and an altitude was present at entry, there is nothing better to offer and the second
        // run is skipped.
        if (GetTerrainAltMeas(terrain) && terrain[1] < altMeas_.sigmaM) {
            altMeas_.altM = terrain[0];
            altMeas_.sigmaM = terrain[1];
            Log(kZone, "<SKFNAV> altMgrFirstFix: altAsst %.1f\n", terrain[0]);
        } else if (usedAlt) {
            return;
        }
    }
    Log(kZone, "<SKFNAV> AL Meas(%d)  %1.0fm, sigma %1.0fm\n", static_cast<int>(forceAltFix_),
        altMeas_.altM, altMeas_.sigmaM);
    // The used set is rebuilt and the clock renormalised before skfMgr runs, so the repeated
    // solution starts from them and from the altitude just chosen.
    firstSkfCall_ = 0;
    BuildUsedSet(&m_setUsedSvs, kfSvs_, true);
    RenormClockMs();
    skfMgr();
}

void LxPeKF::UpdateStaticFlag() {
    double activity = 0.0;
    static_ = sensorAidingPresent_ != 0 && links_.dr != nullptr && links_.dr->IsStill(&activity) &&
                      activity < 3.5
                  ? 1
                  : 0;
}

// The settings flag counts only while the settings are linked; confirmed flight or ignoreRomAlm_
// is enough alone.
bool LxPeKF::AltAidRelaxed() const {
    const bool flightBit = links_.settings != nullptr && flightModeFromSettings_ != 0;
    if (flightBit || flyingConfirmed_ != 0) {
        return true;
    }
    return ignoreRomAlm_ != 0;
}

// Returns 0 with a zeroed block when the sensor mask is empty. Otherwise validity tells the reader
// which fields were filled: with only a location (no usable altitude) and a heading, bits 2, 5, 7,
// 8, 12 and 14 are set, giving 20900.
int LxPeKF::FillQualityBlock(LxPeQualityBlock* q) const {
    std::memset(q, 0, sizeof(*q));
    if (config_.params.sensorUseMask == 0) {
        return 0;
    }
    const LxPeDr* ext = links_.dr;
    auto set = [&](int bit) { q->validity |= 1u << bit; };
    if (links_.dr != nullptr && links_.dr->ExtPosValid() && verifiedByTime_ == 0) {
        const LxPeDr::ExtPos& e = links_.dr->GetExtPos();
        set(2);
        q->locationResult = static_cast<int32_t>(e.confidence);
        // The height needs its own test; the location bit is set even when altitudePresent stays
        // 0. The cast drops the fraction, so 123.9 is stored as 123.
        if (e.heightM > -990.0 && e.sample64 > 0.0) {
            q->altitudePresent = 1;
            q->altitudeM = static_cast<int16_t>(e.heightM);
        }
    }
    if (ext != nullptr && extAltValid_ != 0) {
        set(4);
        q->externalAltitudeM = static_cast<int16_t>(ext->ExtAltitude().value);
    }
    if (extHdgValid_ != 0) {
        set(5);
        q->headingDeg = static_cast<int16_t>(extHdgDeg_);
        q->headingDirection = 2;
    }
    int32_t motion = 0;
    if (ext != nullptr && ext->UsableMotionState(&motion)) {
        set(6);
        q->motionState = motion;
    }
    set(7);
    set(8);
    const bool calibrated = ext != nullptr && ext->GyroCalibrated();
    q->accuracyResult = calibrated ? 1 : 0;
    q->groundResult = calibrated ? 1 : 0;
    // Without gyro calibration the two results come from the status word, bit 0 for ground and bit
    // 1 for accuracy: a word of 2 gives ground 0 and accuracy 1.
    if (sensorAidingPresent_ != 0 && !calibrated && ext != nullptr) {
        const uint16_t w = ext->GetStatusWord();
        q->groundResult = w & 1u;
        q->accuracyResult = (w >> 1) & 1u;
    }
    if (ext != nullptr && extSpdValid_ != 0) {
        set(9);
        q->alongTrackSpeed = static_cast<float>(ext->ExtAlongTrackSpeed().value);
        q->speedDirection = 2;
    }
    if (ext != nullptr) {
        const LxPeDr::ExtValue v = ext->ExtVerticalValue();
        // The subtraction is unsigned, so a time later than lmsNow_ wraps to a very large age and
        // is refused, unlike in the signed age tests of the heading and speed checks.
        if (v.sigma >= 0.0 && lmsNow_ - v.timeMs <= 1000) {
            set(10);
            q->verticalValue = static_cast<float>(v.value);
            q->verticalDirection = 2;
        }
    }
    set(12);
    // Bits 12 and 14 are set even without dead reckoning; the state is then reported as 0.
    q->sensorType18 = ext != nullptr ? ext->GetState18() : 0;
    if (ext != nullptr) {
        const LxPeDr::ExtValue a = ext->ExtAttitude();
        // Besides sigma and age, the value must lie within 120 either way, which also keeps it
        // well inside the 16-bit field.
        if (a.sigma >= 0.0 && lmsNow_ - a.timeMs <= 1000 && a.value >= -120.0 && a.value <= 120.0) {
            set(13);
            q->attitudeDeg = static_cast<int16_t>(a.value);
        }
    }
    set(14);
    q->sensorType19 = ext != nullptr ? ext->GetState19() : 0;
    return 1;
}
