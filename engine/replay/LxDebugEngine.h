/*
 * Declares the engine interface as the host sees it, with every operation routed through one
 * LxDebugProxy. The class holds no state but that pointer: the embedded engine, the record stream,
 * the host's callbacks and the handle tables are all reached through it. Public methods check
 * their arguments, then use the private helpers to log and forward. SetUserData, GetUserData and
 * SetReplayInput are the exceptions that write no record.
 */
#pragma once

#include <cstdint>

#include "engine/frame/LxEngine.h"

// Forward declarations are enough here, as the header only uses a pointer and a reference; the
// full types are needed where the methods are defined.
class LxDebugProxy;
class LxEngineImplStd;

// The engine interface the host holds. Every call is recorded (call record,
// the call on the embedded engine, reply record) and forwarded; a null
// record pointer is reported and refused without either.
class LxDebugEngine : public LxEngine {
  public:
    // Passed to ReportFault with a line number, and together they identify the refused call.
    static constexpr const char* kModule = "lxdebug_engine";

    // Keeps the pointer without taking ownership. It must not be null and has to outlive this
    // object, since the methods use it unchecked.
    explicit LxDebugEngine(LxDebugProxy* proxy) : proxy_(proxy) {}

    void Shutdown(uint32_t unused) override;
    void SetOnLoaded(LxOnLoadedFn callback) override;
    void SetOnBinaryOut(LxOnBinaryOutFn callback) override;
    void SetOnGetTimeUs(LxOnGetTimeUsFn callback) override;
    void SetOnSysLogLine(LxOnSysLogLineFn callback) override;
    void SetOnTimerSet(LxOnTimerSetFn callback) override;
    void SetOnFreqUpdate(LxOnFreqUpdateFn callback) override;
    void SetOnAsstStatus(LxOnAsstStatusFn callback) override;
    void SetOnFixStatus(LxOnFixStatusFn callback) override;
    void SetOnGetString(LxOnGetStringFn callback) override;
    void SetOnPutString(LxOnPutStringFn callback) override;
    void SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn callback) override;
    void Tick() override;
    // A block above 32767 bytes reaches the engine as several calls.
    void ChipData(const uint8_t* bytes, uint32_t length) override;
    void PassToMe(const uint8_t* bytes, uint32_t length) override;
    void RefFreqStatus(const LxFreqStatus* status) override;
    void EnablePowerSave(uint8_t on) override;
    void SetCpuUsage(uint32_t mode) override;
    uint32_t StartRequest(LxRequest* request) override;
    // The request must have gone through StartRequest of this object's proxy.
    uint32_t StopRequest(LxRequest* request) override;
    uint32_t StopAllRequests(uint8_t immediate) override;
    uint32_t SetAsstTime(const LxAsstTimeRecord* time, uint32_t uncertaintyMs) override;
    uint32_t SetAsstTime(const LxCalendarTime* date, uint64_t ms, uint32_t uncertaintyMs) override;
    uint32_t SetAsstPreciseTime(const LxPreciseTime* gpsTime, uint32_t kind) override;
    uint32_t SetAsstPreciseTimeUtc(const LxPreciseTime* utcTime, uint32_t kind) override;
    uint32_t SetAsstPos(const LxAsstPosRecord* position, int32_t word) override;
    uint32_t SetAsstEph(const LxAsstEphRecord* eph) override;
    uint32_t SetAsstEph(const LxGlnsEphRecord* eph) override;
    uint32_t SetAsstAlm(const LxAsstAlmRecord* alm) override;
    uint32_t SetAsstAlm(const LxGlnsAlmRecord* alm) override;
    uint32_t SetAsstIono(const LxIonoRecord* iono) override;
    uint32_t SetAsstUtc(const LxUtcRecord* utc) override;
    uint32_t SetAsstUtc(const LxGlnsUtcRecord* utc) override;
    uint32_t SetAsstAcq(const LxAcqRecord* acq) override;
    uint32_t SetRealTimeIntegrity(const LxRtiRecord* rti) override;
    uint32_t SetExtSensInfo(const LxExtSensList* list) override;
    uint32_t SetSensRawInfo(const LxSensRawInfo* info) override;
    uint32_t SetSensConfig(const LxSensConfig* config) override;
    uint32_t SetFixStatus(const LxPeFixReport* report) override;
    uint32_t SetPpsSettings(uint8_t enable, int32_t offset, uint32_t width, uint32_t maxUncertainty,
                            uint32_t drift) override;
    uint32_t SetPpsPlatformTime(const LxPpsPlatformTime* time) override;
    uint32_t SetFlightMode(uint8_t on) override;
    uint32_t WriteNvMem() override;
    uint32_t ForceReadXeoFile() override;
    void SetUserData(uint32_t word) override;
    uint32_t GetUserData() override;
    // Returns a handle from 1 upwards, or 0 on failure. The other NMEA calls accept only such a
    // handle, until FreeNmeaContext gives it back.
    int32_t AllocateNmeaContext(const LxPeFixReport* report) override;
    int32_t HasNextNmeaSentence(int32_t context) override;
    int32_t GetNextNmeaSentence(int32_t context, char* buffer, uint32_t size) override;
    void FreeNmeaContext(int32_t context) override;
    uint32_t SetAidMask(const uint8_t* block, uint32_t length) override;
    void SetReplayInput(LxReplayReadFn read, uint8_t strict, uint32_t facilityMask,
                        uint32_t priorityMask) override;
    void SetCpuProbe(LxCpuProbeFn probe, uint32_t count, const char* label) override;

  private:
    // Asks the proxy each time, so no engine pointer is cached here.
    LxEngineImplStd& Impl();
    // The common shape of a recorded call with a result.
    template <typename Fields, typename Call>
    uint32_t Recorded(uint16_t id, Fields fields, Call call);
    // Both templates are defined in the source file, which works because they are private and used
    // only there.
    template <typename Fields, typename Call>
    void RecordedVoid(uint16_t id, Fields fields, Call call);
    // Reports the fault at this line and returns 0.
    uint32_t Refuse(int line);

    LxDebugProxy* proxy_;
};
