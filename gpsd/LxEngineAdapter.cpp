/*
 * Forwards the daemon's engine calls to one LxEngine, casting untyped record pointers to the
 * engine's types on the way. Create makes the engine and pairs it with the function that gives it
 * back, which the destructor calls. Results come back unchanged, and apart from the stored user
 * word the adapter keeps no state of its own. The casts are unchecked, so a caller must pass the
 * record type that the chosen method expects.
 */
#include "gpsd/LxEngineAdapter.h"

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/product/LxEngineProduct.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/tools/LxToolsConfig.h"

namespace velmora {

LxEngineAdapter::LxEngineAdapter(LxEngine* engine, DestroyFn destroy)
    : engine_(engine), destroy_(destroy) {}

// The caller owns the returned adapter; deleting it through ILxEngine hands the engine back to the
// product.
ILxEngine* LxEngineAdapter::Create(const LxEngineCreateCallbacks& callbacks) {
    LxEngine* engine = LxEngineProduct::Create(callbacks);
    if (engine == nullptr) {
        // No adapter is made around a null engine, since the forwarding methods use engine_
        // without a check.
        return nullptr;
    }
    return new LxEngineAdapter(engine, &LxEngineProduct::Destroy);
}

LxEngineAdapter::~LxEngineAdapter() {
    if (destroy_ != nullptr && engine_ != nullptr) {
        destroy_(engine_);
    }
}

void LxEngineAdapter::SetUserData(uintptr_t word) {
    // The full word is kept here because the engine's copy is cut to 32 bits: on a 64-bit host
    // 0x100000002 reaches the engine as 2, while UserData() still returns the whole.
    user_data_ = word;
    engine_->SetUserData(static_cast<uint32_t>(word));
}

void LxEngineAdapter::SetOnGetTimeUs(LxOnGetTimeUsFn callback) {
    engine_->SetOnGetTimeUs(callback);
}

void LxEngineAdapter::SetOnSysLogLine(LxOnSysLogLineFn callback) {
    engine_->SetOnSysLogLine(callback);
}

void LxEngineAdapter::SetOnTimerSet(LxOnTimerSetFn callback) {
    engine_->SetOnTimerSet(callback);
}

void LxEngineAdapter::SetOnFreqUpdate(LxOnFreqUpdateFn callback) {
    engine_->SetOnFreqUpdate(callback);
}

void LxEngineAdapter::SetOnAsstStatus(LxOnAsstStatusFn callback) {
    engine_->SetOnAsstStatus(callback);
}

void LxEngineAdapter::SetOnFixStatus(LxOnFixStatusFn callback) {
    engine_->SetOnFixStatus(callback);
}

void LxEngineAdapter::SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn callback) {
    engine_->SetOnPPSPlatformTime(callback);
}

void LxEngineAdapter::Tick() {
    engine_->Tick();
}

void LxEngineAdapter::ChipData(const uint8_t* bytes, uint32_t length) {
    engine_->ChipData(bytes, length);
}

void LxEngineAdapter::EnablePowerSave(uint8_t on) {
    engine_->EnablePowerSave(on);
}

uint32_t LxEngineAdapter::SetPpsSettings(uint8_t enable, int32_t offsetNs, uint32_t widthNs,
                                         uint32_t maxUncertaintyNs, uint32_t driftPpb) {
    return engine_->SetPpsSettings(enable, offsetNs, widthNs, maxUncertaintyNs, driftPpb);
}

uint32_t LxEngineAdapter::SetFlightMode(uint8_t on) {
    return engine_->SetFlightMode(on);
}

// The area crosses as raw bytes with its size, so a change to the struct changes both what the
// engine reads and the length it is told.
uint32_t LxEngineAdapter::SetAidMask(const lxtools::LxToolsAidMaskArea& area) {
    return engine_->SetAidMask(reinterpret_cast<const uint8_t*>(&area),
                               static_cast<uint32_t>(sizeof(area)));
}

void LxEngineAdapter::RefFreqStatus(const void* status) {
    engine_->RefFreqStatus(static_cast<const LxFreqStatus*>(status));
}

uint32_t LxEngineAdapter::StartRequest(LxRequest* request) {
    return engine_->StartRequest(request);
}

uint32_t LxEngineAdapter::StopRequest(LxRequest* request) {
    return engine_->StopRequest(request);
}

uint32_t LxEngineAdapter::StopAllRequests(uint32_t immediate) {
    // Non-zero values are reduced to 1, so 5 and 1 ask for the same thing.
    return engine_->StopAllRequests(immediate != 0 ? 1 : 0);
}

