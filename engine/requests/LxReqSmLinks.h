#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeFixReport.h"

class LxPeReqStack;

// Assistance items the request state machine hands to the hub's managers.
enum class LxPeAsstItem : uint8_t {
    kGpsEph,
    kGlnsEph,
    kGpsAlm,
    kGlnsAlm,
    kIono,
    kUtc,
    kGlnsUtc,
    kIntegrity,
    kAcquisition,
    kPosition,
    kExternalFix,
};

// Everything else the request state machine reaches in its position engine:
// time manager, assistance hub, oscillator, NV store, navigation filter,
// range-aid generator and the position-engine object itself. The position
// engine implements it over its members; every component that is not built
// yet sits behind it.
class LxReqSmLinks {
  public:
    // ---- time
    // False while the current LMS is unknown.
    virtual bool GetCurrentLms(uint32_t* lms) = 0;
    // A valid time carrying one of the two time-source flags.
    virtual bool HasTime() = 0;
    virtual void ApplyGpsTime(uint16_t week, uint32_t msOfWeek, uint32_t uncertaintyMs) = 0;
    virtual void UtcDateToGps(const LxCalendarTime& date, uint64_t extraMs, uint16_t* week,
                              uint32_t* msOfWeek) = 0;
    virtual bool InitialTimeWasWrong() = 0;
    virtual void TimeStandby() = 0;
    virtual void SetPreciseTime(const LxPreciseTime& time, uint32_t kind) = 0;

    // ---- assistance and oscillator
    virtual void ApplyAsst(LxPeAsstItem item, const LxPeReqStack& block) = 0;
    virtual void StartupEvent(uint32_t event) = 0;
    virtual void RegenerateAiding(uint32_t lms) = 0;
    // Offset and uncertainty as fractions; the stamp of the last change.
    virtual uint32_t GetOscOff(double* offset, double* uncertainty) = 0;
    virtual void SetOscOff(uint32_t source, double offset, double uncertainty) = 0;
    virtual void StartCntin() = 0;
    virtual void StopCntin() = 0;

    // ---- NV store
    virtual uint32_t GetNvIgnoreMask() = 0;
    virtual void NvInvalidate(uint32_t mask) = 0;

    // ---- position-engine object
    virtual void OnTimeKnown() = 0;
    virtual void WriteNvMem() = 0;
    virtual uint32_t ReadXeoFile() = 0;
    virtual void SetDeathCause(uint32_t cause) = 0;
    virtual void FactoryTestHook() = 0;

    // ---- navigation filter and epoch
    virtual void KfSetRequestParams(int32_t accuracyMask, int32_t responseTimeMs, bool rareFix) = 0;
    virtual void KfInitSKF() = 0;
    // The filter step of one epoch (sensors, fix status, filter); fills the
    // epoch's fix report.
    virtual void RunFilter(bool withKf, LxPeFixReport* report) = 0;
    virtual bool OnChipPositioningPossible() = 0;
    // Converts an LMS to corrected GPS time; false when no time is known.
    virtual bool LmsToGps(uint32_t lms, uint32_t* msOfWeek, uint32_t* subMsUs,
                          uint32_t* uncertaintyField) = 0;
    // A valid fix of the epoch: reference position and sensor manager.
    virtual void OnFixReport(const LxPeFixReport& report) = 0;
    // The satellite selection's ephGoodCount and selEphCount.
    virtual void GetSelectionCounts(uint32_t* ephGood, uint32_t* selEph) = 0;
    // An empty measurement set at the LMS into the position engine's
    // measurement entry (the epochs made without a measurement engine).
    virtual void InjectEmptyEpoch(uint32_t lms) = 0;

  protected:
    ~LxReqSmLinks() = default;
};
