#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"
#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeFixReport.h"

class LxRequest;

// Pending-assistance bits of the pending block. kRegenAiding is no assistance
// item: a request that became active asks the next epoch for fresh aiding.
enum LxPePendingBit : uint32_t {
    LX_PEND_ALM = 0x2,
    LX_PEND_EPH = 0x4,
    LX_PEND_GLNS_EPH = 0x8,
    LX_PEND_IONO = 0x10,
    LX_PEND_UTC = 0x20,
    LX_PEND_ACQ = 0x40,
    LX_PEND_POS = 0x80,
    LX_PEND_TIME = 0x100,
    LX_PEND_DATE_TIME = 0x200,
    LX_PEND_FREQ = 0x400,
    LX_PEND_FIX = 0x800,
    LX_PEND_REGEN_AIDING = 0x4000,
    LX_PEND_GLNS_ALM = 0x10000,
    LX_PEND_GLNS_UTC = 0x20000,
    LX_PEND_RTI = 0x40000,
};

// What the host handed in between two processing steps: assistance items with
// their data, and requests admitted but not yet active (most recent on top).
class LxPeReqStack {
  public:
    static constexpr int16_t kMaxRequests = 16;
    // FactoryTestMode without a pending factory test.
    static constexpr uint32_t kNoFactoryTest = 5;

    LxPeReqStack() = default;
    // A saved copy carries the assistance but no request pointers.
    LxPeReqStack(const LxPeReqStack& other);
    LxPeReqStack& operator=(const LxPeReqStack& other) = default;

    // False when 16 are stored.
    bool Push(LxRequest* request);
    // The most recent request, or null.
    LxRequest* Pop();
    bool HasKind(uint32_t kind) const;
    int16_t Count() const { return count_; }
    // The item count of the first pending factory test.
    uint32_t FactoryTestMode() const;

    uint32_t pendingMask = 0;
    LxAsstEphRecord eph = {};
    LxGlnsEphRecord glnsEph = {};
    LxSet96 ephSvs;
    LxSet96 almSvs;
    LxSet96 glnsAlmSlots;
    LxSet96 glnsEphSlots;
    LxAsstAlmRecord alm = {};
    LxGlnsAlmRecord glnsAlm = {};
    LxIonoRecord iono = {};
    LxUtcRecord utc = {};
    LxGlnsUtcRecord glnsUtc = {};
    LxAcqRecord acq = {};
    LxAsstTimeRecord time = {};
    uint32_t timeUncMs = 0;
    LxCalendarTime dateTime = {};
    uint64_t dateTimeMs = 0;
    uint32_t dateTimeUncMs = 0;
    LxAsstPosRecord pos = {};
    int32_t posWord = 0;
    LxFreqStatus freq = {};
    LxPeFixReport fix = {};
    uint32_t fixFlag = 0;
    LxRtiRecord rti = {};
    uint32_t acqLms = 0;
    uint32_t acqHostMs = 0;
    uint32_t timeHostMs = 0;
    uint32_t dateTimeHostMs = 0;
    uint32_t fixHostMs = 0;

  private:
    int16_t count_ = 0;
    LxRequest* requests_[kMaxRequests] = {};
};
