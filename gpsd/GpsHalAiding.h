#pragma once

#include <cstdint>

#include "gpsd/LxPlatfTimer.h"

namespace velmora {

class LxPlatfAiding;

// The aiding timer: "AIDR" while it waits to retry an empty attempt, "AID"
// while it waits out the long re-aid interval.
class LxPlatfAidingTimer : public LxPlatfTimer {
  public:
    explicit LxPlatfAidingTimer(LxPlatfAiding* owner) : owner_(owner) {}
    const char* GetName() const override;
    void OnTimer() override;

  private:
    LxPlatfAiding* owner_;
};

// Fetches assistance from the network on the daemon's own schedule: a SUPL
// session, the location service, or both ("ReAidingType"). Empty attempts
// are retried shortly; once data came, the next attempt waits the long
// interval.
class LxPlatfAiding {
  public:
    static constexpr int kRetries = 10;
    // The assistance types a SUPL attempt asks for and its accuracy.
    static constexpr uint32_t kSuplTypes = 31;
    static constexpr uint32_t kSuplAccuracyM = 50;
    // The location service's types.
    static constexpr uint32_t kLbsTypes = 7;
    // The earliest a retry may come after the evaluation.
    static constexpr int kMinRetryMs = 1000;
    static constexpr int kRetrySlackMs = 500;

    LxPlatfAiding();
    virtual ~LxPlatfAiding() = default;
    LxPlatfAiding(const LxPlatfAiding&) = delete;
    LxPlatfAiding& operator=(const LxPlatfAiding&) = delete;

    void BindTimer(ITimerManager* manager) { timer_.SetTimerManager(manager); }
    // The results of an attempt: the aiding types received, 0 for none.
    void OnSuplAid(uint32_t bits);
    void OnLbsAid(uint32_t bits);
    // The timer's action: a new attempt.
    virtual void ReAid();

    bool IsStarted() const { return m_bStarted; }
    bool IsRetry() const { return retry_; }
    bool IsTimerArmed() const { return timer_.IsArmed(); }

  protected:
    void StartSupl();
    void StopSupl();
    void StartLbs();
    void StopLbs();
    void Evaluate();

    LxPlatfAidingTimer timer_;
    bool retry_ = false;
    bool m_bSupl = false;
    bool m_bLbs = false;
    bool m_bStarted = false;
    uint8_t received_ = 0;
    int retries_left_ = kRetries;
    uint32_t attempt_time_ms_ = 0;
};

class GpsHalAiding : public LxPlatfAiding {
  public:
    static GpsHalAiding& Instance();

    // When a request starts in MS-based or MS-assisted mode and before each
    // BRM request.
    void Start();
    // Framework stop and normal engine stop.
    void Stop();
};

}  // namespace velmora
