#pragma once

#include <cstdint>

struct LxHsmEvent;

// Dispatch trace of one machine. The machine's name begins with "me"
// (measurement engine) or "pe" (position engine), which selects the signal
// names; the trace prints the name without these two letters. A machine whose
// log zone was off when it was built never traces.
class LxHsmTrace {
  public:
    LxHsmTrace(const char* name, int16_t instance, uint8_t zone);

    // Called first by every state handler with its own name and the event it
    // received; the initial pseudo-state passes a null event.
    void Log(const char* stateName, const LxHsmEvent* e) const;

    const char* GetName() const { return name_; }
    int16_t GetInstance() const { return instance_; }
    uint8_t GetZone() const { return zone_; }
    bool IsEnabled() const { return enabled_ != 0; }

  private:
    int16_t instance_;
    uint8_t zone_;
    uint8_t enabled_;
    const char* name_;
};
