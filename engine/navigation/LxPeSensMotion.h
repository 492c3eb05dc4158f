/*
 * Declares the motion estimator, which holds the bins of the current second apart from the
 * statistics that run over several seconds. AccelInput fills the bins, PerSecond closes them, and
 * Output updates the statistics and clears the bins for the next second.
 */
#pragma once

#include <cstdint>

class LxPeSensMgr;
class LxPeSensRecordList;

// Decides from the accelerometer whether the device lies still, once a
// second, from the means of 100-ms bins.
class LxPeSensMotion {
  public:
    // Closed bins kept per second; the entry array's size.
    static constexpr int16_t kMaxEntries = 16;

    explicit LxPeSensMotion(LxPeSensMgr* manager) : manager_(manager) {}
    virtual ~LxPeSensMotion() = default;
    LxPeSensMotion(const LxPeSensMotion&) = delete;
    LxPeSensMotion& operator=(const LxPeSensMotion&) = delete;

    virtual void AccelInput(uint32_t timeMs, float x, float y, float z);
    // Number of records written (0 or 1).
    virtual int Output(LxPeSensRecordList* list);
    virtual void PerSecond();
    virtual void StoreFix() {}

    // 1 when static, otherwise 0; it keeps its value while the running statistics are undecided.
    uint32_t MotionState() const { return motionState_; }
    bool StaticConfirmed() const { return staticConfirmed_ != 0; }
    int16_t EntryCount() const { return entryCount_; }
    uint32_t ReportedState() const { return reportedState_; }
    LxPeSensMgr* Manager() const { return manager_; }

  private:
    struct Entry {
        // Mean of the bin's samples on each axis.
        float mean[3];
        int16_t binMs;
    };
    struct Stats {
        // Number of seconds folded into the mean and variance.
        int16_t n;
        float mean[3];
        float var[3];
    };

    void CloseBin();
    void ResetRunning() { running_ = {}; }
    bool GravityCheck() const;

    LxPeSensMgr* manager_;
    float binSum_[3] = {0.0f, 0.0f, 0.0f};
    int32_t binCount_ = 0;
    Entry entries_[kMaxEntries] = {};
    int16_t entryCount_ = 0;
    int16_t binIndex_ = 0;
    // 0 means that no sample has come since the last Output.
    uint32_t firstTimeMs_ = 0;
    int16_t secondsWithoutEntries_ = 0;
    float currentMean_[3] = {0.0f, 0.0f, 0.0f};
    float currentVar_[3] = {0.0f, 0.0f, 0.0f};
    Stats running_ = {};
    // Set when a quiet period also passes the gravity check.
    uint32_t staticConfirmed_ = 0;
    int32_t divider_ = 0;
    uint32_t motionState_ = 0;
    uint32_t reportedState_ = 0;
};
