/*
 * Turns the filter's real-time state, or a first fix, into the position solution handed out for
 * the epoch. FillPosSolution copies the state and the epoch's facts from outEpoch_, then
 * OutputSpeedAndHeading reworks speed, heading and position on a private copy of the state, and
 * the source word, quality block and least-squares block follow. The holds remember the last
 * track, speed and position in out_ and use history in outTrack_, so the result depends on earlier
 * epochs and the fills have to run in epoch order. FillPosSolutionFromFirstFix is a separate path
 * that goes through none of the holds.
 */
#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeDr.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr double kPi = 3.14159265358979;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kTwoPi = 2.0 * kPi;
// Cap on the HDOP-based accuracy floor: HDOP 60 would give 300 m and is held to 200 m.
constexpr double kEaFloorMaxM = 200.0;
constexpr double kHoldFloorM = 10.0;
// Compared with speeds in m/s despite its suffix: the default limit under which the output speed
// becomes zero.
constexpr double kSpeedHoldM = 0.277;
// Serves two tests: an early speed must exceed it to override the output, and a speed above it
// counts as real motion whatever its variance.
constexpr float kEarlySpeed = 6.67f;
constexpr double kStraightAgreeDeg = 15.0;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

// std::fmod keeps the sign of its argument, so a negative remainder is shifted up: -pi/2 becomes
// 3pi/2.
double Wrap2Pi(double a) {
    a = std::fmod(a, kTwoPi);
    return a < 0.0 ? a + kTwoPi : a;
}

// Shortest way round the circle, so headings on either side of north compare as close: 359 and 2
// differ by 357, which gives 3.
double AbsDiffDeg(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// Masks per constellation (GPS, SBAS, GLONASS, QZSS; bit n-1 for the
// constellation's SV n) of the set's ids 1..70; other ids are dropped. Taken
// word by word: the masks are filled twice a fix, and a loop over the ids
// asks the set seventy times for a handful of members.
void FillMasks(const LxSet& set, uint32_t masks[LxPePosSolution::kConstellations]) {
    // Words the set does not have stay zero and add no SVs. The masks below are ORed in, so
    // callers clear them first.
    uint32_t w[3] = {0, 0, 0};
    for (uint8_t i = 0; i < 3 && i < set.WordCount(); ++i) {
        w[i] = set.Words()[i];
    }
    // GPS 1..32: bits 1..31 of word 0 and bit 0 of word 1.
    masks[0] |= (w[0] >> 1) | ((w[1] & 1u) << 31);
    // SBAS 33..51: bits 1..19 of word 1.
    masks[1] |= (w[1] >> 1) & 0x7FFFFu;
    // GLONASS 52..65: bits 20..31 of word 1 and bits 0..1 of word 2.
    masks[2] |= ((w[1] >> 20) & 0xFFFu) | ((w[2] & 3u) << 12);
    // QZSS 66..70: bits 2..6 of word 2.
    masks[3] |= (w[2] >> 2) & 0x1Fu;
}

void ClearMasks(LxPePosSolution* sol) {
    for (int i = 0; i < LxPePosSolution::kConstellations; ++i) {
        sol->usedPrMasks[i] = 0;
        sol->secondMasks[i] = 0;
    }
}

}  // namespace

// Limit that grows with the angle between the track and the bearing from the two positions. It is
// a when they agree, and a + b when they are opposite; with a = 0.8 and b = 3.6, 90 degrees gives
// 0.8 + 3.6 * 0.707 = 3.35. From v = a + b on, no angle could hold the value back, so a is
// returned without the geometry. Used for speeds and, in the position hold, for distances.
double LxPeKF::SpeedThreshold(double v, double a, double b, const LxPeLla& position,
                              const LxPeLla& stored, double trackRad) {
    if (v >= a + b) {
        return a;
    }
    LxPeNed d{};
    lxpe_LlaDiffLocal(&d, position, stored, 0);
    const double bearing = Wrap2Pi(lxdebug_atan2(d.east, d.north));
    const double delta = AngleDiff(bearing, Wrap2Pi(trackRad));
    return a + b * lxdebug_sin(std::fabs(delta) / 2.0);
}

double LxPeKF::ReportedEstAcc(double eaM) {
    return GetReportedEstAcc(eaM);
}

