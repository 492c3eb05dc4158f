#pragma once

#include <cstdint>

#include "engine/assistance/LxPeEph.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxSet.h"
#include "engine/frame/LxSlogRecord.h"

class LxPeTimeManager;
class LxPeSvHealthMgr;

// A GEO navigation record of one SBAS satellite (SV ids 33-51); also the
// payload of record 33.
struct LxPeGeoEph {
    uint8_t svId = 0;
    uint8_t valid = 0;
    uint32_t source = LX_EPH_SOURCE_BROADCAST;
    uint16_t week = 0;
    double t0S = 0.0;  // s of week
    uint8_t uraIndex = 15;
    float uraM = 6144.0f;
    double position[3] = {};      // m, ECEF
    double velocity[3] = {};      // m/s
    double acceleration[3] = {};  // m/s^2
    double af0 = 0.0;             // s
    double af1 = 0.0;             // s/s
};

// Record 33 "se".
class LxPeGeoEphRecord : public LxSlogRecord {
  public:
    static constexpr uint32_t kType = 33;
    static constexpr uint32_t kDefaultVersion = 2;
    int ToSlog(LxSlogSink* destination, uint32_t version) override;
    int FromSlog(SysLogEntry& entry) override;
    LxPeGeoEph eph;
};

// A GEO record as the long-term-orbit file gives it, in message units.
struct LxPeGeoEphRaw {
    uint8_t svId = 0;
    uint16_t week = 0;
    uint32_t t0 = 0;  // 16 s
    uint8_t uraIndex = 15;
    int32_t position[3] = {};
    int32_t velocity[3] = {};
    int32_t acceleration[3] = {};
    int32_t af0 = 0;
    int32_t af1 = 0;
};

// What the engine takes from SBAS satellites: GEO navigation data (message
// 9), the ionospheric grid around the user (messages 18 and 26) and the
// network time and UTC parameters (message 12).
class LxPeWaasMgr {
  public:
    static constexpr uint8_t kFirstId = 33;
    static constexpr uint8_t kLastId = 51;
    static constexpr uint32_t kSlots = 19;
    static constexpr uint32_t kValidityS = 2160;
    static constexpr uint32_t kGrid = 10;
    static constexpr uint8_t kNoIgp = 255;

    struct Cell {
        uint16_t delay = 0;  // 0.125 m
        uint8_t givei = 15;
        uint8_t band = kNoIgp;
        uint8_t block = kNoIgp;
        uint8_t position = kNoIgp;
    };
    struct UtcParams {
        double A1 = 0.0;
        double A0 = 0.0;
        uint32_t tot = 0;
        uint8_t WNt = 0;
        int8_t dtLS = 0;
        uint8_t WNLSF = 0;
        uint8_t DN = 0;
        int8_t dtLSF = 0;
        uint8_t standard = 0;
        bool present = false;
    };

    LxPeWaasMgr(LxPeTimeManager* time, LxPeSvHealthMgr* health);
    virtual ~LxPeWaasMgr() = default;
    LxPeWaasMgr(const LxPeWaasMgr&) = delete;
    LxPeWaasMgr& operator=(const LxPeWaasMgr&) = delete;

    // The slot's record when valid, else null.
    const LxPeGeoEph* GetGeoEph(uint8_t svId) const;
    // A copy of the valid record; false when none.
    virtual bool CopyGeoEph(uint8_t svId, LxPeGeoEph* out) const;
    virtual uint32_t GetGeoEphRemainingSec(uint8_t svId) const;
    static uint32_t RemainingFromAge(uint32_t ageS);
    bool GetGeoEphSource(uint8_t svId, uint32_t* source) const;
    // Sets of indices 1-19 by source 1, 2 and 3; returns their union count.
    uint8_t GetGeoSets(LxSet96* broadcast, LxSet96* assist, LxSet96* xeo,
                       LxSet96* all = nullptr) const;
    uint32_t GetType0Lms(uint8_t svId) const;
    uint32_t GetMsgCount(uint8_t svId) const;
    int SetGeoEphem(const LxPeGeoEphRaw& raw, uint32_t source);
    void OnMessage(const LxMeSbasMsg& message);
    void SetGridOrigin(double latDeg, double lonDeg);
    bool GetIonoDelay(double azimuthDeg, double elevationDeg, double* delayM) const;
    // The gate on fresh ionospheric computations of the measurement model:
    // set at construction, by a type-0 message and at the end of every
    // sequential-filter update; the model clears it after a grid lookup, so
    // that the other satellites of the same pass keep their cached delays.
    bool IsIonoGateSet() const { return ionoGate_ != 0; }
    void SetIonoGate() { ionoGate_ = 1; }
    void ClearIonoGate() { ionoGate_ = 0; }
    // Counts the changes of the grid's delays: a user that keeps delays
    // taken from the grid (or from the broadcast model in its stead) takes
    // them anew when the count moves.
    uint32_t GridVersion() const { return gridVersion_; }
    virtual void ClearAllEph();
    int WriteEph(uint8_t svId, LxSlogSink* destination);
    virtual void WriteAllEph(LxSlogSink* destination);
    // The SV id read, 0 when refused.
    virtual int ReadEph(SysLogEntry& entry, bool force);

    // ---- what the hub asks
    virtual int GetEphStatus(uint8_t svId, uint32_t lms) const;
    virtual void GetUsableSet(LxSet96* out) const;

    const Cell& GetCell(uint32_t latIndex, uint32_t lonIndex) const {
        return grid_[latIndex][lonIndex];
    }
    const UtcParams& GetUtcParams() const { return utc_; }
    const LxSet96& GetType9Set() const { return type9Set_; }
    bool IsOriginSet() const { return originSet_; }
    double GetOriginLat() const { return originLat_; }
    double GetOriginLon() const { return originLon_; }

  private:
    struct Slot {
        LxPeGeoEph eph;
        uint32_t type0Lms = 0;
        uint32_t lastLms = 0;
        uint32_t count = 0;
        uint32_t type9Lms = 0;
    };
    static bool IdOk(uint8_t svId) { return svId >= kFirstId && svId <= kLastId; }
    bool GpsNow(uint16_t* week, double* sow) const;
    void ResetGrid();
    void OnType9(Slot& slot, const uint8_t* bits, uint8_t svId);
    void OnType12(const uint8_t* bits, uint8_t svId);
    void OnType18(const uint8_t* bits, uint8_t svId);
    void OnType26(const uint8_t* bits, uint8_t svId);
    // The window cell of an IGP, false when outside.
    bool CellOf(int latDeg, int lonDeg, uint32_t* i, uint32_t* j) const;

    LxPeTimeManager* time_;
    LxPeSvHealthMgr* health_;
    Slot slots_[kSlots];
    Cell grid_[kGrid][kGrid];
    float userLat_ = 0.0f;
    float userLon_ = 0.0f;
    double originLat_ = 0.0;
    double originLon_ = 0.0;
    bool originSet_ = false;
    uint8_t iodi_ = 0xFF;
    uint8_t ionoGate_ = 1;
    uint32_t gridVersion_ = 0;
    UtcParams utc_;
    LxSet96 type9Set_;
};
