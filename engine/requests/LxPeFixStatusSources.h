#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/requests/LxPeFixReport.h"

// What the fix status reads of the engine's other components. Each is the
// narrow view of one collaborator given to the fix status at construction.

// The range-aiding generator's satellite aiding list.
class LxPeSatAidList {
  public:
    // The aiding record of an SV, or null.
    virtual const LxMeSatAid* Find(uint8_t svId) const = 0;

  protected:
    ~LxPeSatAidList() = default;
};

class LxPeTimeManager {
  public:
    // Returns the uncertainty in us, all ones without a time.
    virtual uint32_t LmsToGps(uint32_t lms, LxPeGpsTime* out) = 0;
    virtual uint32_t LmsToCorrectedGps(uint32_t lms, LxPeGpsTime* out) = 0;
    virtual void GpsToUtcDate(const LxPeGpsTime& gps, LxPeUtcTime* out) = 0;
    // Bits 1, 2 and 3: the source of the current time.
    virtual uint32_t GetStateWord() const = 0;

  protected:
    ~LxPeTimeManager() = default;
};

class LxPeOscMgr {
  public:
    // Offset and uncertainty as fractions; 2000e-9 means unknown.
    virtual void GetOscOff(double* offset, double* uncertainty) = 0;

  protected:
    ~LxPeOscMgr() = default;
};

class LxPeKF {
  public:
    // The flag that keeps the C/N0 filter smoothing while the receiver moves.
    virtual bool IsDynamic() const = 0;

  protected:
    ~LxPeKF() = default;
};

class LxPeAsstMgr {
  public:
    static constexpr int kNoEntry = -1;
    static constexpr int kNoGlonassSlot = 0;

    // Constellation and number of an engine SV id; false when it maps to none.
    virtual bool SvIdToGnss(uint8_t svId, uint8_t* constellation, uint8_t* number) const = 0;
    // The GLONASS slot 1-24 of a frequency channel, 0 when unknown.
    virtual uint8_t GlonassSlotOfChannel(int channel) const = 0;
    // SVs with aiding data.
    virtual const LxSet96& GetSvSet() const = 0;
    virtual void GetStatusBytes(uint8_t bytes[3], uint32_t* pendingTime) const = 0;
    // The status code of the ephemeris manager for the constellation (GPS and
    // QZSS by number, SBAS by SV id, GLONASS by slot), kNoEntry when the
    // manager holds nothing for it.
    virtual int GetEphStatus(uint8_t constellation, uint8_t number, uint8_t svId,
                             uint32_t now) const = 0;

  protected:
    ~LxPeAsstMgr() = default;
};

// The measurement of one SV in the current epoch, as the fix status uses it.
struct LxPeFixMsmt {
    uint32_t statusWord = 0;  // bit 1 measured, bit 9 power, bit 14 own C/N0
    double cn0DbHz = 0.0;
    double signalPowerDbm = 0.0;
    double timeUncertaintyS = 0.0;
};

class LxPeMsmtMgr {
  public:
    // SV ids present in the current epoch.
    virtual const LxSet96& GetEpochSet() const = 0;
    virtual uint32_t GetLms() const = 0;
    // False when the SV has no measurement in the epoch.
    virtual bool GetMeasurement(uint8_t svId, LxPeFixMsmt* out) const = 0;

  protected:
    ~LxPeMsmtMgr() = default;
};
