#pragma once

#include <cstdint>

#include "engine/assistance/AidMask.h"
#include "engine/assistance/LxPeEph.h"
#include "engine/frame/LxGnssSet.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;
class SysLogEntry;

// One GPS satellite's clock correction taken from a healthy broadcast
// ephemeris (record 53 "cc").
class LxPeClkCalibration : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 53;
    static constexpr uint32_t kVersion = 2;
    static constexpr uint32_t kEmpty = 5;

    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;
    // The full week of toc: a record learned from the satellites keeps the
    // 10-bit week, which the reference (the time now, or the build pivot
    // with kLxNoReferenceWeek) places.
    uint32_t FullWeek(uint32_t referenceWeek) const;

    uint32_t constellation = kEmpty;
    uint32_t tocS = 0;
    uint32_t week = 0;
    uint8_t number = 0;
    int32_t af1 = 0;  // 2^-43 s/s
    int32_t af0 = 0;  // 2^-31 s
};

// Keeps per GPS satellite the clock correction learned from broadcast
// ephemerides and writes it into the predicted orbit of the next long-term
// orbit file, because predicted clocks drift away over the file's days.
class LxPeClkCalibrateMgr : public AidMask {
  public:
    static constexpr uint32_t kSats = 32;
    static constexpr uint32_t kFeatureBit = 0x100;
    static constexpr uint32_t kWeekS = 604800;

    explicit LxPeClkCalibrateMgr(LxPeTimeManager* time = nullptr, uint32_t features = 0);
    virtual ~LxPeClkCalibrateMgr() = default;

    void SetTimeManager(LxPeTimeManager* time) { time_ = time; }
    void SetFeatures(uint32_t features) { features_ = features; }

    void Reset();
    void SetCalibration(const LxPeClkCalibration& record);
    // The ephemeris managers hand every healthy broadcast clock here.
    virtual void OnBroadcastClock(const LxPeClkCalibration& clock) { SetCalibration(clock); }
    const LxPeClkCalibration* GetCalibration(uint32_t constellation, uint8_t number) const;
    int32_t GetCalibrationAge(uint32_t constellation, uint8_t number) const;
    // Writes the correction into the predicted orbit record (fields of the
    // broadcast subframe); false when none applies.
    bool ApplyCalibrationParameters(uint32_t constellation, LxGpsEphRaw* orbit, uint32_t nowS,
                                    uint32_t fileAgeS);
    // The GPS week (at least 1024) of the correction applied to the
    // satellite's current orbit data; 0 when none.
    virtual uint32_t GetCalibrationWeek(uint32_t constellation, uint8_t number) const;
    // The calibration age reported with long-term orbit copies.
    virtual int32_t GetCalibrationValue(uint32_t constellation, uint8_t number) const {
        return GetCalibrationAge(constellation, number);
    }
    virtual void SetAidMask(const uint32_t masks[4], bool valid);

    void WriteNv(LxSlogSink* destination);
    // 1 when the record was of type 53 and read.
    int ReadNv(SysLogEntry& entry);

    const LxGnssSet& Held() const { return held_; }
    const LxGnssSet& Applied() const { return applied_; }

  private:
    bool NowGpsS(int64_t* nowS) const;
    uint32_t ReferenceWeek() const;

    LxPeTimeManager* time_;
    uint32_t features_;
    LxPeClkCalibration records_[kSats];
    LxGnssSet held_;
    LxGnssSet applied_;
};
