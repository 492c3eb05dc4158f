#pragma once

#include <cstdint>

#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxPeNmeaGen.h"

// The NMEA pull interface's context holder: one generator with its own copy
// of a fix report, which the host steps through sentence by sentence. The host
// holds only a handle; each allocation hands out a new one, so a handle that
// was freed (or never given) is refused instead of reaching the holder.
class LxPeNmeaContext {
  public:
    using Handle = int32_t;
    static constexpr Handle kNoContext = 0;
    static constexpr int32_t kRefused = -1;

    explicit LxPeNmeaContext(const LxSettings* settings);

    // A new context over a copy of the report, or kNoContext while the holder
    // is in use or for a null report.
    Handle Allocate(const LxPeFixReport* report);
    // 1 while the context has sentences left, 0 when done or refused.
    int32_t HasNext(Handle handle) const;
    // Writes the next sentence and returns its length (0 for a step without
    // text, such as a GSV step without pages); kRefused for a refused context,
    // a null buffer or a buffer of no size.
    int32_t GetNext(Handle handle, char* buffer, uint32_t size);
    void Free(Handle handle);

    bool IsBusy() const { return busy_ != 0; }

  private:
    bool IsLive(Handle handle) const {
        return busy_ != 0 && handle != kNoContext && handle == current_;
    }

    uint8_t busy_ = 0;
    LxPeNmeaGen generator_;
    LxPeFixReport report_;
    Handle current_ = kNoContext;
    Handle lastIssued_ = kNoContext;
};
