/*
 * Times a scope from constructor to destructor and logs it when it ran longer than its warning
 * limit. Sentries nest per thread: each puts its own log statistics in the thread's slot, and on
 * leaving adds them to the enclosing sentry's and restores that one. Sentries on a thread must
 * therefore end in reverse order of their creation.
 */
#include "ipc/CallSentry.h"

#include <sys/time.h>
#include <time.h>

#include "ipc/IpcHost.h"

namespace velmora {
namespace {

thread_local CallSentryLogStats* t_log_stats = nullptr;

constexpr const char* kSentryFormat =
    "CALL_SENTRY: %s took %lu ms (from%lu to %lu) (log=%lu,%lu,%lu), start: %02d:%02d:%02d.%03d\n";

}  // namespace

CallSentryLogStats* CallSentryGetThreadLogStats() {
    return t_log_stats;
}

void CallSentrySetThreadLogStats(CallSentryLogStats* stats) {
    t_log_stats = stats;
}

CallSentry::CallSentry(const char* name, uint32_t warning_ms, uint32_t fatal_ms)
    : name_(name),
      warning_ms_(warning_ms),
      fatal_ms_(fatal_ms),
      start_ms_(IpcGetCoarseTimer()),
      previous_(CallSentryGetThreadLogStats()) {
    CallSentrySetThreadLogStats(&stats_);
}

CallSentry::~CallSentry() {
    const uint32_t now = IpcGetCoarseTimer();
    // Unsigned subtraction gives the right duration even when the 32-bit timer wraps once: start
    // 4294967290 and now 10 make 16.
    if (now - start_ms_ > warning_ms_) {
        // Runs while stats_ is still the thread's record, so log time booked for this line also
        // reaches the enclosing sentry below.
        ReportError(now);
    }
    if (previous_ != nullptr) {
        previous_->total_ms += stats_.total_ms;
        previous_->count += stats_.count;
        if (stats_.max_ms > previous_->max_ms) {
            previous_->max_ms = stats_.max_ms;
        }
    }
    CallSentrySetThreadLogStats(previous_);
}

void CallSentry::ReportError(uint32_t now_ms) {
    const uint32_t elapsed = now_ms - start_ms_;
    if (fatal_ms_ != 0 && elapsed > fatal_ms_) {
        Print(true, now_ms);
        IpcAssertFail(__FILE__, __LINE__, "CALL_SENTRY: %s took %u ms, fatal limit %u ms", name_,
                      elapsed, fatal_ms_);
    }
    if (elapsed > warning_ms_) {
        Print(false, now_ms);
    }
}

void CallSentry::Print(bool is_error, uint32_t now_ms) const {
    const uint32_t elapsed = now_ms - start_ms_;
    timeval wall{};
    gettimeofday(&wall, nullptr);
    // The start is found by taking the elapsed time off the wall clock. With 2300 ms elapsed and
    // 100000 microseconds on the clock the difference is -200000, which borrows a second and
    // becomes 800000.
    long seconds = static_cast<long>(wall.tv_sec) - static_cast<long>(elapsed / 1000);
    long microseconds = static_cast<long>(wall.tv_usec) - static_cast<long>(elapsed % 1000) * 1000;
    if (microseconds < 0) {
        microseconds += 1000000;
        seconds -= 1;
    }
    const time_t start_seconds = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&start_seconds, &local);
    IpcLogLine(is_error ? kIpcLogError : kIpcLogWarning, true, kSentryFormat, name_,
               static_cast<unsigned long>(elapsed), static_cast<unsigned long>(start_ms_),
               static_cast<unsigned long>(now_ms), static_cast<unsigned long>(stats_.total_ms),
               static_cast<unsigned long>(stats_.max_ms), static_cast<unsigned long>(stats_.count),
               local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(microseconds / 1000));
}

}  // namespace velmora
