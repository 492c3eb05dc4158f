#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/frame/LxHostServices.h"
#include "engine/frame/LxMd5.h"

// Log zones: priority in bits 0-2, facility in bits 3-7.
constexpr uint8_t LxLogZone(uint8_t facility, uint8_t priority) {
    return static_cast<uint8_t>(facility * 8 + priority);
}

class LxUtils;

struct LxProfCounter {
    uint32_t startUs;  // 0 while not running
    uint32_t totalUs;
    uint32_t count;
    uint32_t maxUs;
    uint16_t histogram[9];
    const char* name;
};

// A caller's handle on one profiler counter.
struct LxProfSection {
    explicit LxProfSection(uint32_t counterIndex, uint32_t alsoMask = 0)
        : index(counterIndex), mask(alsoMask) {}
    uint32_t index;
    uint32_t mask;  // further counters that also receive the duration
    LxProfCounter* counter = nullptr;
};

using LxExperimentListener = void (*)(uintptr_t context, const char* cause);

// The engine-wide utilities: assertion, log filter and log-line output,
// engine tick, profiler and experiment phases. One instance exists while the
// engine is loaded; constructing it makes it the global instance.
class LxUtils {
  public:
    static constexpr uint32_t kProfCounters = 40;
    static constexpr uint32_t kListeners = 20;
    static constexpr uint32_t kPendingChars = 350;
    static constexpr uint32_t kMaxLinePiece = 347;
    static constexpr uint32_t kPhaseLengthMs = 59950;

    explicit LxUtils(LxHostServices* host);
    ~LxUtils();
    LxUtils(const LxUtils&) = delete;
    LxUtils& operator=(const LxUtils&) = delete;

    // The loaded engine's utilities, or null.
    static LxUtils* Instance();

    // The engine assertion: the first failure is handed to the host's panic
    // path, later ones are silent. It always returns; the caller goes on with a
    // safe value.
    static void Assert(LxUtils* utils, const char* module, int line);
    static void AssertMsg(LxUtils* utils, const char* module, int line, const char* format, ...);
    void DisableAssert() { assertionsEnabled_ = 0; }
    bool AssertionsEnabled() const { return assertionsEnabled_ != 0; }

    // Inline while the filter is known to be off: every log line of the
    // engine asks first, many thousand times an epoch.
    static bool IsLogEnabled(uint8_t zone) {
        return logState_ != kLogOff && IsLogEnabledSlow(zone);
    }
    // True while the host takes log lines and both masks are non-zero.
    static bool IsLoggingOn();
    // Hands one log text on; returns 1 when handed on, 0 without a log callback.
    // Does not filter: callers test IsLogEnabled first.
    static int Log(LxUtils* utils, uint8_t zone, const char* format, ...);
    static int VLog(LxUtils* utils, uint8_t zone, const char* format, va_list args);
    void SetLogFacMask(uint32_t mask);
    void SetLogPriMask(uint32_t mask);
    uint32_t GetLogFacMask() const { return facilityMask_; }
    uint32_t GetLogPriMask() const { return priorityMask_; }
    // To be called when the host's log callback appears or goes away.
    static void RecomputeLogState();

    uint32_t UpdateTimeMs();
    uint32_t GetTimeMs();
    uint32_t GetTimeUs();
    void DelayMs(uint32_t ms);
    // The engine tick: the host's milliseconds at the last UpdateTimeMs.
    uint32_t GetTickMs() const { return tickMs_; }
    uint32_t GetTickReads() const { return tickReads_; }

    void ProfBegin(LxProfSection* section, const char* name, uint32_t startUs);
    uint32_t ProfEnd(LxProfSection* section, uint32_t mask);
    static void ProfReport(uintptr_t context, const char* cause);
    static void ProfRefreshHistogram();
    static void ResetProfCounters();
    static const LxProfCounter& GetProfCounter(uint32_t index);

    void StartExperiment(const char* name);
    void NextExperimentPhase(const char* cause);
    void CheckExperimentTimeout();
    void AddExperimentListener(LxExperimentListener listener, uintptr_t context);
    void SetPhaseEndLogging(bool on) { phaseEndLogging_ = on ? 1 : 0; }
    const char* GetPhaseName() const { return phaseName_; }

    LxMd5Context& Md5() { return md5_; }
    LxHostServices* Host() { return host_; }

    // Engine unload: the global pointer is cleared.
    void Detach();

  private:
    // The log filter's state: off, on, or to be recomputed at the next ask.
    enum LogState : uint8_t { kLogOff = 0, kLogOn = 1, kLogRecompute = 2 };
    static inline uint8_t logState_ = kLogRecompute;

    static bool IsLogEnabledSlow(uint8_t zone);
    void FormatLog(uint8_t zone, const char* format, va_list args);
    void WriteLine(uint8_t zone, const char* line, uint32_t length);
    void SetPhaseName(const char* name);

    LxHostServices* host_;
    uint32_t facilityMask_ = 0;
    uint32_t priorityMask_ = 0;
    char pending_[kPendingChars + 1] = {};
    uint16_t pendingFill_ = 0;
    // Set while lines go out to the host, which may log again from there.
    uint8_t writingLines_ = 0;
    uint32_t tickMs_ = 0;
    uint32_t lastUs_ = 0;
    uint32_t tickReads_ = 1;
    uint8_t assertionsEnabled_ = 1;
    LxMd5Context md5_ = {};
    uint32_t phaseEndMs_ = 0;
    uint32_t phaseStartMs_ = 0;
    char phaseName_[40] = {};
    LxExperimentListener listeners_[kListeners] = {};
    uintptr_t listenerContexts_[kListeners] = {};
    uint8_t phaseEndLogging_ = 0;
};
