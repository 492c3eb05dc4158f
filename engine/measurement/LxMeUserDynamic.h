#pragma once

#include <cstdint>

class LxMeMsmtMgr;

// Told with code 1 each time the user-dynamics state is set.
class LxMeUserDynObserver {
  public:
    virtual void OnUserDynamics(int code, uint32_t state) = 0;

  protected:
    ~LxMeUserDynObserver() = default;
};

// Classifies the user's motion from the position engine's maximum velocity,
// debounces the class and keeps per class when it was last current.
class LxMeUserDynamic {
  public:
    enum State : uint32_t { STATIONARY = 0, DRIVING = 1, TRAIN = 2, FLYING = 3, UNKNOWN = 4 };
    static constexpr uint32_t kNever = 0xFFFFFFFFu;

    explicit LxMeUserDynamic(LxMeMsmtMgr* msmtMgr) : msmtMgr_(msmtMgr) {}

    static const char* StateName(uint32_t state);

    // One classification step of the epoch.
    void Update();

    uint32_t GetState() const { return state_; }
    uint8_t GetRecentMotion() const { return recentMotion_; }
    uint8_t GetExcludeMacqLacq() const { return excludeAcqModes_; }
    uint8_t GetRecentDriving() const { return recentDriving_; }
    uint8_t GetQuiet() const { return quiet_; }
    uint8_t GetInitFlag() const { return initial_; }
    uint8_t GetFast() const { return fast_; }
    uint16_t GetMotionCount() const { return motionCount_; }
    uint32_t GetLastTimeMs(uint32_t state) const { return state < 4 ? lastTimeMs_[state] : kNever; }
    void SetObserver(LxMeUserDynObserver* observer) { observer_ = observer; }
    // The engine-wide setting word the window manager shares.
    void SetSharedSetting(uint32_t value) { sharedSetting_ = value; }
    uint32_t GetSharedSetting() const { return sharedSetting_; }

  private:
    bool Recent(uint32_t state, uint32_t nowMs, uint32_t windowMs) const;
    void SetState(uint32_t state);

    uint32_t state_ = STATIONARY;
    uint8_t recentMotion_ = 0;
    uint8_t excludeAcqModes_ = 0;
    uint8_t recentDriving_ = 0;
    uint8_t quiet_ = 0;
    uint8_t initial_ = 1;
    uint16_t motionCount_ = 0;
    uint8_t fast_ = 0;
    uint32_t lastTimeMs_[4] = {kNever, kNever, kNever, kNever};
    uint8_t debounceCount_ = 0;
    uint32_t prevCandidate_ = UNKNOWN;
    LxMeMsmtMgr* msmtMgr_;
    LxMeUserDynObserver* observer_ = nullptr;
    uint32_t sharedSetting_ = 0;
};
