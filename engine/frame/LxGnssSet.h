#pragma once

#include <cstdint>

#include "engine/frame/LxSet.h"

enum LxGnssConstellation : uint32_t {
    LX_GNSS_GPS = 0,
    LX_GNSS_SBAS = 1,
    LX_GNSS_GLONASS = 2,
    LX_GNSS_QZSS = 3,
    LX_GNSS_NONE = 5,  // none, or not yet started
};

struct LxGnssSvId {
    uint32_t constellation;
    uint8_t number;  // from 1 within the constellation

    // Steps to the next id: GPS 1..32, SBAS 1..19, GLONASS 1..24, QZSS 1..5;
    // from none (or number 0) to GPS 1; QZSS 5 stays where it is.
    void Next();
};

// The multi-constellation satellite set: one LxSet96 per constellation, bit n
// of a constellation's set being its satellite n.
class LxGnssSet {
  public:
    static constexpr uint32_t kConstellations = 4;

    LxGnssSet() = default;
    LxGnssSet(const LxGnssSet& other) = default;
    LxGnssSet& operator=(const LxGnssSet& other) = default;
    static LxGnssSet LxGnssSetCopy(const LxGnssSet& other) { return other; }
    static LxGnssSet LxGnssSetAnd(const LxGnssSet& a, const LxGnssSet& b);
    static LxGnssSet LxGnssSetOr(const LxGnssSet& a, const LxGnssSet& b);
    static LxGnssSet LxGnssSetXor(const LxGnssSet& a, const LxGnssSet& b);

    void Clear();
    bool IsEmpty() const;
    // Members over all constellations, modulo 256.
    uint8_t Count() const;
    void Intersect(const LxGnssSet& other);
    // Highest satellite number of a constellation (32, 19, 24, 5); 0 after
    // the assertion for a code above 3.
    static uint8_t MaxSvId(uint32_t constellation);
    // The constellation's set; null after the assertion for a code above 3.
    LxSet96* Get(uint32_t constellation);
    const LxSet96* GetConst(uint32_t constellation) const;

    // Each asserts a code below 4 and a number 1..32 (for every constellation).
    void Add(const LxGnssSvId& id);
    void Remove(const LxGnssSvId& id);
    bool IsMember(const LxGnssSvId& id) const;
    bool IsNotMember(const LxGnssSvId& id) const { return !IsMember(id); }

  private:
    static bool CheckId(const LxGnssSvId& id);

    LxSet96 sets_[kConstellations];
};

// Visits the members in the order GPS 1..32, SBAS 1..19, GLONASS 1..24,
// QZSS 1..5, each once; numbers above a constellation's highest are counted by
// the set but never visited.
class LxGnssSetIter {
  public:
    explicit LxGnssSetIter(const LxGnssSet& set);
    void First();
    void Next();
    bool IsEnd() const { return end_; }
    const LxGnssSvId& Current() const { return current_; }

  private:
    LxGnssSet set_;
    LxGnssSvId current_ = {LX_GNSS_NONE, 0};
    bool end_ = true;
};
