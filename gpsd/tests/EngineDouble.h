#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "gpsd/LxGpsdLinks.h"

namespace velmora::testing {

// Records every engine call by name (with its first argument where it tells
// something) and answers 1.
class RecordingEngine : public ILxEngine {
  public:
    void SetUserData(uintptr_t) override { calls.push_back("SetUserData"); }
    void SetOnGetTimeUs(LxOnGetTimeUsFn f) override { Note("SetOnGetTimeUs", f != nullptr); }
    void SetOnSysLogLine(LxOnSysLogLineFn f) override {
        Note("SetOnSysLogLine", f != nullptr);
        sys_log_line = f;
    }
    void SetOnTimerSet(LxOnTimerSetFn f) override { Note("SetOnTimerSet", f != nullptr); }
    void SetOnFreqUpdate(LxOnFreqUpdateFn f) override {
        Note("SetOnFreqUpdate", f != nullptr);
        freq_update = f;
    }
    void SetOnAsstStatus(LxOnAsstStatusFn f) override { Note("SetOnAsstStatus", f != nullptr); }
    void SetOnFixStatus(LxOnFixStatusFn f) override { Note("SetOnFixStatus", f != nullptr); }
    void SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn f) override {
        Note("SetOnPPSPlatformTime", f != nullptr);
    }
    void Tick() override { ++ticks; }
    void ChipData(const uint8_t* bytes, uint32_t length) override {
        chip.append(reinterpret_cast<const char*>(bytes), length);
    }
    void EnablePowerSave(uint8_t on) override { Note("EnablePowerSave", on); }
    uint32_t SetPpsSettings(uint8_t enable, int32_t, uint32_t, uint32_t, uint32_t) override {
        return Note("SetPpsSettings", enable);
    }
    uint32_t SetFlightMode(uint8_t on) override { return Note("SetFlightMode", on); }
    uint32_t SetAidMask(const lxtools::LxToolsAidMaskArea&) override {
        return Note("SetAidMask", 1);
    }
    void RefFreqStatus(const void*) override { calls.push_back("RefFreqStatus"); }
    uint32_t StartRequest(LxRequest*) override { return Note("StartRequest", 1); }
    uint32_t StopRequest(LxRequest*) override { return Note("StopRequest", 1); }
    uint32_t StopAllRequests(uint32_t immediate) override {
        return Note("StopAllRequests", immediate);
    }
    uint32_t SetAsstTime(const void* base, uint64_t offsetMs, uint32_t uncertaintyMs) override {
        if (base != nullptr) {
            memcpy(time_base, base, sizeof(time_base));
        }
        time_offset_ms = offsetMs;
        time_uncertainty_ms = uncertaintyMs;
        return Note("SetAsstTime", 1);
    }
    uint32_t SetAsstPreciseTimeGps(const void*, uint32_t) override {
        return Note("SetAsstPreciseTimeGps", 1);
    }
    uint32_t SetAsstPreciseTimeUtc(const void*, uint32_t) override {
        return Note("SetAsstPreciseTimeUtc", 1);
    }
    uint32_t SetAsstPos(const void* record, int32_t age) override {
        if (record != nullptr) {
            memcpy(position, record, sizeof(position));
        }
        return Note("SetAsstPos", age);
    }
    uint32_t SetAsstEphGps(const void*) override { return Note("SetAsstEphGps", 1); }
    uint32_t SetAsstEphGlonass(const void*) override { return Note("SetAsstEphGlonass", 1); }
    uint32_t SetAsstAlmGps(const void*) override { return Note("SetAsstAlmGps", 1); }
    uint32_t SetAsstAlmGlonass(const void*) override { return Note("SetAsstAlmGlonass", 1); }
    uint32_t SetAsstIono(const void*) override { return Note("SetAsstIono", 1); }
    uint32_t SetAsstUtc(const void*) override { return Note("SetAsstUtc", 1); }
    uint32_t SetAsstAcq(const void*) override { return Note("SetAsstAcq", 1); }
    uint32_t SetRealTimeIntegrity(const void*) override { return Note("SetRealTimeIntegrity", 1); }
    uint32_t SetExtSensInfo(const void*) override { return Note("SetExtSensInfo", 1); }
    uint32_t SetSensRawInfo(const void*) override { return Note("SetSensRawInfo", 1); }
    uint32_t SetSensConfig(const void*) override { return Note("SetSensConfig", 1); }
    uint32_t SetFixStatus(const LxFixStatus*, uint32_t flag) override {
        return Note("SetFixStatus", flag);
    }
    void ForceReadXeoFile() override { calls.push_back("ForceReadXeoFile"); }
    void SetCpuUsage(uint32_t level) override { Note("SetCpuUsage", level); }

    std::vector<std::string> calls;
    // The last assistance time (base date, offset, uncertainty) and position.
    uint16_t time_base[6] = {};
    uint64_t time_offset_ms = 0;
    uint32_t time_uncertainty_ms = 0;
    double position[5] = {};
    std::string chip;
    int ticks = 0;
    LxOnSysLogLineFn sys_log_line = nullptr;
    LxOnFreqUpdateFn freq_update = nullptr;

  private:
    uint32_t Note(const char* name, int64_t value) {
        calls.push_back(std::string(name) + "(" + std::to_string(value) + ")");
        return 1;
    }
};

}  // namespace velmora::testing