// Reported accuracy is the state's own error, raised to a floor of 5 * HDOP: at HDOP 1.2 an error
// of 3 m is reported from 6 m. A position that does not rest on this epoch's pseudoranges skips
// the floor, since HDOP says nothing about it.
double LxPeKF::OutputEstAcc(const LxPeSkfRt& state, double hdop) {
    const LxPeKfOutputEpoch& e = outEpoch_;
    const bool stateOnly =
        e.drPosValid != 0 || e.extLocUsed != 0 ||
        (e.cLoc >= 1 && (e.nPr < 1 || (e.extLocConfidence == 3 && e.extLocVerified == 0)));
    double ea = state.estPosErr;
    if (!stateOnly) {
        double floor = 5.0 * hdop;
        floor = floor < kEaFloorMaxM ? floor : kEaFloorMaxM;
        // While holding, the floor is at most 10 m, so poor geometry does not inflate the accuracy
        // of a receiver that is not moving.
        if (e.holdFlag != 0 || (dyn_.mode == 0 && e.recentWeakHold != 0)) {
            floor = floor < kHoldFloorM ? floor : kHoldFloorM;
        }
        ea = floor > ea ? floor : ea;
        // A tightly converged filter may report its own error below the floor, but only in flight
        // or in mode 0 after accurate fixes.
        if (e.tightConverge != 0 &&
            (e.flightState != 0 || (out_.accurateFixes != 0 && dyn_.mode == 0))) {
            ea = state.estPosErr;
        }
    }
    return ReportedEstAcc(ea);
}

