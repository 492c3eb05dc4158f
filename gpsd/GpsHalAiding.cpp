/*
 * Keeps aiding data fresh by running rounds against two sources, SUPL and the location service.
 * Start opens the first round, results return through OnSuplAid and OnLbsAid, and Evaluate turns
 * them into a single timer that waits for either the regular round or a retry, with retry_ telling
 * which. When the timer fires, ReAid opens the next round. The m_bStarted flag gates this cycle,
 * and Stop clears it.
 */
#include "gpsd/GpsHalAiding.h"

#include <cstring>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalTimer.h"
#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/lbs/LbsContext.h"
#include "gpsd/supl/LxSuplHalAndroid.h"

namespace velmora {
namespace {

// Bits of ReAidingType: 3 allows both sources, and 0 turns aiding off.
constexpr int32_t kAidSupl = 1;
constexpr int32_t kAidLbs = 2;
// A SUPL server of the lab simulator feeds the engine itself.
constexpr const char* kLabSimulator = "labsim";

int32_t AidingType() {
    return HalPlatfConfig::Instance().ReAidingType.load();
}

bool SuplEnabled() {
    return SuplConfig::Instance().values.arpSuplEnable;
}

}  // namespace

const char* LxPlatfAidingTimer::GetName() const {
    // One timer serves both waits, so its name follows the owner's current state.
    return owner_->IsRetry() ? "AIDR" : "AID";
}

void LxPlatfAidingTimer::OnTimer() {
    owner_->ReAid();
}

LxPlatfAiding::LxPlatfAiding() : timer_(this) {}

void LxPlatfAiding::StartSupl() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxPlatfAiding::StartSupl()\n");
    if (!SuplEnabled() || (AidingType() & kAidSupl) == 0) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "Start Supl aiding\n");
    // Marked as pending before the session starts, because OnSuplAid clears the mark and a result
    // arriving during the start must not be overwritten.
    m_bSupl = true;
    received_ = 0;
    if (LxSuplEngine* supl = SuplEngine()) {
        LxSuplAssistRequest request;
        request.assistanceBits = kSuplTypes;
        request.horizontalAccuracy = kSuplAccuracyM;
        supl->StartSuplSession(request, nullptr);
    }
}

void LxPlatfAiding::StopSupl() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxPlatfAiding::StopSupl()\n");
    if (!m_bSupl) {
        return;
    }
    LxSuplEngine* supl = SuplEngine();
    if (supl == nullptr) {
        return;
    }
    if (SuplConfig::Instance().values.SuplForOperatorProfile) {
        supl->AbortWithStatusCode(0);
    } else {
        supl->Abort();
    }
}

void LxPlatfAiding::StartLbs() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxPlatfAiding::StartLbs()\n");
    const LbsConfig::Values& lbs = LbsConfig::Instance().values;
    if (lbs.LbsEnable == 0 || (AidingType() & kAidLbs) == 0) {
        return;
    }
    m_bLbs = true;
    received_ = 0;
    LbsContext::Instance().RequestAssistantData(lbs.LbsLocal != 0, kLbsTypes);
}

void LxPlatfAiding::StopLbs() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxPlatfAiding::StopLbs()\n");
    if (!m_bLbs) {
        return;
    }
    LbsContext::Instance().CloseConnection();
}

void LxPlatfAiding::ReAid() {
    if (!m_bStarted) {
        return;
    }
    // Taken before the sources start, so that Evaluate can subtract the time the attempt has used.
    attempt_time_ms_ = GpsHalGetTimer();
    StartLbs();
    StartSupl();
}

void LxPlatfAiding::OnSuplAid(uint32_t bits) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug,
                   "LxPlatfAiding::OnSuplAid(%d) type %d, timer %s %d, m_bLbs %d, m_bSupl %d\n",
                   static_cast<int>(bits), AidingType(), retry_ ? "R" : "A",
                   timer_.IsArmed() ? 1 : 0, m_bLbs, m_bSupl);
    m_bSupl = false;
    received_ |= static_cast<uint8_t>(bits);
    Evaluate();
}

