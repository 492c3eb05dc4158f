/*
 * Decides once per call whether low-power tracking may run. peLowPowerAllowed turns the filter's
 * speed, track and acceleration into a dynamics verdict, joins it with the fix, vetter, time and
 * motion-mode conditions, and then lets a latched hysteresis bridge short refusals.
 * UpdateLowPowerInputs refreshes part of the inputs and has to run first, or the decision rests on
 * the preceding epoch's values. The last track, its time and the refusal count persist in
 * lowPower_ between calls.
 */
#include <cmath>
#include <cstdio>

#include "engine/assistance/LxPeTimeManager.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/navigation/LxPeKF.h"

namespace {

constexpr uint8_t kZoneDecision = 14;
constexpr uint8_t kZone = 111;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kSlowMps = 1.0;
constexpr double kDecel = -1.0;
constexpr double kDecelBelowMps = 10.0;
constexpr double kFastMps = 19.0;
constexpr double kStillMps = 0.07;
constexpr uint32_t kFeatureLowPowerLatch = 11;

template <typename... A>
void Log(uint8_t zone, const char* format, A... args) {
    if (LxUtils::IsLogEnabled(zone)) {
        LxUtils::Log(LxUtils::Instance(), zone, format, args...);
    }
}

char Tf(bool b) {
    return b ? 'T' : 'F';
}

}  // namespace