void LxPeKF::FillPosSolution(LxPePosSolution* sol, const LxPeSkfRt& state, uint8_t predicted) {
    const LxPeKfOutputEpoch& e = outEpoch_;
    // The hold steps lower the speed and replace the track in this copy; the caller's state stays
    // as the filter left it.
    LxPeSkfRt l = state;  // the copy L the hold steps work on
    const uint32_t solutionLms = lmsNow_;
    if (e.skfRunning != 0) {
        sol->userDynamicsMode = static_cast<uint32_t>(dyn_.mode) & 3u;
        sol->kind = 2;
        sol->fixValid = state.bPosUsable != 0 ? 1 : 0;
        sol->startedFromStoredPosition = e.startedFromPosition;
        sol->solutionLms = solutionLms;
        sol->estimatedAccuracyM = OutputEstAcc(state, e.hdop);
        sol->altitudeAccuracyM = state.altSigma;
        // The external altitude wins only when its sigma is smaller than the filter's, and then
        // value and sigma are replaced together.
        if (e.extAltValid != 0 && e.extAltFirstStatus == 0 && e.extAltSigmaM < state.altSigma) {
            sol->altitudeM = e.extAltM;
            sol->altitudeAccuracyM = e.extAltSigmaM;
        } else {
            // The smoothed altitude is used from the twentieth fix on; until then the filter's raw
            // altitude goes out.
            sol->altitudeM = fixCount_ < 20 ? state.lla[2] : state.altSmooth;
        }
        sol->kfStatus = e.kfStatus;
        sol->externalLocationUsed = e.extLocUsed;
        sol->perEpochKfByte = e.perEpochKfByte;
        sol->slowMotionHold = e.slowMotionHold;
        sol->altitudeCalibration = e.altitudeCalibration;
        sol->hdop = e.hdop;
        sol->pdop = e.pdop;
        sol->vdop = e.vdop;
        sol->fourthDop = 0.0;
        sol->latitudeDeg = state.lla[0];
        sol->longitudeDeg = state.lla[1];
        sol->headingRad = state.track;
        sol->headingVariance = state.trackVar;
        // OutputSpeedAndHeading sets headingValidForOutput later in this call, so here the flag
        // still has the value from earlier epochs.
        sol->headingValid = state.bTrackValid != 0 && out_.headingValidForOutput != 0 ? 1 : 0;
        sol->speedMps = state.speedSmooth;
        sol->speedVariance = state.speedVar;
        sol->speedValid = state.bSpeedValid;
        sol->northVariance = state.covN;
        sol->eastVariance = state.covE;
        sol->northEastCovariance = state.covNE;
        // SV sets: only for a valid fix of this epoch.
        sol->usedSvs = e.usedSvs;
        for (int i = 0; i < 3; ++i) {
            sol->usedSetWords[i] = e.usedSetWords[i];
        }
        LxSet96 sets[3] = {e.recordSets[0], e.recordSets[1], e.recordSets[2]};
        ClearMasks(sol);
        // The signed difference keeps a state stamped slightly after the current epoch from
        // looking extremely old.
        const bool stale = static_cast<int32_t>(solutionLms - state.lms) >= 500;
        if (sol->fixValid == 0 || stale) {
            sol->usedSvs.Clear();
            for (LxSet96& s : sets) {
                s.Clear();
            }
        }
        sol->svsUsed = sol->usedSvs.Count();
        // Emptied sets leave the masks at the zeros ClearMasks wrote, so an invalid or stale fix
        // names no SVs.
        if (!sets[0].IsEmpty()) {
            FillMasks(sets[1], sol->usedPrMasks);
            FillMasks(sets[2], sol->secondMasks);
        }
        sol->timeOffsetMs = state.dts;
        // Variance in seconds squared to microseconds: 1e-6 gives 0.001 s, or 1000.
        sol->timeUncertaintyUs = static_cast<uint32_t>(std::sqrt(e.timeOffsetVar) * 1e6);
        sol->clockBiasS = skf_.clockBiasM / kLightM;
        sol->clockBiasSigmaS = std::sqrt(e.biasVar) / kLightM;
        sol->drSensorKind16 = e.drSensorKind == 6 || e.drSensorKind == 1 ? 1 : 0;
        sol->secondErrorValue = e.secondErrorValue;
        // Checked here as well as inside Log, because the distance would otherwise be computed
        // before Log could decline it.
        if (LxUtils::IsLogEnabled(kZone)) {
            const LxPeLla init{config_.initPos.latDeg, config_.initPos.lonDeg, 0.0};
            const LxPeLla now{state.lla[0], state.lla[1], 0.0};
            Log(kZone, "<SKFNAV> KF Distance from initial position %fkm spd=%f, %e %e\n",
                lxpe_LlaDistance2d(init, now) / 1000.0, state.speed, state.covN, state.covE);
        }
    } else {
        // Without a running filter the fix is invalid and carries no SVs. Position, altitude and
        // clock fields are not written here and keep what the caller had in them.
        sol->fixValid = 0;
        sol->solutionLms = solutionLms;
        sol->hdop = e.hdop;
        sol->pdop = e.pdop;
        sol->vdop = e.vdop;
        sol->fourthDop = 0.0;
        sol->headingValid = state.bTrackValid;
        sol->speedMps = state.speed;
        sol->headingRad = state.track;
        sol->speedVariance = state.speedVar;
        sol->headingVariance = state.trackVar;
        sol->speedValid = state.bSpeedValid;
        sol->estimatedAccuracyM = state.estPosErr;
        sol->timeUncertaintyUs = 0;
        sol->svsUsed = 0;
        ClearMasks(sol);
        sol->usedSvs.Clear();
        sol->northVariance = state.covN;
        sol->eastVariance = state.covE;
        sol->northEastCovariance = state.covNE;
        sol->drSensorKind16 = e.drSensorKind == 6 || e.drSensorKind == 1 ? 1 : 0;
        sol->secondErrorValue = e.secondErrorValue;
    }
    // Needs the accuracy, speed variance and validity flags set above, and may overwrite the
    // heading, speed, latitude and longitude.
    OutputSpeedAndHeading(sol, l, predicted);
    GetPosSrcWord(&sol->positionSourceWord);
    FillQualityBlock(&sol->qualityBlock);
    if (e.lsqRan != 0) {
        CopyLsqBlock(&sol->lsq);
    } else {
        // Status -1 marks a block without a solution; its other fields are left untouched.
        sol->lsq.status = static_cast<int8_t>(0xff);
    }
    sol->kfConfiguration = e.kfConfiguration;
}

