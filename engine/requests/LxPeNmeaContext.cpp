/*
 * Hands one stored fix report out sentence by sentence to a caller that holds only a number.
 * Allocate copies the report and prepares the generator, HasNext and GetNext step through it, and
 * Free opens the holder for the next report. A stale handle changes nothing.
 */
#include "engine/requests/LxPeNmeaContext.h"

#include <cstdint>
#include <cstring>

LxPeNmeaContext::LxPeNmeaContext(const LxSettings* settings) : generator_(settings) {
    report_.Clear();
}

LxPeNmeaContext::Handle LxPeNmeaContext::Allocate(const LxPeFixReport* report) {
    if (busy_ != 0 || report == nullptr) {
        return kNoContext;
    }
    std::memcpy(&report_, report, sizeof(report_));
    generator_.Reset();
    // Reset leaves the time text alone, so it is made here, once for the whole run.
    generator_.SetUtcField(report_);
    busy_ = 1;
    // Handles run 1..INT32_MAX and wrap past 0, so a freed one is not reused
    // for a long time.
    lastIssued_ = lastIssued_ == INT32_MAX ? 1 : lastIssued_ + 1;
    current_ = lastIssued_;
    return current_;
}

int32_t LxPeNmeaContext::HasNext(Handle handle) const {
    if (!IsLive(handle)) {
        return 0;
    }
    return generator_.IsDone() ? 0 : 1;
}

int32_t LxPeNmeaContext::GetNext(Handle handle, char* buffer, uint32_t size) {
    if (!IsLive(handle) || buffer == nullptr || size == 0) {
        return kRefused;
    }
    buffer[0] = '\0';
    if (generator_.IsDone()) {
        return 0;
    }
    generator_.NextStandardSentence(report_, buffer, size);
    return static_cast<int32_t>(std::strlen(buffer));
}

void LxPeNmeaContext::Free(Handle handle) {
    if (!IsLive(handle)) {
        return;
    }
    busy_ = 0;
    current_ = kNoContext;
}
