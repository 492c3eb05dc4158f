#pragma once

#include <cstdint>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxEngineRecords.h"
#include "location_service/library/LbsLxEngine.h"

struct LxPeFixReport;

namespace velmora {

// The location library's engine calls carried to the daemon's GNSS engine:
// each library layout becomes the engine's record field by field. The
// daemon keeps its own fix callback installed in the engine and hands every
// fix report to OnFixReport, which passes it on to the callback the library
// asked for.
class LbsLxEngineImpl final : public LbsLxEngine {
  public:
    LbsLxEngineImpl() = default;
    LbsLxEngineImpl(const LbsLxEngineImpl&) = delete;
    LbsLxEngineImpl& operator=(const LbsLxEngineImpl&) = delete;

    // The engine the calls go to; null drops them.
    void Bind(LxEngine* engine) { m_engine = engine; }
    LxEngine* Bound() const { return m_engine; }
    // One fix report of the engine, given to the library's fix callback.
    void OnFixReport(const LxPeFixReport& report) const;

    // The conversions, one layout to the other.
    static LbsLxFixStatus ToFixStatus(const LxPeFixReport& report);
    static LxAsstTimeRecord ToTimeRecord(const LbsLxGpsTime& time);
    static LxAsstPosRecord ToPosRecord(const LbsLxPosition& position);
    // False when the satellite id is not a GPS id 1 to 32.
    static bool ToEphRecord(const LbsLxEphemeris& ephemeris, LxAsstEphRecord* record);
    static void ToExtSensRecord(const LbsLxExtSensEntry& entry, LxExtSensData* record);

    // LbsLxEngine.
    void SetOnFixStatus(LbsLxFixStatusFn callback) override { m_onFix = callback; }
    void SetAsstTime(const LbsLxGpsTime& time, uint32_t uncertaintyMs) override;
    void SetAsstPos(const LbsLxPosition& position, int32_t zero) override;
    void SetAsstEph(const LbsLxEphemeris& ephemeris) override;
    void SetExtSensInfo(const LbsLxExtSensList& list) override;
    LxRequest* MakePosReqPeriodic(uint32_t periodMs, int32_t accuracyM, int32_t limit,
                                  LbsLxFixStatusFn onFix) override;
    void StartRequest(LxRequest* request) override;
    void StopAllRequests(int32_t zero) override;
    void Tick() override;
    void Shutdown(int32_t zero) override;

  private:
    static void OnRequestResponse(LxRequest* request, const LxPeFixReport* report);

    LxEngine* m_engine = nullptr;
    LbsLxFixStatusFn m_onFix = nullptr;
    // The fix callback of the periodic request; the library runs one at a time.
    LbsLxFixStatusFn m_onPeriodicFix = nullptr;
};

}  // namespace velmora
