#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

class LxMeAcqWindow;
class LxMeClkDriftEst;
class LxMeDspMeas;
class LxMeNavBitBlock;

// The parts of one satellite's acquisition window that steer a search.
struct LxMeSoWindowInfo {
    static constexpr uint32_t kMeasuredBitTiming = 1u << 1;
    // The bit edge is synchronised with the navigation data: its polarity
    // is known too.
    static constexpr uint32_t kBitValid = 1u << 3;
    static constexpr uint32_t kTimetagBitAligned = 1u << 4;
    uint32_t flags = 0;
    float timeUncS = 1.0f;
    float dopplerUnc = 1.0f;
};

// What the search objects use of the measurement aid filter. The
// acquisition manager's view of its filter (LxMeSoMeasAidFilter) implements
// it.
class LxMeSoAidFilter {
  public:
    // False when the filter holds no window for the satellite.
    virtual bool GetAcqWindow(uint8_t svId, LxMeSoWindowInfo* out) = 0;
    // The aiding alone is good enough to track the satellite.
    virtual bool IsAidingGood(uint8_t svId) = 0;
    // The satellite's measured signal level; false when it has no state.
    virtual bool GetSvSignalLevel(uint8_t svId, float* dbm) = 0;
    virtual bool AllocDupMeas(uint8_t svId) = 0;
    virtual void FreeDupMeas(uint8_t svId) = 0;
    virtual bool HasDupMeas(uint8_t svId) = 0;
    // A child's measurement becomes its parent's.
    virtual bool TransferMeasToParent(uint8_t svId) = 0;
    // The GLONASS satellite of the factory test becomes the searched one.
    virtual void SelectFactoryGlonassSv() = 0;

    // What a tracking task asks of the filter through its search object.
    // The answers here are those of a filter without aiding, frame data or
    // user motion, so that a search-only filter need not give them.

    // A task's measurement and bits of one packet; the measurement
    // manager's result and the frame manager's count.
    virtual int SetDSPMeas(const LxMeDspMeas& /*meas*/) { return 0; }
    // The filter's clock-drift estimator (the Doppler residual and the
    // drift rate), or null.
    virtual const LxMeClkDriftEst* GetDriftEstimator() { return nullptr; }
    virtual uint16_t SetNavBitBlocks(const LxMeNavBitBlock& /*fll*/,
                                     const LxMeNavBitBlock& /*pll*/) {
        return 0;
    }
    // The SV's full acquisition window at a target time in ms, read with a
    // flag set; false when there is none.
    virtual bool GetMeAcqWindow(uint8_t /*svId*/, double /*targetTimeMs*/, const LxSet32& /*flags*/,
                                LxMeAcqWindow* /*out*/) {
        return false;
    }
    // The user-dynamics classifier: no driving, train or flying state in
    // the last 30 s; the last speed sample above 17.78 m/s.
    virtual bool IsUserStatic() { return true; }
    virtual bool IsHighSpeed() { return false; }
    // The satellite aid of the SV at a time in ms; false without one.
    virtual bool GetSatAidAtTime(uint8_t /*svId*/, LxMeAcqWindow* /*out*/, double /*timeMs*/) {
        return false;
    }
    virtual bool HasFineTimeAid(uint8_t /*svId*/, uint32_t /*timeMs*/) { return false; }
    virtual bool IsSbasFrameSynced(uint8_t /*svId*/) { return false; }
    // The SV's frame manager's known data bits at an epoch count and level:
    // out[0] known, out[1] 20-ms aligned, out[2] bit index, out[3..4] data.
    virtual int SetFrameData(uint8_t /*svId*/, uint32_t /*epochCount*/, uint8_t /*level*/,
                             uint32_t* out) {
        out[0] = out[1] = out[2] = out[3] = out[4] = 0;
        return 0;
    }
    // The window manager's factory-test latch and the SVs it holds aiding
    // for.
    virtual bool LatchWinFlagA() { return false; }
    virtual LxSet96 GetWinSvSet() { return LxSet96(); }
    // The filter's mode flag (its lower-acquisition-thresholds flag).
    virtual uint8_t GetModeFlag() { return 0; }
    // The SV a running factory test searches in place of the task's, or 0.
    virtual uint8_t GetFactoryTestSvId() { return 0; }
    // The SV's epoch count at a time in ms, rebuilt from its measurement;
    // false when the measurement holds none.
    virtual bool GetGlnsEpoch(uint8_t /*svId*/, double /*timeMs*/, uint32_t* /*epochCount*/) {
        return false;
    }
    // The measurement of a task working beside the SV's main one, kept
    // until the main task takes it; null when none is kept.
    virtual void SetSecondaryMeas(const LxMeDspMeas& /*meas*/) {}
    virtual const LxMeDspMeas* GetSecondaryMeas(uint8_t /*svId*/) { return nullptr; }
    // A channel algorithm starts on a channel at a time in ms, or (algorithm
    // 0) the channel's algorithm ends.
    virtual void SetChannelAlgorithm(uint8_t /*channel*/, uint8_t /*svId*/, uint32_t /*algorithm*/,
                                     double /*startTimeMs*/) {}

  protected:
    ~LxMeSoAidFilter() = default;
};
