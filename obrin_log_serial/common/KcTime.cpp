/*
 * Reads the system clock, sleeps, and turns local time into microsecond counts or short texts. The
 * time-of-day function without arguments feeds the current epoch count into the one that takes a
 * count. The text functions get their calendar fields from one shared helper and format them into
 * per-thread buffers. A failed clock reading or conversion shows as 0 or as a fixed text, not as
 * an error code.
 */
#include "obrin_log_serial/common/KcTime.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr const char* kUnknownTime = "unknown_time";

// A signal ends nanosleep early with EINTR and leaves the unslept rest in `remaining`, so the loop
// goes on with just that rest. Another error ends the wait.
void SleepSpan(time_t seconds, long nanoseconds) {
    timespec request{seconds, nanoseconds};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

bool LocalNow(struct tm& out) {
    time_t now = time(nullptr);
    return now != static_cast<time_t>(-1) && localtime_r(&now, &out) != nullptr;
}

}  // namespace

uint32_t KcTime::GetMsTickTime() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return 0;
    }
    // The sum is formed in 64 bits; the cast below keeps the low 32, so the tick wraps after 2^32
    // ms, about 49.7 days.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                  static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void KcTime::Sleep(uint32_t milliseconds) {
    if (milliseconds >= 1000) {
        SleepSpan(static_cast<time_t>(milliseconds / 1000), 0);
    }
    // For 2500 ms the first wait takes 2 s and this one 500000000 ns, which keeps tv_nsec below
    // its limit of one second.
    if (milliseconds % 1000 != 0) {
        SleepSpan(0, static_cast<long>(milliseconds % 1000) * 1000000L);
    }
}

uint64_t KcTime::UsSinceEpoch() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

uint64_t KcTime::UsSinceEpoch(int year, int month, int day, int hour, int minute, int second,
                              uint32_t microseconds) {
    struct tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1) || seconds < 0) {
        return 0;
    }
    return static_cast<uint64_t>(seconds) * 1000000u + microseconds;
}

uint64_t KcTime::UsSinceMidnight() {
    return UsSinceMidnight(UsSinceEpoch());
}

uint64_t KcTime::UsSinceMidnight(uint64_t us_since_epoch) {
    time_t seconds = static_cast<time_t>(us_since_epoch / 1000000u);
    struct tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    // Local 01:02:03 gives 3600 + 120 + 3 = 3723 seconds; the fraction is then taken over from the
    // epoch count.
    uint64_t of_day = static_cast<uint64_t>(local.tm_hour) * 3600u +
                      static_cast<uint64_t>(local.tm_min) * 60u +
                      static_cast<uint64_t>(local.tm_sec);
    return of_day * 1000000u + us_since_epoch % 1000000u;
}

const char* KcTime::GetReverseTimeString() {
    thread_local char buffer[64];
    struct tm t{};
    if (!LocalNow(t)) {
        return kUnknownTime;
    }
    snprintf(buffer, sizeof(buffer), "%02d-%02d-%02d_%02d-%02d-%02d", t.tm_year % 100,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

const char* KcTime::GetReverseTimeStringText() {
    thread_local char buffer[64];
    struct tm t{};
    if (!LocalNow(t)) {
        return kUnknownTime;
    }
    snprintf(buffer, sizeof(buffer), "%02d/%02d/%d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
             t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

const char* KcTime::GetNormalTimeString() {
    thread_local char buffer[64];
    struct tm t{};
    if (!LocalNow(t)) {
        return kUnknownTime;
    }
    snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d %02d/%02d/%02d", t.tm_hour, t.tm_min,
             t.tm_sec, t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    return buffer;
}