void LxPlatfAiding::OnLbsAid(uint32_t bits) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug,
                   "LxPlatfAiding::OnLbsAid(%d) type %d, timer %s %d, m_bLbs %d, m_bSupl %d\n",
                   static_cast<int>(bits), AidingType(), retry_ ? "R" : "A",
                   timer_.IsArmed() ? 1 : 0, m_bLbs, m_bSupl);
    m_bLbs = false;
    received_ |= static_cast<uint8_t>(bits);
    Evaluate();
}

// Data from either source is enough to schedule the next regular round. With nothing received, it
// waits until neither source is pending, then spends one retry, or returns to the regular interval
// and refills the retries when none are left.
void LxPlatfAiding::Evaluate() {
    const HalPlatfConfig& config = HalPlatfConfig::Instance();
    if (received_ != 0) {
        if (timer_.IsArmed()) {
            // A regular timer that is already running is kept, so the second source's answer does
            // not postpone the next round. A retry timer is replaced, since the data has arrived.
            if (!retry_) {
                return;
            }
            timer_.Disarm();
        }
        if (AidingType() != 0 && m_bStarted) {
            retries_left_ = kRetries;
            retry_ = false;
            timer_.Arm(config.ReAidingIntervalMs.load());
        }
        return;
    }
    if (m_bSupl || m_bLbs || timer_.IsArmed() || !m_bStarted) {
        return;
    }
    if (retries_left_ == 0) {
        retries_left_ = kRetries;
        retry_ = false;
        timer_.Arm(config.ReAidingIntervalMs.load());
        return;
    }
    --retries_left_;
    const int retry_interval = config.ReAidingRetryIntervalMs.load();
    const int elapsed = static_cast<int>(GpsHalGetTimer() - attempt_time_ms_);
    // The retry interval counts from the start of the attempt. With an interval of 30000 ms and
    // 12000 ms elapsed, the timer gets 18000 ms, provided kRetrySlackMs is below that; a remainder
    // no larger than the slack gives kMinRetryMs.
    const int timeout =
        elapsed + kRetrySlackMs < retry_interval ? retry_interval - elapsed : kMinRetryMs;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxPlatfAiding::LxPlatfAiding elapsed %d, timeout %d\n",
                   elapsed, timeout);
    retry_ = true;
    timer_.Arm(timeout);
}

GpsHalAiding& GpsHalAiding::Instance() {
    static GpsHalAiding aiding;
    return aiding;
}

void GpsHalAiding::Start() {
    if (strstr(SuplConfig::Instance().values.acSuplServer, kLabSimulator) != nullptr) {
        return;
    }
    // The download is skipped only when all three conditions hold. This comes before the check of
    // the aiding type, so the download is also requested with aiding off.
    if (!(SuplEnabled() && (AidingType() & kAidSupl) != 0 &&
          HalPlatfConfig::Instance().arpSuplUseApn.load())) {
        GpsXtraInterfaceImpl::Instance().RequestXeoDownload();
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsHalAiding::Start(), m_bStarted=%d, aid=%d\n",
                   m_bStarted, AidingType());
    if (AidingType() == 0) {
        return;
    }
    if (!m_bStarted) {
        m_bStarted = true;
        attempt_time_ms_ = GpsHalGetTimer();
        retries_left_ = kRetries;
        StartLbs();
        StartSupl();
        return;
    }
    // On a repeated start, a pending retry is brought forward and runs now, while a pending
    // regular round means the data is recent enough. With no timer running, only SUPL is started
    // again.
    if (timer_.IsArmed()) {
        if (retry_) {
            timer_.Disarm();
            ReAid();
            return;
        }
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "AD up to date\n");
        return;
    }
    StartSupl();
}

void GpsHalAiding::Stop() {
    if (!m_bStarted) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsHalAiding::Stop(), m_bStarted=%d\n", m_bStarted);
    // Cleared before the sources are stopped: if stopping one reports a result, Evaluate finds the
    // flag false and does not arm the timer again.
    m_bStarted = false;
    timer_.Disarm();
    StopSupl();
    StopLbs();
}

}  // namespace velmora
