#pragma once

#include <cstdint>

namespace velmora {

// Time a thread spent in log calls while a sentry watched it.
struct CallSentryLogStats {
    uint32_t total_ms = 0;
    uint32_t max_ms = 0;
    uint32_t count = 0;
};

// The calling thread's current record (null while no sentry is active on it).
// The host's log front end adds every log call to it.
CallSentryLogStats* CallSentryGetThreadLogStats();
void CallSentrySetThreadLogStats(CallSentryLogStats* stats);

// Watches how long a scope takes: above the warning limit it logs one line,
// above a non-zero fatal limit it logs the line as an error and stops the
// process.
class CallSentry {
  public:
    CallSentry(const char* name, uint32_t warning_ms, uint32_t fatal_ms);
    ~CallSentry();
    CallSentry(const CallSentry&) = delete;
    CallSentry& operator=(const CallSentry&) = delete;

    void ReportError(uint32_t now_ms);
    void Print(bool is_error, uint32_t now_ms) const;

  private:
    const char* name_;
    uint32_t warning_ms_;
    uint32_t fatal_ms_;
    uint32_t start_ms_;
    CallSentryLogStats stats_;
    CallSentryLogStats* previous_;
};

}  // namespace velmora