uint32_t LxEngineAdapter::SetAsstTime(const void* utcBase, uint64_t offsetMs,
                                      uint32_t uncertaintyMs) {
    return engine_->SetAsstTime(static_cast<const LxCalendarTime*>(utcBase), offsetMs,
                                uncertaintyMs);
}

// GPS and UTC times use the same record type and differ only in the engine method called, so the
// compiler cannot notice a mix-up of the two.
uint32_t LxEngineAdapter::SetAsstPreciseTimeGps(const void* time, uint32_t flag) {
    return engine_->SetAsstPreciseTime(static_cast<const LxPreciseTime*>(time), flag);
}

uint32_t LxEngineAdapter::SetAsstPreciseTimeUtc(const void* time, uint32_t flag) {
    return engine_->SetAsstPreciseTimeUtc(static_cast<const LxPreciseTime*>(time), flag);
}

uint32_t LxEngineAdapter::SetAsstPos(const void* position, int32_t ageSec) {
    return engine_->SetAsstPos(static_cast<const LxAsstPosRecord*>(position), ageSec);
}

// The cast picks the overload: this method and the GLONASS one both call SetAsstEph, and the
// record type alone tells the engine which is meant. The almanac pair below works in the same way.
uint32_t LxEngineAdapter::SetAsstEphGps(const void* ephemeris) {
    return engine_->SetAsstEph(static_cast<const LxAsstEphRecord*>(ephemeris));
}

uint32_t LxEngineAdapter::SetAsstEphGlonass(const void* ephemeris) {
    return engine_->SetAsstEph(static_cast<const LxGlnsEphRecord*>(ephemeris));
}

uint32_t LxEngineAdapter::SetAsstAlmGps(const void* almanac) {
    return engine_->SetAsstAlm(static_cast<const LxAsstAlmRecord*>(almanac));
}

uint32_t LxEngineAdapter::SetAsstAlmGlonass(const void* almanac) {
    return engine_->SetAsstAlm(static_cast<const LxGlnsAlmRecord*>(almanac));
}

uint32_t LxEngineAdapter::SetAsstIono(const void* iono) {
    return engine_->SetAsstIono(static_cast<const LxIonoRecord*>(iono));
}

uint32_t LxEngineAdapter::SetAsstUtc(const void* utc) {
    return engine_->SetAsstUtc(static_cast<const LxUtcRecord*>(utc));
}

uint32_t LxEngineAdapter::SetAsstAcq(const void* acquisition) {
    return engine_->SetAsstAcq(static_cast<const LxAcqRecord*>(acquisition));
}

uint32_t LxEngineAdapter::SetRealTimeIntegrity(const void* integrity) {
    return engine_->SetRealTimeIntegrity(static_cast<const LxRtiRecord*>(integrity));
}

uint32_t LxEngineAdapter::SetExtSensInfo(const void* sensors) {
    return engine_->SetExtSensInfo(static_cast<const LxExtSensList*>(sensors));
}

uint32_t LxEngineAdapter::SetSensRawInfo(const void* samples) {
    return engine_->SetSensRawInfo(static_cast<const LxSensRawInfo*>(samples));
}

uint32_t LxEngineAdapter::SetSensConfig(const void* config) {
    return engine_->SetSensConfig(static_cast<const LxSensConfig*>(config));
}

// The daemon's fix status is the engine's fix report; the engine's entry
// has no flag word.
uint32_t LxEngineAdapter::SetFixStatus(const LxFixStatus* status, uint32_t /*flag*/) {
    // The compiler does not check that the two layouts agree, so a change in either type has to be
    // matched in the other.
    return engine_->SetFixStatus(reinterpret_cast<const LxPeFixReport*>(status));
}

// A null status or summary gives false and leaves the summary untouched. A report without a valid
// fix still returns true, with valid set to false, so callers have to look at both.
bool LxEngineAdapter::SummarizeFix(const LxFixStatus* status, LxGpsdFixSummary* summary) {
    if (status == nullptr || summary == nullptr) {
        return false;
    }
    const auto& report = *reinterpret_cast<const LxPeFixReport*>(status);
    summary->latitudeDeg = report.latitudeDeg;
    summary->longitudeDeg = report.longitudeDeg;
    // The casts cut a fraction toward zero: 12.9 would become 12, and -0.5 would become 0.
    summary->altitudeM = static_cast<int>(report.altitudeM);
    summary->accuracyM = static_cast<int>(report.estimatedAccuracyM);
    summary->valid = report.fixValid != 0;
    return true;
}

void LxEngineAdapter::ForceReadXeoFile() {
    engine_->ForceReadXeoFile();
}

void LxEngineAdapter::SetCpuUsage(uint32_t level) {
    engine_->SetCpuUsage(level);
}

}  // namespace velmora
