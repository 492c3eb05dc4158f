#pragma once

#include <cstdint>

#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxSet.h"

class LxPeTimeManager;
class LxPeWaasMgr;

// The delays of one satellite seen from one place.
struct LxPeAtmosDelays {
    static constexpr uint32_t kBroadcast = 1;  // bit numbers of the valid kinds
    static constexpr uint32_t kSbas = 2;
    static constexpr uint32_t kTropo = 3;

    LxPeAtmosDelays() = default;
    LxPeAtmosDelays(const LxPeAtmosDelays& other) : kinds(other.kinds) { CopyValues(other); }
    LxPeAtmosDelays& operator=(const LxPeAtmosDelays& other) {
        kinds = other.kinds;
        CopyValues(other);
        return *this;
    }
    bool Has(uint32_t bit) const { return kinds.IsNotMember(bit) == 0; }

    LxSet32 kinds;
    double broadcast = 0.0;  // m
    double sbas = 0.0;
    double tropo = 0.0;

  private:
    void CopyValues(const LxPeAtmosDelays& other) {
        broadcast = other.broadcast;
        sbas = other.sbas;
        tropo = other.tropo;
    }
};

// Ionospheric delays are costly, so the last 24 are kept and reused while
// the receiver stays within ten minutes, a tenth of a degree and a kilometre,
// and the satellite within a few degrees of where it was.
class CachedAtmosDelays {
  public:
    static constexpr uint32_t kSlots = 24;
    static constexpr uint32_t kMaxAgeMs = 599999;

    struct Slot {
        uint32_t lms = 0;
        double latDeg = 0.0;
        double lonDeg = 0.0;
        double heightM = 0.0;
        int16_t azimuthDeg = 0;
        int16_t elevationDeg = 0;
        LxPeAtmosDelays delays;
    };

    CachedAtmosDelays() = default;

    uint32_t Match(uint32_t lms, const LxPeLla& position) const;
    LxPeAtmosDelays Lookup(uint32_t lms, const LxPeLla& position, double azimuthDeg,
                           double elevationDeg);
    void Store(uint32_t lms, const LxPeLla& position, double azimuthDeg, double elevationDeg,
               const LxPeAtmosDelays& delays);
    void InvalidateKind(uint32_t bit);
    // Frees every slot that holds a delay of the kind (bit number), so that
    // its line of sight is computed and stored afresh.
    void DropKind(uint32_t bit);

    uint32_t Validity() const { return m_validity; }
    uint32_t NextEviction() const { return nextEviction_; }
    const Slot& GetSlot(uint32_t i) const { return slots_[i]; }

    // The slots' form of an angle: the integer part of the value plus 0.5.
    static int16_t RoundAngle(double deg);

  private:
    uint32_t m_validity = 0;
    uint32_t nextEviction_ = 1;
    Slot slots_[kSlots];
    // Every satellite of one evaluation looks up from the same time and
    // place: once m_validity holds the match of that key, matching it again
    // gives the same slots until a store changes them.
    bool matched_ = false;
    uint32_t matchedLms_ = 0;
    LxPeLla matchedAt_{};
};

// Where the delays come from besides the cache; any may be null.
struct LxPeAtmosSources {
    LxPeTimeManager* time = nullptr;
    LxPeWaasMgr* sbas = nullptr;
};

// Follows the SBAS manager's grid: when its delays changed since the count
// seen (kept by the caller), the cached broadcast delays are dropped, so
// that their lines of sight ask the grid again rather than keep the model
// for the cache's ten minutes.
// A count not seen yet (the caller's start value).
constexpr uint32_t kSbasGridUnseen = 0xFFFFFFFFu;
void FollowSbasGrid(CachedAtmosDelays& cache, const LxPeWaasMgr* sbas, uint32_t* seenVersion);

// Fills the delays of one line of sight through the cache: the troposphere
// always afresh, the ionosphere from the SBAS grid, else from the broadcast
// model when GPS time is known.
void GetAtmosDelays(CachedAtmosDelays& cache, const LxPeAtmosSources& sources, uint32_t lms,
                    const LxPeLla& position, double azimuthDeg, double elevationDeg,
                    LxPeAtmosDelays* out, const LxPeIonoModel* iono);
