#pragma once

#include <cstdint>

class LxRequest;

// The GNSS engine as the location library sees it: the fix reports it reads
// and the assistance and request calls it makes.

// A fix report of the GNSS engine, in the fields the library reads.
struct LbsLxFixStatus {
    static constexpr uint32_t kMaxSatellites = 32;
    static constexpr uint32_t kConstellations = 4;

    struct TimeBlock {
        uint16_t first = 0;
        uint16_t dateTime[8] = {};
        uint32_t second = 0;
        uint16_t third = 0;
        uint32_t fourth = 0;
    };
    struct Satellite {
        uint8_t signal = 0;
        uint8_t constellation = 0;  // 0 GPS, 1 SBAS, 2 GLONASS, 3 QZSS
        uint16_t number = 0;
        uint16_t values[7] = {};
    };

    TimeBlock time;
    uint8_t valid = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    double horizontalUncertainty = 0.0;
    double verticalUncertainty = 0.0;
    double quality = 0.0;
    double speedKnots = 0.0;
    uint8_t speedValid = 0;
    double heading = 0.0;
    uint8_t headingValid = 0;
    uint32_t satelliteCount = 0;
    Satellite satellites[kMaxSatellites];
    uint32_t usedInFix[kConstellations] = {};
};

using LbsLxFixStatusFn = void (*)(const LbsLxFixStatus* status);

struct LbsLxGpsTime {
    uint16_t week = 0;
    uint32_t msOfWeek = 0;
};

struct LbsLxPosition {
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    double horizontalUncertainty = 0.0;
    double verticalUncertainty = 0.0;
};

// One GPS satellite's ephemeris: the id, two zero words, then the fields of
// an uncompressed ephemeris in their protocol order.
struct LbsLxEphemeris {
    static constexpr uint32_t kFields = 29;
    uint32_t satelliteId = 0;
    uint32_t zero[2] = {};
    uint32_t fields[kFields] = {};
};

// One external position measurement.
struct LbsLxExtSensEntry {
    static constexpr uint32_t kSourceNetwork = 10;
    static constexpr uint32_t kKindPosition = 2;
    static constexpr uint32_t kClosing = 3;
    uint32_t source = 0;
    uint32_t kind = 0;
    uint16_t one = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    double horizontalUncertainty[3] = {};
    double verticalUncertainty = 0.0;
    uint32_t closing = 0;
};

struct LbsLxExtSensList {
    uint16_t count = 0;
    LbsLxExtSensEntry entries[1];
};

class LbsLxEngine {
  public:
    // A later call replaces the earlier callback.
    virtual void SetOnFixStatus(LbsLxFixStatusFn callback) = 0;
    virtual void SetAsstTime(const LbsLxGpsTime& time, uint32_t uncertaintyMs) = 0;
    virtual void SetAsstPos(const LbsLxPosition& position, int32_t zero) = 0;
    virtual void SetAsstEph(const LbsLxEphemeris& ephemeris) = 0;
    virtual void SetExtSensInfo(const LbsLxExtSensList& list) = 0;
    // A periodic position request whose fixes reach the callback; null when
    // no request is free.
    virtual LxRequest* MakePosReqPeriodic(uint32_t periodMs, int32_t accuracyM, int32_t limit,
                                          LbsLxFixStatusFn onFix) = 0;
    virtual void StartRequest(LxRequest* request) = 0;
    virtual void StopAllRequests(int32_t zero) = 0;
    virtual void Tick() = 0;
    virtual void Shutdown(int32_t zero) = 0;

  protected:
    ~LbsLxEngine() = default;
};
