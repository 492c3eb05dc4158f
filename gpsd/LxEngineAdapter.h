#pragma once

#include <cstdint>

#include "gpsd/LxGpsdLinks.h"

class LxEngine;

namespace velmora {

// The daemon's engine link over the engine library: every operation the
// daemon calls goes to the same operation of the library's LxEngine, the
// daemon's untyped records as the engine's own layouts (they are those
// layouts). The host callbacks reach the daemon unchanged; their first
// argument is the library's engine, which the daemon does not look at.
class LxEngineAdapter : public ILxEngine {
  public:
    // Gives the engine back to the library when the adapter ends; null
    // leaves it alone.
    using DestroyFn = void (*)(LxEngine* engine);

    LxEngineAdapter(LxEngine* engine, DestroyFn destroy);
    ~LxEngineAdapter() override;
    LxEngineAdapter(const LxEngineAdapter&) = delete;
    LxEngineAdapter& operator=(const LxEngineAdapter&) = delete;

    // The link's entry (LxGpsdLinks::createEngine): the engine product with
    // the host's callbacks, or null when the library refuses (an allocator
    // given, or an engine already made).
    static ILxEngine* Create(const LxEngineCreateCallbacks& callbacks);
    // The link's reader of a fix status (LxGpsdLinks::summarizeFix): the
    // engine's fix report gives what the daemon logs of it; false for none.
    static bool SummarizeFix(const LxFixStatus* status, LxGpsdFixSummary* summary);

    LxEngine* Engine() const { return engine_; }
    // The host's full word: the engine keeps 32 bits only.
    uintptr_t UserData() const { return user_data_; }

    void SetUserData(uintptr_t word) override;
    void SetOnGetTimeUs(LxOnGetTimeUsFn callback) override;
    void SetOnSysLogLine(LxOnSysLogLineFn callback) override;
    void SetOnTimerSet(LxOnTimerSetFn callback) override;
    void SetOnFreqUpdate(LxOnFreqUpdateFn callback) override;
    void SetOnAsstStatus(LxOnAsstStatusFn callback) override;
    void SetOnFixStatus(LxOnFixStatusFn callback) override;
    void SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn callback) override;
    void Tick() override;
    void ChipData(const uint8_t* bytes, uint32_t length) override;
    void EnablePowerSave(uint8_t on) override;
    uint32_t SetPpsSettings(uint8_t enable, int32_t offsetNs, uint32_t widthNs,
                            uint32_t maxUncertaintyNs, uint32_t driftPpb) override;
    uint32_t SetFlightMode(uint8_t on) override;
    uint32_t SetAidMask(const lxtools::LxToolsAidMaskArea& area) override;
    void RefFreqStatus(const void* status) override;
    uint32_t StartRequest(LxRequest* request) override;
    uint32_t StopRequest(LxRequest* request) override;
    uint32_t StopAllRequests(uint32_t immediate) override;
    uint32_t SetAsstTime(const void* utcBase, uint64_t offsetMs, uint32_t uncertaintyMs) override;
    uint32_t SetAsstPreciseTimeGps(const void* time, uint32_t flag) override;
    uint32_t SetAsstPreciseTimeUtc(const void* time, uint32_t flag) override;
    uint32_t SetAsstPos(const void* position, int32_t ageSec) override;
    uint32_t SetAsstEphGps(const void* ephemeris) override;
    uint32_t SetAsstEphGlonass(const void* ephemeris) override;
    uint32_t SetAsstAlmGps(const void* almanac) override;
    uint32_t SetAsstAlmGlonass(const void* almanac) override;
    uint32_t SetAsstIono(const void* iono) override;
    uint32_t SetAsstUtc(const void* utc) override;
    uint32_t SetAsstAcq(const void* acquisition) override;
    uint32_t SetRealTimeIntegrity(const void* integrity) override;
    uint32_t SetExtSensInfo(const void* sensors) override;
    uint32_t SetSensRawInfo(const void* samples) override;
    uint32_t SetSensConfig(const void* config) override;
    uint32_t SetFixStatus(const LxFixStatus* status, uint32_t flag) override;
    void ForceReadXeoFile() override;
    void SetCpuUsage(uint32_t level) override;

  private:
    LxEngine* engine_;
    DestroyFn destroy_;
    uintptr_t user_data_ = 0;
};

}  // namespace velmora