// Not a pure query: each call replaces the stored track and may move the latch and counters. A
// second call at the same rt.lms sees a zero time step, hence a zero heading rate and no turn.
uint32_t LxPeKF::peLowPowerAllowed(uint8_t entry, uint8_t third, uint8_t meInLowPower,
                                   uint8_t peInLowPower) {
    const LxPeKfLowPowerInputs& in = lowPowerIn_;
    LxPeKfLowPowerState& s = lowPower_;
    const LxPeSkfRt& rt = skf_.rt;
    const double accel = static_cast<double>(motionAccelF_);
    const double speed = rt.speed;
    const bool speedValid = rt.bSpeedValid != 0;
    const double trackDeg = rt.track * kRadToDeg;
    double td = 0.0;
    double headRate = 0.0;
    uint32_t dyn = 1;
    if (speedValid && speed < kSlowMps && accel >= kDecel) {
        dyn = 1;
    } else {
        bool turning = false;
        if (rt.bTrackValid != 0) {
            double head = std::fabs(trackDeg - s.storedTrackDeg);
            // Takes the shorter way round: from 350 to 10 degrees the raw difference of 340
            // becomes 20.
            if (head > 180.0) {
                head = 360.0 - head;
            }
            td = static_cast<int32_t>(rt.lms - s.storedLms) * 0.001;
            if (td > 0.0) {
                // The half-second floor keeps a close pair of epochs from inflating the rate: 2
                // degrees in 0.1 s counts as 4 deg/s, not 20.
                td = td < 0.5 ? 0.5 : td;
                headRate = head / td;
            }
            const double limit = speed >= kFastMps || in.drTurning != 0 ? 5.0 : 2.0;
            turning = headRate > limit;
        }
        const bool decelerating = accel < kDecel && speedValid && speed < kDecelBelowMps;
        if (turning || decelerating) {
            dyn = 0;
            if (turning) {
                Log(kZone, "<SKFNAV> LDC off, hRate:%2.0f deg/s\n", headRate);
            } else {
                Log(kZone, "<SKFNAV> LDC off, acc:%2.0f m/s^2\n", accel);
            }
        }
    }
    Log(kZone,
        "PMM::pe td:%.3f,TRK:%.1f,%.1f,headRate:%.1f,dAcc:%.1f,speed:%.1f,speedVal:%c,"
        "bReportMore:%c,bMeInPMM:%c,bPeInPMM:%c\n",
        td, trackDeg, static_cast<double>(s.storedTrackDeg), headRate, accel, speed, Tf(speedValid),
        Tf(entry != 0), Tf(meInLowPower != 0), Tf(peInLowPower != 0));
    s.storedTrackDeg = static_cast<float>(trackDeg);
    s.storedLms = rt.lms;

    const bool nav = in.fixValid != 0;
    const bool vetter = in.vetterState < 6;
    const bool tow = (in.timeStatus & 8u) != 0;
    bool walk = false;
    bool drive = false;
    const char* tag = "";
    uint32_t r = 0;
    if (dyn_.mode == 0) {
        if (speed < kStillMps) {
            if (third == 0) {
                walk = true;
            } else {
                tag = " [ped]";
            }
        }
        if (!walk) {
            r = nav && vetter && tow ? dyn : 0;
        }
    } else if (dyn_.mode >= 1) {
        if (third == 0) {
            drive = true;
        } else {
            tag = " [drive]";
            walk = dyn_.mode == 1;
        }
    }
    if (entry != 0 || r == 0) {
        Log(kZoneDecision, "PMM::pe %cLowPowerAllowed = (!%s !%s %s %s %s %s)%s%s\n",
            r != 0 ? '+' : '-', walk ? "WALK" : "!walk",
            drive ? (dyn_.mode == 1 ? "CITY" : "DRIVE") : "!drive", dyn != 0 ? "DYN" : "!dyn",
            nav ? "NAV" : "!nav", vetter ? "VETTER" : "!vetter", tow ? "TOW" : "!tow", tag, "");
    }
    const bool bothIn = meInLowPower != 0 && peInLowPower != 0;
    // The settings link, when present, overrides the copy in the inputs.
    const bool feature11 = links_.settings != nullptr
                               ? links_.settings->IsFeatureEnabled(kFeatureLowPowerLatch)
                               : in.feature11 != 0;
    if (s.request != 0 && bothIn && feature11) {
        s.enabledLatch = 1;
        s.request = 0;
    }
    // Without the latch, or once either side has left low power, the plain verdict stands and the
    // hysteresis starts afresh.
    if (s.enabledLatch == 0 || !bothIn) {
        s.failures = 0;
        s.refusalLms = 0;
        return r;
    }
    if (r != 0) {
        return r;
    }
    // Hysteresis bridges neither a lost fix, vetter or time condition nor the walk veto.
    if (!(nav && vetter && tow && !walk)) {
        return r;
    }
    // A turn above 4 deg/s ends the hysteresis. At 10 m/s a rate of 3 exceeds the limit of 2 and
    // clears dyn, yet still reaches the counter below.
    if (dyn == 0 && headRate > 4.0) {
        Log(kZone, "PMM::pe No Hysterisis done on PMM: Bad conditions\n");
        s.failures = 0;
        s.refusalLms = 0;
        return r;
    }
    if (dyn == 1 && !drive) {
        return 0;
    }
    const uint32_t since = rt.lms - s.refusalLms;
    if (s.refusalLms == 0 || since <= 1000) {
        s.refusalLms = rt.lms;
        ++s.failures;
    } else {
        s.failures = 0;
    }
    Log(kZone, "PMM::pe dTimeSincelastDisabled timeDis:%.1f sConsecutivePmmFailures = %hd\n",
        since * 0.001, s.failures);
    // Refusals one to three in close succession still return 1; the fourth returns 0.
    return s.failures < 4 ? 1u : 0u;
}

void LxPeKF::UpdateLowPowerInputs() {
    LxPeKfLowPowerInputs& in = lowPowerIn_;
    in.fixValid = rtFixValid_;
    in.vetterState = dyn_.vetter;
    constexpr uint32_t kTowKnown = 1u << 3;
    const bool tow =
        links_.time != nullptr && links_.time->IsTimeKnown() && links_.time->IsGpsValid();
    // Changes only bit 3, the bit peLowPowerAllowed tests as 8u, and keeps the others.
    in.timeStatus = tow ? (in.timeStatus | kTowKnown) : (in.timeStatus & ~kTowKnown);
}
