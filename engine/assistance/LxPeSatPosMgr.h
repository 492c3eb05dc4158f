#pragma once

#include <cstdint>

#include "engine/assistance/LxPeEph.h"
#include "engine/assistance/LxPeSatState.h"
#include "engine/frame/LxPeMatrix.h"
#include "engine/frame/LxSet.h"

class LxPeAsstMgr;

// Option bits of a satellite-state request (first word of the option set).
constexpr uint32_t LX_SATPOS_EPH = 1u << 1;    // ephemeris through the cache
constexpr uint32_t LX_SATPOS_ALM = 1u << 2;    // almanac fallback
constexpr uint32_t LX_SATPOS_EXT = 1u << 3;    // extended ephemeris requested
constexpr uint32_t LX_SATPOS_NOVEL = 1u << 4;  // velocity not wanted

// One cache slot: a quadratic through exact states at t0-30 s, t0, t0+30 s.
struct LxPeMiniEph {
    uint8_t svId = 0;
    uint32_t constellation = LX_GNSS_NONE;
    uint8_t number = 0;
    uint32_t t0 = 0;
    double x0 = 0.0, xd1 = 0.0, xd2 = 0.0;
    double y0 = 0.0, yd1 = 0.0, yd2 = 0.0;
    double z0 = 0.0, zd1 = 0.0, zd2 = 0.0;
    double c0 = 0.0, c1 = 0.0;
    uint32_t sourceKind = 0;
};

// Exact orbit states at mini-ephemeris nodes, per GPS or QZSS satellite. A
// mini-ephemeris made anew shares nodes with the one it replaces; a node
// follows only the packed record it came from and its times from toc and
// toe (the earth-rotation term of a node is always 0).
class LxPeSatNodeMemo {
  public:
    static constexpr int kNodes = 4;

    // True and the state's orbit and clock (the drift left as it is) when
    // the node is known.
    bool Find(uint32_t svId, const LxPeEphPacked& record, int32_t dTocMs, int32_t dToeMs,
              LxPeSatState* out) const;
    void Keep(uint32_t svId, const LxPeEphPacked& record, int32_t dTocMs, int32_t dToeMs,
              const LxPeSatState& state);

  private:
    static constexpr int kSvs = 37;  // GPS 1-32, QZSS 66-70
    static int IndexOf(uint32_t svId);
    struct Node {
        bool valid = false;
        int32_t dTocMs = 0;
        int32_t dToeMs = 0;
        LxPeSatState state;
    };
    struct Sv {
        LxPeEphPacked record;
        Node nodes[kNodes];
        uint8_t next = 0;
    };
    Sv svs_[kSvs];
};

// One exact computation of a satellite's state from the best orbit data the
// hub holds; its constructor does the work and `valid` tells the outcome.
class LxPeSatPosCalc {
  public:
    // out holds one state (single) or three at T-30 s, T, T+30 s.
    LxPeSatPosCalc(LxPeAsstMgr* hub, const LxPeSatDesc& desc, bool extended, bool single,
                   uint32_t T, double tau, LxPeSatState* out, LxPeSatNodeMemo* nodes = nullptr);
    bool valid = false;

  private:
    void KeplerRoad(LxPeSatState* out);
    void GlnsRoad(LxPeSatState* out);
    void GeoRoad(LxPeSatState* out);

    LxPeAsstMgr* hub_;
    uint32_t svId_;
    uint32_t constellation_;
    uint32_t number_;
    bool extended_;
    bool single_;
    uint32_t T_;
    double tau_;
    LxPeSatNodeMemo* nodes_;
};

// Where a satellite is, how it moves and what its clock reads at a chip
// time, for the whole position engine, through a cache of 36 mini-ephemerides.
class LxPeSatPosMgr {
  public:
    static constexpr int kSlots = 36;

    explicit LxPeSatPosMgr(LxPeAsstMgr* hub);

    // tau (s) corrects for the earth's rotation during the signal's flight;
    // null tau or options count as 0.
    bool GetSatPos(uint32_t svId, uint32_t T, const double* tau, const LxSet* options,
                   LxPeSatState* out);
    bool GetSatPosBySlot(const LxPeGnssSvId& id, uint32_t T, const double* tau,
                         const LxSet* options, LxPeSatState* out);
    bool GetSatPosByDesc(const LxPeSatDesc& desc, uint32_t T, const double* tau,
                         const LxSet* options, LxPeSatState* out);
    bool IsEphValid(uint32_t svId) const;
    bool IsMiniEphFresh(uint32_t svId, uint32_t T) const;
    void RemoveMiniEph(uint32_t svId);

    static double GetRangeAndLos(const LxPeSatState& sat, const double user[3], LxPeMatrix4* los);
    // user latitude and longitude in degrees and height in m; every output
    // may be null.
    double GetRangeAzEl(const LxPeSatState& sat, const double user[3], const double userLla[3],
                        LxPeMatrix4* los, LxPeMatrix4* localLos, double* azDeg, double* elDeg,
                        LxPeMatrix4* rotation);
    // The same figures as plain vectors: unit from receiver to satellite in
    // ECEF and in north/east/down (zero for a zero range); the measurement
    // model asks this for every satellite at every evaluation.
    double GetRangeAzElVec(const LxPeSatState& sat, const double user[3], const double userLla[3],
                           double unit[3], double local[3], double* azDeg, double* elDeg);
    // Changes whenever the rotation into north/east/down is worked out anew:
    // a caller that keeps the vectors can tell they would come out the same.
    uint32_t RotationStamp() const { return rotationStamp_; }

    // The cache, for its owner's checks.
    int FindOrCreateMiniEph(const LxPeSatDesc& desc, uint32_t T, bool extended);
    void EvalMiniEph(int slot, uint32_t T, double tau, bool velocity, LxPeSatState* out) const;
    const LxPeMiniEph& GetSlot(int slot) const { return slots_[slot]; }
    uint8_t OccupiedCount() const { return occupied_.Count(); }

    static void EarthRotation(double tau, LxPeSatState* state);

  private:
    bool CreateMiniEph(int slot, const LxPeSatDesc& desc, uint32_t t0, bool extended);
    // The almanac's state of the satellite at the chip's count T.
    bool AlmanacState(const LxPeSatDesc& desc, uint32_t T, LxPeSatState* out);
    int PropagateMiniEph(int slot, bool extended, uint32_t T);
    void FreeSlot(int slot);
    bool Occupied(int slot) const {
        return occupied_.IsNotMember(static_cast<uint32_t>(slot)) == 0;
    }
    int FindSlot(uint32_t svId) const;
    void LogSlot(const char* what, uint32_t T, int slot, const char* reason) const;
    // A mini-ephemeris holds its satellite against the chip count through
    // the time manager's reference when it was made: once a rebase moves
    // that reference, every one of them is dropped and made anew.
    void DropMiniEphsAfterRebase();
    double rebaseMovesSeenMs_ = 0.0;

    LxSet96 occupied_;
    LxPeMiniEph slots_[kSlots];
    LxPeSatNodeMemo nodes_;
    LxPeAsstMgr* hub_;
    // Follows the user's place in steps of a thousandth of a degree or 100 m;
    // its elements are kept beside it for the per-satellite products.
    void UpdateRotation(const double userLla[3]);
    LxPeMatrix4 rotation_;
    double rot_[3][3] = {};
    uint32_t rotationStamp_ = 0;
    double rotationLla_[3] = {};
    int16_t rotationValid_ = 0;
};
