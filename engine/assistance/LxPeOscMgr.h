#pragma once

#include <cstdint>

#include "engine/assistance/LxPeTimePoint.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;

// Serial-log record 62: the oscillator offset with its time stamp.
class LxPeOscRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 62;
    static constexpr uint32_t kVersion = 3;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    int16_t offsetPpb = 0;
    int16_t uncPpb = 0;
    int16_t defaultUncPpb = 0;
    uint16_t week = 0;
    uint32_t msOfWeek = 0;
};

// Serial-log record 80: the learned CNTIN correction.
class LxPeCntinRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 80;
    static constexpr uint32_t kVersion = 1;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;

    int16_t correctionPpb = 0;
};

// The receiver oscillator's frequency offset and its uncertainty (ppb), aged
// across runs, with the correction learned between the GNSS-derived offset
// and CNTIN measurements.
class LxPeOscMgr {
  public:
    static constexpr int16_t kCorrectionLimitPpb = 50;

    LxPeOscMgr(double defaultUncSS, LxPeTimeManager* timeManager);

    void SetOscOff(double offsetSS, double uncSS, uint8_t applyCntin);
    // Returns the LMS of the last set.
    uint32_t GetOscOff(double* offsetSS, double* uncSS);
    int32_t GetOscOffAge();
    int Store(LxSlogSink* destination);
    void ReadOscRecord(const LxPeOscRecord& record, int32_t offsetDeltaPpb, int32_t ageS);
    void Update();
    void ReadCntinRecord(const LxPeCntinRecord& record);
    int WriteCntinRecord(LxSlogSink* destination);
    void SetCntinMeasPpb(int16_t ppb);
    void UpdateCntinCorrection();
    void Reset();

    int16_t GetOffsetPpb() const { return offsetPpb_; }
    uint16_t GetUncPpb() const { return uncPpb_; }
    uint16_t GetDefaultUncPpb() const { return defaultUncPpb_; }
    int16_t GetCntinCorrectionPpb() const { return cntinCorrectionPpb_; }
    const LxPeGpsTimeMs& GetTimeStamp() const { return stamp_; }
    uint32_t GetLastSetLms() const { return lastSetLms_; }
    // The estimate read from the store at start (valid 0: none was read).
    struct StoredEstimate {
        uint8_t valid;
        int16_t offsetPpb;
        uint16_t uncPpb;
        uint16_t week;
        uint32_t msOfWeek;
    };
    StoredEstimate GetStoredEstimate() const {
        return {readFlag_, readOffsetPpb_, readUncPpb_, readWeek_, readMsOfWeek_};
    }

  private:
    int16_t offsetPpb_ = 0;
    int16_t cntinCorrectionPpb_ = 0;
    int16_t cntinMeasPpb_ = 0;
    uint8_t cntinCorrectionLoaded_ = 0;
    uint16_t uncPpb_ = 0;
    uint16_t defaultUncPpb_ = 0;
    LxPeTimeManager* timeManager_ = nullptr;
    LxPeGpsTimeMs stamp_;
    uint32_t lastSetLms_ = 0xFFFFFFFFu;

    uint8_t readFlag_ = 0;
    int16_t readOffsetPpb_ = 0;
    uint16_t readUncPpb_ = 0;
    uint16_t readAgedUncPpb_ = 0;
    uint16_t readDefaultUncPpb_ = 0;
    uint16_t readWeek_ = 0;
    uint32_t readMsOfWeek_ = 0;

    uint32_t lastLogLms_ = 0xFFFFFFFFu;
};
