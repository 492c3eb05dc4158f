/*
 * Stands in for the positioning engine in daemon tests, so that a test sees which calls reach the
 * engine without running one. The base class accepts calls and does nothing, keeping only the user
 * data word. The recording class overrides part of that: it appends text entries to one list in
 * order of arrival and copies selected arguments into public fields, which a test reads
 * afterwards. Callbacks are not fired from here; a test invokes the two stored pointers itself.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxEngineRecords.h"

namespace velmora::testing {

// The engine's interface with every operation accepted and nothing done:
// the base of the daemon's test engines, which override what they watch.
class NullEngine : public LxEngine {
  public:
    void Shutdown(uint32_t) override {}
    void SetOnLoaded(LxOnLoadedFn) override {}
    void SetOnBinaryOut(LxOnBinaryOutFn) override {}
    void SetOnGetTimeUs(LxOnGetTimeUsFn) override {}
    void SetOnSysLogLine(LxOnSysLogLineFn) override {}
    void SetOnTimerSet(LxOnTimerSetFn) override {}
    void SetOnFreqUpdate(LxOnFreqUpdateFn) override {}
    void SetOnAsstStatus(LxOnAsstStatusFn) override {}
    void SetOnFixStatus(LxOnFixStatusFn) override {}
    void SetOnGetString(LxOnGetStringFn) override {}
    void SetOnPutString(LxOnPutStringFn) override {}
    void SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn) override {}
    void Tick() override {}
    void ChipData(const uint8_t*, uint32_t) override {}
    void PassToMe(const uint8_t*, uint32_t) override {}
    void RefFreqStatus(const LxFreqStatus*) override {}
    void EnablePowerSave(uint8_t) override {}
    void SetCpuUsage(uint32_t) override {}
    // From here on, operations with a uint32_t result answer 1, so a caller that treats nonzero as
    // acceptance carries on along its normal path. A test that needs a refusal overrides the one
    // operation.
    uint32_t StartRequest(LxRequest*) override { return 1; }
    uint32_t StopRequest(LxRequest*) override { return 1; }
    uint32_t StopAllRequests(uint8_t) override { return 1; }
    uint32_t SetAsstTime(const LxAsstTimeRecord*, uint32_t) override { return 1; }
    uint32_t SetAsstTime(const LxCalendarTime*, uint64_t, uint32_t) override { return 1; }
    uint32_t SetAsstPreciseTime(const LxPreciseTime*, uint32_t) override { return 1; }
    uint32_t SetAsstPreciseTimeUtc(const LxPreciseTime*, uint32_t) override { return 1; }
    uint32_t SetAsstPos(const LxAsstPosRecord*, int32_t) override { return 1; }
    uint32_t SetAsstEph(const LxAsstEphRecord*) override { return 1; }
    uint32_t SetAsstEph(const LxGlnsEphRecord*) override { return 1; }
    uint32_t SetAsstAlm(const LxAsstAlmRecord*) override { return 1; }
    uint32_t SetAsstAlm(const LxGlnsAlmRecord*) override { return 1; }
    uint32_t SetAsstIono(const LxIonoRecord*) override { return 1; }
    uint32_t SetAsstUtc(const LxUtcRecord*) override { return 1; }
    uint32_t SetAsstUtc(const LxGlnsUtcRecord*) override { return 1; }
    uint32_t SetAsstAcq(const LxAcqRecord*) override { return 1; }
    uint32_t SetRealTimeIntegrity(const LxRtiRecord*) override { return 1; }
    uint32_t SetExtSensInfo(const LxExtSensList*) override { return 1; }
    uint32_t SetSensRawInfo(const LxSensRawInfo*) override { return 1; }
    uint32_t SetSensConfig(const LxSensConfig*) override { return 1; }
    uint32_t SetFixStatus(const LxPeFixReport*) override { return 1; }
    uint32_t SetPpsSettings(uint8_t, int32_t, uint32_t, uint32_t, uint32_t) override { return 1; }
    uint32_t SetPpsPlatformTime(const LxPpsPlatformTime*) override { return 1; }
    uint32_t SetFlightMode(uint8_t) override { return 1; }
    uint32_t WriteNvMem() override { return 1; }
    uint32_t ForceReadXeoFile() override { return 1; }
    // The word is really stored, so a caller that sets it and reads it back through GetUserData
    // gets the same value.
    void SetUserData(uint32_t word) override { user_data_ = word; }
    uint32_t GetUserData() override { return user_data_; }
    int32_t AllocateNmeaContext(const LxPeFixReport*) override { return 0; }
    // Answering 0 here ends a loop that fetches sentences while one is available, so no sentence
    // text is read from the buffer, which GetNextNmeaSentence leaves unwritten.
    int32_t HasNextNmeaSentence(int32_t) override { return 0; }
    int32_t GetNextNmeaSentence(int32_t, char*, uint32_t) override { return 0; }
    void FreeNmeaContext(int32_t) override {}
    uint32_t SetAidMask(const uint8_t*, uint32_t) override { return 1; }
    void SetReplayInput(LxReplayReadFn, uint8_t, uint32_t, uint32_t) override {}
    void SetCpuProbe(LxCpuProbeFn, uint32_t, const char*) override {}

  private:
    // Private, so a derived class that overrides SetUserData has to forward to this class or
    // GetUserData returns the old word.
    uint32_t user_data_ = 0;
};

// Records every engine call by name (with its first argument where it tells
// something) and answers 1.
class RecordingEngine : public NullEngine {
  public:
    // Forwards first to keep GetUserData working. The entry is the bare name without parentheses,
    // unlike those made by Note, and a test must compare against exactly that.
    void SetUserData(uint32_t word) override {
        NullEngine::SetUserData(word);
        calls.push_back("SetUserData");
    }
    // The value tells registration from clearing: a callback gives "SetOnGetTimeUs(1)", a null
    // pointer "SetOnGetTimeUs(0)".
    void SetOnGetTimeUs(LxOnGetTimeUsFn f) override { Note("SetOnGetTimeUs", f != nullptr); }
    void SetOnSysLogLine(LxOnSysLogLineFn f) override {
        Note("SetOnSysLogLine", f != nullptr);
        // Kept so that a test can call the daemon's handler as the engine would. A later null
        // registration overwrites it.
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
    // Counted rather than listed, so ticks don't crowd the entries in calls, and their order
    // relative to other calls is not kept.
    void Tick() override { ++ticks; }
    void ChipData(const uint8_t* bytes, uint32_t length) override {
        // Appending with an explicit length keeps zero bytes, and successive deliveries join into
        // one string without a mark between them.
        chip.append(reinterpret_cast<const char*>(bytes), length);
    }
    void EnablePowerSave(uint8_t on) override { Note("EnablePowerSave", on); }
    uint32_t SetPpsSettings(uint8_t enable, int32_t, uint32_t, uint32_t, uint32_t) override {
        return Note("SetPpsSettings", enable);
    }
    uint32_t SetFlightMode(uint8_t on) override { return Note("SetFlightMode", on); }
    uint32_t SetAidMask(const uint8_t*, uint32_t) override { return Note("SetAidMask", 1); }
    void RefFreqStatus(const LxFreqStatus* status) override {
        calls.push_back("RefFreqStatus");
        // With a null status the call is still listed, but freq keeps the last one received.
        if (status != nullptr) {
            freq = *status;
        }
    }
    uint32_t StartRequest(LxRequest*) override { return Note("StartRequest", 1); }
    uint32_t StopRequest(LxRequest*) override { return Note("StopRequest", 1); }
    uint32_t StopAllRequests(uint8_t immediate) override {
        return Note("StopAllRequests", immediate);
    }
    // Only the calendar overload is recorded; the one taking LxAsstTimeRecord stays the base's and
    // answers 1 without an entry. Declaring one overload here also hides the other for calls made
    // on a RecordingEngine directly, though not through an LxEngine reference.
    uint32_t SetAsstTime(const LxCalendarTime* base, uint64_t offsetMs,
                         uint32_t uncertaintyMs) override {
        if (base != nullptr) {
            // Copies 12 bytes, six 16-bit words, so the record must be at least that long. A null
            // base leaves the earlier words in place while the offset and uncertainty below are
            // still replaced.
            memcpy(time_base, base, sizeof(time_base));
        }
        time_offset_ms = offsetMs;
        time_uncertainty_ms = uncertaintyMs;
        return Note("SetAsstTime", 1);
    }
    uint32_t SetAsstPreciseTime(const LxPreciseTime*, uint32_t) override {
        return Note("SetAsstPreciseTimeGps", 1);
    }
    uint32_t SetAsstPreciseTimeUtc(const LxPreciseTime*, uint32_t) override {
        return Note("SetAsstPreciseTimeUtc", 1);
    }
    uint32_t SetAsstPos(const LxAsstPosRecord* record, int32_t age) override {
        if (record != nullptr) {
            // Copies the first 40 bytes as five doubles, so the array follows the record's own
            // field order. A null record leaves the previous position.
            memcpy(position, record, sizeof(position));
        }
        return Note("SetAsstPos", age);
    }
    // Both overloads share a method name, so the entry's suffix shows which record type was
    // passed.
    uint32_t SetAsstEph(const LxAsstEphRecord*) override { return Note("SetAsstEphGps", 1); }
    uint32_t SetAsstEph(const LxGlnsEphRecord*) override { return Note("SetAsstEphGlonass", 1); }
    uint32_t SetAsstAlm(const LxAsstAlmRecord*) override { return Note("SetAsstAlmGps", 1); }
    uint32_t SetAsstAlm(const LxGlnsAlmRecord*) override { return Note("SetAsstAlmGlonass", 1); }
    uint32_t SetAsstIono(const LxIonoRecord*) override { return Note("SetAsstIono", 1); }
    uint32_t SetAsstUtc(const LxUtcRecord*) override { return Note("SetAsstUtc", 1); }
    uint32_t SetAsstAcq(const LxAcqRecord*) override { return Note("SetAsstAcq", 1); }
    uint32_t SetRealTimeIntegrity(const LxRtiRecord*) override {
        return Note("SetRealTimeIntegrity", 1);
    }
    uint32_t SetExtSensInfo(const LxExtSensList*) override { return Note("SetExtSensInfo", 1); }
    uint32_t SetSensRawInfo(const LxSensRawInfo*) override { return Note("SetSensRawInfo", 1); }
    uint32_t SetSensConfig(const LxSensConfig*) override { return Note("SetSensConfig", 1); }
    uint32_t SetFixStatus(const LxPeFixReport*) override { return Note("SetFixStatus", 1); }
    uint32_t ForceReadXeoFile() override {
        calls.push_back("ForceReadXeoFile");
        return 1;
    }
    void SetCpuUsage(uint32_t level) override { Note("SetCpuUsage", level); }

    // Grows for the object's lifetime; nothing here empties it, so a test interested in a later
    // phase clears it or remembers its size.
    std::vector<std::string> calls;
    // The last assistance time (base date, offset, uncertainty) and position.
    uint16_t time_base[6] = {};
    // Zero before the first call as well as after a call with zero, so only calls tells the two
    // apart.
    uint64_t time_offset_ms = 0;
    uint32_t time_uncertainty_ms = 0;
    double position[5] = {};
    std::string chip;
    LxFreqStatus freq{};
    int ticks = 0;
    LxOnSysLogLineFn sys_log_line = nullptr;
    LxOnFreqUpdateFn freq_update = nullptr;

  private:
    // Returns 1 so that an override can record and answer in one statement. The 64-bit signed
    // value holds both negative ages and large unsigned levels unchanged: an age of -1 gives
    // "SetAsstPos(-1)". Byte arguments print as numbers, not characters.
    uint32_t Note(const char* name, int64_t value) {
        calls.push_back(std::string(name) + "(" + std::to_string(value) + ")");
        return 1;
    }
};

}  // namespace velmora::testing
