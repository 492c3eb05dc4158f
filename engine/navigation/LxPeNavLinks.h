#pragma once

#include <cstdint>

// The SBAS manager's ionosphere grid and its gate on new ionosphere
// computations, as the measurement model reads them. The manager keeps a
// grid but no gate yet; nothing plugs this view in until it does.
class LxPeSbasIonoView {
  public:
    virtual bool HasIonoGrid() const = 0;
    // The grid delay (m) on L1 for a line of sight; false when the grid has
    // nothing for it.
    virtual bool GetIonoDelay(float azimuthDeg, float elevationDeg, float* delayM) = 0;
    virtual bool IsIonoGateSet() const = 0;
    virtual void ClearIonoGate() = 0;

  protected:
    ~LxPeSbasIonoView() = default;
};
