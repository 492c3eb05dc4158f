#pragma once

#include <cstdint>

struct LxPePosSolution;

// Where the navigation filter's position of the epoch goes: the fix status
// and the request handlers of the position engine, which lives with the
// requests, above this library, and implements this view.
class LxPeKfFixOutView {
  public:
    // Time since the current request started.
    virtual uint32_t GetRequestElapsedMs() const = 0;
    virtual void SetPosition(const LxPePosSolution& fix) = 0;
    virtual void SetFixType(uint32_t type) = 0;
    // Every active request handler reads the fix status.
    virtual void ReportFixToHandlers() = 0;

  protected:
    ~LxPeKfFixOutView() = default;
};