// Picks a speed limit T, then uses it to choose the heading, to zero the speed and, through the
// zeroed speed, to hold the position. The order matters: each stage reads what the one before
// wrote to sol, l or L.
void LxPeKF::OutputSpeedAndHeading(LxPePosSolution* sol, LxPeSkfRt& l, uint8_t predicted) {
    const LxPeKfOutputEpoch& e = outEpoch_;
    LxPeKfOutputTrack& L = outTrack_;
    LxPeKfOutputState& o = out_;
    const int n = L.historyLength;
    const LxPeLla position{l.lla[0], l.lla[1], l.lla[2]};
    double T = kSpeedHoldM;
    if (e.drPosValid == 0) {
        switch (dyn_.mode) {
            case 1:
                T = SpeedThreshold(l.speed, 0.8f, 3.6f, position, o.storedPosition, l.track);
                break;
            case 2:
                T = dyn_.mpath != 0 || n <= 2 ? 2.5 : 2.0;
                break;
            case 0:
                T = dyn_.mpath != 0 ? 0.8 : kSpeedHoldM;
                break;
            default:
                break;
        }
    } else {
        // A speed is significant above kEarlySpeed or above three sigma. With speed 1.5 and
        // variance 0.36, 2.25 is under 9 * 0.36 = 3.24, so it is not; if the accelerometer flag
        // also says still, T becomes 2.5 and the speed falls below it.
        const bool significant = l.bSpeedValid != 0 &&
                                 !(l.speed <= kEarlySpeed && l.speed * l.speed <= 9.0 * l.speedVar);
        T = e.drAccelStill != 0 && !significant ? l.speed + 1.0 : kSpeedHoldM;
    }
    // With a short history the track is believed only at four times the limit: T = 2.5 asks for 10
    // m/s.
    const double k = n < 3 ? 4.0 : 1.0;
    double h = l.track;
    int held = 0;
    bool report = true;
    if (e.extLocUsed != 0) {
        h = l.track;
        held = 1;
        T = 0.0;
    } else {
        // With fewer than two history entries the speed is limited to the length of the velocity
        // vector, so it cannot exceed what the components support.
        if (n < 2) {
            const double v = std::sqrt(l.vNs * l.vNs + l.vEs * l.vEs);
            l.speed = v < l.speed ? v : l.speed;
            L.speedUpdated = 0;
        }
        if (T <= l.speed && l.bTrackValid != 0 && l.bSpeedValid != 0) {
            if (n >= 2 && l.speed >= T * k) {
                h = l.track;
                held = 1;
            } else {
                held = 0;
                L.headingUpdated = 0;
                if (e.inTunnel == 0 && e.drHeading == 0) {
                    // East comes first because heading runs clockwise from north.
                    h = Wrap2Pi(lxdebug_atan2(l.vEs, l.vNs));
                    l.track = h;
                } else {
                    h = l.track;
                }
            }
        } else if (o.noZeroing != 0) {
            h = l.track;
            held = 1;
        } else {
            // Too slow for a heading of its own: the last stored track is repeated, or the heading
            // is made invalid if none was ever stored.
            L.headingUpdated = 0;
            report = false;
            if (o.previousTrackStored != 0) {
                sol->headingRad = o.storedTrack;
            } else {
                sol->headingValid = 0;
            }
            if (e.tunnelCountdown >= 1 && e.tunnelCountdown <= 6 && l.bTrackValid == 0 &&
                e.routeHeldKeepMatch != 0) {
                sol->headingValid = 0;
            }
        }
    }
    if (report) {
        sol->headingRad = h;
        o.storedTrack = h;
        // Three held epochs in a row, no more than 1001 ms apart, confirm the track: epochs at 0,
        // 1000 and 2000 ms count 1, 2, 3. A longer gap, a heading taken from the velocity or a
        // stopped filter restarts at 1; an external location confirms at once. After that only
        // storedTrack keeps changing.
        if (o.previousTrackStored == 0) {
            if (held == 0 || lmsNow_ - o.confirmLms > 1001 || e.skfRunning == 0) {
                o.confirmCount = 1;
            } else {
                ++o.confirmCount;
            }
            o.confirmLms = lmsNow_;
            if (o.confirmCount >= 3 || e.extLocUsed != 0) {
                o.previousTrackStored = 1;
                o.headingValidForOutput = 1;
                Log(kZone, "<SKFNAV> Previous Track Stored %fdeg at %luLms\n", h * kRadToDeg,
                    static_cast<unsigned long>(lmsNow_));
            }
        }
    }
    // In the first dozen fixes the early heading fills in when the filter has no usable one.
    if (fixCount_ < 13 && (l.bTrackValid == 0 || sol->headingValid == 0) && L.earlyValid != 0 &&
        L.earlySpeed > kEarlySpeed) {
        sol->headingValid = 1;
        sol->headingRad = L.earlyHeading;
        sol->headingVariance = L.earlyHeadingVar;
    }
    // The limit is at least half the speed's sigma: variance 4 gives 1 m/s, so noise does not pass
    // as motion.
    const double halfSigma = 0.5 * std::sqrt(sol->speedVariance);
    T = T < halfSigma ? halfSigma : T;
    uint8_t speedValid = l.bSpeedValid;
    // Comes after the sigma step so that its negative limit stands and no speed is zeroed.
    if (o.keepSpeed != 0) {
        T = -1.0;
        speedValid = 1;
    }
    if (l.speed < T && o.noZeroing == 0 && e.extLocUsed == 0) {
        sol->speedMps = 0.0;
        o.storedSpeed = 0.0;
        o.speedZeroed = 1;
        if (l.speed > kSpeedHoldM) {
            L.speedUpdated = 0;
        }
    } else if (speedValid == 0) {
        sol->speedMps = o.storedSpeed;
    } else {
        double v = l.speedSmooth;
        // Damps the first fixes while accuracy is worse than 10 m: from a stored 0 and a new speed
        // of 10 the output is 3, then 5.1.
        if (fixCount_ < 4 && sol->estimatedAccuracyM > 10.0 && rareFixMode_ == 0) {
            v = 0.7 * o.storedSpeed + 0.3 * v;
            L.speedUpdated = 0;
        }
        sol->speedMps = v;
        o.storedSpeed = v;
    }
    // Overrides even a speed zeroed above, which also releases the position hold below.
    // storedSpeed does not take this value.
    if (fixCount_ <= 12 && L.earlyValid != 0 && L.earlySpeed > kEarlySpeed) {
        sol->speedMps = L.earlySpeed;
        sol->speedVariance = L.earlySpeedVar;
        sol->speedValid = 1;
    }
    // A stopped receiver keeps its position while the filter wanders.
    if (std::fabs(sol->speedMps) <= 0.001 && dyn_.mode != 0 && e.drPosValid == 0 &&
        o.noZeroing == 0) {
        // The held position is given up once the distance passes a limit built from the accuracy,
        // capped at 10 m. At 10 m accuracy and a speed up to 1, the limit runs from 10 m when
        // bearing and track agree to 50 m when they are opposite. The first fix seeds the stored
        // position.
        const double d = lxpe_LlaDistance2d(o.storedPosition, position);
        const double ea = sol->estimatedAccuracyM;
        const double a = ea < 10.0 ? ea : 10.0;
        const double b = l.speed <= 1.0 ? 4.0 * a : 5.0 * a;
        const double r = SpeedThreshold(d, a, b, position, o.storedPosition, l.track);
        if (r < d || fixCount_ == 1) {
            o.storedPosition = position;
        } else {
            sol->latitudeDeg = o.storedPosition.latDeg;
            sol->longitudeDeg = o.storedPosition.lonDeg;
        }
    } else {
        o.storedPosition = position;
    }
    // Read after the branches above may have cleared headingUpdated. The latch stays set from then
    // on, forcing heading and speed valid even where an earlier step cleared them.
    if (L.headingUpdated != 0) {
        o.headingLatch = 1;
    }
    uint8_t flags = 0;
    if (o.headingLatch != 0) {
        flags |= 2;
        sol->headingValid = 1;
        sol->speedValid = 1;
    }
    sol->updateFlags = static_cast<uint8_t>(flags | (L.speedUpdated != 0 ? 1 : 0));
    sol->posSrcFlags = GetPosSrcFlags(predicted);
    sol->confidence = ComputeConfidence();
    sol->straightTrackHeadingDeg = static_cast<float>(L.filteredTrackRad * kRadToDeg);
    sol->headingHeld = L.headingUpdated;
    if ((sol->posSrcFlags & 0x20u) != 0 && (sol->posSrcFlags & 0x200u) != 0) {
        sol->headingHeld = 0;
    }
    sol->straightTrackConfirmed = o.headingLatch;
    // With sensor aiding the latch no longer decides: the estimate from the reported positions,
    // the filtered track and the current track must agree within 15 degrees. The update takes the
    // position after the hold, as it was reported.
    if (sensorAidingPresent_ != 0) {
        const LxPeLla reported{sol->latitudeDeg, sol->longitudeDeg, sol->altitudeM};
        o.straightTrack.Update(reported, sol->solutionLms);
        sol->straightTrackConfirmed = 0;
        const double est = o.straightTrack.HeadingDeg();
        const double filtered = L.filteredTrackRad * kRadToDeg;
        if (o.straightTrack.Valid() && l.bTrackValid != 0 &&
            AbsDiffDeg(est, filtered) < kStraightAgreeDeg &&
            AbsDiffDeg(l.track * kRadToDeg, est) < kStraightAgreeDeg) {
            sol->straightTrackConfirmed = 1;
            sol->straightTrackHeadingDeg = static_cast<float>(filtered);
            Log(kZone, "<SETTRK4SC> smt %f slt %f crt %f\n", filtered, est, l.track * kRadToDeg);
        }
    }
}

