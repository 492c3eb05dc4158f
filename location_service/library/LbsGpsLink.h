#pragma once

#include <cstdint>

#include "location_service/library/LbsLxEngine.h"
#include "location_service/library/LbsPositionTypes.h"

class LbsConfig;

// What the library hands to the GNSS side.
struct LbsAssistanceRecord {
    static constexpr int32_t kReferenceTime = 1;
    static constexpr int32_t kCachedPosition = 2;
    static constexpr int32_t kNavigationModel = 4;
    static constexpr int32_t kReferenceLocation = 8;

    struct CachedPosition {
        uint8_t flags = 0;
        double latitude = 0.0;
        double longitude = 0.0;
        int16_t altitude = 0;
        uint32_t horizontalUncertainty = 0;
    };
    // One satellite's navigation model; types 1 and 3 carry an ephemeris.
    struct NavigationModel {
        uint32_t type = 0;
        LbsLxEphemeris ephemeris;
    };
    struct ReferenceLocation {
        uint32_t timeMs = 0;
        LbsPosition position;
    };

    int32_t kind = 0;
    LbsLxGpsTime referenceTime;
    CachedPosition cachedPosition;
    NavigationModel navigationModel;
    ReferenceLocation referenceLocation;
};

// The optional host callbacks of the GNSS side; each is called only when set.
struct LbsGpsCallbacks {
    void (*cbLbsGpsSetAssistantData)(const LbsAssistanceRecord* record) = nullptr;
    void (*cbLbsGpsReqLocationSingle)(int32_t maximumUncertaintyM, void* context) = nullptr;
    void (*cbLbsGpsReqLocationPeriodic)(int32_t intervalMs, int32_t maximumUncertaintyM,
                                        void* context) = nullptr;
    void (*cbLbsGpsReqLocationStop)(int32_t zero) = nullptr;
};

// The library engine's link to the GNSS engine.
class LbsGpsLink {
  public:
    LbsGpsLink(LbsLxEngine* engine, const LbsConfig& config, LbsLxFixStatusFn onFix);

    void SetCallbacks(const LbsGpsCallbacks& callbacks) { m_callbacks = callbacks; }
    const LbsGpsCallbacks& Callbacks() const { return m_callbacks; }
    LbsLxEngine* Engine() const { return m_engine; }
    bool NoEngineAtInit() const { return m_noEngineAtInit != 0; }
    // A reference location was asked for: the next one also becomes the
    // engine's position assistance.
    void SetFirstReferenceLocation() { m_firstReferenceLocation = 1; }
    bool FirstReferenceLocation() const { return m_firstReferenceLocation != 0; }

    void SetAssistantData(const LbsAssistanceRecord& record);
    // Only an engine attached after creation is ticked, shut down and dropped.
    void Release();
    void StopRequests();

  private:
    LbsGpsCallbacks m_callbacks;
    LbsLxEngine* m_engine;
    uint8_t m_noEngineAtInit;
    uint8_t m_firstReferenceLocation = 0;
    const LbsConfig& m_config;
};
