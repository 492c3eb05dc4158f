/*
 * Classifies the user's motion from the measurement manager's maximum speed and derives flags from
 * it. Each Update picks a candidate state by speed, debounces it into the reported state, stamps
 * that state with the measurement time and then works out the recent-motion flags from the stamps.
 * The order matters, because the flags read the stamp just made.
 */
#include "engine/measurement/LxMeUserDynamic.h"

#include "engine/frame/LxUtils.h"
#include "engine/measurement/LxMeMsmtMgr.h"

namespace {

constexpr const char* kModule = "lxme_userdyn";
constexpr uint8_t kZone = 95;
constexpr double kExcludeOnMps = 13.88;
constexpr double kExcludeOffMps = 5.55;
constexpr double kFastMps = 17.78;
constexpr double kFlyingMps = 83.0;
constexpr double kTrainMps = 44.0;
constexpr double kDrivingMps = 5.0;
constexpr uint8_t kDebounce = 3;
// Compared inclusively, so the window ends just short of 180 s; the quiet window likewise ends
// short of 30 s.
constexpr uint32_t kRecentMs = 179999;
constexpr uint32_t kQuietMs = 29999;
constexpr uint16_t kInitialMotionCount = 10;

template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

}  // namespace

const char* LxMeUserDynamic::StateName(uint32_t state) {
    switch (state) {
        case STATIONARY:
            return "STATIONARY";
        case DRIVING:
            return "DRIVING";
        case TRAIN:
            return "TRAIN";
        case FLYING:
            return "FLYING";
        default:
            return "UNKNOWN";
    }
}

bool LxMeUserDynamic::Recent(uint32_t state, uint32_t nowMs, uint32_t windowMs) const {
    const uint32_t t = lastTimeMs_[state];
    if (t == kNever) {
        return false;
    }
    // A stamp ahead of the current time would wrap in the unsigned subtraction; it asserts and
    // counts as recent instead.
    if (t > nowMs) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return true;
    }
    return nowMs - t <= windowMs;
}

// State changes in Update pass through here so that the observer, if there is one, hears of them.
void LxMeUserDynamic::SetState(uint32_t state) {
    state_ = state;
    if (observer_ != nullptr) {
        observer_->OnUserDynamics(1, state_);
    }
}

void LxMeUserDynamic::Update() {
    const double speed = msmtMgr_ != nullptr ? msmtMgr_->GetMaxVelocity() : 0.0;
    const double accel = msmtMgr_ != nullptr ? msmtMgr_->GetMaxAcceleration() : 0.0;
    const uint32_t nowMs = msmtMgr_ != nullptr ? msmtMgr_->GetLatestMeasTimeMs() : 0;

    // Two thresholds give hysteresis: the flag sets above 13.88 m/s and clears below 5.55 m/s, so
    // at 10 m/s it keeps its value.
    if (excludeAcqModes_ == 0) {
        excludeAcqModes_ = speed > kExcludeOnMps ? 1 : 0;
    } else if (speed < kExcludeOffMps) {
        excludeAcqModes_ = 0;
    }
    Log("me->m_bExcludeMacqLacq =%d spd=%d\n", excludeAcqModes_, static_cast<int>(speed));
    fast_ = speed > kFastMps ? 1 : 0;

    uint32_t candidate = STATIONARY;
    if (speed > kFlyingMps) {
        candidate = FLYING;
    } else if (speed > kTrainMps) {
        candidate = TRAIN;
    } else if (speed > kDrivingMps) {
        candidate = DRIVING;
    }
    Log("LxMeUserDynamicUpdate: maxVel %.1f maxAccel %.1f candidateState %s\n", speed, accel,
        StateName(candidate));

    const uint32_t before = state_;
    // The first candidate is accepted at once, since there is nothing to debounce against.
    if (prevCandidate_ == UNKNOWN) {
        SetState(candidate);
    } else if (candidate == prevCandidate_) {
        // A new candidate needs three repeats after its first appearance, so the state changes on
        // the fourth equal result in a row. The count then rests at 3, which keeps the change from
        // being reported again.
        if (debounceCount_ < kDebounce) {
            ++debounceCount_;
            if (debounceCount_ == kDebounce && candidate != state_) {
                SetState(candidate);
            }
        }
    } else {
        debounceCount_ = 0;
    }
    Log("Debounce: candidateState %s prevState %s debounceCnt %hu resultState %s\n",
        StateName(candidate), StateName(before), static_cast<unsigned short>(debounceCount_),
        StateName(state_));
    prevCandidate_ = candidate;

    // Stamps the debounced state, not the candidate, so a short speed spike does not count as
    // motion.
    lastTimeMs_[state_] = nowMs;
    recentMotion_ = (Recent(DRIVING, nowMs, kRecentMs) || Recent(TRAIN, nowMs, kRecentMs) ||
                     Recent(FLYING, nowMs, kRecentMs))
                        ? 1
                        : 0;
    // Stopping for 100 s sets quiet while recentMotion_ still holds.
    if (Recent(DRIVING, nowMs, kQuietMs) || Recent(TRAIN, nowMs, kQuietMs) ||
        Recent(FLYING, nowMs, kQuietMs)) {
        quiet_ = 0;
        // Held at the maximum, as wrapping to 0 would look like motion just begun. It counts
        // updates, not time, and the eleventh in a row clears the initial flag.
        if (motionCount_ < 0xFFFF) {
            ++motionCount_;
        }
        if (motionCount_ > kInitialMotionCount) {
            initial_ = 0;
        }
    } else {
        quiet_ = 1;
        motionCount_ = 0;
    }
    recentDriving_ = Recent(DRIVING, nowMs, kRecentMs) ? 1 : 0;
    auto shown = [this](uint32_t s) {
        return static_cast<unsigned long>(lastTimeMs_[s] == kNever ? 0 : lastTimeMs_[s]);
    };
    Log("UpdateTimeStamps: state %s curr %lu Stat %lu Driv %lu Train %lu Flying %lu LimitOk %s "
        "Driving %s\n",
        StateName(state_), static_cast<unsigned long>(nowMs), shown(STATIONARY), shown(DRIVING),
        shown(TRAIN), shown(FLYING), TrueFalse(recentMotion_ != 0), TrueFalse(recentDriving_ != 0));
}