// Needs the solution's latitude, longitude and altitude filled in first, as both callers do. The
// return value repeats geoBoxCompanion.
uint8_t LxPeKF::CheckGeoBox(LxPePosSolution* sol) {
    float separation = 0.0f;
    float mslHeight = 0.0f;
    // Only the separation is kept: the fix stays ellipsoidal and the sea-level
    // height is derived from it where a report needs one.
    const bool recomputed = geoid_.GetMslHeight(
        static_cast<float>(sol->latitudeDeg), static_cast<float>(sol->longitudeDeg),
        static_cast<float>(sol->altitudeM), &separation, &mslHeight, ignoreRomAlm_ != 0);
    sol->geoBoxValue = separation;
    sol->geoBoxCompanion = recomputed ? 1 : 0;
    return recomputed ? 1 : 0;
}

// Marks the fix valid unconditionally, so it is to be called only with a first fix that succeeded.
void LxPeKF::FillPosSolutionFromFirstFix(LxPePosSolution* sol, const LxPeKfFirstFixOut& ff) {
    sol->latitudeDeg = ff.position.latDeg;
    sol->longitudeDeg = ff.position.lonDeg;
    sol->altitudeM = ff.position.heightM;
    sol->estimatedAccuracyM = ReportedEstAcc(ff.estAccM);
    sol->usedSvs = ff.svs;
    for (int i = 0; i < 3; ++i) {
        sol->usedSetWords[i] = ff.setWords[i];
    }
    sol->svsUsed = ff.svs.Count();
    sol->fixValid = 1;
    sol->hdop = ff.hdop;
    sol->vdop = ff.vdop;
    ClearMasks(sol);
    FillMasks(ff.svs, sol->usedPrMasks);
    // In coarse time the first fix solved the time offset itself, so its value and uncertainty are
    // taken; the cast drops fractions, and 0.0127 s gives 12 ms. Otherwise the filter's own offset
    // stands.
    if (timeUncUs_ >= 12000) {
        sol->timeOffsetMs = static_cast<int32_t>(ff.timeOffsetS * 1000.0);
        sol->timeUncertaintyUs = static_cast<uint32_t>(ff.timeUncS * 1e6);
    } else {
        sol->timeOffsetMs = dts_;
        sol->timeUncertaintyUs = timeUncUs_;
    }
    sol->clockBiasS = ff.clockBiasM / kLightM;
    sol->clockBiasSigmaS = ff.clockBiasSigmaM / kLightM;
    CheckGeoBox(sol);
    sol->speedValid = ff.speedValid;
    sol->headingValid = ff.headingValid;
    sol->speedMps = ff.speedMps;
    sol->speedVariance = ff.speedVar;
    sol->headingRad = ff.headingRad;
    sol->headingVariance = ff.headingVar;
    // An invalid speed gives 0, so a missing speed is never taken for standing still.
    smDecision_ = ff.speedValid != 0 && ff.speedMps < 0.5 ? 1 : 0;
}

