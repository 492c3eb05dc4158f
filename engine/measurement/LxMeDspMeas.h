#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

// Systems of the engine's SV ids.
inline bool lxme_IsGpsSv(uint32_t svId) {
    return svId >= 1 && svId <= 32;
}
inline bool lxme_IsSbasSv(uint32_t svId) {
    return svId >= 33 && svId <= 51;
}
inline bool lxme_IsGlnsSv(uint32_t svId) {
    return svId >= 52 && svId <= 65;
}
inline bool lxme_IsQzssSv(uint32_t svId) {
    return svId >= 66 && svId <= 70;
}
inline bool lxme_IsEngineSv(uint32_t svId) {
    return svId >= 1 && svId <= 70;
}

// One satellite's measurement report of a tracking task for one epoch: raw
// code phase, Doppler, carrier phase, signal level and counters with their
// validity flags. Serial-log record 1.
class LxMeDspMeas : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 1;
    static constexpr uint32_t kCurrentVersion = 10;

    // Flag members.
    static constexpr uint32_t kSignalStrengthValid = 1;
    static constexpr uint32_t kCodePropagated = 2;
    static constexpr uint32_t kBitMeasured = 3;
    static constexpr uint32_t kTimeValid = 4;
    static constexpr uint32_t kCodePeakValid = 5;
    static constexpr uint32_t kDopplerValid = 6;
    static constexpr uint32_t kCarrierValid = 7;
    static constexpr uint32_t kEpochCountValid = 8;
    static constexpr uint32_t kNavPolarity = 9;
    static constexpr uint32_t kBitLock = 10;
    static constexpr uint32_t kPassThrough = 13;
    static constexpr uint32_t kDuplicate = 14;
    static constexpr uint32_t kCrossCorrelation = 15;
    static constexpr uint32_t kCheckWindow = 16;
    static constexpr uint32_t kCarrierUnusable = 17;
    static constexpr uint32_t kCnoValid = 18;
    static constexpr uint32_t kGlnsTimeMark = 19;
    static constexpr uint32_t kFrameRelation = 20;

    // Measurement modes of the reporting task.
    enum Mode : uint32_t {
        UNKNOWN = 0,
        LSS = 1,
        MODE1_HACQ = 2,
        PMM = 3,
        HSS = 4,
        MIXMODE = 5,
        MODE1_NOT_HACQ = 6,
        BIT2D = 7,
        SRCH_NONFOCAL = 8,
        SRCH_FOCAL = 9,
        SRCH_2DBIT = 10,
        TRK_PREBIT = 11,
        TRK_POSTBIT = 12,
        TRK_POSTFRAME = 13,
        TRK_WIPEOFF = 14,
        TRK_SNIFF = 15,
    };

    // Reports of an acquisition: their epoch count means nothing to the
    // position engine.
    static bool IsAcquisitionMode(uint32_t mode);
    static const char* ModeName(uint32_t mode);
    static const char* MultipathName(uint8_t status);

    LxMeDspMeas() { Reset(0); }
    LxMeDspMeas(const LxMeDspMeas&) = default;
    LxMeDspMeas& operator=(const LxMeDspMeas&) = default;
    ~LxMeDspMeas() override = default;

    // The reset values; the snapshot is kept apart from its valid byte.
    void Reset(uint8_t id);

    bool Has(uint32_t flag) const { return flags.IsNotMember(flag) == 0; }
    void SetFlag(uint32_t flag, bool on) {
        if (on) {
            flags.Add(flag);
        } else {
            flags.Remove(flag);
        }
    }

    // 0 when nothing was written (no destination and serial logging off, or
    // a version other than 9 and 10).
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    // 0 for another type or a version above 10, the record left unchanged.
    int FromSlog(SysLogEntry& entry) override;

    uint8_t svId = 0;
    uint8_t channel = 255;
    LxSet32 flags;
    uint8_t status = 0;  // multipath indicator
    float signalStrengthDbm = 0.0f;
    float cnoDbHz = 0.0f;
    uint32_t epochCount = 0;
    uint32_t syncEpochCount = 0;
    double doppler = 0.0;
    double dopplerUnc = 0.0;
    double carrierPhaseM = 0.0;
    float carrierPhaseUncM = 0.0f;
    float codePhaseOffsetS = 0.0f;
    float codePhaseUncS = 0.0f;
    double propagationTimeS = 0.0;
    double timeS = 0.0;
    float acqSnr = -1.0f;
    float acqSecondValue = 7000.0f;
    uint32_t snapshotEpochCount = 0;
    uint32_t snapshotSyncEpochCount = 0;
    double snapshotTimeS = 0.0;
    double snapshotDoppler = 0.0;
    double snapshotDopplerUnc = 0.0;
    uint8_t snapshotValid = 0;
    uint32_t mode = UNKNOWN;
    uint8_t spare = 0;
    uint32_t msIntoSubframe = 0;
    uint32_t relationLms = 0;
    float frameSyncRatio = 0.0f;
};
