#pragma once

#include <cstdint>

#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"

// Keeps the position engine's latest satellite-aiding set and propagates one
// satellite's aiding to any receiver time.
class LxMeSatAidMgr {
  public:
    // Entry flag members.
    static constexpr uint32_t kTimeOffsetValid = 1;
    static constexpr uint32_t kDopplerValid = 4;
    static constexpr uint32_t kDopplerRateValid = 5;

    LxMeSatAidMgr() = default;
    virtual ~LxMeSatAidMgr() = default;

    // Takes the set and rebuilds the aided set (SVs with time offset and
    // Doppler).
    virtual void SetSatAidSet(const LxMeSatAidSet& set);
    // The aiding's GPS (or GLONASS) system time at the time, with its
    // uncertainty when asked for.
    virtual double GetAidSysTm(double timeMs, double* uncertaintyS, bool glonass);
    // The SV's aiding propagated to the time; null without an entry. The
    // result is overwritten by the next call.
    virtual const LxMeSatAid* GetSatAid(uint16_t svId, double targetTimeMs);
    virtual const LxMeSatAid* FindAid(uint16_t svId) const;
    virtual const LxSet96& GetAidedSet() const { return aided_; }
    // The aided SVs whose entry source bit is in the mask.
    void GetAidedSvsOfSources(LxSet96* out, uint32_t sourceMask) const;
    const LxMeSatAidSet& GetSet() const { return set_; }

  private:
    LxMeSatAidSet set_;
    LxMeSatAid result_;
    LxSet96 aided_;
};