void LxPeKF::CopyLsqBlock(LxPeLsqBlock* block) const {
    const LxPeKfLsqRecord& r = lsq_;
    *block = {};
    block->status = static_cast<int8_t>(r.valid);
    block->latitudeDeg = r.latDeg;
    block->longitudeDeg = r.lonDeg;
    block->values1[0] = r.dops[0];
    block->values1[1] = r.dops[1];
    block->status2 = static_cast<int8_t>(r.horizontalValid);
    block->values2[0] = static_cast<float>(r.errors[0]);
    block->values2[1] = static_cast<float>(r.errors[1]);
    // Brings the heading into 0 to 360 degrees: -90 becomes 270.
    block->values2[2] =
        static_cast<float>(lxpe_Remainder(r.headingRad * kRadToDeg, 360.0, LXPE_REM_FLOOR));
    block->status3 = static_cast<int8_t>(r.verticalValid[0]);
    block->values3[0] = r.headingSigmaDeg;
    block->values3[1] = r.speed;
    block->status4 = static_cast<int8_t>(r.verticalValid[1]);
    block->values4[0] = r.upSpeed;
    block->values4[1] = r.upSigma;
    block->status5 = static_cast<int8_t>(r.status);
    block->values5[0] = r.upSigma18;
    block->count = r.svCount;
}
